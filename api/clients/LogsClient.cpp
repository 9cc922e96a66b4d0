#include "api/clients/LogsClient.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "api/server/JsonStringBuilder.h"
#include "api/server/LoopThread.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/StopSignal.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"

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
        const MqttTag tag = MqttCurrentTag();
        std::lock_guard<std::mutex> lock(chunksMutex_);
        // Another reader's transfer, or one that gave up, is not this one's.
        if (awaited_ == 0 || tag != awaited_) {
            return false;
        }
        queuedBytes_ += text.size();
        chunks_.push_back(std::move(text));
        // A service that never stops must not fill the memory while nobody reads; the log runs
        // from the oldest line to the newest, so the oldest go.
        while (queuedBytes_ > kMaxMessageLogBytes && chunks_.size() > 1) {
            queuedBytes_ -= chunks_.front().size();
            droppedBytes_ += chunks_.front().size();
            chunks_.pop_front();
        }
        chunkArrived_.notify_all();
    } else if (std::strcmp(topic, Topic(TOPIC_LOGS_CALLING)) == 0) {
        callingSlot_.Put(text);
    } else if (std::strcmp(topic, Topic(TOPIC_LOGS_PASSING)) == 0) {
        passingSlot_.Put(text);
    }
    return false;
}

std::string LogsClient::Retrieve(std::mutex& turn, ReplySlot& slot, const char* topic) {
    std::lock_guard<std::mutex> one(turn);
    {
        const TagScope tag(slot.Open());
        connection_->Publish(topic, UnixTimeText().c_str(), 0);
    }
    return slot.Wait(waits_.answerMs);
}

std::string LogsClient::RetrieveCallingLog() {
    return Retrieve(callingTurn_, callingSlot_, Topic(TOPIC_LOGS_CALLING_RETRIEVE));
}

std::string LogsClient::RetrievePassingLog() {
    return Retrieve(passingTurn_, passingSlot_, Topic(TOPIC_LOGS_PASSING_RETRIEVE));
}

std::string LogsClient::RetrieveMessageLog(const std::string& from, const std::string& filter,
                                           int32_t* busySeconds) {
    JsonStringBuilder json;
    json.AddString("from", from).AddString("filter", filter).AddString("clientId", "");
    const std::string request = json.Finish();
    if (LoopThread::RefusesWait("the message log")) {
        return std::string();
    }
    // One transfer at a time, to its end even when its client left: the log service answers one
    // request at a time anyway.
    const int64_t boundMs = static_cast<int64_t>(waits_.transferMs) + waits_.firstChunkMs;
    const BusyTurn::Hold one =
        busySeconds != nullptr ? messageTurn_.TryTake(boundMs) : messageTurn_.Take(boundMs);
    if (!one.Held()) {
        if (busySeconds != nullptr) {
            *busySeconds = messageTurn_.SecondsLeft();
        }
        return std::string();
    }
    if (busySeconds != nullptr) {
        *busySeconds = 0;
    }
    std::unique_lock<std::mutex> lock(chunksMutex_);
    chunks_.clear();
    queuedBytes_ = 0;
    droppedBytes_ = 0;
    // The log service sends every chunk while it handles the request, so each carries its tag.
    const MqttTag tag = MqttNewTag();
    awaited_ = tag;
    lock.unlock();
    {
        const TagScope scope(tag);
        connection_->Publish(Topic(TOPIC_LOGS_MESSAGE_RETRIEVE), request.c_str(), 0);
    }

    // The newest kMaxMessageLogBytes of the log: chunks are whole lines, so whole chunks go.
    std::deque<std::string> kept;
    size_t keptBytes = 0;
    size_t cutBytes = 0;
    int32_t waitMs = waits_.firstChunkMs;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_.transferMs);
    const StopSignal::Watch watch(chunksMutex_, chunkArrived_);
    lock.lock();
    bool stopped = false;
    for (;;) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        if (deadline > end) {
            deadline = end;
        }
        const bool arrived = chunkArrived_.wait_until(
            lock, deadline, [this] { return !chunks_.empty() || StopSignal::Raised(); });
        if (StopSignal::BreaksWait()) {
            stopped = true;
            break;
        }
        if (!arrived && deadline < end) {
            break;  // the silence that ends a transfer
        }
        if (!arrived || std::chrono::steady_clock::now() >= end) {
            stopped = true;
            break;
        }
        if (droppedBytes_ > 0) {
            // The queue lost chunks newer than those kept: what is kept would leave a gap.
            cutBytes += keptBytes + droppedBytes_;
            kept.clear();
            keptBytes = 0;
            droppedBytes_ = 0;
        }
        while (!chunks_.empty()) {
            keptBytes += chunks_.front().size();
            kept.push_back(std::move(chunks_.front()));
            chunks_.pop_front();
            while (keptBytes > kMaxMessageLogBytes && kept.size() > 1) {
                keptBytes -= kept.front().size();
                cutBytes += kept.front().size();
                kept.pop_front();
            }
        }
        queuedBytes_ = 0;
        waitMs = waits_.nextChunkMs;
    }
    chunks_.clear();
    queuedBytes_ = 0;
    awaited_ = 0;
    lock.unlock();
    if (stopped) {
        // Still coming at the limit: a part of the log is no answer.
        Log("[E] LogsClient::RetrieveMessageLog. transfer stopped at its time limit, %d ms",
            static_cast<int>(waits_.transferMs));
        return std::string();
    }
    if (kept.empty()) {
        return std::string();
    }
    // The log service ends every transfer with its closing text: without it the log is cut short.
    if (kept.back() != kClosingText) {
        Log("[E] LogsClient::RetrieveMessageLog. transfer ended without \"%s\"", kClosingText);
        return std::string();
    }
    std::string text;
    if (cutBytes > 0) {
        Log("[W] LogsClient::RetrieveMessageLog. the oldest %zu bytes of the log left out",
            cutBytes);
        text = "Log shortened to its newest " + std::to_string(kMaxMessageLogBytes) +
               " bytes: the oldest " + std::to_string(cutBytes) + " bytes are left out\n";
    }
    text.reserve(text.size() + keptBytes);
    for (const std::string& chunk : kept) {
        text += chunk;
    }
    return text;
}
