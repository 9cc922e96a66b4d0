#include "intercom/calls/CallEvents.h"

#include <vector>

#include "common/CallEventModel.h"
#include "common/MqttConnection.h"
#include "common/TopicCatalogue.h"
#include "intercom/calls/BoundedJsonText.h"

int PublishCallEvent(MqttConnection& connection, int state, const char* secondNumber,
                     const char* number, const char* id, int type, int reason) {
    CallEventModel event(state, secondNumber, number, id, type, reason);
    std::vector<char> text;
    if (!WriteBoundedJson(event, {event.secondNumber, event.number, event.id}, kCallEventTextSize,
                          text)) {
        return -1;
    }
    return connection.Publish(Topic(TOPIC_EVENTS_CALL), text.data(), 0);
}
