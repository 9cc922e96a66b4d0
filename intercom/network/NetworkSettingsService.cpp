#include "intercom/network/NetworkSettingsService.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/network/NetworkUtilityResultModel.h"
#include "intercom/network/NetworkUtilityWorker.h"
#include "log/Log.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/settings/SettingsSet.h"

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
constexpr int kPublishSize = 8192;
}  // namespace

NetworkSettingsService::NetworkSettingsService(MqttConnection& connection, uint32_t storeDelayMs)
    : NetworkSettingsStorage(false, storeDelayMs), connection_(connection) {
    topics_.insert(Topic(TOPIC_SETTINGS_LAN_SET));
    topics_.insert(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST));
    Load();
    // Last, so no message arrives before the record is there.
    connection_.AddHandler(this);
}

NetworkSettingsService::~NetworkSettingsService() {
    connection_.RemoveHandler(this);
    NetworkUtilityWorker::Release(connection_);
    // A change still waiting for the delayed store (or whose write failed) is stored now rather
    // than lost.
    DropDelayedStore();
}

int NetworkSettingsService::Load() {
    const int result = NetworkSettingsStorage::Load();
    // A record an older program stored may hold an MTU the narrower range refuses: brought into
    // it here (with a line), so the section can still be changed, and stored so.
    bool kept = false;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        const uint16_t before = Record().mtu;
        NetworkSettingsModel::KeepInNarrowedRanges(Record(), "NetworkSettingsStorage::");
        kept = Record().mtu != before;
    }
    if (kept) {
        Store();
    }
    return result;
}

int NetworkSettingsService::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SETTINGS_LAN_SET)) == 0) {
        return TakeSettings(payload, length);
    }
    if (strcmp(topic, Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST)) == 0) {
        return TakeUtilityRequest(payload, length);
    }
    return 0;
}

int NetworkSettingsService::TakeSettings(const char* payload, int length) {
    // Judged before the lock: a failed write tried again here takes the lock itself.
    const bool keepable = CanKeepChange();
    Guard guard(Lock());
    SettingsOrigin origin;
    NetworkSettingsRecord changed = Record();
    FieldRead read(FieldRead::kStrict);
    if (!TakeSectionSet<NetworkSettingsModel>(payload, length, changed, origin, read)) {
        LogSettingsRefused(Topic(TOPIC_SETTINGS_LAN_SET), read);
        return 0;
    }
    const char* user = origin.user;
    bool differs = memcmp(&changed, &Record(), sizeof changed) != 0;
    if (differs && !keepable) {
        LogSettingsNotKept(Topic(TOPIC_SETTINGS_LAN_SET));
        return 0;
    }
    Record() = changed;
    Log("[I] Settings changed. Username:%s, From:%s", user,
        ChangeOriginNames::Get(origin.interface));
    bool published = false;
    if (connection_.IsConnected()) {
        published = PublishSettings(false);
        PublishedRecord() = Record();
        if (!published && !differs && MqttCurrentTag() != 0) {
            // A change sent again that changes nothing shows the section again as it is: the
            // system program tries again what it could not write for it.
            PublishSettings(true);
        }
    }
    // Restarted on every change, connected or not: a change taken while the broker was away is
    // published at the next connection and must reach storage all the same.
    if (differs || published) {
        StoreWithDelay();
    }
    return 1;
}

int NetworkSettingsService::TakeUtilityRequest(const char* payload, int length) {
    auto* request = new NetworkUtilityResultModel();
    SettingsChangeModel envelope(request);
    if (envelope.FromJsonString(payload, length > 0 ? length : -1)) {
        NetworkUtilityWorker::StartRequest(*request, connection_);
    }
    return 1;
}

void NetworkSettingsService::OnConnected() {
    if (!connection_.IsConnected()) {
        return;
    }
    Guard guard(Lock());
    PublishSettings(true);
    PublishedRecord() = Record();
}

bool NetworkSettingsService::PublishSettings(bool force) {
    Guard guard(Lock());
    NetworkSettingsModel old(&PublishedRecord());
    NetworkSettingsModel now(&Record());
    if (!force) {
        if (now.Equals(&old)) {
            return false;
        }
        now.LogChanges(old);
    }
    std::vector<char> text(kPublishSize);
    now.ToJsonString(text.data(), kPublishSize);
    connection_.Publish(Topic(TOPIC_SETTINGS_LAN_GET), text.data(), 1);
    return true;
}
