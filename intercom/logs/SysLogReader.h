// Serves the system log over the broker: the rotated files oldest first and then the current one,
// in blocks of whole lines or one matching line per message, optionally starting after a marker
// text, each message headed by the client's identifier when it gives one.
#pragma once

#include <mutex>
#include <string>

#include "common/runtime/MqttHandler.h"
#include "json/JsonObject.h"

class FileStorage;
class MqttConnection;

class LogFilterModel : public JsonObject {
public:
    LogFilterModel();

    JsonStringField* from;
    JsonStringField* filter;
    JsonStringField* clientId;
};

class SysLogReader : public MqttHandler {
public:
    static constexpr int kBlockSize = 270336;
    static constexpr int kHeaderSize = 50;

    explicit SysLogReader(MqttConnection& connection);
    ~SysLogReader() override;

    // "logs/message/retrieve": the parse result (0 for other topics).
    int OnMessage(const char* topic, const char* payload, int length) override;
    // The whole answer, one request at a time.
    void GetLog(LogFilterModel& request);

private:
    // What one file contributes; true when a data message was sent.
    bool PublishMessage(LogFilterModel& request, FileStorage& file, bool& searching);
    void Send(const std::string& header, const char* data, size_t length);

    MqttConnection& connection_;
    std::mutex lock_;
};
