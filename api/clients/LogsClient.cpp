#include "api/clients/LogsClient.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"

LogsClient::LogsClient(std::shared_ptr<MqttConnection> connection, Waits waits)
    : connection_(std::move(connection)), waits_(waits) {
    for (TopicId id : {TOPIC_LOGS_MESSAGE, TOPIC_LOGS_CALLING, TOPIC_LOGS_PASSING}) {
        topics_.insert(Topic(id));
    }
    connection_->AddHandler(this);
}

LogsClient::~LogsClient() {
    connection_->RemoveHandler(this);
}

int LogsClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return false;
    }
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    if (std::strcmp(topic, Topic(TOPIC_LOGS_MESSAGE)) == 0) {
        std::lock_guard<std::mutex> lock(chunksMutex_);
        // A service that never stops must not fill the memory while nobody reads.
        if (queuedBytes_ + text.size() <= kMaxMessageLogBytes) {
            queuedBytes_ += text.size();
            chunks_.push_back(std::move(text));
            chunkArrived_.notify_all();
        }
    } else if (std::strcmp(topic, Topic(TOPIC_LOGS_CALLING)) == 0) {
        callingSlot_.Put(text);
    } else if (std::strcmp(topic, Topic(TOPIC_LOGS_PASSING)) == 0) {
        passingSlot_.Put(text);
    }
    return false;
}

std::string LogsClient::Retrieve(ReplySlot& slot, const char* topic) {
    slot.Clear();
    connection_->Publish(topic, UnixTimeText().c_str(), 0);
    return slot.Wait(waits_.answerMs);
}

std::string LogsClient::RetrieveCallingLog() {
    return Retrieve(callingSlot_, Topic(TOPIC_LOGS_CALLING_RETRIEVE));
}

std::string LogsClient::RetrievePassingLog() {
    return Retrieve(passingSlot_, Topic(TOPIC_LOGS_PASSING_RETRIEVE));
}

std::string LogsClient::RetrieveMessageLog(const std::string& from, const std::string& filter) {
    JsonStringBuilder json;
    json.AddString("from", from).AddString("filter", filter).AddString("clientId", "");
    const std::string request = json.Finish();
    std::unique_lock<std::mutex> lock(chunksMutex_);
    chunks_.clear();
    queuedBytes_ = 0;
    lock.unlock();
    connection_->Publish(Topic(TOPIC_LOGS_MESSAGE_RETRIEVE), request.c_str(), 0);

    std::string text;
    int32_t waitMs = waits_.firstChunkMs;
    lock.lock();
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        if (!chunkArrived_.wait_until(lock, deadline, [this] { return !chunks_.empty(); })) {
            break;
        }
        while (!chunks_.empty()) {
            if (text.size() + chunks_.front().size() <= kMaxMessageLogBytes) {
                text += chunks_.front();
            }
            chunks_.pop_front();
        }
        // The queue's budget is the text's: what was taken frees nothing.
        queuedBytes_ = text.size();
        waitMs = waits_.nextChunkMs;
    }
    chunks_.clear();
    queuedBytes_ = 0;
    return text;
}
