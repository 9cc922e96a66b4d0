#include "intercom/calls/CallEvents.h"

#include <vector>

#include "common/payloads/CallEventModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"

int PublishCallEvent(MqttConnection& connection, int state, const char* secondNumber,
                     const char* number, const char* id, int type, int reason) {
    CallEventModel event(state, secondNumber, number, id, type, reason);
    // Sized from the model: escaped texts may take the event past kCallEventTextSize, and the
    // receivers read the texts whole.
    std::vector<char> text;
    event.ToJsonText(text);
    return connection.Publish(Topic(TOPIC_EVENTS_CALL), text.data(), 0);
}
