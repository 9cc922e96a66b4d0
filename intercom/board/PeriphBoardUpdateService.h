// Gives the peripheral board and the keypad their firmware: answers a firmware update request
// either with a refusal or with the image in 512-byte blocks, last block first, each confirmed by
// the device; the confirmation of block 0 finishes the upload and reboots the panel. One upload
// runs at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/ZorPendingConfirmation.h"

class BaseFirmwareDevice;
class GeneralSettingsService;
class MqttConnection;
class PeriphBoardManagementService;
class Timer;
class UartModule;

class PeriphBoardUpdateService : public PeriphBoardListener {
public:
    static constexpr uint32_t kRepeatMs = 10000;
    static constexpr int kTries = 3;

    // The block repeats are counted on clock.
    PeriphBoardUpdateService(GeneralSettingsService& settings, MqttConnection& connection,
                             UartModule& uart, PeriphBoardManagementService* board,
                             uint32_t repeatMs = kRepeatMs,
                             TimerClock& clock = TimerClock::Steady());
    ~PeriphBoardUpdateService() override;
    PeriphBoardUpdateService(const PeriphBoardUpdateService&) = delete;
    PeriphBoardUpdateService& operator=(const PeriphBoardUpdateService&) = delete;

    void Start();
    void OnFirmwareUpdateRequest(const uint8_t* payload) override;
    bool OnFirmwareBlockAck(const uint8_t* frame) override;

    virtual const char* GetPeriphBoardV1Image();
    virtual const char* GetKeypadV1Image();
    virtual const char* GetPeriphBoardV2Image();

    // True while an upload runs.
    bool IsUploading();

private:
    static void OnRepeatTimer(void* service);
    void RepeatBlock();
    void RequestUpdate(const uint8_t* request, uint32_t type, const char* name);
    void SendBlock();
    void SendNextBlockOrFinish();
    void DestroyFirmwareDevice();

    // Recursive: the finish step runs inside the acknowledgement and the repeat timer.
    std::recursive_mutex mutex_;
    int tries_ = 100;
    OwnedTimer<Timer> repeatTimer_;
    std::unique_ptr<BaseFirmwareDevice> device_;
    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    UartModule& uart_;
    PeriphBoardManagementService* const board_;
    ZorPendingConfirmation pending_;
};
