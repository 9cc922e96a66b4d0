// The board service's construction and its broker face: the board's panel events, sounds and script
// signals turned into broker messages, and the broker's messages taken (the call and SIP events,
// the infrared mode, the door-left-open time); its other parts are in the PeriphBoard*.cpp files,
// KeypadDisplay.cpp and AdminMenu.cpp.
#include "intercom/board/PeriphBoardManagementService.h"

#include <chrono>
#include <cstring>
#include <string>

#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/DeviceEventModel.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/payloads/InfraredControlModel.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/payloads/ScriptValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/Timer.h"
#include "common/system/ChipTemperature.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/HistoryEvents.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/BoardRequestModels.h"
#include "intercom/board/BoardServiceTexts.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/periph/BoardOutputs.h"
#include "intercom/periph/BoardStateLists.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "outputscript/DoorOpenTime.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/SettingsSet.h"
#include "storage/SoundMessageModel.h"

namespace Rules = PanelStatusRules;
using BoardServiceTexts::Text;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Panel events: the event type, and for inputs and outputs their two words.
constexpr size_t kPanelEventOffset = 4;
// Both words are little-endian and start at odd offsets: inputs fill bytes 5 and 6, outputs bytes
// 7 and 8. They are therefore read bytewise with GetLe16.
constexpr size_t kPanelInputsOffset = 5;
constexpr size_t kPanelOutputsOffset = 7;
constexpr uint8_t kPanelDismantling = 2;
constexpr uint8_t kPanelInputsOutputs = 3;
constexpr uint8_t kPanelDismantlingReset = 4;  // a dismantling that also resets the panel

// The door cancel timer's interval until a door opening sets its own.
constexpr uint32_t kDoorCancelMs = 1500;
// A second press of the outside button within this is the same press.
constexpr uint32_t kOutsideButtonRepeatMs = 999;
// Upper end of the brightness range taken from an infrared message; TakeInfrared turns anything
// outside 2 to 11 into 1.
constexpr int kMaxBrightness = 11;

// Each input owns two consecutive origins: the first origin and the next give "Input A", offsets 2
// and 3 give "Input B", 4 and 5 give "Input C". There is no range check here, so the origin must
// already lie between the first and last input origins, as OnScriptSignal tests with fromInput.
const char* InputNameOfOrigin(int origin) {
    static const char* const kNames[] = {"Input A", "Input B", "Input C"};
    return kNames[(origin - SCRIPT_ORIGIN_INPUT_FIRST) / 2];
}

}  // namespace

// Everything the callbacks use is built first, and the service is made known to the board and the
// broker at the very end. The identity and status timers are only created here: the first waits
// for Start(), the second for the board's first report.
PeriphBoardManagementService::PeriphBoardManagementService(
    GeneralSettingsService& settings, MqttConnection& connection, UartModule& board,
    TimeSettingsService* time, CallProcessingService* calls, const PeriphBoardTimings& timings,
    TimerClock& clock)
    : settings_(settings),
      connection_(connection),
      board_(board),
      time_(time),
      calls_(calls),
      timings_(timings),
      clock_(clock),
      identityRequestTimer_(std::make_unique<OneShotTimer>(
          timings.identityRequestMs, &PeriphBoardManagementService::OnIdentityRequestTimer, this,
          clock)),
      statusTimer_(std::make_unique<Timer>(
          timings.statusMs, &PeriphBoardManagementService::OnStatusTimer, this, clock)),
      healthDayTimer_(std::make_unique<Timer>(
          timings.healthDayMs, &PeriphBoardManagementService::OnHealthDayTimer, this, clock)),
      healthShortTimer_(std::make_unique<Timer>(
          timings.healthShortMs, &PeriphBoardManagementService::OnHealthShortTimer, this, clock)) {
    // No identity before the board's report.
    identity_[DeviceDataField::kNotProvisioned] = 1;
    // script_, clear_ and hardReset_ are default-constructed structs, so their timers are filled
    // in here, each with its own interval and callback.
    script_.timer = std::make_unique<OneShotTimer>(
        timings.scriptRetryMs, &PeriphBoardManagementService::OnScriptRetryTimer, this, clock);
    clear_.timer = std::make_unique<OneShotTimer>(
        timings.clearRetryMs, &PeriphBoardManagementService::OnClearRetryTimer, this, clock);
    hardReset_.timer = std::make_unique<OneShotTimer>(
        timings.hardResetRetryMs, &PeriphBoardManagementService::OnHardResetRetryTimer, this,
        clock);
    displayTimer_ = std::make_unique<OneShotTimer>(
        timings.displayRetryMs, &PeriphBoardManagementService::OnDisplayRetryTimer, this, clock);
    doorCancelTimer_ = std::make_unique<OneShotTimer>(
        kDoorCancelMs, &PeriphBoardManagementService::OnDoorCancelTimer, this, clock);
    adminTimer_ = std::make_unique<OneShotTimer>(
        timings.adminRetryMs, &PeriphBoardManagementService::OnAdminRetryTimer, this, clock);

    // This list and the branches of OnMessage belong together: a topic added here also needs a
    // branch there, or its messages are answered with 0 as not taken.
    for (TopicId id :
         {TOPIC_EVENTS_MOTION_STATE, TOPIC_DEVICE_INFO_REFRESH, TOPIC_DEVICE_DI_REFRESH,
          TOPIC_DEVICE_DO_REFRESH, TOPIC_DEVICE_CLEAR, TOPIC_DEVICE_HARDRESET,
          TOPIC_CONTROLS_INFRARED, TOPIC_SETTINGS_QVNEVENTS204_SET, TOPIC_EVENTS_CALL,
          TOPIC_EVENTS_ACCESS, TOPIC_FACTORYID_READ, TOPIC_IMAGE_UPLOAD, TOPIC_EVENTS_SIP}) {
        topics_.insert(Topic(id));
    }
    MapSocRegisters();
    // A key pressed while an incoming call rings clears whatever the keypad shows.
    if (calls_ != nullptr)
        calls_->SetIncomingKeyHook([this] { ResetDisplay(); });
    // Secure card data taken is answered with the device state, as the situations are.
    settings_.SetSecureDataTakenHook([this] { AnnounceModes(); });
    healthDayTimer_->Start();
    healthShortTimer_->Start();
    // From here on, frames and messages can arrive on other threads, so any new setup belongs
    // above these two calls.
    board_.AddListener(this);
    connection_.AddHandler(this);
}

// The order matters. Sources of new work are cut off first: hooks, health timers, broker, reboot
// sequences and board. Then the menu workers are joined, and the remaining timers go last, so a
// worker that is still finishing finds the timer objects in place.
PeriphBoardManagementService::~PeriphBoardManagementService() {
    Log("[I] ~PeriphBoardManagementService()");
    // The hooks capture this and are held by services that may outlive this object, so they are
    // taken back before anything is torn down.
    settings_.SetSecureDataTakenHook(nullptr);
    if (calls_ != nullptr)
        calls_->SetIncomingKeyHook(nullptr);
    healthDayTimer_.reset();
    healthShortTimer_.reset();
    connection_.RemoveHandler(this);
    // A reboot sequence running in this process calls this service and the connection.
    HaltRebootSequences();
    board_.RemoveListener(this);
    {
        // The lock is held while joining, so a worker must not take workersMutex_ itself, or the
        // destructor would wait forever. A thread that was never started is not joinable and is
        // passed over, since joining it would throw.
        std::lock_guard<std::mutex> lock(workersMutex_);
        for (std::thread* worker : {&adminWorker_, &portResetWorker_, &softResetWorker_}) {
            if (worker->joinable())
                worker->join();
        }
    }
    // Each timer's thread ends here, so no callback runs past this point.
    displayTimer_.reset();
    doorCancelTimer_.reset();
    adminTimer_.reset();
    identityRequestTimer_.reset();
    statusTimer_.reset();
    script_.timer.reset();
    clear_.timer.reset();
    hardReset_.timer.reset();
}

// ---- board frames ------------------------------------------------------------------------------

void PeriphBoardManagementService::OnPanelEvents(const uint8_t* payload) {
    // The first four payload bytes are not looked at here. An event type without a case is
    // ignored.
    switch (payload[kPanelEventOffset]) {
        case kPanelInputsOutputs:
            TakePanelIo(GetLe16(payload + kPanelInputsOffset),
                        GetLe16(payload + kPanelOutputsOffset));
            break;
        case kPanelDismantlingReset:
            // The reset is requested first; the fall-through then records and announces the event
            // exactly like a plain dismantling.
            RequestFactoryReset(connection_, false, this, CHANGE_ORIGIN_BOARD, "");
            [[fallthrough]];
        case kPanelDismantling:
            Log("[H] EVENT:%d:%s", HISTORY_EVENT_DISMANTLING, "Dismantling attempt");
            Log("[N] Accelerometer. Event:%s", "Dismantling attempt");
            PublishDeviceEvent(DEVICE_EVENT_DISMANTLING);
            break;
        default:
            break;
    }
}

// Compares and stores under stateMutex_, then publishes after releasing it. Inputs and outputs are
// judged separately, so a frame that changes only one of them publishes only that one.
void PeriphBoardManagementService::TakePanelIo(uint16_t inputs, uint16_t outputs) {
    bool inputsChanged;
    bool outputsChanged;
    uint16_t oldInputs;
    bool modesHold;
    {
        Guard lock(stateMutex_);
        // republish_ forces a publication even when the bits are the same. It is true at
        // construction and again after each broker connection, so the first frame after either
        // sends both states.
        inputsChanged = republish_ || inputs != lastInputs_;
        outputsChanged = republish_ || outputs != lastOutputs_;
        // Kept before lastInputs_ is overwritten, because CheckOutsideButton needs the old and the
        // new bits to find an edge.
        oldInputs = lastInputs_;
        modesHold = (modeFlags_ & (Rules::kEmergency | Rules::kCustom)) != 0;
        if (inputsChanged) {
            lastInputs_ = inputs;
        }
        if (outputsChanged) {
            lastOutputs_ = outputs;
        }
        republish_ = false;
    }
    if (inputsChanged) {
        // The emergency and custom modes silence only the outside button; the changed inputs are
        // still published.
        if (!modesHold) {
            CheckOutsideButton(oldInputs, inputs);
        }
        PublishInputs(inputs);
        Log("[I] PeriphBoard rx di");
    }
    if (outputsChanged) {
        PublishOutputs(outputs);
        Log("[I] PeriphBoard rx do");
    }
}

// A press is the chosen input going from 1 to 0. With input 1 the mask is 0x0002, so 0x0003 to
// 0x0001 dials, while the way back, or a change of another bit, does nothing.
void PeriphBoardManagementService::CheckOutsideButton(uint16_t oldInputs, uint16_t newInputs) {
    int input;
    std::string number;
    {
        // The settings are copied and their lock released before stateMutex_ is taken, so the two
        // locks are never nested here.
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        const CommonBlock& common = settings_.Record().common;
        input = common.discreteInputForOutsideButton;
        number = Text(common.outsideButtonNumber, sizeof common.outsideButtonNumber);
    }
    // A negative input or an empty number means there is nothing to dial, so this returns
    // silently; an input above 2 is logged as a wrong setting.
    if (input < 0 || number.empty()) {
        return;
    }
    if (input > 2) {
        Log("[W] PeriphBoardManagementService:: Incorrect DiscreteInputForOutsideButton.");
        return;
    }
    const uint16_t bit = static_cast<uint16_t>(1u << input);
    if ((oldInputs & bit) == 0 || (newInputs & bit) != 0) {
        return;
    }
    {
        Guard lock(stateMutex_);
        // 32-bit milliseconds: the difference below stays right across a wrap.
        const auto now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
                .count());
        // After a press at 5000 ms, one at 5999 is dropped and one at 6000 counts. A dropped press
        // does not move the stored time. outsideButtonUsed_ lets the very first press through, as
        // a stored time of 0 alone could not be told from a real one. Across the wrap, 0x00000100
        // minus 0xFFFFFF00 gives 512 ms.
        if (outsideButtonUsed_ && now - lastOutsideButtonMs_ <= kOutsideButtonRepeatMs) {
            return;
        }
        outsideButtonUsed_ = true;
        lastOutsideButtonMs_ = now;
    }
    connection_.Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS), number.c_str(), 0);
    PublishCallEvent(connection_, CALL_EVENT_OUTSIDE_BUTTON_DIALLED, number.c_str(), "", "",
                     CALL_TYPE_VOIP, END_REASON_NONE);
}

void PeriphBoardManagementService::OnSoundMessage(const uint8_t* payload) {
    SoundMessageModel sound;
    sound.msg->value = payload[4];
    connection_.Publish(Topic(TOPIC_SOUND_MESSAGE), JsonText(sound).c_str(), 0);
    Log("[I] PeriphBoard rx SoundMessage: %d", payload[4]);
}

// The payload must hold at least 12 bytes: signal at 4, address at 5 and 6, origin at 7, argument
// at 8 to 11, with the wider values little-endian. Door unlocked and closed go to the display
// alone; the rest are logged where a case exists and then published.
void PeriphBoardManagementService::OnScriptSignal(const uint8_t* payload) {
    const uint8_t signal = payload[4];
    const uint16_t address = GetLe16(payload + 5);
    const uint8_t origin = payload[7];
    const int32_t argument = static_cast<int32_t>(GetLe32(payload + 8));
    // The argument is printed unsigned, so -1 shows as 4294967295.
    Log("[I] PeriphBoard rx ScriptSignal. adr:%u, sig:%u, org:%u, arg:%u",
        static_cast<unsigned>(address), static_cast<unsigned>(signal),
        static_cast<unsigned>(origin), static_cast<unsigned>(argument));
    const int relay = BoardOutputs::GetOutputRelayNumber(address);
    // Guards InputNameOfOrigin, whose table index is valid only for origins in this range.
    const bool fromInput =
        origin >= SCRIPT_ORIGIN_INPUT_FIRST && origin <= SCRIPT_ORIGIN_INPUT_LAST;
    switch (signal) {
        case SCRIPT_SIGNAL_EXIT_BUTTON_OPEN:
            Log("[N] %s: relay: %d", "Open door by exit button", relay);
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_EXIT_BUTTON_OPENED, relay,
                "Open door by exit button");
            break;
        case SCRIPT_SIGNAL_PASS_COMPLETED:
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_PASS_COMPLETED, relay, "Pass was completed");
            break;
        case SCRIPT_SIGNAL_EXIT_BUTTON_PRESSED:
            // A press from another origin gets no log line, but it is still published below.
            if (fromInput) {
                Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_EXIT_BUTTON_PRESSED,
                    InputNameOfOrigin(origin), "Exit button pressed");
                Log("[N] %s:%s", InputNameOfOrigin(origin), "Exit button pressed");
            }
            break;
        case SCRIPT_SIGNAL_EXIT_BUTTON_RELEASED:
            if (fromInput) {
                Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_EXIT_BUTTON_RELEASED,
                    InputNameOfOrigin(origin), "Exit button released");
            }
            break;
        case SCRIPT_SIGNAL_DOOR_LEFT_OPEN:
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_DOOR_LEFT_OPEN, relay, "Door was left open");
            break;
        case SCRIPT_SIGNAL_DOOR_UNLOCKED:
        case SCRIPT_SIGNAL_DOOR_CLOSED:
        case SCRIPT_SIGNAL_DOOR_CLOSED_TOO:
            // Door unlocked and closed belong to the keypad display.
            ShowDoorSignal(signal, address, origin, argument);
            // Returning here keeps the door display signals out of the script signal topic.
            return;
        default:
            // A signal without a case is still passed on to the broker, only without a log line.
            break;
    }
    // The argument is not part of the published model; it goes only to the log and to
    // ShowDoorSignal.
    ScriptSignalModel model(signal, address, origin);
    connection_.Publish(Topic(TOPIC_CONTROLS_SCRIPT_SIGNAL), JsonText(model).c_str(), 1);
}

void PeriphBoardManagementService::OnBoardLost() {
    RequestReboot(connection_, REBOOT_SOURCE_NO_BOARD, this, "");
}

// ---- broker ------------------------------------------------------------------------------------

void PeriphBoardManagementService::OnConnected() {
    {
        // Only a flag is set: the inputs and outputs go out with the next panel frame, in
        // TakePanelIo. The lock ends before the calls below because PublishSipRegistration takes
        // stateMutex_ itself, and that mutex is not recursive.
        Guard lock(stateMutex_);
        republish_ = true;
    }
    PublishDeviceEvent(DEVICE_EVENT_MODES);
    PublishSipRegistration();
}

// Returns 1 when the topic belongs to this service, even if the payload is refused or a mode
// suppresses it, and 0 for any other topic.
int PeriphBoardManagementService::OnMessage(const char* topic, const char* payload, int length) {
    auto is = [topic](TopicId id) { return strcmp(topic, Topic(id)) == 0; };
    const bool modesHold = (GetModeFlags() & (Rules::kEmergency | Rules::kCustom)) != 0;
    if (is(TOPIC_EVENTS_MOTION_STATE)) {
        ShowMotion(payload, length);
    } else if (is(TOPIC_DEVICE_INFO_REFRESH)) {
        TakeDeviceInfoRequest(payload, length);
    } else if (is(TOPIC_DEVICE_DI_REFRESH)) {
        // The lambda reads the value under the lock and releases it before publishing. Before the
        // first panel frame the answer is built from kBitsUnknown.
        PublishInputs(static_cast<uint16_t>([this] {
            Guard lock(stateMutex_);
            return lastInputs_;
        }()));
    } else if (is(TOPIC_DEVICE_DO_REFRESH)) {
        PublishOutputs(static_cast<uint16_t>([this] {
            Guard lock(stateMutex_);
            return lastOutputs_;
        }()));
    } else if (is(TOPIC_DEVICE_CLEAR)) {
        TakeClearRequest(payload, length);
    } else if (is(TOPIC_DEVICE_HARDRESET)) {
        TakeHardResetRequest(payload, length);
    } else if (is(TOPIC_CONTROLS_INFRARED)) {
        TakeInfrared(payload, length);
    } else if (is(TOPIC_SETTINGS_QVNEVENTS204_SET)) {
        TakeDoorOpenTime(payload, length);
    } else if (is(TOPIC_EVENTS_CALL)) {
        // While the emergency or custom mode holds, call events neither reach the display nor
        // change callState_.
        if (!modesHold) {
            TakeCallEvent(payload, length);
        }
    } else if (is(TOPIC_EVENTS_ACCESS)) {
        if (!modesHold) {
            ShowAccess(payload, length);
        }
    } else if (is(TOPIC_FACTORYID_READ) || is(TOPIC_IMAGE_UPLOAD)) {
        // Taken by the factory identity provisioning and the display picture transfer.
    } else if (is(TOPIC_EVENTS_SIP)) {
        TakeSipEvent(payload, length);
    } else {
        return 0;
    }
    return 1;
}

void PeriphBoardManagementService::PublishInputs(uint16_t inputs) {
    InputsStateList list;
    list.SetBits(inputs);
    char text[512];
    list.ToJsonString(text, sizeof text);
    connection_.Publish(Topic(TOPIC_DEVICE_DI_GET), text, 0);
}

void PeriphBoardManagementService::PublishOutputs(uint16_t outputs) {
    RelaysStateList list;
    list.SetBits(outputs);
    char text[512];
    list.ToJsonString(text, sizeof text);
    connection_.Publish(Topic(TOPIC_DEVICE_DO_GET), text, 0);
}

void PeriphBoardManagementService::PublishFacePause(bool paused) {
    FaceDetectionPauseModel model(paused);
    connection_.Publish(Topic(TOPIC_CONTROLS_FACEDETECTION), JsonText(model).c_str(), 1);
}

// The three values are copied under one lock, so they come from the same moment. The caller must
// not hold stateMutex_.
void PeriphBoardManagementService::PublishSipRegistration() {
    int state;
    int type;
    int reason;
    {
        Guard lock(stateMutex_);
        state = sipState_;
        type = sipType_;
        reason = sipReason_;
    }
    SipEventModel model(state, "", "", type, reason, 0);
    connection_.Publish(Topic(TOPIC_EVENTS_SIP_REGISTRATION), JsonText(model).c_str(), 1);
}

// Keeps the registration outcome and publishes it again. Only failed and registered events count;
// any other state returns without changing or publishing anything.
void PeriphBoardManagementService::TakeSipEvent(const char* payload, int length) {
    SipEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    const int state = event.state->value;
    const int type = event.type->value;
    const int reason = event.reason->value;
    // Every type other than the first gives "2" here, so the text is meaningful only once
    // knownAccount has been checked.
    const char* account = type == SIP_ACCOUNT_FIRST ? "1" : "2";
    const bool knownAccount = type == SIP_ACCOUNT_FIRST || type == SIP_ACCOUNT_SECOND;
    // Tested before the general failure, which has the same state: a failure with this reason is
    // the result of unregistering, so it is kept as unregistered and gets no failure line in the
    // log.
    if (state == SIP_EVENT_FAILED && reason == END_REASON_UNREGISTERING) {
        Guard lock(stateMutex_);
        sipState_ = SIP_EVENT_UNREGISTERED;
        sipReason_ = END_REASON_UNREGISTERING;
    } else if (state == SIP_EVENT_FAILED) {
        if (!knownAccount) {
            return;
        }
        // The SIP status of each registration failure, in the order of the reasons.
        static const char* const kCodes[] = {"403", "404", "408", "500", "0"};
        // The range check protects the table index, so the reasons must stay consecutive and in
        // the table's order. The first reason gives ":403" and the third ":408"; account 1 with
        // the first is logged as "1:403". A reason outside the range adds no code.
        const bool coded =
            reason >= END_REASON_REGISTER_FORBIDDEN && reason <= END_REASON_REGISTER_UNKNOWN;
        const std::string code =
            coded ? std::string(":") + kCodes[reason - END_REASON_REGISTER_FORBIDDEN] : "";
        Log("[H] EVENT:%d:%s%s:%s", HISTORY_EVENT_SIP_REGISTER_FAILED, account, code.c_str(),
            "Register SIP server failed");
        Guard lock(stateMutex_);
        sipState_ = state;
        sipType_ = type;
        sipReason_ = reason;
    } else if (state == SIP_EVENT_REGISTERED) {
        if (!knownAccount) {
            return;
        }
        Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_SIP_REGISTERED, account,
            "Successfully registered at SIP server");
        Guard lock(stateMutex_);
        sipState_ = state;
        sipType_ = type;
        sipReason_ = reason;
    } else {
        return;
    }
    // Each branch's lock has ended with its block by now, which is needed because this call locks
    // stateMutex_ again.
    PublishSipRegistration();
}

void PeriphBoardManagementService::TakeCallEvent(const char* payload, int length) {
    CallEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    // Runs before the new state is stored and without the lock, so callState_ still holds the
    // previous call state while the display is updated.
    ShowCallState(payload, length);
    Guard lock(stateMutex_);
    callState_ = event.state->value;
}

void PeriphBoardManagementService::TakeInfrared(const char* payload, int length) {
    InfraredControlModel model;
    if (!model.FromJsonString(payload, length)) {
        return;
    }
    {
        Guard lock(stateMutex_);
        // Mode 1 sets the night flag; every other mode clears it.
        infraredNight_ = model.mode->value == 1;
    }
    // Brightness travels in the last code byte of a display block with an empty text. Values from
    // 2 to 11 pass unchanged, so 7 stays 7, while 0, 1 and 12 all become 1.
    const int brightness = model.brightness->value;
    ShowDisplayText(
        "", 0, 0, 0, 0, 0,
        static_cast<uint8_t>(brightness >= 2 && brightness <= kMaxBrightness ? brightness : 1));
}

// Puts a new door open time into the scripts of all three outputs, stores the settings once and
// then announces them. A request that cannot be read or does not validate changes nothing.
void PeriphBoardManagementService::TakeDoorOpenTime(const char* payload, int length) {
    DoorOpenTimeModel request;
    FieldRead read;
    // Validate runs only after a successful read; read carries the details of either failure to
    // the refusal log.
    if (!request.FromJsonString(payload, length, read) || !request.Validate(read)) {
        LogSettingsRefused(Topic(TOPIC_SETTINGS_QVNEVENTS204_SET), read);
        return;
    }
    const int seconds = request.seconds->value;
    bool changed = false;
    {
        // Held from the first edit through Store, so others who take this lock never see the
        // scripts half replaced.
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        DeviceIoBlock& io = settings_.Record().device_io;
        struct Script {
            char* text;
            const char* name;
        };
        const Script scripts[] = {
            {io.out0, "Out0Scripts"}, {io.out1, "Out1Scripts"}, {io.out2, "Out2Scripts"}};
        // The scripts are handled independently: one that cannot be changed is logged and left as
        // it was, while the others still get the new time.
        for (const Script& script : scripts) {
            std::string replaced;
            // The size of out0 stands for all three buffers, so out0, out1 and out2 must stay
            // equally long.
            switch (ReplaceDoorOpenTime(script.text, sizeof io.out0, seconds, replaced)) {
                case ScriptTimeResult::Replaced:
                    // The whole field is cleared first, so a shorter script leaves no tail of the
                    // old one behind. The copy relies on the new text fitting the field, whose
                    // size was handed to ReplaceDoorOpenTime.
                    memset(script.text, 0, sizeof io.out0);
                    memcpy(script.text, replaced.data(), replaced.size());
                    // The log gives the time in milliseconds: a request for 5 seconds shows 5000.
                    Log("[I] ReplaceQvnEvents204Time. %s. replace time to %d", script.name,
                        seconds * 1000);
                    changed = true;
                    break;
                case ScriptTimeResult::NoPrefix:
                    Log("[E] ReplaceQvnEvents204Time. no prefix");
                    break;
                case ScriptTimeResult::NoNumber:
                    Log("[E] ReplaceQvnEvents204Time. no number");
                    break;
                case ScriptTimeResult::BadTime:
                    Log("[E] ReplaceQvnEvents204Time. error in time");
                    break;
                // Any other result leaves the script alone and writes no log line.
                default:
                    break;
            }
        }
        // One store covers up to three changed scripts, and none is made when nothing changed.
        if (changed) {
            settings_.Store();
        }
    }
    // Publishing waits until the settings lock taken above is released, so other users of the
    // settings are not held up by the broker.
    if (changed) {
        settings_.PublishAllIfConnected(false);
    }
}
