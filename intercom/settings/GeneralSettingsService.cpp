#include "intercom/settings/GeneralSettingsService.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/Timer.h"
#include "common/system/SystemHelper.h"
#include "common/text/ChangeOriginNames.h"
#include "intercom/periph/UartModule.h"
#include "log/Log.h"
#include "outputscript/RelayScriptsChecker.h"
#include "shared/settings/BrokerUserModel.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/SettingsSet.h"
#include "shared/versions/MainSettingsTable.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const SettingsSection* FindSection(const char* topic) {
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        if (strcmp(topic, Topic(kGeneralSettingsSections[i].setTopic)) == 0) {
            return &kGeneralSettingsSections[i];
        }
    }
    return nullptr;
}

}  // namespace

GeneralSettingsService::GeneralSettingsService(MqttConnection& connection, UartModule* board,
                                               uint32_t storeDelayMs, uint32_t brokerRestartDelayMs,
                                               const BoardTransferTimings& boardTimings,
                                               TimerClock& clock)
    : SettingsStorage(false, MainSettingsMigrations, storeDelayMs, clock),
      connection_(connection),
      board_(board),
      brokerRestartTimer_(std::make_unique<OneShotTimer>(
          brokerRestartDelayMs, &GeneralSettingsService::OnBrokerRestartTimer, this, clock)),
      settingsRequestTimer_(std::make_unique<Timer>(
          boardTimings.requestMs, &GeneralSettingsService::OnSettingsRequestTimer, this, clock)),
      transferTimer_(std::make_unique<OneShotTimer>(
          boardTimings.transferMs, &GeneralSettingsService::OnTransferTimer, this, clock)),
      repeatTimer_(std::make_unique<Timer>(boardTimings.repeatMs,
                                           &GeneralSettingsService::OnRepeatTimer, this, clock)),
      relayChecker_(std::make_unique<RelayScriptsChecker>()) {
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        topics_.insert(Topic(kGeneralSettingsSections[i].setTopic));
    }
    topics_.insert(Topic(TOPIC_SETTINGS_NFCSECURE_SET));
    topics_.insert(Topic(TOPIC_SETTINGS_IOT_CERTS_RENEW));
    if (board_ != nullptr) {
        board_->AddListener(this);
    }
    Load();
    // Last, so no message arrives before the record is there.
    connection_.AddHandler(this);
}

GeneralSettingsService::GeneralSettingsService(MqttConnection& connection, uint32_t storeDelayMs,
                                               uint32_t brokerRestartDelayMs, TimerClock& clock)
    : GeneralSettingsService(connection, nullptr, storeDelayMs, brokerRestartDelayMs,
                             BoardTransferTimings(), clock) {}

GeneralSettingsService::~GeneralSettingsService() {
    connection_.RemoveHandler(this);
    // A registration under way uses the record: it ends first.
    renewal_.reset();
    if (board_ != nullptr) {
        board_->RemoveListener(this);
    }
    // The timers call into this object: they end before anything of it goes. The transfer
    // callbacks use the repeat timer, so they are told first.
    {
        Guard guard(Lock());
        stopping_ = true;
    }
    repeatTimer_.reset();
    transferTimer_.reset();
    settingsRequestTimer_.reset();
    brokerRestartTimer_.reset();
    // The delayed store ends before this object does; a change still waiting for it (or whose
    // write failed) is stored now rather than lost.
    DropDelayedStore();
}

int GeneralSettingsService::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SETTINGS_NFCSECURE_SET)) == 0) {
        return TakeNfcSecureData(payload, length);
    }
    if (strcmp(topic, Topic(TOPIC_SETTINGS_IOT_CERTS_RENEW)) == 0) {
        // Registers the panel with the cloud with the received server and account, away from
        // the broker's thread; the result is only logged by the loader.
        return renewal_->Start(payload, length) ? 1 : 0;
    }
    const SettingsSection* section = FindSection(topic);
    // Judged before the lock: a failed write tried again here takes the lock itself.
    const bool keepable = section == nullptr || CanKeepChange();
    Guard guard(Lock());
    origin_.Clear();
    if (section == nullptr) {
        return 0;
    }
    // A set writes its own block only: that is all there is to compare afterwards.
    const uint8_t* block = section->ops->block(Record());
    blockBefore_.assign(block, block + section->ops->blockSize);
    FieldRead read(FieldRead::kStrict);
    if (!section->ops->apply(payload, length, Record(), origin_, read)) {
        LogSettingsRefused(topic, read);
        origin_.Clear();
        return 0;
    }
    bool changed = memcmp(blockBefore_.data(), block, blockBefore_.size()) != 0;
    if (changed && !keepable) {
        // Refused rather than held in memory only: the block stays as stored.
        memcpy(Data() + (block - Data()), blockBefore_.data(), blockBefore_.size());
        LogSettingsNotKept(topic);
        origin_.Clear();
        return 0;
    }
    if (section->afterWrite != nullptr) {
        section->afterWrite(Record());
    }
    if ((section->flags & kSectionRestartsBroker) != 0) {
        RestartPostrelDelayed();
    }
    Log("[I] Settings changed. Username:%s, From:%s", origin_.user,
        ChangeOriginNames::Get(origin_.interface));
    bool published = connection_.IsConnected() && PublishAllSettings(false);
    // Restarted on every change, connected or not, so that a change always reaches storage.
    if (changed || published) {
        StoreWithDelay();
    }
    origin_.Clear();
    return 1;
}

void GeneralSettingsService::OnConnected() {
    if (connection_.IsConnected()) {
        PublishAllSettings(true);
    }
}

bool GeneralSettingsService::PublishAllSettings(bool force) {
    Guard guard(Lock());
    bool any = false;
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        any = PublishSection(kGeneralSettingsSections[i], force) || any;
    }
    if (any) {
        memcpy(Published(), Data(), kRecordSize);
    }
    return any;
}

bool GeneralSettingsService::PublishSection(const SettingsSection& section, bool force) {
    if (section.getTopic == TOPIC_SETTINGS_DEVICEIO_GET) {
        RecheckRelayScripts(force);
    }
    std::vector<char> text;
    if (!section.ops->render(PublishedRecord(), Record(), force, text)) {
        return false;
    }
    if (!force && section.modeNotice != nullptr) {
        bool active = section.ops->block(Record())[0] != 0;
        Log(section.modeNotice, active ? "On" : "Off", origin_.user,
            ChangeOriginNames::Get(origin_.interface));
    }
    connection_.Publish(Topic(section.getTopic), text.data(), 1);
    if ((section.flags & kSectionBoard) != 0) {
        ScheduleSettingsTransfer();
    }
    if ((section.flags & kSectionEchoToBoard) != 0) {
        SendEchoCompensation();
    }
    if (section.afterPublish != nullptr) {
        section.afterPublish(Record());
    }
    return true;
}

void GeneralSettingsService::PublishAllIfConnected(bool force) {
    if (connection_.IsConnected()) {
        PublishAllSettings(force);
    }
}

void GeneralSettingsService::ReloadSettings() {
    // What the peers last heard stays what changes are told against.
    std::vector<uint8_t> published;
    {
        Guard guard(Lock());
        published.assign(Published(), Published() + kRecordSize);
    }
    Load();
    Guard guard(Lock());
    memcpy(Published(), published.data(), published.size());
}

bool GeneralSettingsService::SetUsers(const BrokerUsersList& users) {
    static_assert(BrokerUserModel::kRightsEntries == kUserCount, "one entry per table row");
    static_assert(BrokerUserModel::kRightsNameSize == sizeof(UserEntry::name), "name field");
    // Rights the table cannot keep would read back as 0: refused, nothing stored.
    if (!users.RightsKept()) {
        return false;
    }
    UserEntry before[kUserCount];
    {
        Guard guard(Lock());
        MainSettingsRecord& record = Record();
        memcpy(before, record.users, sizeof before);
        memset(record.users, 0, sizeof record.users);
        for (size_t i = 0; i < users.Count() && i < static_cast<size_t>(kUserCount); ++i) {
            const char* name = users.At(i)->name->value;
            const size_t length = strlen(name);
            // A name cut short could be another user's: a name that does not fit gets no entry
            // (its rights are 0, as RightsKept holds).
            if (length >= sizeof record.users[i].name) {
                continue;
            }
            memcpy(record.users[i].name, name, length);
            record.users[i].rights = users.At(i)->rights->value;
        }
    }
    if (Store() != 0) {
        return true;
    }
    // Not stored: the table the store holds stays the one in force.
    Guard guard(Lock());
    memcpy(Record().users, before, sizeof before);
    return false;
}

void GeneralSettingsService::RecheckRelayScripts(bool force) {
    const DeviceIoBlock& published = PublishedRecord().device_io;
    const DeviceIoBlock& current = Record().device_io;
    // Only when the section is about to be published, as its render decides.
    if (!force) {
        if (memcmp(&published, &current, sizeof current) == 0) {
            return;
        }
        DiscreteOutputLogicSettingsModel old(&published);
        DiscreteOutputLogicSettingsModel now(&current);
        if (now.Equals(&old)) {
            return;
        }
    }
    relayChecker_->Recheck(current.out0);
}

bool GeneralSettingsService::ScriptUsesRelay(int script) {
    Guard guard(Lock());
    return relayChecker_->Succeeded() && relayChecker_->UsesRelay(script);
}

void GeneralSettingsService::RestartPostrelDelayed() {
    Log("[I] Delayed restart of Postrel");
    brokerRestartTimer_->Start();
}

void GeneralSettingsService::OnBrokerRestartTimer(void*) {
    SystemHelper::RestartPostrel();
}
