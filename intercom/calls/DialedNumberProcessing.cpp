/*
 * Turns a keypad entry or a given number into calls, or into a check of an unlock code. Submit
 * classifies the text and, once it has its closing '*', arms a one-shot timer; Process then runs
 * on the timer's thread, looks the entry up and lets PlaceLegs publish SIP dial commands or start
 * a handset-line leg through the owning CallProcessingService. A sequential call type re-arms the
 * same timer, so Process runs again and places the second number; NextLeg brings that run forward
 * when the first leg ends early. mutex_ guards the entry and the timer steps, while textsMutex_
 * guards the apartment, alias value and end-to-end id, which are read while mutex_ is held.
 */
#include "intercom/calls/DialedNumberProcessing.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/payloads/AccessValues.h"
#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/EndReasonTexts.h"
#include "common/payloads/SipCallModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/DeviceIdentity.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/LineAddressing.h"
#include "intercom/calls/LineVoltageStatusModel.h"
#include "intercom/logs/WorkLog.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/ApartmentsRangesList.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasSettings.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"

namespace {

// ShowPressedKeys publishes up to 19 characters; a 20th makes it log an error and publish nothing,
// so a cut text is not shown as if it were whole.
constexpr size_t kDisplayMax = 19;
constexpr size_t kNumberPartMax = 84;
// SetTexts cuts the apartment to this length and the alias value to kAliasValueMax before keeping
// them.
constexpr size_t kApartmentMax = 16;
constexpr size_t kAliasValueMax = 64;
constexpr size_t kHouseMax = 7;
// CreateDialedNumberTimer accepts 1 to 600000 ms, which is ten minutes.
constexpr int64_t kTimerMaxMs = 600000;
// The wait before the VoIP leg of a line-then-VoIP type whose line number has no address: there is
// no first leg to wait for.
constexpr uint32_t kAddressRetryMs = 300;
constexpr int kGateModeTextSize = 1024;
// Room for the 64 characters that SetEndToEndId keeps, plus the terminating zero.
constexpr size_t kEndToEndIdSize = 65;
// The lengths an unlock code entry may have.
constexpr size_t kUnlockCodeMin = 6;
// Both limits count the leading and the closing '*', so 6 admits a code of four characters and 87
// one of 85.
constexpr size_t kUnlockCodeMax = 87;

// The apartment number at the start of text (its leading digits; 0 without any); -1 when it
// does not fit in 32 bits, so that it matches no range instead of wrapping into one.
int64_t ApartmentNumber(const char* text) {
    // Wider than the 32-bit result, so the check comes before anything can overflow: for
    // "4294967296" the last step gives 429496729 * 10 + 6, which exceeds UINT32_MAX, and -1 is
    // returned.
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > UINT32_MAX)
            return -1;
    }
    return value;
}

// The types that place no handset-line leg, which needs no line settings of its own.
bool IsVoipOnlyType(unsigned type) {
    // PlaceLegs uses this to leave out the log line about absent line settings where the call
    // would not use them.
    return type == CALL_TYPE_VOIP || type == CALL_TYPE_VOIP_SECOND_ACCOUNT ||
           type == CALL_TYPE_LOCAL_VOIP || type == CALL_TYPE_DUAL;
}

void PublishSipCall(MqttConnection& connection, const char* topic, const std::string& id,
                    const std::string& number, const std::string& endToEndId) {
    // Sized from its content: a shortened number would call someone else.
    SipCallModel call(id.c_str(), number.c_str(), endToEndId.c_str());
    // A result of 0 or less means there is no text to send: the command is dropped with a log
    // line, and the caller gets no sign of it.
    std::vector<char> text;
    if (call.ToJsonText(text) > 0)
        connection.Publish(topic, text.data(), 0);
    else
        Log("[E] DialedNumberProcessing:: dial command not written, alias: %s", id.c_str());
}

}  // namespace

// Before C++17 a static constexpr member that is bound to a reference, as the default argument of
// CallProcessingService's constructor does, needs this definition outside the class.
constexpr DialedNumberProcessing::Delays DialedNumberProcessing::kDefaultDelays;

DialedNumberProcessing::DialedNumberProcessing(MqttConnection& connection,
                                               CallProcessingService& owner,
                                               GeneralSettingsService& settings,
                                               const Delays& delays, TimerClock& clock)
    : connection_(connection), owner_(owner), settings_(settings), delays_(delays) {
    // The timer is only created here, not started. Its callback gets this as a raw pointer, so the
    // object has to stay in place until Close has destroyed the timer.
    timer_.reset(
        new OneShotTimer(kProcessDelayMs, &DialedNumberProcessing::OnDialTimer, this, clock));
}

DialedNumberProcessing::~DialedNumberProcessing() {
    Close();
}

void DialedNumberProcessing::Close() {
    // The timer thread may be in Process: it ends before the members it uses.
    OwnedTimer<OneShotTimer> timer;
    {
        // The timer is taken out under the lock but destroyed after it is released: Process holds
        // mutex_ for its whole run, so waiting for that run with the lock held would deadlock.
        // Code that arms or stops the timer tests timer_ for null, because it is empty from here
        // on.
        std::lock_guard<std::mutex> lock(mutex_);
        timer = std::move(timer_);
    }
    timer.reset();
}

void DialedNumberProcessing::OnDialTimer(void* self) {
    static_cast<DialedNumberProcessing*>(self)->Process();
}

// The part before the first ';', or the whole value without one: "101;202" and "101" both give
// "101". For ";202" the part is empty, so the result is false and out keeps its old content.
bool DialedNumberProcessing::FirstNumberOf(const std::string& value, std::string* out) {
    const size_t end = value.find(';');
    const std::string first = value.substr(0, end);
    if (first.empty() || first.size() > kNumberPartMax)
        return false;
    *out = first;
    return true;
}

// The index just after the first ';', 4 for "101;202", or -1 without one. For "101;" it equals the
// length, which substr accepts and turns into an empty string.
int DialedNumberProcessing::SecondNumberPosition(const std::string& value) {
    const size_t at = value.find(';');
    return at == std::string::npos ? -1 : static_cast<int>(at + 1);
}

bool DialedNumberProcessing::SecondNumberOf(const std::string& value, std::string* out) {
    const int at = SecondNumberPosition(value);
    if (at < 0)
        return false;
    // Everything after the first ';' is taken, so "101;202;303" gives "202;303".
    const std::string second = value.substr(static_cast<size_t>(at));
    if (second.empty() || second.size() > kNumberPartMax)
        return false;
    *out = second;
    return true;
}

// The text getters return copies and lock textsMutex_ instead of mutex_, because Process calls
// them while it holds mutex_, which is not recursive.
std::string DialedNumberProcessing::Apartment() {
    std::lock_guard<std::mutex> lock(textsMutex_);
    return apartment_;
}

std::string DialedNumberProcessing::AliasValue() {
    std::lock_guard<std::mutex> lock(textsMutex_);
    return aliasValue_;
}

std::string DialedNumberProcessing::GetEndToEndId() {
    std::lock_guard<std::mutex> lock(textsMutex_);
    return endToEndId_;
}

void DialedNumberProcessing::SetEndToEndId(const char* id) {
    std::lock_guard<std::mutex> lock(textsMutex_);
    endToEndId_ = std::string(id ? id : "").substr(0, 64);
}

// Storing a non-empty apartment also changes what the next timer run does: Process takes it as the
// sign that the first leg was handled and goes for the second number.
void DialedNumberProcessing::SetTexts(const std::string& apartment, const std::string& value) {
    std::lock_guard<std::mutex> lock(textsMutex_);
    apartment_ = apartment.substr(0, kApartmentMax);
    aliasValue_ = value.substr(0, kAliasValueMax);
}

// Made once per call attempt and kept, so that both legs of a call carry the same id: the second
// leg reads it back through GetEndToEndId and makes no new one.
std::string DialedNumberProcessing::NewEndToEndId() {
    char id[kEndToEndIdSize] = {};
    GenerateEndToEndId(id, sizeof(id));
    SetEndToEndId(id);
    return id;
}

void DialedNumberProcessing::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    ResetLocked();
}

// The caller holds mutex_. Clearing complete_ matters besides stopping the timer: a Process run
// that was already waiting for the lock then returns without dialling. The entry text,
// currentType_, the end-to-end id, givenByText_ and remoteDial_ keep their values.
void DialedNumberProcessing::ResetLocked() {
    if (timer_)
        timer_->Stop();
    SetTexts("", "");
    pendingType_.store(CALL_TYPE_VOIP);
    complete_.store(false);
    numberEntry_.store(false);
    codeEntry_.store(false);
    voipLeg_.store(false);
    lineLeg_.store(false);
}

// Lighter than ResetLocked: the apartment, alias value and pending type stay, but with complete_
// false a later timer run does nothing.
void DialedNumberProcessing::ClearEntryFlags() {
    complete_.store(false);
    numberEntry_.store(false);
    codeEntry_.store(false);
}

void DialedNumberProcessing::ReportLineStatus(int status) {
    owner_.PublishLineStatus(status);
}

// Measures the line of an alias instead of calling it. The line number is the first part of the
// value for types that start with the line and the second part for those that have it beside or
// after VoIP; other types leave number empty and are reported as failed.
void DialedNumberProcessing::CheckLine(unsigned type, const CallerAliasSettings& settings) {
    std::string number;
    const std::string value = AliasValue();
    if (IsLineFirstCallType(static_cast<int>(type)))
        FirstNumberOf(value, &number);
    else if (type == CALL_TYPE_VOIP_AND_LINE || IsVoipThenLineCallType(static_cast<int>(type)))
        SecondNumberOf(value, &number);
    std::string address;
    std::string error;
    if (number.empty() || !FindLineAddress(number, &address, &error)) {
        ClearEntryFlags();
        ReportLineStatus(LINE_STATUS_FAILED);
        return;
    }
    const LineVoltageStatusModel line(address.c_str());
    // 0 means that the measuring frame did not go out, so no answer can be expected from the board
    // and the failure is reported here.
    if (owner_.StartVoltageCheck(line, settings, number.c_str()) == 0)
        ReportLineStatus(LINE_STATUS_FAILED);
}

// Leading '*' are skipped and later ones shown as '.'; the other characters of a code are masked.
// A number "12*5" is shown as "12.5", a code "*123" as "***".
void DialedNumberProcessing::ShowPressedKeys(const std::string& text, bool code) {
    std::string shown;
    size_t i = 0;
    while (i < text.size() && text[i] == '*')
        ++i;
    for (; i < text.size(); ++i) {
        // Leaving the loop at 20 characters is enough to tell that the text is too long, whatever
        // its real length.
        if (shown.size() > kDisplayMax) {
            break;
        }
        const char c = text[i];
        shown += c == '*' ? '.' : (code ? '*' : c);
    }
    if (shown.size() > kDisplayMax) {
        Log("[E] ShowPressedKeys. too long ");
        return;
    }
    if (owner_.IsLineCheckActive())
        return;
    PublishCallEvent(connection_, code ? CALL_EVENT_CODE_TYPING : CALL_EVENT_TYPING, "",
                     shown.c_str(), "", CALL_TYPE_VOIP, END_REASON_NONE);
}

// A typed entry. Submit takes check before incoming, the reverse of the order here, and both are
// bool, so the compiler would not notice a swap.
void DialedNumberProcessing::Start(const char* text, bool incoming, bool check) {
    givenByText_.store(false);
    Submit(text != nullptr ? text : "", check, incoming, true);
}

// Dials a number handed over whole. The added '*' makes it a complete entry, and givenByText_
// tells Process that no more keys will follow, so a partial match ends as not found instead of
// waiting.
void DialedNumberProcessing::DialText(const char* text, bool showTyping, bool check) {
    const std::string number = text != nullptr ? text : "";
    if (showTyping && !owner_.IsLineCheckActive())
        ShowPressedKeys(number, false);
    givenByText_.store(true);
    Submit(number + "*", check, false, false);
}

void DialedNumberProcessing::Submit(const std::string& text, bool check, bool incoming,
                                    bool typed) {
    // An ordinary entry takes over from a running line check: the check ends with the busy status
    // and the entry goes on below.
    if (!check && owner_.IsLineCheckActive())
        ReportLineStatus(LINE_STATUS_BUSY);
    // Returning before the reset leaves an earlier entry and its timer as they are.
    if (owner_.IsModeLocked())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Each text replaces the previous entry and stops its timer, so an empty text amounts to a
    // cancel.
    ResetLocked();
    if (text.empty())
        return;
    if (text.size() > kEntryMax) {
        Log("[E] Start. pressedKeys too long ");
        return;
    }
    // A leading '*' makes the entry a code: "*1234*" goes to CheckUnlockCode, while "101*" is
    // dialled as number 101.
    const bool code = text[0] == '*';
    codeEntry_.store(code);
    numberEntry_.store(!code);
    // During an incoming call typed numbers are dropped, but a code still gets through and can
    // open a door.
    if (typed && incoming && !code)
        return;
    // The length test keeps a lone '*', the start of a code, from counting as a finished entry.
    if (text.size() > 1 && text.back() == '*') {
        complete_.store(true);
        entry_ = text;
        if (!code)
            owner_.PauseTenantNotification();
        // The work is left to the timer's thread. Process needs mutex_, so it cannot look at the
        // entry before this method has set it up and returned.
        if (timer_) {
            timer_->SetInterval(kProcessDelayMs);
            timer_->Start();
        }
        return;
    }
    // Without its closing '*' the entry is not stored: entry_ keeps an older text, which Process
    // ignores while complete_ is false.
    complete_.store(false);
    // A text given whole was shown before it got its final '*'; an empty one is only that '*'.
    if (typed || text.size() == 1)
        ShowPressedKeys(text, code);
}

// A wrong interval is logged and leaves the timer as it was; a valid one replaces the wait in
// progress, since both legs share one timer.
void DialedNumberProcessing::CreateDialedNumberTimer(int64_t ms) {
    if (ms < 1 || ms > kTimerMaxMs) {
        Log("[E] CreateDialedNumberTimer. wrong interval: %d", static_cast<int>(ms));
        return;
    }
    if (!timer_)
        return;
    timer_->SetInterval(static_cast<uint32_t>(ms));
    timer_->Start();
}

// Runs once for each expiry of the timer and holds mutex_ throughout. An empty apartment means a
// fresh entry; a filled one means that the first leg was handled and the second is due.
void DialedNumberProcessing::Process() {
    std::lock_guard<std::mutex> lock(mutex_);
    Log("[I] DialedNumberProcessing::Process '%s'", entry_.c_str());
    if (entry_.size() < 2 || !complete_.load())
        return;
    const std::string number = entry_.substr(0, entry_.size() - 1);

    if (!Apartment().empty()) {
        if (!numberEntry_.load())
            return;
        // The second leg of a sequential type, or the one NextLeg armed.
        const unsigned state = owner_.GetCallState();
        // The first leg is ended before the second is placed, with a reason that marks a handover.
        // Which call to end follows from the call state; in the idle state there is nothing to
        // end.
        if (state == CallProcessingService::kVoipRinging ||
            state == CallProcessingService::kVoipTalking)
            owner_.CancelSipCall(END_REASON_DEFERRED_TO_SECOND_NUMBER);
        else if (state == CallProcessingService::kLineRinging ||
                 state == CallProcessingService::kLineTalking)
            owner_.CancelLineCall(END_REASON_DEFERRED_TO_SECOND_NUMBER);
        else if (state >= CallProcessingService::kIncomingRelayed &&
                 state <= CallProcessingService::kBothRinging)
            owner_.EndCall(END_REASON_DEFERRED_TO_SECOND_NUMBER);
        std::string second;
        if (!SecondNumberOf(AliasValue(), &second)) {
            ReportWrongNumber();
            return;
        }
        // pendingType_ was set to the second leg's own type when the first was placed, so
        // PlaceLegs now sees a plain line or VoIP call and arms no further timer.
        PlaceLegs(second);
        return;
    }

    // A code ends here whatever the outcome; the flags are cleared so that another timer run does
    // not check it again.
    if (codeEntry_.load()) {
        CheckUnlockCode();
        ClearEntryFlags();
        givenByText_.store(false);
        remoteDial_.store(false);
        return;
    }

    CallerAlias alias;
    bool partial = false;
    const bool found = owner_.Aliases().Aliases().FindAlias(&alias, number.c_str(), &partial);
    bool gateMode;
    {
        std::lock_guard<std::recursive_mutex> settingsLock(settings_.Lock());
        gateMode = settings_.Record().common.useGateMode != 0;
    }
    const bool lineCheck = owner_.IsLineCheckActive();
    // In gate mode a matching alias is passed over and the entry goes on to the ranges, except in
    // a line check, which works on aliases.
    if (found && (lineCheck || !gateMode)) {
        unsigned type = alias.fields.ct->value;
        // A stored type that is not known falls back to a plain VoIP call.
        if (!IsKnownCallType(type))
            type = CALL_TYPE_VOIP;
        pendingType_.store(type);
        // Handled before SetTexts, so the apartment stays empty and no second leg can follow a
        // refused call.
        if (type == CALL_TYPE_BLOCKED) {
            ClearEntryFlags();
            if (lineCheck) {
                ReportLineStatus(LINE_STATUS_BLOCKED);
                return;
            }
            const std::string id = NewEndToEndId();
            Log("[N] Reject incoming call to %s: end-to-end id: %s, alias: %s",
                EndReasonTexts(END_REASON_APARTMENT_BLOCKED_CALLER), id.c_str(), alias.Key());
            PublishCallEvent(connection_, CALL_EVENT_APARTMENT_BLOCKED, "", alias.Value(),
                             alias.Key(), CALL_TYPE_BLOCKED, END_REASON_APARTMENT_BLOCKED_CALLER);
            return;
        }
        // The texts and the id are set before PlaceLegs, which reads the alias value and the
        // apartment back and passes the id to the dial commands.
        SetTexts(alias.Key(), alias.Value());
        std::string first;
        FirstNumberOf(AliasValue(), &first);
        const std::string id = NewEndToEndId();
        Log("[N] Start - general: end-to-end id: %s, alias: %s", id.c_str(), Apartment().c_str());
        PlaceLegs(first);
        return;
    }
    if (!found && lineCheck) {
        ClearEntryFlags();
        ReportLineStatus(LINE_STATUS_NOT_FOUND);
        return;
    }
    std::string dialled = number;
    // The exchange uses the mark up, so it applies to one entry. In a remote dial the first '.'
    // stands for the separator: "12.45" becomes "12*45", house 12 and apartment 45 for
    // TryGateMode.
    if (remoteDial_.exchange(false)) {
        const size_t dot = dialled.find('.');
        if (dot != std::string::npos)
            dialled[dot] = '*';
    }
    if (TryGateMode(dialled)) {
        // Equal to pendingType_, which is still CALL_TYPE_VOIP from the reset, so NextLeg finds no
        // further leg for a range call.
        currentType_.store(CALL_TYPE_VOIP);
        return;
    }
    // A typed entry that matches in part is shown again with its '*' as '.', and the visitor can
    // type on.
    if (partial && !givenByText_.load()) {
        currentType_.store(CALL_TYPE_VOIP);
        ShowPressedKeys(entry_, false);
        return;
    }
    ClearEntryFlags();
    givenByText_.store(false);
    remoteDial_.store(false);
    const std::string id = NewEndToEndId();
    Log("[N] Alias not found: end-to-end id: %s, alias: %s", id.c_str(), dialled.c_str());
    const std::string text = "No alias found for:'" + dialled + "'";
    PublishCallEvent(connection_, CALL_EVENT_NOT_FOUND, text.c_str(), "", "", CALL_TYPE_VOIP,
                     END_REASON_NONE);
}

void DialedNumberProcessing::ReportWrongNumber() {
    const std::string text = "Process. wrong dialNumber: '" + entry_ + "'";
    Log("[E] %s", text.c_str());
    PublishCallEvent(connection_, CALL_EVENT_NOT_FOUND, text.c_str(), "", "", CALL_TYPE_VOIP,
                     END_REASON_NONE);
}

// For the cases where the line leg is the sole one to place: the attempt ends with a failed event
// and the leg flags are cleared. Where a VoIP leg can still go on, PlaceLegs just logs the error
// text.
void DialedNumberProcessing::ReportAddressError(const std::string& error) {
    Log("[E] %s", error.c_str());
    PublishCallEvent(connection_, CALL_EVENT_FAILED, error.c_str(), "", "", CALL_TYPE_VOIP,
                     END_REASON_NONE);
    ClearEntryFlags();
    voipLeg_.store(false);
    lineLeg_.store(false);
}

bool DialedNumberProcessing::LookUpSettings(const std::string& key, CallerAliasSettings* settings) {
    {
        // The system values are copied in first and the apartment's own settings looked up
        // afterwards, so a false result still leaves the system settings to call with. The
        // settings lock is released before the lookup.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        CallerAliasSettings system(key.c_str(), &settings_.Record());
        settings->CloneFrom(&system);
    }
    return owner_.Aliases().Settings().GetSettings(settings);
}

// Translates a dialled number into a line address with the table that the device mode selects.
// Only a lookup result of 1 counts as found; otherwise error is filled, and address is overwritten
// in either case.
bool DialedNumberProcessing::FindLineAddress(const std::string& number, std::string* address,
                                             std::string* error) {
    // Zeroed, so that address becomes a proper empty string even if the lookup writes nothing.
    char text[16] = {};
    int found;
    bool digital;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const UkdDeviceBlock& ukd = settings_.Record().ukd_device;
        digital = ukd.mode == 2;
        found = digital ? FindDigitHandsetAddress(number.c_str(), ukd, text, sizeof(text))
                        : FindKkmAddress(number.c_str(), ukd, text, sizeof(text));
    }
    *address = text;
    if (found == 1)
        return true;
    *error = "The number: '" + number +
             (digital ? "' was not found in the addressing for digit handset table"
                      : "' was not found in the KKM addressing tables");
    return false;
}

// Places what pendingType_ asks for. number is taken by value because an empty first part is
// replaced by the second: the alias value ";202" dials 202, and a value with neither part is
// reported as wrong.
void DialedNumberProcessing::PlaceLegs(std::string number) {
    std::string second;
    const std::string value = AliasValue();
    const bool hasSecond = SecondNumberOf(value, &second);
    if (number.empty()) {
        if (!hasSecond) {
            ReportWrongNumber();
            return;
        }
        number = second;
    }
    const std::string apartment = Apartment();
    const unsigned pending = pendingType_.load();
    CallerAliasSettings lineSettings;
    if (!LookUpSettings(apartment, &lineSettings) && !IsVoipOnlyType(pending)) {
        Log("[E] DialedNumberProcessing:: Settings for apartment %s were not found, system "
            "settings will be applied",
            apartment.c_str());
    }
    // A line check leaves here, before currentType_ changes and before any call event is
    // published.
    if (owner_.IsLineCheckActive()) {
        CheckLine(pending, lineSettings);
        return;
    }
    // A measurement still pending on the board is ended before a type with a handset-line leg;
    // types without one do not disturb it.
    if (owner_.IsVoltageCheckPending() && HasLineLegCallType(static_cast<int>(pending)))
        owner_.RepeatVoltageFrame();
    // currentType_ is what is being placed now, pendingType_ what the next timer run would place.
    // The sequential cases below make the two differ, which is how NextLeg knows that a leg is
    // still to come.
    currentType_.store(pending);
    std::string address;
    std::string error;
    switch (pending) {
        case CALL_TYPE_VOIP:
        case CALL_TYPE_VOIP_SECOND_ACCOUNT:
            // The placed event goes out ahead of the dial command, so subscribers do not see
            // events of the call before they learn of the call itself.
            PublishCallEvent(connection_, CALL_EVENT_PLACED, "", apartment.c_str(), number.c_str(),
                             static_cast<int>(pending), END_REASON_NONE);
            MakeSipCall(apartment, number);
            return;
        case CALL_TYPE_LINE:
            if (!FindLineAddress(number, &address, &error)) {
                ReportAddressError(error);
                return;
            }
            PublishCallEvent(connection_, CALL_EVENT_PLACED, "", apartment.c_str(), number.c_str(),
                             CALL_TYPE_LINE, END_REASON_NONE);
            MakeLineCall(apartment, address, lineSettings, number);
            return;
        case CALL_TYPE_VOIP_AND_LINE: {
            std::string first;
            const bool hasFirst = FirstNumberOf(value, &first);
            // With no first number, second is known to be filled, since a value with neither part
            // was refused above. The line leg is then the whole call, so a number without an
            // address fails it.
            if (!hasFirst) {
                if (!FindLineAddress(second, &address, &error)) {
                    ReportAddressError(error);
                    return;
                }
                PublishCallEvent(connection_, CALL_EVENT_PLACED, second.c_str(), apartment.c_str(),
                                 second.c_str(), CALL_TYPE_VOIP_AND_LINE, END_REASON_NONE);
                MakeLineCall(apartment, address, lineSettings, second);
                return;
            }
            // Beside a VoIP leg, a line number without an address does not stop the call: the VoIP
            // leg is dialled and the error is logged.
            const bool lineFound = hasSecond && FindLineAddress(second, &address, &error);
            PublishCallEvent(connection_, CALL_EVENT_PLACED, hasSecond ? second.c_str() : "",
                             apartment.c_str(), first.c_str(), CALL_TYPE_VOIP_AND_LINE,
                             END_REASON_NONE);
            MakeSipCall(apartment, first);
            if (lineFound)
                MakeLineCall(apartment, address, lineSettings, second);
            else if (hasSecond)
                Log("[E] %s", error.c_str());
            return;
        }
        case CALL_TYPE_VOIP_THEN_LINE_10S:
        case CALL_TYPE_VOIP_THEN_LINE_20S:
        case CALL_TYPE_VOIP_THEN_LINE_30S:
        case CALL_TYPE_VOIP_THEN_LINE_60S:
        case CALL_TYPE_VOIP_THEN_LINE_120S:
            // The next leg is armed before the dial goes out: the peer may answer it at once.
            pendingType_.store(CALL_TYPE_LINE);
            // One table serves both directions, for types 3 to 12 with
            // CALL_TYPE_VOIP_THEN_LINE_10S as its base: type 3 reads index 0 and type 12 index 9.
            CreateDialedNumberTimer(delays_[pending - CALL_TYPE_VOIP_THEN_LINE_10S]);
            PublishCallEvent(connection_, CALL_EVENT_PLACED, "", apartment.c_str(), number.c_str(),
                             static_cast<int>(pending), END_REASON_NONE);
            MakeSipCall(apartment, number);
            return;
        case CALL_TYPE_LINE_THEN_VOIP_10S:
        case CALL_TYPE_LINE_THEN_VOIP_20S:
        case CALL_TYPE_LINE_THEN_VOIP_30S:
        case CALL_TYPE_LINE_THEN_VOIP_60S:
        case CALL_TYPE_LINE_THEN_VOIP_120S: {
            const bool addressed = FindLineAddress(number, &address, &error);
            // The VoIP leg is armed even when the line number has no address; the timer then runs
            // after 300 ms instead of the type's own delay, and the call goes on with its second
            // number.
            pendingType_.store(CALL_TYPE_VOIP);
            CreateDialedNumberTimer(addressed ? delays_[pending - CALL_TYPE_VOIP_THEN_LINE_10S]
                                              : kAddressRetryMs);
            PublishCallEvent(connection_, CALL_EVENT_PLACED, "", apartment.c_str(), number.c_str(),
                             static_cast<int>(pending), END_REASON_NONE);
            if (addressed)
                MakeLineCall(apartment, address, lineSettings, number);
            else
                Log("[E] %s", error.c_str());
            return;
        }
        case CALL_TYPE_LOCAL_VOIP:
            PublishCallEvent(connection_, CALL_EVENT_PLACED, "", apartment.c_str(), number.c_str(),
                             CALL_TYPE_LOCAL_VOIP, END_REASON_NONE);
            MakeSipLocalCall(apartment, number);
            return;
        case CALL_TYPE_DUAL:
            // The whole value is handed on, because this call needs both numbers at once; it
            // publishes its own placed event after it has checked them.
            MakeSipDualCall(apartment, value);
            return;
        default:
            return;
    }
}

void DialedNumberProcessing::MakeSipCall(const std::string& alias, const std::string& number) {
    voipLeg_.store(true);
    const std::string id = GetEndToEndId();
    // Stored before the dial goes out: the call's first events may come back at once.
    WorkLog::StoreCallingParams(alias.c_str(), number.c_str(), nullptr, CALL_LEG_VOIP, id.c_str());
    PublishSipCall(connection_, Topic(TOPIC_CONTROLS_SIP_DIAL), alias, number, id);
    Log("[N] Start - VoIP: end-to-end id: %s, alias: %s, number: %s", id.c_str(), alias.c_str(),
        number.c_str());
}

void DialedNumberProcessing::MakeSipLocalCall(const std::string& alias, const std::string& number) {
    // PlaceLegs diverts line checks before it gets here; this covers a check that became active
    // since then.
    if (owner_.IsLineCheckActive()) {
        ReportLineStatus(LINE_STATUS_FAILED);
        return;
    }
    const std::string id = GetEndToEndId();
    WorkLog::StoreCallingParams(alias.c_str(), number.c_str(), nullptr, CALL_LEG_LOCAL_VOIP,
                                id.c_str());
    PublishSipCall(connection_, Topic(TOPIC_CONTROLS_SIP_DIAL_LOCAL), alias, number, id);
    Log("[N] Start - VoIP local: end-to-end id: %s, alias: %s, number: %s", id.c_str(),
        alias.c_str(), number.c_str());
}

void DialedNumberProcessing::MakeSipDualCall(const std::string& alias, const std::string& value) {
    if (owner_.IsLineCheckActive()) {
        ReportLineStatus(LINE_STATUS_FAILED);
        return;
    }
    std::string remote;
    std::string local;
    // Both numbers are required: a value with just one is logged and dropped before any event is
    // published.
    if (!FirstNumberOf(value, &remote) || !SecondNumberOf(value, &local)) {
        Log("[E] MakeSipDualCall. wrong remote number: %s", value.c_str());
        return;
    }
    const std::string id = GetEndToEndId();
    WorkLog::StoreCallingParams(alias.c_str(), remote.c_str(), local.c_str(), CALL_LEG_DUAL,
                                id.c_str());
    PublishCallEvent(connection_, CALL_EVENT_PLACED, local.c_str(), alias.c_str(), remote.c_str(),
                     static_cast<int>(currentType_.load()), END_REASON_NONE);
    DualDialModel dial(alias.c_str(), remote.c_str(), local.c_str(), id.c_str());
    std::vector<char> text;
    if (WriteBoundedJson(dial, {dial.remote, dial.local, dial.id}, kGateModeTextSize, text))
        connection_.Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_DUAL), text.data(), 0);
    Log("[N] Start - VoIP dual call: end-to-end id: %s, alias: %s, number: %s, local number:%s",
        id.c_str(), alias.c_str(), remote.c_str(), local.c_str());
}

// address is what the board connects to, and number travels with it in the line frame. settings
// refers to a local object of PlaceLegs, so the line call may not keep the pointer after it
// returns.
void DialedNumberProcessing::MakeLineCall(const std::string& alias, const std::string& address,
                                          const CallerAliasSettings& settings,
                                          const std::string& number) {
    lineLeg_.store(true);
    WorkLog::StoreCallingParams(alias.c_str(), address.c_str(), nullptr, CALL_LEG_LINE,
                                GetEndToEndId().c_str());
    owner_.StartLineCall(alias.c_str(), address.c_str(), &settings, number.c_str(),
                         CallProcessingService::kLineCall);
    Log("[N] Start - AT: end-to-end id: %s, alias: %s, number: %s", GetEndToEndId().c_str(),
        alias.c_str(), number.c_str());
}

// Puts an incoming call through to a handset line. It leaves the entry, the pending type and the
// leg flags alone, so it takes no part in the sequence that NextLeg follows. Null arguments count
// as empty texts.
void DialedNumberProcessing::MakeRs485UkdProxyCall(const char* key, const char* lineAddress,
                                                   const char* number) {
    const std::string alias = key != nullptr ? key : "";
    CallerAliasSettings lineSettings;
    if (!LookUpSettings(alias, &lineSettings)) {
        Log("[E] MakeRs485UkdProxyCall:: Settings for apartment %s were not found, system "
            "settings will be applied",
            alias.c_str());
    }
    const char* address = lineAddress != nullptr ? lineAddress : "";
    WorkLog::StoreCallingParams(alias.c_str(), address, nullptr, CALL_LEG_RELAYED_INCOMING,
                                GetEndToEndId().c_str());
    owner_.StartLineCall(alias.c_str(), address, &lineSettings, number != nullptr ? number : "",
                         CallProcessingService::kLineCall);
    Log("[C] DialedNumberProcessing::MakeRs485UkdProxyCall %s", address);
}

// Checks an entry such as "*1234*" and opens the outputs stored with the code. The three refusals,
// for length, unknown code and expiry, publish the same state; only the last can name the alias.
void DialedNumberProcessing::CheckUnlockCode() {
    const size_t n = entry_.size();
    if (n < kUnlockCodeMin || n > kUnlockCodeMax) {
        const std::string text = "code: " + entry_;
        Log("[I] AccessManagement. unlock code error, %s", text.c_str());
        owner_.Doors().PublishAccessEvent(ACCESS_STATE_CODE_REFUSED, "", text.c_str(), 0);
        return;
    }
    // Drops the '*' at both ends: for "*1234*", n is 6 and the four characters from index 1
    // remain.
    const std::string code = entry_.substr(1, n - 2);
    const std::string text = "code: " + code;
    CallerAlias alias;
    if (!owner_.Aliases().Aliases().FindUnlockCode(&alias, code.c_str(), false)) {
        Log("[I] AccessManagement. unlock code not found, %s", text.c_str());
        owner_.Doors().PublishAccessEvent(ACCESS_STATE_CODE_REFUSED, "", text.c_str(), 0);
        return;
    }
    const unsigned outs = alias.fields.os->value;
    const uint32_t expiry = alias.fields.dtuc != nullptr ? alias.fields.dtuc->value : 0;
    // An expiry of 0, or none stored, means no limit. The code still works in the second of its
    // expiry: one of 1000 is accepted at time 1000 and refused at 1001.
    if (expiry != 0 && static_cast<int64_t>(expiry) < static_cast<int64_t>(::time(nullptr))) {
        Log("[I] AccessManagement. unlock code has expired, %s, id:'%s', outs:%u", text.c_str(),
            alias.Key(), outs);
        // A refusal opens nothing, so its event names no output.
        owner_.Doors().PublishAccessEvent(ACCESS_STATE_CODE_REFUSED, alias.Key(), text.c_str(), 0);
        return;
    }
    Log("[I] AccessManagement. accept unlock code, %s, id:'%s', outs:%u", text.c_str(), alias.Key(),
        outs);
    owner_.Doors().OpenOutputs(outs, SCRIPT_SRC_UNLOCK_CODE, alias.Key(), text.c_str());
}

// Calls through the apartment ranges. True means that the entry was dealt with, either by a call
// or by showing a house number that awaits its apartment; false sends Process on to its
// partial-match and not-found handling.
bool DialedNumberProcessing::TryGateMode(const std::string& number) {
    ApartmentsRangesList& ranges = owner_.Ranges().GetList();
    bool gateMode;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        gateMode = settings_.Record().common.useGateMode != 0;
    }
    ApartmentsRange range;
    std::string house;
    unsigned apartment = 0;
    bool found = false;
    // With a single house in gate mode the digits are the apartment alone. Otherwise the entry has
    // the form house, '*', apartment, and that form is also tried when gate mode is off.
    if (gateMode && ranges.HasSingleHouse()) {
        const int64_t typed = ApartmentNumber(number.c_str());
        if (typed < 0)
            return false;
        apartment = static_cast<unsigned>(typed);
        // Held from setting the window to copying the match, because the items belong to a list
        // shared with others; after that range is a copy of its own.
        std::lock_guard<std::recursive_mutex> lock(ranges.searchLock);
        ranges.SetWindow(0, ApartmentsRangesList::kLimit);
        for (JsonObject* held : ranges.items) {
            auto* item = static_cast<ApartmentsRange*>(held);
            // Both ends belong to the range, so 1 to 100 holds apartments 1 and 100, and the first
            // range that fits wins.
            if (item->Start() <= apartment && item->End() >= apartment) {
                range.CloneFrom(item);
                house = item->House();
                found = true;
                break;
            }
        }
    } else {
        const size_t star = number.find('*');
        house = number.substr(0, star);
        if (house.size() > kHouseMax)
            return false;
        // Just a house so far. A typed "12*" with a known house 12 is shown as "12." and kept
        // waiting; continued to "12*45*" it comes back as house 12, apartment 45. A number given
        // by text cannot be continued, so it is not found.
        if (star == std::string::npos) {
            if (ranges.Find(house.c_str(), ApartmentsRangesList::kAnyApartment, &range) &&
                !givenByText_.load()) {
                std::string shown = entry_;
                for (char& c : shown) {
                    if (c == '*')
                        c = '.';
                }
                if (!owner_.IsLineCheckActive())
                    PublishCallEvent(connection_, CALL_EVENT_TYPING, "", shown.c_str(), "",
                                     CALL_TYPE_VOIP, END_REASON_NONE);
                return true;
            }
            return false;
        }
        // Reads from the character after the '*'; with no digit there the apartment is 0.
        const int64_t typed = ApartmentNumber(number.c_str() + star + 1);
        if (typed < 0)
            return false;
        apartment = static_cast<unsigned>(typed);
        found = ranges.Find(house.c_str(), typed, &range);
    }
    if (!found)
        return false;
    char calling[512] = {};
    // Tried before the id is made and the apartment stored, so a range that yields no number
    // leaves no trace of a call.
    if (!range.BuildResultCallingNumber(apartment, calling, sizeof(calling)))
        return false;
    const std::string id = NewEndToEndId();
    {
        std::lock_guard<std::mutex> lock(textsMutex_);
        // Filled so that Apartment() names the typed apartment during the call; a value already
        // there is kept.
        if (apartment_.empty())
            apartment_ = std::to_string(apartment);
    }
    Log("[N] Start - general: end-to-end id: %s, house: %s, number: %s", id.c_str(), house.c_str(),
        calling);
    // The range's own type goes into the dial command and picks the kind of leg in the work log,
    // while the placed event carries pendingType_.
    const int callType = range.fields.ct->value;
    WorkLog::StoreCallingParams(
        house.c_str(), calling, nullptr,
        callType == CALL_TYPE_LOCAL_VOIP ? CALL_LEG_LOCAL_VOIP : CALL_LEG_VOIP, id.c_str());
    PublishCallEvent(connection_, CALL_EVENT_PLACED, "", house.c_str(), calling,
                     static_cast<int>(pendingType_.load()), END_REASON_NONE);
    GateModeDialModel dial(house.c_str(), calling, apartment, callType, id.c_str());
    std::vector<char> text;
    if (WriteBoundedJson(dial, {dial.number, dial.id}, kGateModeTextSize, text))
        connection_.Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_GATEMODE), text.data(), 0);
    Log("[N] Start - VoIP gate mode: end-to-end id: %s, house: %s, number: %s", id.c_str(),
        house.c_str(), calling);
    return true;
}

// Called when a leg ends: 0 means that the call goes on with another leg, 1 that it is over and
// the entry was reset. It locks mutex_ itself, so it must not be called with that lock held.
int DialedNumberProcessing::NextLeg(bool voipLegEnded) {
    const unsigned current = currentType_.load();
    // Of two legs placed together the other one remains. The call continues under that leg's plain
    // type, for which the next call of this method finds no later leg and returns 1.
    if (current == CALL_TYPE_VOIP_AND_LINE) {
        currentType_.store(voipLegEnded ? CALL_TYPE_LINE : CALL_TYPE_VOIP);
        return 0;
    }
    // Only a type with a later leg goes on, and only while that leg is still to be placed.
    const bool laterLeg = HasLaterLegCallType(static_cast<int>(current));
    // For a 10-second VoIP-then-line call, currentType_ still differs from the pending
    // CALL_TYPE_LINE after the first leg, so the second is due. Once it is placed both are
    // CALL_TYPE_LINE, and its end resets the entry.
    if (!laterLeg || current == pendingType_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        ResetLocked();
        givenByText_.store(false);
        remoteDial_.store(false);
        return 1;
    }
    // Replaces the rest of the sequential delay with the short one, so the second number is
    // dialled without waiting out the time meant for an unanswered first leg.
    CreateDialedNumberTimer(kProcessDelayMs);
    return 0;
}
