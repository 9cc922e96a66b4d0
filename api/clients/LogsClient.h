// The REST side's reader of the intercom's three logs: the calling and passing logs, each one
// answer, and the system log, whose lines come back as a run of chunks ended by silence.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "api/clients/BusyTurn.h"
#include "api/clients/ReplySlot.h"
#include "common/runtime/MqttHandler.h"

class MqttConnection;

// Time limits of the log requests; tests shorten them.
struct LogsClientWaits {
    int32_t answerMs = 5000;
    int32_t firstChunkMs = 5000;
    int32_t nextChunkMs = 1000;
    // A service that never falls silent must not hold the REST API: the whole transfer stops
    // here. Room for a whole log at its limit (16 MB) on a busy panel.
    int32_t transferMs = 60000;
};

class LogsClient : public MqttHandler {
public:
    using Waits = LogsClientWaits;
    // The most system-log text one request gives back; past it the oldest chunks go and the
    // text starts with a line that says how much was left out.
    static constexpr size_t kMaxMessageLogBytes = 16u << 20;
    // The log service's last chunk of every transfer.
    static constexpr const char* kClosingText = "Log transfer complete";

    explicit LogsClient(std::shared_ptr<MqttConnection> connection, Waits waits = Waits());
    ~LogsClient() override;
    LogsClient(const LogsClient&) = delete;
    LogsClient& operator=(const LogsClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // The log service's answer unchanged; empty after the time-out.
    std::string RetrieveCallingLog();
    std::string RetrievePassingLog();
    // Every chunk in arrival order, without separators; empty when none came in time, when the
    // closing text did not come before the silence, and when chunks were still coming at the
    // transfer's time limit. With busySeconds, a transfer under way is not waited for: empty, and
    // how long it may still take (0 when this one ran).
    std::string RetrieveMessageLog(const std::string& from, const std::string& filter,
                                   int32_t* busySeconds = nullptr);

private:
    // One request at a time per log: a second one would empty or take the first one's answer.
    std::string Retrieve(std::mutex& turn, ReplySlot& slot, const char* topic);

    std::shared_ptr<MqttConnection> connection_;
    Waits waits_;
    std::mutex callingTurn_;
    ReplySlot callingSlot_;
    std::mutex passingTurn_;
    ReplySlot passingSlot_;
    BusyTurn messageTurn_;
    // Chunks come faster than one request takes them: they queue instead of replacing each other.
    std::mutex chunksMutex_;
    std::condition_variable chunkArrived_;
    std::deque<std::string> chunks_;
    // The tag of the transfer under way (0: none): only its chunks are queued.
    MqttTag awaited_ = 0;
    size_t queuedBytes_ = 0;
    size_t droppedBytes_ = 0;  // the oldest queued chunks dropped for room
};
