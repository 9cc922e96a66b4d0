// Publication of the call progress on "events/call", which the API process, the sound notifier
// and the work log follow.
#pragma once

class MqttConnection;

// The JSON text of an event with plain texts stays under this size; escaped texts may pass it.
constexpr int kCallEventTextSize = 1024;

// Publishes a CallEventModel, not retained; returns the client library's result.
int PublishCallEvent(MqttConnection& connection, int state, const char* secondNumber,
                     const char* number, const char* id, int type, int reason);
