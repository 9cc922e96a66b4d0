// The keypad display of the board service: what the display shows for calls, openings, motion and
// the backlight, sent as the display state block and repeated until the board confirms it, and
// the visitor call cancelled when a door opens.
#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/MotionStateModel.h"
#include "common/payloads/SipCallModel.h"
#include "common/payloads/SoundValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/HistoryEvents.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/periph/BoardOutputs.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/RelayProfileModel.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// The block is laid out as a 4-byte stamp, the text field in bytes 4 to 27 and the show bytes in
// 28 to 34, so the text offset and the field size together fix where the show bytes land.
constexpr size_t kBlockSize = PeriphBoardManagementService::kDisplayBlockSize;
constexpr size_t kTextField = 24;
// ShowBlock refuses a text that reaches this length, so the longest one shown has 22 characters
// and zero bytes follow it in the 24-byte field.
constexpr size_t kTextLimit = 23;
// Unlock time in milliseconds that RelayUnlockMs falls back to when the relay script gives no
// usable wait.
constexpr uint32_t kDefaultUnlockMs = 3000;
constexpr int kCancelOnDoor = END_REASON_CANCEL_BY_OPEN_DOOR_TIMER;
constexpr size_t kShowBytes = PeriphBoardManagementService::kShowBytes;
// The picture byte of the show bytes, and the picture of an answered handset-line call.
constexpr size_t kShowPicture = 5;
constexpr uint8_t kLinePicture = 19;
// The board's relays, bits 0 to 2 of an outputs mask.
constexpr uint8_t kBoardRelays = 0x07;
constexpr int kBoardRelayCount = 3;

// One row of the table that ShowCallState searches by state. The row's bytes are copied before
// use, because the ended and answered states change single bytes of the copy.
struct CallShow {
    int state;
    const char* text;  // null: the event's number
    uint8_t bytes[kShowBytes];
};

// Bytes 28..34 by call state; the ended and answered states have their variants below.
const CallShow kCallShows[] = {
    {CALL_EVENT_TYPING, nullptr, {0, 16, 0, 0, 0, 2, 0}},
    {CALL_EVENT_ENDED, "", {1, 18, 0, 0, 0, 18, 0}},
    {CALL_EVENT_ANSWERED, "", {0, 6, 0, 0, 0, 6, 0}},
    {CALL_EVENT_SOS_DIALLED, "SOS", {0, 20, 0, 0, 0, 7, 0}},
    {CALL_EVENT_CONCIERGE_DIALLED, "con", {0, 19, 0, 0, 0, 8, 0}},
    {CALL_EVENT_RINGING, "", {0, 5, 0, 0, 0, 3, 0}},
    {CALL_EVENT_SETTING_UP, "", {0, 5, 0, 0, 0, 3, 0}},
    {CALL_EVENT_PLACED, "", {0, 5, 0, 0, 0, 3, 0}},
    {CALL_EVENT_RELAYED_TO_LINE, "____", {0, 6, 0, 0, 0, 68, 6}},
    {CALL_EVENT_PICKED_UP_BY_PANEL, "____", {0, 6, 0, 0, 0, 69, 6}},
    {CALL_EVENT_APARTMENT_BLOCKED, "", {1, 7, 0, 0, 0, 74, 6}},
    {CALL_EVENT_FAILED, "", {1, 17, 0, 0, 0, 15, 0}},
    {CALL_EVENT_NOT_FOUND, "", {1, 17, 0, 0, 0, 10, 0}},
    {CALL_EVENT_CODE_TYPING, nullptr, {0, 0, 0, 0, 0, 76, 6}},
};

// An opened door and a refused access differ in bytes 29, 31 and 33. CancelCallOnDoor builds
// variants of the door picture that change bytes 33 and 34.
const uint8_t kDoorPicture[kShowBytes] = {1, 3, 0, 3, 0, 9, 0};
const uint8_t kAccessRefused[kShowBytes] = {1, 9, 0, 4, 0, 11, 0};

}  // namespace

// Packs separate values into the show bytes for ShowBlock. The 16-bit b33 is split low byte first
// over bytes 33 and 34: 1604 (0x0644) becomes 68 and 6, the pair in the relayed-to-line row.
void PeriphBoardManagementService::ShowDisplayText(const char* text, uint8_t b28, uint16_t b33,
                                                   uint8_t b29, uint8_t b30, uint8_t b31,
                                                   uint8_t b32) {
    const uint8_t bytes[kShowBytes] = {
        b28, b29, b30, b31, b32, static_cast<uint8_t>(b33 & 0xFF), static_cast<uint8_t>(b33 >> 8)};
    ShowBlock(text, bytes);
}

// Goes through the same confirmed path as other pictures: an empty text, byte 28 set to 1 and the
// other show bytes zero.
void PeriphBoardManagementService::ResetDisplay() {
    ShowDisplayText("", 1, 0, 0, 0, 0, 0);
}

// Builds the whole display block anew, makes it the one awaiting confirmation and sends it. A
// newer picture thus replaces an unconfirmed older one, and the retry timer repeats just the
// latest. A null text counts as empty.
void PeriphBoardManagementService::ShowBlock(const char* text, const uint8_t (&bytes)[kShowBytes]) {
    const size_t length = text != nullptr ? strnlen(text, kTextLimit) : 0;
    // A text of 23 characters or more is dropped before anything is touched, so the block shown
    // before stays in place along with its pending repeat.
    if (length >= kTextLimit)
        return;
    uint8_t frame[kBlockSize];
    {
        Guard lock(displayMutex_);
        // Stopping and restarting the timer gives the new block a full interval before its first
        // repeat. The block, its pending record and the timer change together under displayMutex_,
        // which OnShortFrame also takes to confirm.
        displayTimer_->Stop();
        // Clearing first removes the tail of a longer previous text and supplies the zero bytes
        // after the new one.
        std::memset(displayBlock_, 0, sizeof displayBlock_);
        if (length > 0)
            std::memcpy(displayBlock_ + 4, text, length);
        std::memcpy(displayBlock_ + 4 + kTextField, bytes, sizeof bytes);
        displayTimer_->Start();
        // The stamp has to be written before Set, so that the pending record is given the same
        // bytes that go out.
        PutMilisecondsStamp(displayBlock_);
        displayPending_.Set(displayBlock_, kBlockSize);
        // The local copy lets SendFrame run after the lock is released, while another thread may
        // already be writing the next picture into displayBlock_.
        std::memcpy(frame, displayBlock_, kBlockSize);
    }
    board_.SendFrame(kZorDisplayState, frame, kBlockSize);
}

// Repeats the current block until OnShortFrame confirms it. The timer fires once per start, so
// each run starts it again, and a run that finds nothing pending ends the chain.
void PeriphBoardManagementService::OnDisplayRetryTimer(void* service) {
    auto* self = static_cast<PeriphBoardManagementService*>(service);
    uint8_t frame[kBlockSize];
    {
        Guard lock(self->displayMutex_);
        if (!self->displayPending_.IsPending())
            return;
        self->displayTimer_->Start();
        // Each repeat carries a fresh stamp and is registered again, so the pending record follows
        // the latest transmission.
        PutMilisecondsStamp(self->displayBlock_);
        self->displayPending_.Set(self->displayBlock_, kBlockSize);
        std::memcpy(frame, self->displayBlock_, kBlockSize);
    }
    self->board_.SendFrame(kZorDisplayState, frame, kBlockSize);
}

// Resumes face detection unless the mode flags hold the pause bit, so the end or failure of a call
// does not lift a pause set there.
void PeriphBoardManagementService::ResumeFaceUnlessPaused() {
    if ((GetModeFlags() & PanelStatusRules::kFacePause) == 0)
        PublishFacePause(false);
}

// Turns a call event into a display block: the table row gives the text and bytes, the settings
// and the earlier call flag adjust them, and the switch handles side effects. An unreadable event
// or a state without a row returns early, leaving display, flag and timer as they were.
void PeriphBoardManagementService::ShowCallState(const char* payload, int length) {
    CallEventModel event;
    if (!event.FromJsonString(payload, length))
        return;
    const int state = event.state->value;
    const CallShow* show = nullptr;
    for (const CallShow& entry : kCallShows) {
        if (entry.state == state)
            show = &entry;
    }
    if (show == nullptr)
        return;
    uint8_t bytes[kShowBytes];
    std::memcpy(bytes, show->bytes, sizeof bytes);
    bool flag;
    {
        // The flag as earlier events left it. The ended state needs this old value to tell a call
        // that had got going from one that had not, so the new value is stored after the switch.
        Guard lock(stateMutex_);
        flag = callFlag_;
    }
    bool differentPicture;
    bool endSound;
    {
        // The settings are copied out under their lock, so that the publishing and sending below
        // run without it.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        differentPicture = record.common.useDifferentCallPicture != 0;
        // Just the lowest bit switches the sound on: a stored 1 or 3 enables it, a 2 does not.
        endSound = (record.audio_notify.enableEndConversationSound & 1) != 0;
    }
    // Some states pause or resume face detection before, some set or clear the call flag.
    int newFlag = -1;
    switch (state) {
        case CALL_EVENT_TYPING:
        case CALL_EVENT_CODE_TYPING:
            PublishFacePause(true);
            break;
        case CALL_EVENT_ENDED:
            // When the call flag was set, byte 29 becomes 7 instead of the table's 18; the other
            // bytes match the row.
            if (flag) {
                const uint8_t connected[kShowBytes] = {1, 7, 0, 0, 0, 18, 0};
                std::memcpy(bytes, connected, sizeof bytes);
            }
            // A delayed cancel may still be waiting from a door opening. Without this stop it
            // would be published after its call had ended and could hit the next one.
            doorCancelTimer_->Stop();
            ResumeFaceUnlessPaused();
            // The sound needs the setting, a call that had set the flag and an attached call
            // service; calls_ may be null.
            if (endSound && flag && calls_ != nullptr)
                calls_->PublishSoundMessage(SOUND_END_CONVERSATION);
            newFlag = 0;
            break;
        case CALL_EVENT_ANSWERED:
            // With the setting on, an answered line call shows 19 in byte 33 instead of the
            // table's 6.
            if (event.type->value == CALL_TYPE_LINE && differentPicture)
                bytes[kShowPicture] = kLinePicture;
            PublishFacePause(true);
            newFlag = 1;
            break;
        case CALL_EVENT_SOS_DIALLED:
            Log("[H] EVENT:%d:%s", HISTORY_EVENT_SOS_PRESSED, "SOS button pressed");
            Log("[N] %s", "SOS button pressed");
            break;
        case CALL_EVENT_CONCIERGE_DIALLED:
            Log("[H] EVENT:%d:%s", HISTORY_EVENT_CONCIERGE_DIALLED, "Dial to concierge");
            Log("[N] %s", "Dial to concierge");
            break;
        case CALL_EVENT_RINGING:
        case CALL_EVENT_SETTING_UP:
        case CALL_EVENT_PLACED:
        case CALL_EVENT_PICKED_UP_BY_PANEL:
            PublishFacePause(true);
            newFlag = 1;
            break;
        // Unlike the other states that set the call flag, a call relayed to the line resumes face
        // detection.
        case CALL_EVENT_RELAYED_TO_LINE:
            PublishFacePause(false);
            newFlag = 1;
            break;
        case CALL_EVENT_APARTMENT_BLOCKED:
        case CALL_EVENT_NOT_FOUND:
            PublishFacePause(false);
            newFlag = 0;
            break;
        case CALL_EVENT_FAILED:
            ResumeFaceUnlessPaused();
            newFlag = 0;
            break;
        default:
            break;
    }
    // Typing, code typing, SOS and concierge events leave newFlag at -1, so the flag keeps what
    // the last call event stored.
    if (newFlag >= 0) {
        Guard lock(stateMutex_);
        callFlag_ = newFlag == 1;
    }
    // For the typing states the number from the event is the text, so ShowBlock's length limit
    // applies to it too.
    const std::string text = show->text != nullptr ? show->text : event.number->value;
    ShowBlock(text.c_str(), bytes);
}

// Shows refusals and the results of the external card reader. Access states without a case here
// leave the display as it is.
void PeriphBoardManagementService::ShowAccess(const char* payload, int length) {
    AccessEventModel event;
    if (!event.FromJsonString(payload, length))
        return;
    switch (event.state->value) {
        case ACCESS_STATE_CARD_REFUSED:
        case ACCESS_STATE_SIP_REFUSED:
            ShowBlock("", kAccessRefused);
            break;
        case ACCESS_STATE_CODE_REFUSED: {
            // Differs from kAccessRefused in byte 29, which is 0 instead of 9. A refused code also
            // resumes face detection, which code typing had paused in ShowCallState.
            const uint8_t bytes[kShowBytes] = {1, 0, 0, 4, 0, 11, 0};
            ShowBlock("", bytes);
            PublishFacePause(false);
            break;
        }
        case ACCESS_STATE_EXTERNAL_CARD_OPENED: {
            const uint8_t none[kShowBytes] = {};
            ShowBlock("extr_accept", none);
            break;
        }
        case ACCESS_STATE_EXTERNAL_CARD_REFUSED: {
            bool mute;
            {
                std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
                mute = settings_.Record().wiegand_reader.muteNotifications != 0;
            }
            const uint8_t none[kShowBytes] = {};
            // Muting takes away the refusal picture but not the message: the text still goes out,
            // with zero show bytes.
            ShowBlock("extr_error", mute ? none : kAccessRefused);
            break;
        }
        default:
            break;
    }
}

// Shows the motion picture when motion is reported and no call is under way. The states tested are
// those before a call or after it ended or failed; in others the picture would overwrite the
// call's own.
void PeriphBoardManagementService::ShowMotion(const char* payload, int length) {
    MotionStateModel motion;
    if (!motion.FromJsonString(payload, length) || !motion.motion->value)
        return;
    int state;
    {
        Guard lock(stateMutex_);
        state = callState_;
    }
    if (state == CALL_EVENT_NONE || state == CALL_EVENT_ENDED || state == CALL_EVENT_FAILED ||
        state == CALL_EVENT_NOT_FOUND) {
        const uint8_t bytes[kShowBytes] = {0, 8, 0, 0, 0, 0, 0};
        ShowBlock("", bytes);
    }
}

// Tells whether a relay, counted from 1, is in the outputsSet mask. With a mask of 5 relays 1 and
// 3 are in it and relay 2 is not. An empty mask, a mask above 7 or a relay outside 1 to 3 gives
// false.
bool PeriphBoardManagementService::RelayInOutputsSet(int relay) {
    uint8_t outputs;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        outputs = settings_.Record().common.outputsSet;
    }
    if (outputs == 0 || outputs > kBoardRelays || relay < 1 || relay > kBoardRelayCount)
        return false;
    return (outputs & (1 << (relay - 1))) != 0;
}

// Reads the relay's wait in milliseconds from the relay scripts in the settings. An unreadable
// script, a relay outside 1 to 3 or a wait of zero or less gives 3000.
uint32_t PeriphBoardManagementService::RelayUnlockMs(int relay) {
    RelayProfileModel profile;
    bool read;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        read = profile.HandleRelayScripts(settings_.Record().device_io.out0);
    }
    if (!read)
        return kDefaultUnlockMs;
    const int wait = relay == 1   ? profile.wait1->value
                     : relay == 2 ? profile.wait2->value
                     : relay == 3 ? profile.wait3->value
                                  : -1;
    return wait > 0 ? static_cast<uint32_t>(wait) : kDefaultUnlockMs;
}

// Relays in outputsSet open without a picture unless the caller passes always, as the external
// card case does.
void PeriphBoardManagementService::ShowDoorPicture(int relay, bool always) {
    if (always || !RelayInOutputsSet(relay))
        ShowBlock("", kDoorPicture);
}

// Reached straight from CancelCallOnDoor for type 1 and through doorCancelTimer_ for the delayed
// types.
void PeriphBoardManagementService::PublishCallCancel() {
    Log("[I] ScriptFinishedSignal. cancel call when opening the door");
    SipCancelModel cancel(kCancelOnDoor);
    std::vector<char> text;
    cancel.ToJsonText(text);
    connection_.Publish(Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS), text.data(), 0);
}

void PeriphBoardManagementService::OnDoorCancelTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->PublishCallCancel();
}

// Applies callCancelType after an opening: 0 shows the door and leaves the call alone, 1 cancels
// at once, higher values cancel through the timer. In each case the picture is left out for relays
// in outputsSet, while the cancel does not depend on them.
void PeriphBoardManagementService::CancelCallOnDoor(int relay) {
    unsigned type;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        type = settings_.Record().common.callCancelType;
    }
    if (type == 0) {
        ShowDoorPicture(relay);
        return;
    }
    if (type == 1) {
        PublishCallCancel();
        if (!RelayInOutputsSet(relay)) {
            const uint8_t bytes[kShowBytes] = {1, 3, 0, 3, 0, 80, 6};
            ShowBlock("", bytes);
        }
        return;
    }
    // Types 2 to 11 stand for 1 to 10 seconds: type 4 gives 3000 ms and type 11 gives 10000 ms. A
    // type above 11 gives no delay, yet still goes through the timer.
    const uint32_t delay = type <= 11 ? (type - 1) * 1000u : 0u;
    doorCancelTimer_->SetInterval(delay);
    if (!RelayInOutputsSet(relay)) {
        // If the relay's unlock time runs out before the cancel, the plain door picture is shown,
        // otherwise the one with 80 and 6. With type 5 the delay is 4000 ms: an unlock of 3000 ms
        // is shorter, one of 4000 ms is not.
        const bool shorter = RelayUnlockMs(relay) < delay;
        const uint8_t bytes[kShowBytes] = {1,
                                           3,
                                           0,
                                           3,
                                           0,
                                           static_cast<uint8_t>(shorter ? 9 : 80),
                                           static_cast<uint8_t>(shorter ? 0 : 6)};
        ShowBlock("", bytes);
    }
    doorCancelTimer_->Start();
}

// Follows the door signals of scripts: an unlock pauses face detection and is shown or cancels the
// call according to its source, and another signal shows the idle bytes and may resume detection.
void PeriphBoardManagementService::ShowDoorSignal(uint8_t signal, uint16_t address, uint8_t origin,
                                                  int32_t argument) {
    if (origin != SCRIPT_ORIGIN_SCRIPT)
        return;
    if (signal != SCRIPT_SIGNAL_DOOR_UNLOCKED) {
        const uint8_t bytes[kShowBytes] = {0, 1, 0, 0, 0, 78, 6};
        ShowBlock("", bytes);
        int state;
        {
            Guard lock(stateMutex_);
            state = callState_;
        }
        // In other call states detection is left alone, so a pause made by ShowCallState for a
        // running call outlasts the door signal.
        if (state == CALL_EVENT_NONE || state == CALL_EVENT_CONCIERGE_DIALLED)
            PublishFacePause(false);
        return;
    }
    PublishFacePause(true);
    const int relay = BoardOutputs::GetOutputRelayNumber(address);
    bool anyKey;
    bool mute;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        anyKey = record.door_open_any_key_mode.active != 0;
        mute = record.wiegand_reader.muteNotifications != 0;
    }
    int state;
    {
        Guard lock(stateMutex_);
        state = callState_;
    }
    // The source decides what happens to the call. A SIP or handset unlock goes to
    // CancelCallOnDoor in any call state, web and IoT only while a call is on, and cards, codes
    // and the API just show the door.
    switch (argument) {
        case SCRIPT_SRC_CARD:
            Log(anyKey ? "[I] PeriphBoard. Unlock ANY NFC card, relay:%d"
                       : "[I] PeriphBoard. Unlock from NFC card, relay:%d",
                relay);
            ShowDoorPicture(relay);
            break;
        case SCRIPT_SRC_UNLOCK_CODE:
            Log("[I] PeriphBoard. Unlock from unlock code, relay:%d", relay);
            ShowDoorPicture(relay);
            break;
        case SCRIPT_SRC_SIP_UNLOCK:
            Log("[I] PeriphBoard. Unlock from dtmf code, relay:%d", relay);
            CancelCallOnDoor(relay);
            break;
        case SCRIPT_SRC_HANDSET:
            Log("[I] PeriphBoard. Unlock from Rs485Ukd, relay:%d", relay);
            CancelCallOnDoor(relay);
            break;
        case SCRIPT_SRC_WEB:
        case SCRIPT_SRC_IOT:
            Log("[I] PeriphBoard. Unlock from external, relay:%d", relay);
            // Without a call, or with a concierge or outside button dial, a remote opening leaves
            // the call alone and shows the door.
            if (state != CALL_EVENT_NONE && state != CALL_EVENT_CONCIERGE_DIALLED &&
                state != CALL_EVENT_OUTSIDE_BUTTON_DIALLED)
                CancelCallOnDoor(relay);
            else
                ShowDoorPicture(relay);
            break;
        case SCRIPT_SRC_API:
            Log("[I] PeriphBoard. Unlock from API, relay:%d", relay);
            ShowDoorPicture(relay);
            break;
        case SCRIPT_SRC_EXTERNAL_CARD:
            // Muting drops both the log line and the picture; the face pause above has been
            // published by then.
            if (!mute) {
                Log("[I] PeriphBoard. Unlock from ext. card reader, relay:%d", relay);
                ShowDoorPicture(relay, true);
            }
            break;
        default:
            break;
    }
}
