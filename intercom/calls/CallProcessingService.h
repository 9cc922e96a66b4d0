// The intercom program's owner of the panel's calls: turns keypad events into dialled numbers,
// starts and ends the VoIP and handset-line legs, follows the SIP agent's events, takes the
// keypad's administration-menu additions and publishes every step on "events/call".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "platform/saffrel/Saffrel.h"

class ApartmentsRangesService;
class CallerAlias;
class CallerAliasSettings;
class CallersAliasesService;
class DoorControlService;
class GeneralSettingsService;
class IncomingCallProcessing;
class LineVoltageStatusModel;
struct MainSettingsRecord;
class MqttConnection;
class OneShotTimer;
class UartModule;
class UkdAudioProcessing;
class UkdAudioProxyProcessing;
class UkdNotifyProcessing;

// Publishes a SipEventModel on "events/sip" (retained) for a handset-line leg.
int PublishSipEvent(MqttConnection& connection, int state, int reason, const char* number,
                    const char* id, int type);

class CallProcessingService : public MqttHandler, public PeriphBoardListener {
public:
    static constexpr uint32_t kLineRetryMs = 1000;
    static constexpr uint32_t kVoltageRetryMs = 1000;
    // Key masks of a keypad event.
    static constexpr uint16_t kKeyCancel = 0x2000;
    static constexpr uint16_t kKeyTimeout = 0x4000;
    static constexpr uint16_t kKeyConcierge = 0x0200;
    static constexpr uint16_t kKeySos = 0x0010;
    static constexpr uint16_t kKeyNoHook = 0x0008;
    // Administration-menu reply frame.
    static constexpr uint8_t kAdminMenuReply = 0x38;
    // The administration menu's blocks: a code, and a token as its key (9 bytes), the length of
    // its id, the id and the outputs it opens.
    static constexpr size_t kAdminCodeSize = 50;
    static constexpr size_t kAdminTokenKeySize = 9;
    static constexpr size_t kAdminTokenLengthOffset = 9;
    static constexpr size_t kAdminTokenIdOffset = 10;
    static constexpr uint8_t kAdminTokenIdMax = 7;
    static constexpr size_t kAdminTokenOutputsOffset = 17;
    static constexpr size_t kAdminTokenSize = 18;

    // The dial delays are those of the sequential call types 3..12. The service's timers, and
    // those of the dialler and the notifier it makes, count on clock.
    CallProcessingService(
        GeneralSettingsService& settings, MqttConnection& connection, UartModule& board,
        CallersAliasesService& aliases, ApartmentsRangesService& ranges, DoorControlService& doors,
        const DialedNumberProcessing::Delays& dialDelays = DialedNumberProcessing::kDefaultDelays,
        TimerClock& clock = TimerClock::Steady());
    // Waits for the administration-menu workers still running.
    ~CallProcessingService() override;
    CallProcessingService(const CallProcessingService&) = delete;
    CallProcessingService& operator=(const CallProcessingService&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    // Board link's receive thread.
    void OnPanelEvents(const uint8_t* payload) override;
    void OnUkdEvents(const uint8_t* payload) override;
    bool OnShortFrame(const uint8_t* frame) override;
    void OnAudioFrame(const uint8_t* payload) override;
    void OnAdminMenuCommand(const uint8_t* payload) override;
    void OnModeFlags(uint16_t flags) override;
    void OnLineStatus(const uint8_t* payload) override;

    // The panel state follows the legs the panel placed; the call state is the panel state, or
    // one of the two states of an incoming call that holds the panel.
    enum CallState : unsigned {
        kIdle = 0,
        kVoipRinging = 1,
        kVoipTalking = 2,
        kLineRinging = 3,
        kLineTalking = 4,
        kIncomingRelayed = 5,   // relayed to a handset line
        kIncomingPickedUp = 6,  // picked up by the panel's own SIP instance
        kBothRinging = 7,
    };

    // kIncomingRelayed or kIncomingPickedUp while an incoming call holds the panel, else the
    // panel state.
    unsigned GetCallState();
    static bool IncomingHolds(unsigned callState) {
        return callState == kIncomingRelayed || callState == kIncomingPickedUp;
    }
    unsigned GetPanelState() const { return panelState_.load(); }
    void SetPanelState(unsigned state) { panelState_.store(state); }
    bool IsModeLocked() const { return modeLocked_.load(); }

    // A visitor's number takes the panel: the tenant notification steps aside and tries again.
    void PauseTenantNotification();
    // Ends whatever call is in progress with an end reason of the call events.
    void EndCall(int reason);
    // Ends the VoIP leg.
    void CancelSipCall(int reason);
    // Ends the handset-line leg.
    void CancelLineCall(int reason);
    // The line and voltage frames: a millisecond stamp, the line address and the apartment number
    // as fields of 7 bytes, the line settings, the LineKind and the echo level.
    static constexpr size_t kLineFieldSize = 7;
    static constexpr size_t kLineAddressOffset = 4;
    static constexpr size_t kLineNumberOffset = 11;
    static constexpr size_t kLineSettingsOffset = 18;
    static constexpr size_t kLineKindOffset = 31;
    static constexpr size_t kLineEchoOffset = 32;
    static constexpr size_t kLineFrameSize = 33;
    // The line settings: ring type and volume, four voltages (16 bits, low byte first), the
    // handset's volume and microphone and the SIP proxy's volume.
    static constexpr size_t kSettingsRingType = 0;
    static constexpr size_t kSettingsRingVolume = 1;
    static constexpr size_t kSettingsAnalogIdle = 2;
    static constexpr size_t kSettingsAnalogLifted = 4;
    static constexpr size_t kSettingsAnalogPressed = 6;
    static constexpr size_t kSettingsDigitalLifted = 8;
    static constexpr size_t kSettingsVolume = 10;
    static constexpr size_t kSettingsMic = 11;
    static constexpr size_t kSettingsProxyVolume = 12;
    static constexpr size_t kLineSettingsSize = 13;
    // Fills the line settings from the stored record's handset-line and audio sections.
    static void PutStoredLineSettings(uint8_t* settings, const MainSettingsRecord& record);
    static constexpr size_t kLineKeySize = 16;  // the alias of the leg
    // The kind of a handset-line leg: byte 31 of the line and voltage frames, byte 5 of the
    // board's line events.
    enum LineKind : int {
        kLineCall = 0,
        kLineMeasurement = 1,
        kLineNotify = 2,
        kLineNotifyWithDial = 3,
    };
    // Starts a handset-line leg of a LineKind; 1 when the line frame went out.
    int StartLineCall(const char* key, const char* lineAddress, const CallerAliasSettings* settings,
                      const char* number, int command);
    // Sends the line frame now and restarts its retry timer.
    void SendLineFrame();
    // 640 bytes of audio to the handset line.
    void SendAudioFrame(const uint8_t* samples);
    int StartIncomingCall(const char* alias);
    void AcceptIncomingCall(const char* alias, const char* endToEndId);
    // "events/sip": the state machine of both kinds of leg.
    void OnSipEvents(const char* payload);
    void PublishSoundMessage(int number);

    // Called for a key press during an incoming call; installed by the board service.
    void SetIncomingKeyHook(std::function<void()> hook);

    DialedNumberProcessing& Dialler() { return *dialler_; }
    // The incoming-call object, created on first use.
    IncomingCallProcessing& Incoming();
    GeneralSettingsService& Settings() { return settings_; }
    MqttConnection& Connection() { return connection_; }
    CallersAliasesService& Aliases() { return aliases_; }
    ApartmentsRangesService& Ranges() { return ranges_; }
    DoorControlService& Doors() { return doors_; }

    // The line checks: "device/ukd/check", "device/line/voltage/check" (1 when the frame went
    // out) and the dialler's measurement in check mode (1 when the frame went out).
    void OnLineCheck(const char* payload);
    int OnVoltageCheck(const char* payload);
    int StartVoltageCheck(const LineVoltageStatusModel& address,
                          const CallerAliasSettings& settings, const char* number);
    // Stops the board measuring and tells "device/line/voltage/status".
    void RepeatVoltageFrame();
    // Ends the line check with a status on "device/ukd/status".
    void PublishLineStatus(int status);
    static const char* LineStatusText(int status);
    bool IsVoltageCheckPending() const { return voltageCheckPending_.load(); }

    // Line-check byte of a "device/ukd/check" test call.
    void SetLineCheckActive(bool active) { lineCheckActive_.store(active); }
    bool IsLineCheckActive() const { return lineCheckActive_.load(); }
    // The apartment or alias of the current incoming call, for the notice lines.
    void SetIncomingAlias(const char* alias);
    std::string IncomingAlias();

private:
    // One "events/sip" message with what its handling reads before it changes anything.
    struct SipStep;
    void OnLegFailed(const SipStep& step);
    void OnVoipLegFailed(const SipStep& step);
    void OnLineLegFailed(const SipStep& step);
    // False when the common tail is skipped.
    bool OnLegEnded(const SipStep& step);
    bool OnVoipLegEnded(const SipStep& step);
    void OnLineLegEnded(const SipStep& step);
    void OnLegRinging(const SipStep& step);
    void OnLegAnswered(const SipStep& step);
    void OnVoipLegSettingUp(const SipStep& step);
    // "events/call" with the step's number, id and type.
    void PublishLegEvent(const SipStep& step, int state, int reason);
    void StopIncoming(int reason);
    // A call of both legs at once goes on as the remaining leg's type.
    void KeepRemainingLeg(int remainingType);
    void HandleAdminMenuAddCode();
    void HandleAdminMenuAddToken();
    void SendAdminMenuReply(uint8_t result);
    // Builds the access-key text of an administration-menu token; false when it cannot be built.
    bool TokenToAccessKey(const uint8_t* id, uint8_t length, char* text, size_t size);
    // Whether the incoming call's line proxy or line audio runs.
    bool LineLegRunning();
    bool LineAudioRunning();
    static void OnLineRetryTimer(void* self);
    static void OnLineUnlockAliasFound(void* self, CallerAlias* alias);
    void LineSettingsFromSystem();
    bool VoltageCheckRefused();
    // Stamps and sends the kept voltage frame and restarts its retry timer.
    void SendVoltageFrame();
    static void OnVoltageRetryTimer(void* self);
    bool TakeVoltageAck(uint16_t length, uint8_t crc);
    // Sends the frame with an empty address, so that the board stops measuring.
    void StopMeasuring();
    void PublishVoltageStatus(const char* message, const char* lineNumber);

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    UartModule& board_;
    CallersAliasesService& aliases_;
    ApartmentsRangesService& ranges_;
    DoorControlService& doors_;
    // What the service's timers and those of the objects it makes count on.
    TimerClock& clock_;

    std::unique_ptr<DialedNumberProcessing> dialler_;
    std::unique_ptr<UkdAudioProcessing> lineAudio_;
    std::unique_ptr<UkdAudioProxyProcessing> lineProxy_;
    std::unique_ptr<UkdNotifyProcessing> notifier_;
    std::unique_ptr<IncomingCallProcessing> incoming_;
    OwnedTimer<OneShotTimer> lineRetryTimer_;
    OwnedTimer<OneShotTimer> voltageRetryTimer_;
    // Guards the owned call-leg objects against the broker, board and timer threads.
    std::recursive_mutex objectsMutex_;

    std::atomic<unsigned> panelState_{0};
    std::atomic<bool> modeLocked_{false};
    std::atomic<bool> lineCheckActive_{false};
    std::atomic<bool> voltageCheckPending_{false};
    std::atomic<bool> dualFirstRing_{false};
    std::atomic<uint16_t> lastModeFlags_{0};

    // The handset-line leg: what the line frame carries and the pair its acknowledgement names.
    std::mutex lineMutex_;
    char lineKey_[kLineKeySize + 1] = {};
    char lineAddress_[kLineFieldSize + 1] = {};
    char lineNumber_[kLineFieldSize + 1] = {};
    uint8_t lineSettings_[kLineSettingsSize] = {};
    uint8_t lineCommand_ = 0;
    std::atomic<bool> lineIdle_{true};
    uint16_t lineAckLength_ = 0;
    uint8_t lineAckCrc_ = 0;
    std::atomic<int64_t> lastAudioMs_{0};
    // The line check and its voltage frame, kept between repeats, with the pair its
    // acknowledgement names.
    std::mutex voltageMutex_;
    int checkKind_ = 0;
    std::string checkApartment_;
    // The request tag of the last line or voltage check: its results come later, from the board,
    // and answer that request.
    MqttTag checkTag_ = 0;
    uint8_t voltageFrame_[kLineFrameSize] = {};
    uint16_t voltageAckLength_ = 0;
    uint8_t voltageAckCrc_ = 0;
    // Door-key searches still running; the destructor waits for them.
    std::mutex searchesMutex_;
    std::condition_variable searchesDone_;
    int searches_ = 0;

    std::mutex hookMutex_;
    std::function<void()> incomingKeyHook_;
    std::string incomingAlias_;

    // Administration-menu blocks, each with its busy byte; the workers read their own copy.
    uint8_t adminCode_[kAdminCodeSize] = {};
    uint8_t adminToken_[kAdminTokenSize] = {};
    std::atomic<bool> adminCodeBusy_{false};
    std::atomic<bool> adminTokenBusy_{false};
    // One worker of each kind at a time; joined before the next and by the destructor.
    std::thread codeWorker_;
    std::thread tokenWorker_;
};
