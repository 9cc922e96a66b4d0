// The intercom's broker-side face of the peripheral board: turns board frames into broker messages
// (inputs and outputs, mode changes, script signals, door events, sounds, the board's log) and
// broker requests into board frames (device clear, hard reset), sends the door controller's script
// commands and relay levels as its board link, sends the panel status every status period once
// the board has reported the panel's identity, keeps the free-passage schedule and answers the
// device information.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "common/system/DeviceData.h"
#include "common/system/NetworkSettingsHelper.h"
#include "intercom/access/DoorBoardLink.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/ZorPendingConfirmation.h"

class CallProcessingService;
class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;
class Timer;
class TimeSettingsService;
class UartModule;

// The service's periods and its wall clock; tests shorten the periods and set the clock. Each
// default is named by its field.
// NOLINTBEGIN(readability-magic-numbers)
struct PeriphBoardTimings {
    uint32_t identityRequestMs = 2500;
    uint32_t statusMs = 2500;
    uint32_t scriptRetryMs = 1500;
    uint32_t clearRetryMs = 3000;
    uint32_t hardResetRetryMs = 1500;
    uint32_t healthDayMs = 86400000;
    uint32_t healthShortMs = 300000;
    uint32_t displayRetryMs = 1500;
    uint32_t adminRetryMs = 1500;
    // The local wall-clock time written as UTC seconds.
    long (*now)() = nullptr;
};
// NOLINTEND(readability-magic-numbers)

class PeriphBoardManagementService : public MqttHandler,
                                     public PeriphBoardListener,
                                     public DoorBoardLink {
public:
    static constexpr uint32_t kIdentityRequestMs = 2500;
    static constexpr size_t kIdentitySize = kDeviceDataSize;
    static constexpr uint32_t kPanelModel = 0x17008081;
    static constexpr uint32_t kPanelHardware = 2;
    static constexpr uint32_t kGpioConfig = 0x3516E300;
    // The device classes of a hard reset's device id (bits 8 to 17).
    static constexpr uint32_t kBoardDeviceClass = 0x7000;
    static constexpr uint32_t kLineDeviceClass = 0x8000;
    static constexpr uint32_t kKeypadDeviceClass = 0x9000;
    // The keypad display's block: a millisecond stamp, the text field and the show bytes.
    static constexpr size_t kShowBytes = 7;
    static constexpr size_t kDisplayBlockSize = 35;
    static constexpr size_t kAdminBlockSize = 1436;
    // The inputs and outputs before the board reported any.
    static constexpr uint16_t kBitsUnknown = 0xFF;

    // Without time settings night follows the infrared night flag alone; without call processing
    // a reboot request of the panel ends no call first (both are absent only in tests). The
    // periods are counted on clock.
    PeriphBoardManagementService(GeneralSettingsService& settings, MqttConnection& connection,
                                 UartModule& board, TimeSettingsService* time = nullptr,
                                 CallProcessingService* calls = nullptr,
                                 const PeriphBoardTimings& timings = PeriphBoardTimings(),
                                 TimerClock& clock = TimerClock::Steady());
    ~PeriphBoardManagementService() override;
    PeriphBoardManagementService(const PeriphBoardManagementService&) = delete;
    PeriphBoardManagementService& operator=(const PeriphBoardManagementService&) = delete;

    // Starts asking the board for the identity, every request interval until it reports.
    void Start();

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override;

    void OnDeviceIdDataReceived(const uint8_t* payload) override;
    void OnPanelEvents(const uint8_t* payload) override;
    void OnModeFlags(uint16_t flags) override;
    bool OnShortFrame(const uint8_t* frame) override;
    void OnSoundMessage(const uint8_t* payload) override;
    void OnScriptSignal(const uint8_t* payload) override;
    void OnBoardLost() override;
    void OnBoardLog(const uint8_t* payload) override;
    void OnBoardLogV2(const uint8_t* payload) override;
    void OnAdminSettingsRequest() override;
    void OnAdminMenuCommand(const uint8_t* payload) override;

    // The keypad display state block (0x2F): the text and the code bytes 28, 33..34 (one 16-bit
    // value), 29, 30, 31 and 32; a text of 23 characters or more sends nothing.
    void ShowDisplayText(const char* text, uint8_t b28, uint16_t b33, uint8_t b29, uint8_t b30,
                         uint8_t b31, uint8_t b32);
    // The display's idle state, for call processing.
    void ResetDisplay();

    // The last identity the board reported, as one whole copy (zero before the first report,
    // with the identity flag set).
    void CopyIdentity(uint8_t* out);
    uint16_t GetModeFlags() override;
    void AnnounceModes() override;
    // The state of the last "events/call".
    int GetCallState();

    // Command 0x27 for the area, repeated until the board confirms it.
    void SendClearDevice(uint8_t area);
    bool IsClearConfirmed();
    // Command 0x32 for the device, repeated until the board confirms it.
    void SendDeviceHardReset(uint32_t deviceId);
    bool IsHardResetConfirmed();
    // The free-passage schedule says the relays are held open now.
    bool IsFreePassageActive() override;

    // The door controller's script commands (0x33), each repeated until the board confirms it.
    void EndScriptRepeats() override;
    void SendScriptCommand(uint8_t cmd, int index, int src) override;
    // The door controller's relay levels (0x30).
    uint16_t GetRelayLevels() override;
    void SendRelayLevels(uint16_t levels, uint16_t changed) override;

    // The status text of the device information.
    std::string GetStatusText();
    // The "device/info" text, whole.
    std::string BuildDeviceInfo();

private:
    // A script command frame: a millisecond stamp, the command, the output's index (16 bits) and
    // the source (32 bits); the longest of the confirmed frames.
    static constexpr size_t kScriptCommandOffset = 4;
    static constexpr size_t kScriptIndexOffset = 5;
    static constexpr size_t kScriptSourceOffset = 7;
    static constexpr size_t kScriptFrameSize = 11;
    // One frame kind sent until the board confirms it.
    struct Confirmed {
        ZorPendingConfirmation pending;
        OwnedTimer<OneShotTimer> timer;
        uint8_t frame[kScriptFrameSize] = {};
        uint16_t length = 0;
    };

    static void OnIdentityRequestTimer(void* service);
    static void OnStatusTimer(void* service);
    static void OnScriptRetryTimer(void* service);
    static void OnClearRetryTimer(void* service);
    static void OnHardResetRetryTimer(void* service);
    static void OnHealthDayTimer(void* service);
    static void OnHealthShortTimer(void* service);

    void RequestIdentity();
    void SendPanelStatus();
    uint8_t PanelStatusBits();
    bool IsNight();
    long Now() const;
    // Stamps and sends the kind's frame and remembers it as pending; the caller holds stateMutex_.
    void SendConfirmedLocked(Confirmed& kind, uint8_t command);
    void RetryScriptCommand();
    void RetryClear();
    void RetryHardReset();

    void TakePanelIo(uint16_t inputs, uint16_t outputs);
    void CheckOutsideButton(uint16_t oldInputs, uint16_t newInputs);
    void PublishDeviceEvent(int event);
    void PublishInputs(uint16_t inputs);
    void PublishOutputs(uint16_t outputs);
    void PublishSipRegistration();
    void PublishFacePause(bool paused);
    void SwitchModesOff();
    void LogBoardRecord(uint32_t level, const char* text, size_t size);

    void TakeDeviceInfoRequest(const char* payload, int length);
    void TakeClearRequest(const char* payload, int length);
    void TakeHardResetRequest(const char* payload, int length);
    void TakeDoorOpenTime(const char* payload, int length);
    void TakeCallEvent(const char* payload, int length);
    void TakeInfrared(const char* payload, int length);
    void TakeSipEvent(const char* payload, int length);

    // The keypad display (display states).
    static void OnDisplayRetryTimer(void* service);
    static void OnDoorCancelTimer(void* service);
    void ShowBlock(const char* text, const uint8_t (&bytes)[kShowBytes]);
    void ShowCallState(const char* payload, int length);
    void ShowAccess(const char* payload, int length);
    void ShowMotion(const char* payload, int length);
    void ShowDoorSignal(uint8_t signal, uint16_t address, uint8_t origin, int32_t argument);
    void ShowDoorPicture(int relay, bool always = false);
    void CancelCallOnDoor(int relay);
    void PublishCallCancel();
    void ResumeFaceUnlessPaused();
    bool RelayInOutputsSet(int relay);
    uint32_t RelayUnlockMs(int relay);

    // The administration menu.
    static void OnAdminRetryTimer(void* service);
    void BuildAdminBlock();
    void SendAdminBlock(bool repeat = false);
    void HandleAdminMenuPortsReset();
    void HandleAdminMenuSoftReset();
    // Joins a finished worker before it is replaced.
    static void Rejoin(std::thread& worker);

    void LogHealthDay();
    void LogHealthShort();

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    UartModule& board_;
    TimeSettingsService* const time_;
    CallProcessingService* const calls_;
    const PeriphBoardTimings timings_;
    // The timers and the outside button's once-a-second rule count on it.
    TimerClock& clock_;

    OwnedTimer<OneShotTimer> identityRequestTimer_;
    OwnedTimer<Timer> statusTimer_;
    OwnedTimer<Timer> healthDayTimer_;
    OwnedTimer<Timer> healthShortTimer_;

    std::mutex identityMutex_;
    uint8_t identity_[kIdentitySize] = {};
    std::atomic<bool> factoryReaderCreated_{false};

    // Guards everything below: the receive thread, the broker callback and the timers meet here.
    std::mutex stateMutex_;
    uint16_t modeFlags_ = 0;
    uint16_t lastInputs_ = kBitsUnknown;
    uint16_t lastOutputs_ = kBitsUnknown;
    bool republish_ = true;
    int callState_ = 0;
    bool infraredNight_ = false;
    uint32_t lastOutsideButtonMs_ = 0;
    bool outsideButtonUsed_ = false;
    int sipState_ = 10;
    int sipType_ = 0;
    int sipReason_ = 0;
    uint32_t vpnStart_ = 0;
    NetworkStatusBlock network_ = {};
    Confirmed script_;
    Confirmed clear_;
    Confirmed hardReset_;
    bool callFlag_ = false;

    // The display block and its pending pair: the broker callback, the receive thread and the
    // timers send blocks.
    std::mutex displayMutex_;
    uint8_t displayBlock_[kDisplayBlockSize] = {};
    ZorPendingConfirmation displayPending_;
    OwnedTimer<OneShotTimer> displayTimer_;
    OwnedTimer<OneShotTimer> doorCancelTimer_;

    // The administration block: built by its worker, resent by the retry timer.
    std::mutex adminMutex_;
    uint8_t adminBlock_[kAdminBlockSize] = {};
    ZorPendingConfirmation adminPending_;
    OwnedTimer<OneShotTimer> adminTimer_;
    std::atomic<bool> portResetBusy_{false};
    std::atomic<bool> softResetBusy_{false};
    // Workers of the menu; each joined before the next of its kind and by the destructor.
    std::mutex workersMutex_;
    std::thread adminWorker_;
    std::thread portResetWorker_;
    std::thread softResetWorker_;
};
