/*
 * Decides how large a payload may be on a given topic, from one table of exceptions over a common
 * default. ForTopic finds a topic's own limit by text, while Smallest gives the floor under which
 * no look-up is needed, so the connection can admit an ordinary message after a single integer
 * comparison.
 */
#include "common/runtime/MessageSizeLimits.h"

#include <cstring>

#include "common/text/TopicCatalogue.h"

namespace {

struct TopicLimit {
    TopicId topic;
    int limit;
};

// A topic absent from this table gets kDefault: a 300 KiB message is over the limit there but fits
// a kTransfer topic.
const TopicLimit kLimits[] = {
    {TOPIC_IMAGE_UPLOAD, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_DOPEN, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_ERROR, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_KEYPRESSED, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_RINGING, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_CUSTOMSITUAT, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_EXTREMESITUAT, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_NOTIFYTENANTS, MessageSizeLimits::kTransfer},
    {TOPIC_SOUND_UPLOAD_ENDCONVERSATION, MessageSizeLimits::kTransfer},
    {TOPIC_IOT_REQUESTS_SET_CUSTOM_IMAGE, MessageSizeLimits::kTransfer},
    {TOPIC_LOGS_MESSAGE, MessageSizeLimits::kTransfer},
    {TOPIC_LOGS_CALLING, MessageSizeLimits::kTransfer},
    {TOPIC_LOGS_PASSING, MessageSizeLimits::kTransfer},
    {TOPIC_ALIASES_LIST, MessageSizeLimits::kTransfer},
    // The table import's batches of rows.
    {TOPIC_ALIASES_ADD, MessageSizeLimits::kTransfer},
    {TOPIC_ALIASES_SETTINGS_LIST, MessageSizeLimits::kTransfer},
    {TOPIC_ALIASES_LIST_FILTERED, MessageSizeLimits::kTransfer},
    {TOPIC_ALIASES_SETTINGS_LIST_UPDATE, MessageSizeLimits::kTransfer},
    {TOPIC_APART_RANGES_LIST, MessageSizeLimits::kTransfer},
    {TOPIC_ROUTE_LIST, MessageSizeLimits::kTransfer},
    {TOPIC_VLAN_LIST, MessageSizeLimits::kTransfer},
    {TOPIC_DEVICE_BACKUP_CALLALIASE_GET, MessageSizeLimits::kTransfer},
    {TOPIC_DEVICE_BACKUP_CALLALIASE_SET, MessageSizeLimits::kTransfer},
    {TOPIC_DEVICE_BACKUP_GET, MessageSizeLimits::kDocument},
    {TOPIC_DEVICE_BACKUP_SET, MessageSizeLimits::kDocument},
};

}  // namespace

// Compares whole texts, so a wildcard filter is not expanded here; a null or unlisted topic ends
// at kDefault.
int MessageSizeLimits::ForTopic(const char* topic) {
    if (topic != nullptr) {
        for (const TopicLimit& entry : kLimits) {
            if (strcmp(topic, Topic(entry.topic)) == 0) {
                return entry.limit;
            }
        }
    }
    return kDefault;
}

int MessageSizeLimits::Smallest() {
    // Computed at the first call only, since the table is constant.
    static const int smallest = [] {
        // Starting from kDefault covers the unlisted topics: with entries of 1 MiB and 4 MiB the
        // result stays 131072, and a smaller entry would lower it.
        int least = kDefault;
        for (const TopicLimit& entry : kLimits) {
            least = entry.limit < least ? entry.limit : least;
        }
        return least;
    }();
    return smallest;
}
