/*
 * Builds a change notice with its origin as the one JSON field and publishes the text, or returns
 * -1 with nothing sent when that text cannot be written.
 */
#include "intercom/access/ListChangedModel.h"

#include <vector>

#include "common/payloads/BoundedJsonText.h"
#include "common/runtime/MqttConnection.h"

ListChangedModel::ListChangedModel(const char* origin) {
    this->origin = InsertValue("origin", origin, 256, false);
}

int PublishListChanged(MqttConnection& connection, const char* topic, const char* origin) {
    ListChangedModel notice(origin);
    std::vector<char> text;
    if (!WriteBoundedJson(notice, {notice.origin}, kListChangedTextSize, text)) {
        return -1;
    }
    return connection.Publish(topic, text.data(), 0);
}
