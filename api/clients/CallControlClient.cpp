/*
 * Publishes dial and cancel requests and reads their outcome from the intercom's call events.
 * OnMessage runs on each event: it records the state for IsCallActive and offers the text to two
 * slots, one for a waiting dial and one for a waiting cancel. DialAlias and CancelCall each hold
 * their own mutex over publish and wait, so each slot serves one request at a time.
 */
#include "api/clients/CallControlClient.h"

#include <cstring>
#include <utility>

#include "api/server/RequestParams.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/SipCallModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"

namespace {

// The intercom makes it the caller's or the receiver's "canceled from api" by the call's direction.
constexpr int32_t kCancelReason = END_REASON_CANCEL_FROM_API;

}  // namespace

CallControlClient::CallControlClient(std::shared_ptr<MqttConnection> connection,
                                     int32_t cancelWaitMs)
    : cancelWaitMs_(cancelWaitMs), connection_(std::move(connection)) {
    topics_.insert(Topic(TOPIC_EVENTS_CALL));
    connection_->AddHandler(this);
}

CallControlClient::~CallControlClient() {
    connection_->RemoveHandler(this);
}

// Returns 0 in every case. An event without a readable state changes neither the recorded state
// nor the slots.
int CallControlClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || std::strcmp(topic, Topic(TOPIC_EVENTS_CALL)) != 0) {
        return 0;
    }
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    int32_t state = 0;
    if (!RequestParams(text).GetInt("state", state)) {
        return 0;
    }
    lastState_.store(static_cast<uint32_t>(state));
    // Taken only while an end waits, and only with its tag.
    std::string copy = text;
    cancelAnswer_.Put(copy);
    // The dialling state comes before the outcome of the dial.
    if (state != CALL_EVENT_TYPING) {
        callEventSlot_.Put(text);
    }
    return 0;
}

int CallControlClient::DialAlias(const std::string& number) {
    std::lock_guard<std::mutex> one(dialTurn_);
    // An event left from an earlier call would otherwise be taken at once as the outcome of this
    // dial, so the slot is emptied before the publish.
    callEventSlot_.Clear();
    if (Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS), number, 0) != 0) {
        return kDialNotSent;
    }
    std::string event = callEventSlot_.Wait(kDialWaitMs);
    int32_t state = 0;
    if (event.empty() || !RequestParams(event).GetInt("state", state)) {
        return kDialNoAnswer;
    }
    switch (state) {
        case CALL_EVENT_APARTMENT_BLOCKED:
            return kDialBlocked;
        case CALL_EVENT_FAILED:
            return kDialRefused;
        case CALL_EVENT_NOT_FOUND:
            return kDialNotFound;
        // Any other state counts as a dial under way, including states that do not come from this
        // dial.
        default:
            return kDialStarted;
    }
}

SettingsVerdict CallControlClient::CancelCall() {
    std::lock_guard<std::mutex> one(cancelTurn_);
    SipCancelModel cancel(static_cast<unsigned char>(kCancelReason));
    SettingsVerdict verdict;
    {
        // Opened before the publish so that a quick answer is not missed. A failed publish returns
        // from inside the scope, without waiting.
        const TagScope tag(cancelAnswer_.Open());
        if (Publish(Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS), JsonText(cancel), 0) != 0) {
            verdict.kind = SettingsVerdict::kNotSent;
            return verdict;
        }
    }
    // The intercom ends whatever runs, an idle panel too, and tells it on the call events.
    verdict.kind = cancelAnswer_.Wait(cancelWaitMs_).empty() ? SettingsVerdict::kNoVerdict
                                                             : SettingsVerdict::kTaken;
    return verdict;
}

// Works on the last recorded state, which is 0 and so idle until the first event. For example 12
// lies in the second idle range, 5 in neither, and -1 is stored as 4294967295, above both, and
// counts as active.
bool CallControlClient::IsCallActive() const {
    const uint32_t state = lastState_.load();
    return !(state <= CALL_EVENT_ENDED ||
             (state >= CALL_EVENT_FAILED && state <= CALL_EVENT_LEG_CLOSED));
}

// The text goes as a C string, so it ends at its first zero byte.
int CallControlClient::Publish(const char* topic, const std::string& text, int flag) {
    return connection_->Publish(topic, text.c_str(), flag);
}
