/*
 * Carries a SIP call that comes into the panel through an accept step and a start step, either
 * picked up by the panel itself or relayed to the handset line. A call to the panel's own number
 * is dealt with at once; for another alias, if relaying is enabled, each step starts an
 * asynchronous search that ends in FindCallerAlias. That callback tells the two steps apart by the
 * shared state alone, so the state must be set before a search starts. The state carries the time
 * it was set, and the queries used by the call service stop reporting it once it is too old.
 */
#include "intercom/calls/IncomingCallProcessing.h"

#include <cstring>
#include <vector>

#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/SipCallModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/LineAddressing.h"
#include "intercom/logs/WorkLog.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasFinder.h"
#include "storage/CallerAliasSettings.h"
#include "storage/CallerAliasSettingsList.h"

namespace {

constexpr int64_t kAcceptingSurvivesMs = 5000;
constexpr int kAnswerTextSize = 1024;
constexpr int kSipCallTextSize = 128;

}  // namespace

IncomingCallProcessing::IncomingCallProcessing(GeneralSettingsService& settings,
                                               MqttConnection& connection,
                                               CallProcessingService& owner, Clock clock)
    : settings_(settings), connection_(connection), owner_(owner), clock_(std::move(clock)) {}

// A running search holds a raw pointer to this object, so destruction waits until the count of
// searches is back to zero.
IncomingCallProcessing::~IncomingCallProcessing() {
    std::unique_lock<std::mutex> lock(searchesMutex_);
    searchesDone_.wait(lock, [this] { return searches_ == 0; });
}

// An injected clock replaces the steady clock; both must count in milliseconds, as the state ages
// are compared with millisecond limits.
int64_t IncomingCallProcessing::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time is stored before the state. In the opposite order another thread could pair a new state
// with the previous time and take it for expired.
void IncomingCallProcessing::SetState(int state) {
    stateTime_.store(Now());
    state_.store(state);
}

// The length is bounded by the array size because the stored number may fill the field without a
// terminating zero.
bool IncomingCallProcessing::IsOwnNumber(const std::string& alias) {
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    const IncomingCallBlock& incoming = settings_.Record().incoming_call;
    return alias ==
           std::string(incoming.ownNumber, strnlen(incoming.ownNumber, sizeof(incoming.ownNumber)));
}

bool IncomingCallProcessing::ProxyToLine() {
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    return settings_.Record().incoming_call.proxyToUkd != 0;
}

// Publishes nothing when the writer reports that the answer could not be written within
// kAnswerTextSize.
void IncomingCallProcessing::Answer(int state, const std::string& number, const std::string& id,
                                    int type, int reason, unsigned char proxyVolume) {
    SipEventModel answer(state, number.c_str(), id.c_str(), type, reason, proxyVolume);
    std::vector<char> text;
    if (WriteBoundedJson(answer, {answer.number, answer.id}, kAnswerTextSize, text))
        connection_.Publish(Topic(TOPIC_EVENTS_SIP_INCOMING), text.data(), 0);
}

void IncomingCallProcessing::StartSearch(const std::string& alias) {
    {
        // Counted before the search starts, since the callback may run and count down before
        // StartByKey returns. A search that fails to start takes its count back, or the destructor
        // would wait forever.
        std::lock_guard<std::mutex> lock(searchesMutex_);
        ++searches_;
    }
    if (!CallerAliasFinder::StartByKey(alias.c_str(), &owner_.Aliases().Aliases(), &OnAliasFound,
                                       this)) {
        std::lock_guard<std::mutex> lock(searchesMutex_);
        --searches_;
        searchesDone_.notify_all();
    }
}

void IncomingCallProcessing::OnAliasFound(void* self, CallerAlias* alias) {
    auto* incoming = static_cast<IncomingCallProcessing*>(self);
    incoming->FindCallerAlias(alias);
    // The count drops only after FindCallerAlias is done with the object. Notifying under the
    // mutex keeps the destructor from leaving its wait while this thread still uses the condition
    // variable.
    std::lock_guard<std::mutex> lock(incoming->searchesMutex_);
    --incoming->searches_;
    incoming->searchesDone_.notify_all();
}

void IncomingCallProcessing::Accept(const char* alias, const char* endToEndId) {
    const std::string key = alias != nullptr ? alias : "";
    SetState(kAccepting);
    if (IsOwnNumber(key)) {
        Answer(2, key, key, 0, 0, 0);
        owner_.Dialler().SetEndToEndId(endToEndId);
        Log("[N] IncomingCallProcessing. Set end-to-end id: %s",
            owner_.Dialler().GetEndToEndId().c_str());
    } else if (ProxyToLine()) {
        owner_.Dialler().SetEndToEndId(endToEndId);
        Log("[N] IncomingCallProcessing. Set end-to-end id: %s",
            owner_.Dialler().GetEndToEndId().c_str());
        // The SIP answer is not sent here: FindCallerAlias sends it while the state is still
        // kAccepting.
        StartSearch(key);
    } else {
        SetState(kFailed);
        Log("[E] IncomingCallProcessing Accept. Incoming call proxying disabled");
        Log("[N] Reject incoming call to AT by VoIP: end-to-end id: %s, alias: %s",
            owner_.Dialler().GetEndToEndId().c_str(), key.c_str());
    }
}

void IncomingCallProcessing::StartCall(const char* alias) {
    const std::string key = alias != nullptr ? alias : "";
    // The state is checked again because a stop or a failed search on another thread may have
    // changed it since the caller looked.
    if (state_.load() != kAccepting) {
        SetState(kFailed);
        return;
    }
    // Leaving kAccepting before the search makes FindCallerAlias take its start branch and place
    // the leg instead of answering again.
    SetState(kStarted);
    if (IsOwnNumber(key)) {
        // Stored before the pickup goes out: the work log matches the pickup to this call.
        WorkLog::StoreCallingParams(key.c_str(), "", nullptr, CALL_LEG_INCOMING,
                                    owner_.Dialler().GetEndToEndId().c_str());
        SipCallModel pickup(key.c_str(), key.c_str(), "");
        std::vector<char> text;
        if (WriteBoundedJson(pickup, {pickup.id, pickup.number}, kSipCallTextSize, text))
            connection_.Publish(Topic(TOPIC_CONTROLS_SIP_PICKUP), text.data(), 0);
        Log("[C] IncomingCallProcessing. SIP pickup by IncomingBaresip");
        SetState(kPickedUp);
        PublishCallEvent(connection_, CALL_EVENT_PICKED_UP_BY_PANEL, "", key.c_str(), "",
                         CALL_TYPE_VOIP, END_REASON_NONE);
        Log("[N] Start incoming call: end-to-end id: %s, number: %s",
            owner_.Dialler().GetEndToEndId().c_str(), key.c_str());
    } else if (ProxyToLine()) {
        StartSearch(key);
    } else {
        SetState(kFailed);
        Log("[E] IncomingCallProcessing Start. Incoming call proxying disabled");
    }
}

unsigned char IncomingCallProcessing::ProxyVolumeOf(const std::string& key) {
    CallerAliasSettings settings;
    {
        // The system values are built from the shared record and cloned under the lock; the
        // apartment lookup then works on the private copy with the lock released.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        CallerAliasSettings system(key.c_str(), &settings_.Record());
        settings.CloneFrom(&system);
    }
    owner_.Aliases().Settings().GetSettings(&settings);
    return settings.fields.pv->value;
}

// Picks the line number out of the alias, then either answers the accept step or places the leg
// for the start step. A result that arrives in another state, for example after Stop set kIdle, is
// dropped.
void IncomingCallProcessing::FindCallerAlias(const CallerAlias* alias) {
    if (alias == nullptr)
        return;
    // Copies only: the record is the finder's.
    const std::string key = alias->Key();
    const std::string value = alias->Value();
    unsigned type = alias->fields.ct->value;
    if (!IsKnownCallType(type))
        type = CALL_TYPE_VOIP;
    // Read once, so that the whole run follows one step even if another thread changes the state
    // meanwhile.
    const int state = state_.load();
    if (state != kAccepting && state != kStarted)
        return;

    // Which part of the value is the line number depends on the call order. With "12;101", a
    // line-then-VoIP type gives "12", while a VoIP-then-line or simultaneous type gives "101"; a
    // plain line type takes the whole value.
    std::string number;
    const char* wrong = nullptr;
    bool lineType = true;
    if (type == CALL_TYPE_LINE) {
        number = value;
    } else if (IsLineThenVoipCallType(static_cast<int>(type))) {
        if (!DialedNumberProcessing::FirstNumberOf(value, &number))
            wrong = "first";
    } else if (type == CALL_TYPE_VOIP_AND_LINE || IsVoipThenLineCallType(static_cast<int>(type))) {
        if (!DialedNumberProcessing::SecondNumberOf(value, &number))
            wrong = "second";
    } else {
        lineType = false;
    }

    // The accept step only answers and places no leg. On success the state stays kAccepting, which
    // StartCall requires; a refusal moves it to kFailed.
    if (state == kAccepting) {
        const unsigned char volume = ProxyVolumeOf(key);
        if (!lineType) {
            Answer(INCOMING_ANSWER_REFUSED, value, key, static_cast<int>(type), END_REASON_NONE,
                   volume);
            SetState(kFailed);
            return;
        }
        if (wrong != nullptr) {
            Log("[E] IncomingCallProcessing::FindCallerAlias. Accept id: %s. wrong %s number: %s",
                key.c_str(), wrong, value.c_str());
            Answer(INCOMING_ANSWER_REFUSED, value, key, CALL_TYPE_LINE, END_REASON_NONE, volume);
            SetState(kFailed);
            return;
        }
        PublishCallEvent(connection_, CALL_EVENT_RELAYED_TO_LINE, "", value.c_str(), key.c_str(),
                         static_cast<int>(type), END_REASON_NONE);
        Answer(INCOMING_ANSWER_RELAYED, number, key, CALL_TYPE_LINE, END_REASON_NONE, volume);
        return;
    }

    if (!lineType) {
        SetState(kFailed);
        return;
    }
    if (wrong != nullptr) {
        Log("[E] IncomingCallProcessing::FindCallerAlias. Start id: %s. wrong %s number: %s",
            key.c_str(), wrong, value.c_str());
        SetState(kFailed);
        return;
    }
    char address[16] = {};
    int found;
    bool digital;
    {
        // The address is copied into the local buffer under the lock, so the tables are not needed
        // once it is released. Mode 2 selects the digit handset table, any other mode the KKM
        // tables.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const UkdDeviceBlock& ukd = settings_.Record().ukd_device;
        digital = ukd.mode == 2;
        found = digital ? FindDigitHandsetAddress(number.c_str(), ukd, address, sizeof(address))
                        : FindKkmAddress(number.c_str(), ukd, address, sizeof(address));
    }
    if (found != 1) {
        SetState(kFailed);
        Log(digital ? "[E] The number: '%s' was not found in the addressing for digit handset table"
                    : "[E] The number: '%s' was not found in the KKM addressing tables",
            number.c_str());
        return;
    }
    PublishCallEvent(connection_, CALL_EVENT_RELAYED_TO_LINE, "", value.c_str(), key.c_str(),
                     static_cast<int>(type), END_REASON_NONE);
    owner_.Dialler().MakeRs485UkdProxyCall(key.c_str(), address, number.c_str());
    SetState(kRelayed);
}

void IncomingCallProcessing::Stop(int reason) {
    int state = state_.load();
    if (state == kIdle)
        return;
    // An accepting state outlives a stop for its first 5 seconds, so the start step can still
    // follow: a stop after 5000 ms changes nothing, one after 5001 ms sets kIdle. No leg has been
    // placed yet, so EndCall is not needed.
    if (state == kAccepting) {
        if (Now() - stateTime_.load() > kAcceptingSurvivesMs)
            SetState(kIdle);
        return;
    }
    owner_.EndCall(reason);
    Log("[I] IncomingCallProcessing::Stop");
    SetState(kIdle);
}

// Clears only a failed state, so refusing a second call leaves one that is accepting, picked up or
// relayed untouched.
void IncomingCallProcessing::Refuse() {
    if (state_.load() == kFailed)
        SetState(kIdle);
}

void IncomingCallProcessing::RejectBusy() {
    Refuse();
    Answer(INCOMING_ANSWER_BUSY, "", "", CALL_TYPE_LINE, END_REASON_LINE_BUSY_RECEIVER, 0);
}

// Expiry only changes what the queries report: the stored state stays, and Stop still acts on it.
// At exactly kStateLifetimeMs the state no longer counts as fresh.
bool IncomingCallProcessing::IsFresh(int state) const {
    return state_.load() == state && Now() - stateTime_.load() < kStateLifetimeMs;
}

bool IncomingCallProcessing::IsAccepting() const {
    return IsFresh(kAccepting);
}
bool IncomingCallProcessing::IsRelayedToLine() const {
    return IsFresh(kRelayed);
}
bool IncomingCallProcessing::IsPickedUp() const {
    return IsFresh(kPickedUp);
}
