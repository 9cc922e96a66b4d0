#include "api/clients/CallControlClient.h"

#include <cstring>
#include <utility>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"

namespace {

// The reason the intercom logs for a call ended over the REST API.
constexpr int32_t kCancelReason = 39;

constexpr int32_t kStateDialling = 1;
constexpr int32_t kStateBlocked = 10;
constexpr int32_t kStateRefused = 11;
constexpr int32_t kStateNotFound = 12;

}  // namespace

CallControlClient::CallControlClient(std::shared_ptr<MqttConnection> connection)
    : connection_(std::move(connection)) {
    topics_.insert(Topic(TOPIC_EVENTS_CALL));
    connection_->AddHandler(this);
}

CallControlClient::~CallControlClient() {
    connection_->RemoveHandler(this);
}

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
    // The dialling state comes before the outcome of the dial.
    if (state != kStateDialling) {
        callEventSlot_.Put(text);
    }
    return 0;
}

int CallControlClient::DialAlias(const std::string& number) {
    callEventSlot_.Clear();
    Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS), number, 0);
    std::string event = callEventSlot_.Wait(kDialWaitMs);
    int32_t state = 0;
    if (event.empty() || !RequestParams(event).GetInt("state", state)) {
        return kDialNoAnswer;
    }
    switch (state) {
        case kStateBlocked:
            return kDialBlocked;
        case kStateRefused:
            return kDialRefused;
        case kStateNotFound:
            return kDialNotFound;
        default:
            return kDialStarted;
    }
}

bool CallControlClient::CancelCall() {
    JsonStringBuilder json;
    json.AddInt("reason", kCancelReason);
    Publish(Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS), json.Finish(), 0);
    return true;
}

bool CallControlClient::IsCallActive() const {
    const uint32_t state = lastState_.load();
    return !(state <= 2 || (state >= 11 && state <= 14));
}

int CallControlClient::Publish(const char* topic, const std::string& text, int flag) {
    return connection_->Publish(topic, text.c_str(), flag);
}
