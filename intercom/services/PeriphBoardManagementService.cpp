/*
 * Asks the peripheral board for its identity record on a one-shot timer that re-arms itself, until
 * a report arrives and stops it. The report is copied into identity_ under identityMutex_, then
 * passed to SystemHelper and the syslog host tag. CopyIdentity reads the same copy under the same
 * lock, so a reader cannot see half of a new record.
 */
#include "intercom/services/PeriphBoardManagementService.h"

#include <cstring>
#include <string>

#include "common/DeviceIdentity.h"
#include "common/FirmwareInfo.h"
#include "common/OneShotTimer.h"
#include "common/RemoteSyslog.h"
#include "common/SystemHelper.h"
#include "intercom/periph/UartModule.h"
#include "intercom/periph/ZorCommandTable.h"
#include "intercom/periph/ZorProtocol.h"
#include "json/Log.h"

namespace {

// Offsets in the identity record.
constexpr size_t kModelOffset = 4;
constexpr size_t kHardwareOffset = 8;
constexpr size_t kFirmwareOffset = 10;
constexpr size_t kRevisionOffset = 12;
constexpr size_t kRevisionSize = 30;
// Six bytes, ending where the serial begins: 43 + 6 = 49.
constexpr size_t kMacOffset = 43;
constexpr size_t kSerialOffset = 49;
constexpr size_t kSerialSize = 16;
constexpr size_t kUuidOffset = 65;
constexpr size_t kUuidBytes = 16;

// Copies the bytes out because a field may lie unaligned in the record; the value is taken in the
// processor's own byte order.
template <class T>
T Read(const uint8_t* record, size_t offset) {
    T value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace

PeriphBoardManagementService::PeriphBoardManagementService(GeneralSettingsService& settings,
                                                           MqttConnection& connection,
                                                           UartModule& board,
                                                           uint32_t identityRequestMs)
    : settings_(settings),
      connection_(connection),
      board_(board),
      identityRequestTimer_(std::make_unique<OneShotTimer>(
          identityRequestMs, &PeriphBoardManagementService::OnIdentityRequestTimer, this)) {
    board_.AddListener(this);
}

PeriphBoardManagementService::~PeriphBoardManagementService() {
    // Leaves the board's listeners before the timer goes, since the frame handler stops that
    // timer.
    board_.RemoveListener(this);
    identityRequestTimer_.reset();
}

void PeriphBoardManagementService::Start() {
    Log("[I] PeriphBoardManagementService::Start");
    // Only arms the timer: the first request goes out one interval later, 2500 ms by default.
    identityRequestTimer_->Start();
}

void PeriphBoardManagementService::OnIdentityRequestTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RequestIdentity();
}

void PeriphBoardManagementService::RequestIdentity() {
    // Armed before the frame is sent, so that a quick answer finds a running timer to stop; armed
    // afterwards, it could go on asking after the report.
    identityRequestTimer_->Start();
    uint8_t request[kIdentitySize] = {};
    PutMilisecondsStamp(request);
    board_.SendFrame(kZorDeviceIdData, request, sizeof request);
    Log("[I] PeriphBoard tx DeviceIdData");
}

void PeriphBoardManagementService::CopyIdentity(uint8_t* out) {
    std::lock_guard<std::mutex> lock(identityMutex_);
    memcpy(out, identity_, kIdentitySize);
}

// The payload must hold at least kIdentitySize bytes, as that many are copied without a length to
// check.
void PeriphBoardManagementService::OnDeviceIdDataReceived(const uint8_t* payload) {
    identityRequestTimer_->Stop();
    uint8_t record[kIdentitySize];
    memcpy(record, payload, kIdentitySize);
    // The board's texts may lack their terminator.
    record[kRevisionOffset + kRevisionSize - 1] = '\0';
    {
        std::lock_guard<std::mutex> lock(identityMutex_);
        memcpy(identity_, record, kIdentitySize);
    }
    SystemHelper::WriteDeviceData(record);
    const char* revision = reinterpret_cast<const char*>(record + kRevisionOffset);
    RemoteSyslog::SetHostTag(revision, record + kMacOffset);

    static const uint8_t kNoUuid[kUuidBytes] = {};
    // A record with an all-zero UUID has already been stored and handed on, and the requests have
    // ended; only the log lines below are skipped.
    if (memcmp(record + kUuidOffset, kNoUuid, kUuidBytes) == 0) {
        return;
    }
    char uuid[40] = {};
    FormatUuidText(record + kUuidOffset, uuid);
    // A serial of the full 16 characters has no terminator and runs straight into the UUID, so its
    // length is bounded here.
    const std::string serial(
        reinterpret_cast<const char*>(record + kSerialOffset),
        strnlen(reinterpret_cast<const char*>(record + kSerialOffset), kSerialSize));
    Log("[C] DeviceId: %s, sn: %s, model: %08X, fw: %s, hw: %08X", uuid, serial.c_str(),
        kPanelModel, GetFirmwareVersionText(), kPanelHardware);
    // The high byte is the major number, the low byte the minor: 0x0203 is logged as 2.3.
    const uint16_t firmware = Read<uint16_t>(record, kFirmwareOffset);
    Log("[C] Board model: %08X, fw: %u.%u, hw: %04X", Read<uint32_t>(record, kModelOffset),
        static_cast<unsigned>(firmware >> 8), static_cast<unsigned>(firmware & 0xFF),
        static_cast<unsigned>(Read<uint16_t>(record, kHardwareOffset)));
}
