// The program's log sinks beyond the system log: the broker log topic "events/syslog" for
// critical, error and warning lines, and the remote syslog sender for every line.
#pragma once

#include <cstdarg>

#include "common/text/TopicCatalogue.h"

class MqttConnection;

// Opens the system log under the program's ident (lines copied to standard error, user facility;
// "/dev/log" unless tests give their own socket) and routes every Log() line to the remote syslog
// sender and, when brokerSink is true, critical, error and warning lines to the broker log topic.
void StartLogSinks(const char* ident, bool brokerSink, const char* systemLogSocket = nullptr);

// The connection the broker sink publishes on; null until the program has created it.
void SetLogConnection(MqttConnection* connection);

// Publishes {"p": level, "m": text} on "events/syslog" (level 0 critical, 1 error, 2 warning).
// A burst of more than 31 lines of one level, each within 500 ms of the one before, is cut.
void LogToMqtt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogToMqttV(int level, const char* format, va_list args);

// Every line that goes to the broker log topic also goes, never cut by the burst limit, to the
// program's own answer topic: the lines its requests are answered with are taken only from there.
// TOPIC_COUNT (the default) for none.
void SetLogAnswerTopic(TopicId topic);

// Forgets the burst state; for tests.
void ResetLogToMqttBurst();
