#include "common/runtime/LogSinks.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonObject.h"
#include "log/Log.h"

namespace {

constexpr int kMessageSize = 512;
constexpr int kBurstLimit = 30;
constexpr uint32_t kBurstWindowMs = 500;

std::atomic<MqttConnection*> g_connection{nullptr};
std::atomic<bool> g_brokerSink{false};
std::atomic<int> g_answerTopic{TOPIC_COUNT};

// Unguarded by design: a race lets one line more or less through, it never corrupts a message.
std::atomic<int> g_lastLevel{-1};
std::atomic<uint32_t> g_lastTime{0};
std::atomic<int> g_burst{0};

// The broker sink level of a line, or -1 when the line does not go to the broker.
int BrokerLevel(int priority) {
    switch (priority) {
        case LOG_CRIT:
            return 0;
        case LOG_ERR:
            return 1;
        case LOG_WARNING:
            return 2;
        default:
            return -1;
    }
}

// Length of the longest prefix of text within limit bytes that does not end inside a UTF-8
// sequence.
size_t CutAtCharacter(const char* text, size_t limit) {
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

void ForwardLine(int priority, const char* line) {
    int level = BrokerLevel(priority);
    if (level >= 0 && g_brokerSink.load()) {
        // Critical lines go without their tag, the others whole.
        LogToMqtt(level, "%s", level == 0 && strlen(line) >= 4 ? line + 4 : line);
    }
    ForwardLogLineToRemoteSyslog(priority, line);
}

}  // namespace

void StartLogSinks(const char* ident, bool brokerSink, const char* systemLogSocket) {
    OpenSystemLog(ident, true, systemLogSocket);
    // For the few lines written with syslog() itself; it connects only when one is written.
    openlog(ident, LOG_PERROR, LOG_USER);
    RemoteSyslog::SetIdent(ident);
    g_brokerSink.store(brokerSink);
    SetLogHook(&ForwardLine);
}

void SetLogConnection(MqttConnection* connection) {
    g_connection.store(connection);
}

void SetLogAnswerTopic(TopicId topic) {
    g_answerTopic.store(topic);
}

void ResetLogToMqttBurst() {
    g_lastLevel.store(-1);
    g_lastTime.store(0);
    g_burst.store(0);
}

void LogToMqttV(int level, const char* format, va_list args) {
    MqttConnection* connection = g_connection.load();
    if (connection == nullptr) {
        return;
    }
    char text[kMessageSize] = {};
    vsnprintf(text, sizeof text, format, args);

    JsonObject message;
    message.InsertValue("p", level, false);
    auto* field = message.InsertValue("m", text, kMessageSize, false);
    // Escapes make the JSON longer than the text: shorten the text until the message fits whole.
    // The buffer holds the longest message (every byte escaped as \u00XX) in one pass.
    char json[kMessageSize * 6 + 32];
    int length = message.ToJsonString(json, sizeof json);
    size_t textLength = strlen(text);
    while (length > kMessageSize - 1 && textLength > 0) {
        size_t excess = static_cast<size_t>(length - (kMessageSize - 1));
        textLength = CutAtCharacter(text, textLength > excess ? textLength - excess : 0);
        text[textLength] = '\0';
        field->SetValue(text);
        length = message.ToJsonString(json, sizeof json);
    }
    const int answerTopic = g_answerTopic.load();
    if (answerTopic >= 0 && answerTopic < TOPIC_COUNT) {
        connection->PublishRaw(Topic(static_cast<TopicId>(answerTopic)), 0, json, length, 0);
    }
    uint32_t now = DateTimeHelper::GetMiliseconds();
    if (level == g_lastLevel.load()) {
        int burst = g_burst.fetch_add(1) + 1;
        if (DateTimeHelper::GetDuration(g_lastTime.load()) > kBurstWindowMs) {
            g_burst.store(0);
        } else if (burst > kBurstLimit) {
            // A dropped line still extends the burst.
            g_lastTime.store(now);
            return;
        }
    } else {
        g_burst.store(0);
    }
    g_lastTime.store(now);
    g_lastLevel.store(level);

    connection->PublishRaw(Topic(TOPIC_EVENTS_SYSLOG), 0, json, length, 0);
}

void LogToMqtt(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogToMqttV(level, format, args);
    va_end(args);
}
