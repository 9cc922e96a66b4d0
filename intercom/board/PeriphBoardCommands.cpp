// The board service's commands to the board: the script commands and relay levels it sends as the
// door controller's board link, the device clear and hard reset requests, and the frames repeated
// until the board acknowledges them.
#include <cstring>

#include "common/payloads/CallValues.h"
#include "common/payloads/ClearAreas.h"
#include "common/payloads/HardResetRequestModel.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/ChangeOriginNames.h"
#include "intercom/board/BoardRequestModels.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/periph/UartModule.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr int kEndReasonReboot = END_REASON_REBOOT_CALLER;
// Keeps bits 8 to 17 of a device id, which name its class: 0x12345 gives 0x12300.
constexpr int kDeviceClassMask = 0x3FF00;
// A clear frame: a millisecond stamp and the area.
constexpr size_t kClearAreaOffset = 4;
constexpr uint16_t kClearFrameSize = 5;
// A relay frame: a millisecond stamp, the outputs' bits and the mask of those that changed.
constexpr size_t kRelayBitsOffset = 4;
// Two bytes of bits and two of mask follow the stamp, which fills the 8-byte frame of
// SendRelayLevels.
constexpr size_t kRelayMaskOffset = 6;

}  // namespace

// Offers an acknowledgement to each kind of pending frame in turn; the first that accepts it stops
// its timer and ends the search. False means that no pending frame matched.
bool PeriphBoardManagementService::OnShortFrame(const uint8_t* frame) {
    // stateMutex_ stays held while displayMutex_ or adminMutex_ is taken. Code that holds one of
    // those two must therefore not wait for stateMutex_, or both threads could block for good.
    Guard lock(stateMutex_);
    for (Confirmed* kind : {&script_, &clear_, &hardReset_}) {
        if (kind->pending.Confirm(frame)) {
            kind->timer->Stop();
            return true;
        }
    }
    {
        Guard display(displayMutex_);
        if (displayPending_.Confirm(frame)) {
            displayTimer_->Stop();
            return true;
        }
    }
    Guard admin(adminMutex_);
    if (adminPending_.Confirm(frame)) {
        adminTimer_->Stop();
        return true;
    }
    return false;
}

// The caller holds stateMutex_ and has filled in the frame and its length. Stamping comes before
// Set, so that the pending record matches the bytes sent.
void PeriphBoardManagementService::SendConfirmedLocked(Confirmed& kind, uint8_t command) {
    PutMilisecondsStamp(kind.frame);
    kind.pending.Set(kind.frame, kind.length);
    board_.SendFrame(command, kind.frame, kind.length);
}

void PeriphBoardManagementService::OnScriptRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryScriptCommand();
}

void PeriphBoardManagementService::OnClearRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryClear();
}

void PeriphBoardManagementService::OnHardResetRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryHardReset();
}

// Repeats the last script command with a new stamp. The timer fires once per start, so it is
// started again here; an acknowledged command finds nothing pending and the repeats end.
void PeriphBoardManagementService::RetryScriptCommand() {
    Guard lock(stateMutex_);
    if (!script_.pending.IsPending()) {
        return;
    }
    script_.timer->Start();
    SendConfirmedLocked(script_, kZorScriptCommand);
    // The index was stored as 16 bits, so the signed cast brings back a negative one: 0xFFFF is
    // logged as -1.
    Log("[I] PeriphBoard tx ScriptCommand c:%d, a:%d", script_.frame[kScriptCommandOffset],
        static_cast<int16_t>(GetLe16(script_.frame + kScriptIndexOffset)));
}

void PeriphBoardManagementService::RetryClear() {
    Guard lock(stateMutex_);
    if (!clear_.pending.IsPending()) {
        return;
    }
    clear_.timer->Start();
    SendConfirmedLocked(clear_, kZorClearDeviceData);
    Log("[I] PeriphBoard tx ClearDevice (area:%d)", clear_.frame[kClearAreaOffset]);
}

void PeriphBoardManagementService::RetryHardReset() {
    Guard lock(stateMutex_);
    if (!hardReset_.pending.IsPending()) {
        return;
    }
    hardReset_.timer->Start();
    SendConfirmedLocked(hardReset_, kZorHardReset);
    Log("[I] PeriphBoard tx DeviceHardReset (dev:%08X)", GetLe32(hardReset_.frame + 4));
}

// There is one clear frame, so a new request overwrites an unacknowledged one and just the newer
// area is repeated. Stop and Start give it a full interval.
void PeriphBoardManagementService::SendClearDevice(uint8_t area) {
    Guard lock(stateMutex_);
    clear_.timer->Stop();
    clear_.timer->Start();
    memset(clear_.frame, 0, sizeof clear_.frame);
    clear_.frame[kClearAreaOffset] = area;
    clear_.length = kClearFrameSize;
    SendConfirmedLocked(clear_, kZorClearDeviceData);
    Log("[I] PeriphBoard tx ClearDevice (area:%d)", area);
}

// True whenever no clear is waiting, so the answer has meaning only after SendClearDevice.
bool PeriphBoardManagementService::IsClearConfirmed() {
    Guard lock(stateMutex_);
    return !clear_.pending.IsPending();
}

// Sends the reset with the device id behind the stamp and repeats it until acknowledged.
void PeriphBoardManagementService::SendDeviceHardReset(uint32_t deviceId) {
    Guard lock(stateMutex_);
    // A pending script command is no longer repeated.
    script_.timer->Stop();
    script_.pending.Clear();
    hardReset_.timer->Start();
    memset(hardReset_.frame, 0, sizeof hardReset_.frame);
    SetLe32(hardReset_.frame + 4, deviceId);
    hardReset_.length = 8;
    SendConfirmedLocked(hardReset_, kZorHardReset);
    Log("[I] PeriphBoard tx DeviceHardReset (dev:%08X)", deviceId);
}

bool PeriphBoardManagementService::IsHardResetConfirmed() {
    Guard lock(stateMutex_);
    return !hardReset_.pending.IsPending();
}

// A factory reset is handed on with the request's origin and user, while the NFC and board
// settings areas become clear frames to the board. An unreadable or invalid request is logged and
// dropped.
void PeriphBoardManagementService::TakeClearRequest(const char* payload, int length) {
    ClearDeviceModel request;
    if (!request.FromJsonString(payload, length) || !request.Validate()) {
        Log("[E] ClearDevice error");
        return;
    }
    const int origin = request.whichIsInterface->value;
    switch (request.area->value) {
        case CLEAR_AREA_FACTORY_RESET:
            RequestFactoryReset(connection_, request.ignoredMembers->value, this, origin,
                                request.whoIsUser->value);
            break;
        case CLEAR_AREA_NFC_SECURE:
            Log("[I] SL3 data has been deleted from the device. Username:%s, From:%s",
                request.whoIsUser->value, ChangeOriginNames::Get(origin));
            SendClearDevice(CLEAR_AREA_NFC_SECURE);
            break;
        case CLEAR_AREA_BOARD_SETTINGS:
            SendClearDevice(CLEAR_AREA_BOARD_SETTINGS);
            break;
        default:
            Log("[E] ClearDevice area error");
            break;
    }
}

// The class bits of the id choose the way: board and keypad ids are reset by a frame to the board,
// a line id goes to RequestReboot.
void PeriphBoardManagementService::TakeHardResetRequest(const char* payload, int length) {
    HardResetRequestModel request;
    if (!request.FromJsonString(payload, length) || !request.Validate()) {
        Log("[E] DeviceHardReset error");
        return;
    }
    const uint32_t deviceId = request.deviceId->value;
    switch (deviceId & kDeviceClassMask) {
        case kBoardDeviceClass:
        case kKeypadDeviceClass:
            SendDeviceHardReset(deviceId);
            break;
        case kLineDeviceClass:
            // A line call that is ringing or talking is ended with the reboot reason before the
            // reboot is requested.
            if (calls_ != nullptr &&
                (calls_->GetCallState() == CallProcessingService::kLineRinging ||
                 calls_->GetCallState() == CallProcessingService::kLineTalking)) {
                calls_->EndCall(kEndReasonReboot);
            }
            RequestReboot(connection_, static_cast<int>(request.whichIsInterface->value), this,
                          request.whoIsUser->value);
            break;
        default:
            Log("[E] DeviceHardReset deviceId error");
            break;
    }
}

// Stops the repeats but leaves the command pending, so a late acknowledgement can still be
// matched.
void PeriphBoardManagementService::EndScriptRepeats() {
    script_.timer->Stop();
}

// Fills, registers and sends the command under one lock, so neither a retry nor an acknowledgement
// sees a half-written frame. A command still pending is replaced.
void PeriphBoardManagementService::SendScriptCommand(uint8_t cmd, int index, int src) {
    Guard lock(stateMutex_);
    script_.timer->Start();
    memset(script_.frame, 0, sizeof script_.frame);
    script_.frame[kScriptCommandOffset] = cmd;
    SetLe16(script_.frame + kScriptIndexOffset, static_cast<uint16_t>(index));
    SetLe32(script_.frame + kScriptSourceOffset, static_cast<uint32_t>(src));
    script_.length = kScriptFrameSize;
    SendConfirmedLocked(script_, kZorScriptCommand);
    Log("[I] PeriphBoard tx ScriptCommand c:%d, a:%d", script_.frame[kScriptCommandOffset], index);
}

uint16_t PeriphBoardManagementService::GetRelayLevels() {
    Guard lock(stateMutex_);
    return lastOutputs_;
}

// Sent once, with no pending record or timer. Levels of 0x0005 with changed 0x0004 mean that
// outputs 0 and 2 are on and output 2 has just changed.
void PeriphBoardManagementService::SendRelayLevels(uint16_t levels, uint16_t changed) {
    uint8_t frame[8] = {};
    PutMilisecondsStamp(frame);
    SetLe16(frame + kRelayBitsOffset, levels);
    SetLe16(frame + kRelayMaskOffset, changed);
    board_.SendFrame(kZorRelayOutputs, frame, sizeof frame);
}
