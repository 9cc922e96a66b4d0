#include "intercom/network/TimeSettingsService.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "shared/settings/SettingsSet.h"
#include "shared/settings/TimeSettingsModel.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
// The zone file the system program writes on the same storage for a new time zone: a few hundred
// bytes.
constexpr uint32_t kZoneFileBytes = 512;
}  // namespace

TimeSettingsService::TimeSettingsService(MqttConnection& connection, uint32_t storeDelayMs)
    : TimeSettingsStorage(false, storeDelayMs), connection_(connection) {
    topics_.insert(Topic(TOPIC_SETTINGS_TIME_SET));
    Load();
    // Last, so no message arrives before the record is there.
    connection_.AddHandler(this);
}

TimeSettingsService::~TimeSettingsService() {
    connection_.RemoveHandler(this);
    // A change still waiting for the delayed store is stored now rather than lost.
    DropDelayedStore();
}

int TimeSettingsService::Load() {
    return TimeSettingsStorage::Load();
}

int TimeSettingsService::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SETTINGS_TIME_SET)) != 0) {
        return 0;
    }
    // Judged before the lock: a failed write tried again here takes the lock after its own.
    const bool keepable = CanKeepChange();
    const bool zoneKeepable = keepable && CanKeepChange(kZoneFileBytes);
    Guard guard(Lock());
    SettingsOrigin origin;
    TimeSettingsRecord changed = Record();
    FieldRead read(FieldRead::kStrict);
    if (!TakeSectionSet<TimeSettingsModel>(payload, length, changed, origin, read)) {
        LogSettingsRefused(Topic(TOPIC_SETTINGS_TIME_SET), read);
        return 0;
    }
    bool differs = memcmp(&changed, &Record(), sizeof changed) != 0;
    // A new zone is also written by the system program: it needs room for that file too.
    if (differs && !(changed.timezone != Record().timezone ? zoneKeepable : keepable)) {
        LogSettingsNotKept(Topic(TOPIC_SETTINGS_TIME_SET));
        return 0;
    }
    Record() = changed;
    Log("[I] Settings changed. Username:%s, From:%s", origin.user,
        ChangeOriginNames::Get(origin.interface));
    bool published = connection_.IsConnected() && PublishSettings(false);
    if (published) {
        PublishedRecord() = Record();
    } else if (!differs && MqttCurrentTag() != 0 && connection_.IsConnected()) {
        // A change sent again that changes nothing shows the section again as it is: the system
        // program tries again what it could not write for it, and says so under its tag.
        PublishSettings(true);
    }
    // Restarted on every change, connected or not: a change taken while disconnected is
    // published at the next connection and must reach storage too.
    if (differs || published) {
        StoreWithDelay();
    }
    return 1;
}

void TimeSettingsService::OnConnected() {
    if (!connection_.IsConnected()) {
        return;
    }
    Guard guard(Lock());
    PublishSettings(true);
    PublishedRecord() = Record();
}

bool TimeSettingsService::PublishSettings(bool force) {
    Guard guard(Lock());
    TimeSettingsModel old(&PublishedRecord());
    TimeSettingsModel now(&Record());
    if (!force) {
        if (now.Equals(&old)) {
            return false;
        }
        now.LogChanges(old);
    }
    std::vector<char> text;
    now.ToJsonText(text);
    connection_.Publish(Topic(TOPIC_SETTINGS_TIME_GET), text.data(), 1);
    return true;
}
