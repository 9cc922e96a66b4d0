/*
 * Turns broker messages and key events from the board into calls: it starts and resets the
 * dialler, accepts and ends incoming calls, and handles the keypad's administration commands on
 * worker threads. The reported call state combines the incoming call object, which takes
 * precedence, with the atomic panelState_. EndCall is the common way out for the cancel key, the
 * API, the special buttons and the mode changes. objectsMutex_ guards the call objects and
 * hookMutex_ the key hook and the alias; the dialler's own lock is taken before objectsMutex_, not
 * after it.
 */
#include "intercom/calls/CallProcessingService.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/EndReasonTexts.h"
#include "common/payloads/SipCallModel.h"
#include "common/payloads/SoundValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/TextFormat.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "intercom/calls/UkdProcessing.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorProtocol.h"
#include "storage/SoundMessageModel.h"

namespace {

constexpr int kSipEventTextSize = 1024;
constexpr int kSoundMessageTextSize = 512;
// A token's access key as hex text.
constexpr size_t kCardTextSize = 40;
// A millisecond stamp and the result.
constexpr size_t kAdminReplySize = 5;
// Origin of the additions made from the keypad's administration menu.
constexpr int kAdminMenuBoard = 13;

// Offsets in the 0x37 payload.
constexpr size_t kAdminTokenOffset = 1364;
// The code block is read up to its byte 49, so the payload must reach at least offset 1382 + 49 =
// 1431.
constexpr size_t kAdminCodeOffset = 1382;

// A text field of the board that need not end with a NUL.
std::string FieldText(const uint8_t* bytes, size_t size) {
    // Stops at the first NUL or at the field's end: a 20-byte field holding "12" and a NUL gives
    // "12", while a completely filled one gives all 20 characters.
    size_t n = 0;
    while (n < size && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

int PublishSipEvent(MqttConnection& connection, int state, int reason, const char* number,
                    const char* id, int type) {
    // Null texts become empty ones, so callers may leave out the number or the id.
    SipEventModel event(state, number != nullptr ? number : "", id != nullptr ? id : "", type,
                        reason, 0);
    std::vector<char> text;
    // When no text can be written within the bound nothing is published, and the caller gets -1 in
    // place of the client's result.
    if (!WriteBoundedJson(event, {event.number, event.id}, kSipEventTextSize, text))
        return -1;
    return connection.Publish(Topic(TOPIC_EVENTS_SIP), text.data(), 1);
}

CallProcessingService::CallProcessingService(
    GeneralSettingsService& settings, MqttConnection& connection, UartModule& board,
    CallersAliasesService& aliases, ApartmentsRangesService& ranges, DoorControlService& doors,
    const DialedNumberProcessing::Delays& dialDelays, TimerClock& clock)
    : settings_(settings),
      connection_(connection),
      board_(board),
      aliases_(aliases),
      ranges_(ranges),
      doors_(doors),
      clock_(clock) {
    board_.AddListener(this);
    // These six topics match the branches of OnMessage; a new one needs an entry in both places.
    topics_.insert(Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS));
    topics_.insert(Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS));
    topics_.insert(Topic(TOPIC_CONTROLS_SIP_INCOMING));
    topics_.insert(Topic(TOPIC_EVENTS_SIP));
    topics_.insert(Topic(TOPIC_DEVICE_UKD_CHECK));
    topics_.insert(Topic(TOPIC_DEVICE_LINE_VOLTAGE_CHECK));
    // The dialler and the two retry timers must exist before AddHandler below, because OnMessage
    // uses dialler_ without a null test.
    dialler_.reset(new DialedNumberProcessing(connection_, *this, settings_, dialDelays, clock));
    lineRetryTimer_.reset(new OneShotTimer(kLineRetryMs, &OnLineRetryTimer, this, clock));
    voltageRetryTimer_.reset(new OneShotTimer(kVoltageRetryMs, &OnVoltageRetryTimer, this, clock));
    // Last: the connection indexes the topics now, and a message may come at once.
    connection_.AddHandler(this);
}

// Shuts down in stages: first the sources of new work, then the running searches and workers, then
// the call objects. Objects whose threads may ask for the call state are moved out under
// objectsMutex_ and destroyed after it is released, since destroying them under the lock could
// deadlock.
CallProcessingService::~CallProcessingService() {
    // No frame and no message reaches the service from here on.
    board_.RemoveListener(this);
    connection_.RemoveHandler(this);
    {
        std::unique_lock<std::mutex> lock(searchesMutex_);
        searchesDone_.wait(lock, [this] { return searches_ == 0; });
    }
    // A std::thread that is still joinable when destroyed terminates the process, and the workers
    // use aliases_ and board_ through this object.
    if (codeWorker_.joinable())
        codeWorker_.join();
    if (tokenWorker_.joinable())
        tokenWorker_.join();
    // The incoming call's alias search and the dial timer still place line legs: they end
    // before the line's retry timer goes.
    std::unique_ptr<IncomingCallProcessing> incoming;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        incoming = std::move(incoming_);
    }
    incoming.reset();
    dialler_->Close();
    // The notifier's timers ask for the call state under the objects' lock: it goes unlocked.
    std::unique_ptr<UkdNotifyProcessing> notifier;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        notifier = std::move(notifier_);
    }
    notifier.reset();
    lineRetryTimer_.reset();
    voltageRetryTimer_.reset();
    std::unique_ptr<DialedNumberProcessing> dialler;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        lineAudio_.reset();
        lineProxy_.reset();
        notifier_.reset();
        // Incoming() creates the object on demand, so a late caller may have made a new one since
        // it was moved out above.
        incoming_.reset();
        dialler = std::move(dialler_);
    }
    // Freed outside the objects' lock: a dialled number takes the dialler's lock first and the
    // objects' lock inside it, so the two are never taken the other way round.
    dialler.reset();
    std::lock_guard<std::mutex> hookLock(hookMutex_);
    incomingKeyHook_ = nullptr;
}

// Returns 1 for a topic handled here, even when its text is malformed or the request is ignored,
// and 0 for other topics or null arguments.
int CallProcessingService::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || payload == nullptr)
        return 0;
    // The payload comes with a length and need not end with a NUL, but the parsers and the dialler
    // take C strings.
    const std::string text(payload, length > 0 ? static_cast<size_t>(length) : 0);
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS)) == 0) {
        // A remote dial request is dropped unless the panel is idle; it does not replace a running
        // call.
        if (GetCallState() != kIdle)
            return 1;
        dialler_->SetRemoteDial(true);
        dialler_->DialText(text.c_str(), true, false);
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS)) == 0) {
        SipCancelModel cancel;
        // An unreadable cancel message leaves the call and the typed digits as they are.
        if (!cancel.FromJsonString(text.c_str(), -1))
            return 1;
        dialler_->Reset();
        EndCall(cancel.reason->value);
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_SIP_INCOMING)) == 0) {
        SipCallModel call;
        if (!call.FromJsonString(text.c_str(), -1))
            return 1;
        AcceptIncomingCall(call.id->value, call.endToEndId->value);
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_EVENTS_SIP)) == 0) {
        OnSipEvents(text.c_str());
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_DEVICE_UKD_CHECK)) == 0) {
        OnLineCheck(text.c_str());
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_DEVICE_LINE_VOLTAGE_CHECK)) == 0) {
        OnVoltageCheck(text.c_str());
        return 1;
    }
    return 0;
}

// An incoming call that was relayed or picked up hides panelState_, and relayed is tested first.
// In its other states the answer comes from panelState_, an atomic that needs no lock.
unsigned CallProcessingService::GetCallState() {
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (incoming_) {
            if (incoming_->IsRelayedToLine())
                return kIncomingRelayed;
            if (incoming_->IsPickedUp())
                return kIncomingPickedUp;
        }
    }
    return panelState_.load();
}

// Creates the object on first use and keeps it between calls; EndCall just sets it back to idle.
// The reference is used after the lock is released, which relies on the object staying in place
// until the destructor moves it out.
IncomingCallProcessing& CallProcessingService::Incoming() {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    if (!incoming_)
        incoming_.reset(new IncomingCallProcessing(settings_, connection_, *this));
    return *incoming_;
}

bool CallProcessingService::LineLegRunning() {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    return lineProxy_ && !lineProxy_->IsStopped();
}

bool CallProcessingService::LineAudioRunning() {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    return lineAudio_ && !lineAudio_->IsStopped();
}

// Acts on one key event from the board; byte 4 must be 1, bytes 5 and 6 hold the key mask, and up
// to 20 characters of the typed number follow from byte 7. Events are dropped while an emergency
// or custom mode holds modeLocked_. The tests run in order: cancel or timeout, concierge, SOS, the
// hook, then the digits.
void CallProcessingService::OnPanelEvents(const uint8_t* payload) {
    if (payload == nullptr || payload[4] != 1 || modeLocked_.load())
        return;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    const uint16_t mask = GetLe16(payload + 5);
    const std::string number = FieldText(payload + 7, 20);
    Log("[I] OnPanelEvents. number:'%s', %d, keys:0x%04X", number.c_str(),
        static_cast<int>(number.size()), mask);

    // A timeout is not a key press, so a mask with no other bit stays silent. The sound is chosen
    // before the call is ended, because EndCall sets the panel idle and the talking test would
    // then fail.
    if ((mask & ~kKeyTimeout) != 0) {
        bool endSound = false;
        {
            std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
            endSound = (settings_.Record().audio_notify.enableEndConversationSound & 1) != 0;
        }
        const unsigned state = GetCallState();
        const bool talking = state == kVoipRinging || state == kVoipTalking ||
                             state == kLineRinging || state == kLineTalking ||
                             state == kBothRinging;
        PublishSoundMessage(mask == kKeyCancel && endSound && talking ? SOUND_END_CONVERSATION
                                                                      : SOUND_BEEP);
    }

    // The whole mask is compared, so cancel together with another key bit does not end the call
    // here.
    if (mask == kKeyCancel || mask == kKeyTimeout) {
        const bool cancel = mask == kKeyCancel;
        const unsigned state = GetCallState();
        const bool typing = dialler_->IsTyping();
        // While an incoming call is held, the first cancel or timeout clears just the typed digits
        // and the call goes on. The event repeats the call's present state for those who follow
        // it; with nothing typed, the same key ends the call.
        if (IncomingHolds(state) && typing) {
            lineCheckActive_.store(false);
            dialler_->Reset();
            PublishCallEvent(connection_,
                             state == kIncomingRelayed ? CALL_EVENT_RELAYED_TO_LINE
                                                       : CALL_EVENT_PICKED_UP_BY_PANEL,
                             "", "", "", CALL_TYPE_VOIP, END_REASON_NONE);
            return;
        }
        int reason;
        if (state == kVoipTalking || state == kLineTalking) {
            reason = cancel ? END_REASON_ENDED_BY_CALLER : END_REASON_CALL_TIMEOUT_CALLER;
        } else if (IncomingHolds(state)) {
            // The panel is the receiver: whether it talks decides between an end and a reject.
            const bool running = state == kIncomingRelayed ? LineLegRunning() : LineAudioRunning();
            if (cancel)
                reason = running ? END_REASON_ENDED_BY_RECEIVER : END_REASON_RING_REJECT_RECEIVER;
            else
                reason =
                    running ? END_REASON_CALL_TIMEOUT_RECEIVER : END_REASON_RING_TIMEOUT_RECEIVER;
        } else {
            // Covers the remaining states, idle included: cancel on an idle panel still runs
            // EndCall and publishes its events.
            reason = cancel ? END_REASON_RING_REJECT_CALLER : END_REASON_RING_TIMEOUT_CALLER;
        }
        EndCall(reason);
        dialler_->Reset();
        lineCheckActive_.store(false);
        return;
    }

    if (mask == kKeyConcierge) {
        std::string concierge;
        {
            // The number is copied under the settings lock and used after it is released, so the
            // lock is not held while calls are ended and dialled. A disabled button and an empty
            // number both leave the text empty, and the press then has no further effect.
            std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
            const CommonBlock& common = settings_.Record().common;
            if (common.conciergeButtonEnable != 0) {
                concierge = FieldText(reinterpret_cast<const uint8_t*>(common.conciergeNumber),
                                      sizeof(common.conciergeNumber));
            }
        }
        if (concierge.empty())
            return;
        const unsigned state = GetCallState();
        // A call already relayed to the line is not given up for the concierge: its state is
        // published again and nothing is dialled.
        if (state == kIncomingRelayed) {
            PublishCallEvent(connection_, CALL_EVENT_RELAYED_TO_LINE, "", "", "", CALL_TYPE_VOIP,
                             END_REASON_NONE);
            return;
        }
        const int reason = state == kIncomingPickedUp ? END_REASON_CONCIERGE_RECEIVER
                                                      : END_REASON_CONCIERGE_CALLER;
        // The old call must end before the new one is dialled: EndCall cancels the SIP and line
        // legs and sets the panel idle, which would otherwise hit the new call.
        EndCall(reason);
        dialler_->Reset();
        dialler_->DialText(concierge.c_str(), false, false);
        PublishCallEvent(connection_, CALL_EVENT_CONCIERGE_DIALLED, "", concierge.c_str(), "",
                         CALL_TYPE_VOIP, reason);
        return;
    }

    if (mask == kKeySos) {
        std::string sos;
        {
            std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
            const CommonBlock& common = settings_.Record().common;
            if (common.sosButtonEnable != 0) {
                sos = FieldText(reinterpret_cast<const uint8_t*>(common.sosNumber),
                                sizeof(common.sosNumber));
            }
        }
        if (sos.empty())
            return;
        const unsigned state = GetCallState();
        const int reason = IncomingHolds(state) ? END_REASON_SOS_RECEIVER : END_REASON_SOS_CALLER;
        // Unlike the concierge button, SOS ends a relayed call as well.
        EndCall(reason);
        dialler_->Reset();
        dialler_->DialText(sos.c_str(), false, false);
        PublishCallEvent(connection_, CALL_EVENT_SOS_DIALLED, "", sos.c_str(), "", CALL_TYPE_VOIP,
                         reason);
        return;
    }

    const unsigned state = GetCallState();
    // During code entry the hook is passed over, so that the keys reach the dialler as digits.
    if (mask != kKeyNoHook && IncomingHolds(state) && !dialler_->HasCodeEntry()) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex_);
            // Copied under the lock and called without it, so the hook may itself use
            // SetIncomingKeyHook or the alias methods without blocking on hookMutex_.
            hook = incomingKeyHook_;
        }
        if (hook) {
            dialler_->Reset();
            hook();
            return;
        }
    }
    if (mask == 0)
        return;
    // An idle panel starts a number, and a held incoming call takes the digits with the second
    // argument set. In the other states, such as an outgoing call that rings, they are dropped.
    if (state == kIdle) {
        dialler_->Start(number.c_str(), false, false);
    } else if (IncomingHolds(state)) {
        dialler_->Start(number.c_str(), true, false);
    }
}

// Locks the panel while the emergency or custom flag is set, and starts or stops the tenant
// notifier when its flag changes. The board may repeat the same flags without any further effect.
void CallProcessingService::OnModeFlags(uint16_t flags) {
    const bool emergency = (flags & kModeEmergency) != 0;
    const bool custom = (flags & kModeCustom) != 0;
    if (!emergency && !custom) {
        modeLocked_.store(false);
    } else if (!modeLocked_.exchange(true)) {
        // Reached just on entering the locked state, since exchange returned false. A later switch
        // from custom to emergency mode does not end calls a second time; if both flags arrive
        // together, the emergency reason is used.
        dialler_->Reset();
        const unsigned state = GetCallState();
        const bool incoming = IncomingHolds(state);
        if (emergency)
            EndCall(incoming ? END_REASON_EMERGENCY_MODE_RECEIVER
                             : END_REASON_EMERGENCY_MODE_CALLER);
        else
            EndCall(incoming ? END_REASON_CUSTOM_MODE_RECEIVER : END_REASON_CUSTOM_MODE_CALLER);
    }

    const uint16_t last = lastModeFlags_.load();
    // XOR leaves the bits that differ from the last frame: 1 then 1 gives 0 and is ignored, 0 then
    // 1 starts the notifier, 1 then 0 stops it.
    if (((flags ^ last) & kModeTenantNotify) != 0) {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if ((flags & kModeTenantNotify) != 0) {
            if (!notifier_)
                notifier_.reset(new UkdNotifyProcessing(settings_, *this, connection_,
                                                        UkdNotifyTimings(), clock_));
            notifier_->Start();
        } else if (notifier_) {
            notifier_->Stop();
        }
    }
    lastModeFlags_.store(flags);
}

// Starts a worker for command 1 (add a token) or 3 (add a code), so that the board's callback does
// not wait for the alias store. Each kind has its own busy flag, buffer and thread, so one of each
// may run together.
void CallProcessingService::OnAdminMenuCommand(const uint8_t* payload) {
    if (payload == nullptr)
        return;
    const uint8_t command = payload[4];
    if (command == 1) {
        // A second command is dropped while the first is being handled. The flag also protects
        // adminToken_, which the worker reads without a lock.
        if (adminTokenBusy_.exchange(true))
            return;
        // The previous worker has cleared its flag as its last act, so this join is short. It is
        // needed because assigning to a joinable std::thread terminates the process.
        if (tokenWorker_.joinable())
            tokenWorker_.join();
        std::memcpy(adminToken_, payload + kAdminTokenOffset, sizeof(adminToken_));
        try {
            tokenWorker_ = std::thread([this] { HandleAdminMenuAddToken(); });
        } catch (const std::system_error&) {
            // No worker exists to clear the flag, and leaving it set would block token commands
            // from then on.
            adminTokenBusy_.store(false);
        }
    } else if (command == 3) {
        if (adminCodeBusy_.exchange(true))
            return;
        if (codeWorker_.joinable())
            codeWorker_.join();
        std::memcpy(adminCode_, payload + kAdminCodeOffset, sizeof(adminCode_));
        try {
            codeWorker_ = std::thread([this] { HandleAdminMenuAddCode(); });
        } catch (const std::system_error&) {
            adminCodeBusy_.store(false);
        }
    }
}

void CallProcessingService::HandleAdminMenuAddCode() {
    // The block holds 9 bytes of key, 20 of code and 20 of date, so the outputs byte sits at 9 +
    // 20 + 20 = 49.
    const std::string key = FieldText(adminCode_, 9);
    const std::string code = FieldText(adminCode_ + 9, 20);
    const std::string date = FieldText(adminCode_ + 29, 20);
    const uint8_t outputs = adminCode_[49];
    const bool added = aliases_.AddAliasFromFields(key.c_str(), code.c_str(), "", outputs,
                                                   date.c_str(), kAdminMenuBoard);
    SendAdminMenuReply(added ? 3 : 4);
    Log("[I] CallProcessingService::HandleAdminMenuAddCode");
    // Must stay last: once it is cleared, the next command may overwrite adminCode_.
    adminCodeBusy_.store(false);
}

void CallProcessingService::HandleAdminMenuAddToken() {
    const std::string key = FieldText(adminToken_, kAdminTokenKeySize);
    const uint8_t length = adminToken_[kAdminTokenLengthOffset];
    const uint8_t outputs = adminToken_[kAdminTokenOutputsOffset];
    char card[kCardTextSize] = {};
    bool added = false;
    // When the id cannot be turned into a key nothing is stored, and the keypad gets the same
    // error sound and reply as for a refused addition.
    if (TokenToAccessKey(adminToken_ + kAdminTokenIdOffset, length, card, sizeof(card))) {
        added = aliases_.AddAliasFromFields(key.c_str(), "", card, outputs, "", kAdminMenuBoard);
    }
    PublishSoundMessage(added ? SOUND_BEEP : SOUND_ERROR);
    SendAdminMenuReply(added ? 1 : 2);
    Log("[I] CallProcessingService::HandleAdminMenuAddToken");
    adminTokenBusy_.store(false);
}

// Builds the access key from a token id by the reader's settings: choose the length, pad or cut,
// reverse if asked, then write hex. Returns false when a length does not fit, and the caller must
// then not use the text.
bool CallProcessingService::TokenToAccessKey(const uint8_t* id, uint8_t length, char* text,
                                             size_t size) {
    if (length > kAdminTokenIdMax)
        return false;
    bool useUidLength;
    bool reverse;
    int codeLength;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        useUidLength = record.nfc_reader.useUidLength != 0;
        reverse = record.nfc_reader.reverseDataOrder != 0;
        codeLength = record.nfc_reader.codeLength;
    }
    uint8_t work[16] = {};
    int n;
    if (useUidLength) {
        n = length;
        std::memcpy(work, id, length);
    } else {
        n = codeLength;
        if (n > 16)
            return false;
        if (length < n) {
            // A short id is padded with zeros in front: 01 02 03 with a code length of 4 becomes
            // 00 01 02 03. A longer one keeps its first bytes.
            std::memcpy(work + (n - length), id, length);
        } else {
            std::memcpy(work, id, static_cast<size_t>(n));
        }
    }
    // Two hex digits per byte and the NUL: 7 bytes need 15 characters. A length of zero gives no
    // key.
    if (n <= 0 || size < static_cast<size_t>(2 * n + 1))
        return false;
    // Reversal comes after the padding, so the zeros change ends as well: 00 01 02 03 becomes 03
    // 02 01 00.
    if (reverse) {
        for (int i = 0, j = n - 1; i < j; ++i, --j)
            std::swap(work[i], work[j]);
    }
    return BytesToHexText(work, text, static_cast<size_t>(n));
}

// The result is 1 or 2 for a token added or refused, and 3 or 4 for a code. It goes in byte 4,
// behind the stamp.
void CallProcessingService::SendAdminMenuReply(uint8_t result) {
    uint8_t frame[kAdminReplySize] = {};
    PutMilisecondsStamp(frame);
    frame[4] = result;
    board_.SendFrame(kAdminMenuReply, frame, sizeof(frame));
}

void CallProcessingService::PauseTenantNotification() {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    if (notifier_ && notifier_->IsPlaying())
        notifier_->StopLeg(true);
}

// Ends whatever runs, in a fixed order: tenant notification, SIP leg, line leg, the ended event,
// then the states. It may be called with no call running; the cancel messages and events go out
// all the same.
void CallProcessingService::EndCall(int reason) {
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (notifier_ && notifier_->IsPlaying())
            notifier_->StopLeg(true);
    }
    // Read before the cancels below, which may change the state; the choice of reason and the
    // final log line need to know what was running.
    const unsigned before = GetCallState();
    const bool incoming = IncomingHolds(before);
    // The general cancel reasons are replaced by one that tells the panel's side: a cancel from
    // the API during a picked-up incoming call becomes END_REASON_CANCELED_FROM_API_RECEIVER.
    if (reason == END_REASON_CANCEL_FROM_API) {
        reason =
            incoming ? END_REASON_CANCELED_FROM_API_RECEIVER : END_REASON_CANCELED_FROM_API_CALLER;
    } else if (reason == END_REASON_CANCEL_FROM_WEB) {
        reason =
            incoming ? END_REASON_CANCELED_FROM_WEB_RECEIVER : END_REASON_CANCELED_FROM_WEB_CALLER;
    } else if (reason == END_REASON_CANCEL_BY_OPEN_DOOR_TIMER) {
        reason = incoming ? END_REASON_OPEN_DOOR_TIMER_RECEIVER : END_REASON_OPEN_DOOR_TIMER_CALLER;
    }

    CancelSipCall(reason);
    CancelLineCall(reason);
    PublishCallEvent(connection_, CALL_EVENT_ENDED, "", "", "", CALL_TYPE_VOIP, END_REASON_NONE);
    panelState_.store(kIdle);
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (incoming_)
            incoming_->SetState(IncomingCallProcessing::kIdle);
    }
    // The ends of an incoming call that the panel itself caused.
    const bool receiverEnded = reason == END_REASON_SOS_RECEIVER ||
                               reason == END_REASON_CONCIERGE_RECEIVER ||
                               (reason >= END_REASON_EMERGENCY_MODE_RECEIVER &&
                                reason <= END_REASON_OPEN_DOOR_TIMER_RECEIVER);
    if (incoming && receiverEnded) {
        Log("[N] Ending incoming call by %s: end-to-end id: %s, alias: %s", EndReasonTexts(reason),
            dialler_->GetEndToEndId().c_str(), IncomingAlias().c_str());
    }
}

// Closes both kinds of VoIP leg for the listeners and asks for the SIP cancel, whatever the state.
// Line states are left to CancelLineCall.
void CallProcessingService::CancelSipCall(int reason) {
    PublishCallEvent(connection_, CALL_EVENT_LEG_CLOSED, "", "", "", CALL_TYPE_VOIP, reason);
    PublishCallEvent(connection_, CALL_EVENT_LEG_CLOSED, "", "", "", CALL_TYPE_LOCAL_VOIP, reason);
    // The reason travels as one byte, so it must lie within 0 to 255; 256 would arrive as 0.
    SipCancelModel cancel(static_cast<unsigned char>(reason));
    std::vector<char> text;
    cancel.ToJsonText(text);
    connection_.Publish(Topic(TOPIC_CONTROLS_SIP_CANCEL), text.data(), 0);
    lineCheckActive_.store(false);
    bool incomingHolds = false;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (incoming_) {
            const int state = incoming_->GetState();
            incomingHolds = state == IncomingCallProcessing::kRelayed ||
                            state == IncomingCallProcessing::kPickedUp;
        }
    }
    unsigned panel = panelState_.load();
    if (!incomingHolds && (panel == kVoipRinging || panel == kVoipTalking)) {
        // Goes idle just if the state is still the one read above. If another thread has moved it
        // from kVoipRinging to kLineRinging meanwhile, the exchange fails and the new state stays.
        panelState_.compare_exchange_strong(panel, kIdle);
    }
}

void CallProcessingService::PublishSoundMessage(int number) {
    SoundMessageModel sound;
    sound.msg->value = number;
    char text[kSoundMessageTextSize];
    sound.ToJsonString(text, sizeof(text));
    connection_.Publish(Topic(TOPIC_SOUND_MESSAGE), text, 0);
}

// An empty function removes the hook, and keys during an incoming call then go to the dialler.
void CallProcessingService::SetIncomingKeyHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    incomingKeyHook_ = std::move(hook);
}

void CallProcessingService::SetIncomingAlias(const char* alias) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    // Null clears the alias, and longer texts are cut to 16 characters: "12345678901234567890" is
    // kept as "1234567890123456".
    incomingAlias_ = alias != nullptr ? std::string(alias).substr(0, 16) : std::string();
}

// Returns a copy, so the text stays valid after the lock is released and the alias is changed.
std::string CallProcessingService::IncomingAlias() {
    std::lock_guard<std::mutex> lock(hookMutex_);
    return incomingAlias_;
}
