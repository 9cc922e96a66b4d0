// The board service's panel status: the frame sent every status period once the board has
// reported the identity, with the network, night, modes, syslog and free-passage bits and the
// local time.
#include <cstring>

#include "common/payloads/CallValues.h"
#include "common/runtime/Timer.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace Rules = PanelStatusRules;

namespace {

using Guard = std::lock_guard<std::mutex>;

// The panel status frame: a millisecond stamp, the status bits and the local time.
constexpr size_t kStatusBitsOffset = 4;
constexpr size_t kStatusTimeOffset = 5;
// Four stamp bytes (0 to 3), one byte of bits (4) and four bytes of time (5 to 8) make 9. The time
// starts at an odd offset, so it is written with SetLe32 and not through a uint32_t pointer.
constexpr size_t kStatusFrameSize = 9;

long SystemNow() {
    return DateTimeHelper::GetSystemTimestamp(false);
}

}  // namespace

// The timer callback is a plain function with a void pointer, which must be the service itself for
// this cast to hold.
void PeriphBoardManagementService::OnStatusTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->SendPanelStatus();
}

// Builds the frame afresh on each tick from the current state; nothing is kept between ticks. The
// time is cut to its low 32 bits to fit the field.
void PeriphBoardManagementService::SendPanelStatus() {
    uint8_t payload[kStatusFrameSize] = {};
    PutMilisecondsStamp(payload);
    payload[kStatusBitsOffset] = PanelStatusBits();
    SetLe32(payload + kStatusTimeOffset, static_cast<uint32_t>(Now()));
    board_.SendFrame(kZorModeFlags, payload, sizeof payload);
}

// Refreshes the network data when no call is on, then gathers the bits. Valid network, night and
// free passage in force give 0x01 + 0x02 + 0x40 + 0x80 = 0xC3. Each lock is held for its own step
// only, as IsNight and IsFreePassageActive take the same locks themselves.
uint8_t PeriphBoardManagementService::PanelStatusBits() {
    int callState;
    {
        Guard lock(stateMutex_);
        callState = callState_;
    }
    // The interfaces are looked at only outside calls: the query takes its time.
    if (callState == CALL_EVENT_NONE || callState == CALL_EVENT_TYPING ||
        callState == CALL_EVENT_ENDED || callState == CALL_EVENT_FAILED ||
        callState == CALL_EVENT_NOT_FOUND) {
        // The queries work on a copy, so other threads are not kept waiting for stateMutex_
        // meanwhile. During a call this step is skipped and the last stored result is used.
        NetworkStatusBlock status;
        {
            Guard lock(stateMutex_);
            status = network_;
        }
        NetworkSettingsHelper::GetInterfaceAddresses(status);
        NetworkSettingsHelper::GetLinkState(status);
        Guard lock(stateMutex_);
        // Only these five fields are written back, so that the older copy cannot overwrite a
        // change made meanwhile to any other part of network_.
        memcpy(network_.mac, status.mac, sizeof status.mac);
        network_.linkState = status.linkState;
        memcpy(network_.ip, status.ip, sizeof status.ip);
        memcpy(network_.netmask, status.netmask, sizeof status.netmask);
        memcpy(network_.broadcast, status.broadcast, sizeof status.broadcast);
    }
    uint8_t bits = 0;
    {
        Guard lock(stateMutex_);
        // Both conditions are needed: a running link without a valid IPv4 address leaves the bit
        // clear.
        if (network_.linkState == NetworkSettingsHelper::kLinkRunning &&
            NetworkSettingsHelper::IsValidIpv4(network_.ip)) {
            bits |= 0x01;
        }
    }
    if (IsNight()) {
        bits |= 0x02;
    }
    bool freePassageEnabled;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        // These mode bits come from the stored settings, not from the modeFlags_ word that the
        // board reports.
        if (record.auto_key_collection_mode.active != 0) {
            bits |= 0x04;
        }
        if (record.ukd_notify_mode.active != 0) {
            bits |= 0x10;
        }
        if (record.door_open_any_key_mode.active != 0) {
            bits |= 0x20;
        }
        // Only noted here and used after the lock is released, since IsFreePassageActive may
        // publish a message.
        freePassageEnabled = record.free_passage_mode.active != 0;
    }
    if (SystemHelper::IsSyslogdRunning()) {
        bits |= 0x08;
    }
    if (freePassageEnabled) {
        // 0x40 says the mode is switched on, 0x80 that it applies at this moment. Outside the
        // schedule or in an emergency the panel reports 0x40 alone.
        bits |= 0x40;
        if (IsFreePassageActive()) {
            bits |= 0x80;
        }
    }
    return bits;
}

// One clock for the frame's time, the night test and the free-passage schedule. A function set in
// timings_ replaces the system clock for all three.
long PeriphBoardManagementService::Now() const {
    return timings_.now != nullptr ? timings_.now() : SystemNow();
}

// With the light sensor enabled, or without a time service, the stored infrared state decides.
// Otherwise the configured day and night starts are compared with the present time of day.
bool PeriphBoardManagementService::IsNight() {
    bool lightSensor;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        lightSensor = settings_.Record().common.lightSensorModeEnable != 0;
    }
    if (lightSensor || time_ == nullptr) {
        Guard lock(stateMutex_);
        return infraredNight_;
    }
    uint32_t dayStart;
    uint32_t nightStart;
    {
        std::lock_guard<std::recursive_mutex> guard(time_->Lock());
        // Read under one lock, so a settings change cannot pair an old day start with a new night
        // start.
        dayStart = time_->Record().dayStart;
        nightStart = time_->Record().nightStart;
    }
    return Rules::IsNightByTime(dayStart, nightStart, DateTimeHelper::GetTimeSec(Now()));
}

int PeriphBoardManagementService::GetCallState() {
    Guard lock(stateMutex_);
    return callState_;
}
