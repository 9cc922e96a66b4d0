/*
 * Takes stored data back to older storage versions on request from the broker. A complete set of
 * target versions is kept under mutex_ and followed by a reboot request; a start message copies
 * that set and runs the downgrades of the settings, network and caller alias storages. If the
 * settings downgrade returns non-zero, a frame with six of the versions goes out over the UART,
 * and a one-shot timer repeats it until a matching acknowledgement arrives. A start message does
 * nothing while no versions have been accepted.
 */
#include "intercom/DataMigrationsService.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/DevicePath.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "storage/StoragesVersionsModel.h"

namespace {

constexpr uint32_t kLastVersionWithAnnouncement = 0x10230831;
// The value lies above the signed 32-bit range, so it has to stay unsigned for the comparison with
// a target version to hold.
constexpr uint32_t kLastAliasSettingsVersion = 0xF1240100;

void RemoveDeviceFile(const char* path) {
    unlink(DevicePath(path).c_str());
}

}  // namespace

DataMigrationsService::DataMigrationsService(
    GeneralSettingsService& settings, NetworkSettingsService& network, TimeSettingsService* time,
    MqttConnection& connection, PeriphBoardManagementService* board, CallersAliasesService& aliases,
    ApartmentsRangesService* ranges, UartModule& uart, uint32_t repeatMs, TimerClock& clock)
    : settings_(settings),
      network_(network),
      time_(time),
      connection_(connection),
      board_(board),
      aliases_(aliases),
      ranges_(ranges),
      uart_(uart),
      repeatTimer_(std::make_unique<OneShotTimer>(repeatMs, &DataMigrationsService::OnRepeatTimer,
                                                  this, clock)) {
    topics_.insert(Topic(TOPIC_MIGRATION_DOWNGRADE_START));
    topics_.insert(Topic(TOPIC_MIGRATION_DOWNGRADE_VERSIONS));
    // Registration comes last, when the topics and the timer exist, since messages and frames may
    // reach the object from here on.
    connection_.AddHandler(this);
    uart_.AddListener(this);
}

DataMigrationsService::~DataMigrationsService() {
    // Both sources of calls are cut off before the timer goes, because handling a start message or
    // an acknowledgement uses repeatTimer_.
    connection_.RemoveHandler(this);
    uart_.RemoveListener(this);
    repeatTimer_.reset();
}

int DataMigrationsService::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_MIGRATION_DOWNGRADE_VERSIONS)) == 0) {
        StoragesVersionsModel model;
        // Completeness is checked before the fields below are dereferenced. An unreadable or
        // partial set returns 0 and leaves the versions accepted earlier in place.
        if (!model.FromJsonString(payload, length) || !model.IsComplete()) {
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            versions_.settings = model.settings->value;
            versions_.networkSettings = model.networkSettings->value;
            versions_.timeSettings = model.timeSettings->value;
            versions_.callerAlias = model.callerAlias->value;
            versions_.apartmentRange = model.apartmentRange->value;
            versions_.route = model.route->value;
            versions_.vLan = model.vLan->value;
            versions_.callerAliasSettings = model.callerAliasSettings->value;
            versions_.periphBoardSettings = model.periphBoardSettings->value;
            versions_.nfcSettings = model.nfcSettings->value;
            versions_.digitalStates = model.digitalStates->value;
            versions_.keypadSettings = model.keypadSettings->value;
            versions_.ukdSettings = model.ukdSettings->value;
            versions_.generalStates = model.generalStates->value;
            accepted_ = true;
        }
        // The reboot is requested only after the whole set is stored, and with mutex_ already
        // released.
        RequestReboot(connection_, REBOOT_SOURCE_DOWNGRADE, board_, "");
        return 1;
    }
    if (strcmp(topic, Topic(TOPIC_MIGRATION_DOWNGRADE_START)) == 0) {
        // The message counts as handled even when StartDowngrade ignores its payload.
        StartDowngrade(payload, length);
        return 1;
    }
    return 0;
}

void DataMigrationsService::StartDowngrade(const char* payload, int length) {
    // The payload is bounded by length, not by a terminator, and the phrase may stand anywhere in
    // it. Null and negative lengths are ruled out first because the string could not be built from
    // them.
    if (payload == nullptr || length < 0 ||
        std::string(payload, static_cast<size_t>(length)).find("start migration") ==
            std::string::npos) {
        return;
    }
    Versions target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without target versions there is nothing to downgrade to.
        if (!accepted_) {
            return;
        }
        // The downgrades work on a copy so that mutex_ is free while they run;
        // SendStoragesVersions locks it again, which would deadlock if it were still held.
        target = versions_;
    }
    if (settings_.Downgrade(target.settings) != 0) {
        SendStoragesVersions();
    }
    network_.Downgrade(target.networkSettings);
    // The limit itself is included: a target of 0x10230831 removes the file, 0x10230832 keeps it.
    if (target.settings <= kLastVersionWithAnnouncement) {
        RemoveDeviceFile("/storage1/VNotifyTenants.pcm");
    }
    // Above the limit the alias settings files are deleted from both storages instead of being
    // converted; at or below it the list downgrades itself.
    if (target.callerAliasSettings > kLastAliasSettingsVersion) {
        RemoveDeviceFile("/storage0/CallersAliasesSettingsV1.dat");
        RemoveDeviceFile("/storage1/CallersAliasesSettingsV1.dat");
    } else {
        aliases_.Settings().Downgrade(target.callerAliasSettings);
    }
    aliases_.Aliases().Downgrade(target.callerAlias);
}

void DataMigrationsService::OnRepeatTimer(void* service) {
    static_cast<DataMigrationsService*>(service)->SendStoragesVersions();
}

void DataMigrationsService::SendStoragesVersions() {
    // The timer fires once, so every send arms it anew. It starts before the frame leaves:
    // otherwise a quick acknowledgement could stop it too early, and the frame would be repeated
    // although it was confirmed.
    repeatTimer_->Start();
    SendVersionsFrame();
}

void DataMigrationsService::SendVersionsFrame() {
    uint8_t payload[kVersionsFrameSize] = {};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The stamp stands at the front, and six little-endian 32-bit versions follow at offsets 4
        // to 24, the last ending at byte 28.
        PutMilisecondsStamp(payload);
        SetLe32(payload + 4, versions_.periphBoardSettings);
        SetLe32(payload + 8, versions_.nfcSettings);
        SetLe32(payload + 12, versions_.digitalStates);
        SetLe32(payload + 16, versions_.keypadSettings);
        SetLe32(payload + 20, versions_.ukdSettings);
        SetLe32(payload + 24, versions_.generalStates);
        // The frame is recorded as pending before it is sent, so that an immediate answer already
        // has something to match.
        pending_.Set(payload, kVersionsFrameSize);
    }
    // Sending happens outside the lock because OnFirmwareBlockAck needs mutex_ to take the answer.
    uart_.SendFrame(kZorRecordVersions, payload, kVersionsFrameSize);
    Log("[I] DataMigrationsService:: Down send storages versions");
}

bool DataMigrationsService::OnFirmwareBlockAck(const uint8_t* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Anything else is noise to skip byte by byte: taken as a frame, it could swallow the answer
    // right behind it.
    if (!pending_.Confirm(frame)) {
        return false;
    }
    // Only a confirmed frame ends the repetition; after any other the timer keeps running and the
    // versions are sent again.
    repeatTimer_->Stop();
    return true;
}

DataMigrationsService::Versions DataMigrationsService::GetVersions() {
    // The copy is made under the lock, so a caller never sees a set half replaced by a new
    // message.
    std::lock_guard<std::mutex> lock(mutex_);
    return versions_;
}
