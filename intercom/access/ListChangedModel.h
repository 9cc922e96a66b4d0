// The notice a list service publishes after each change, naming the operation that made it, and
// its publication.
#pragma once

#include "json/JsonObject.h"

class MqttConnection;

class ListChangedModel : public JsonObject {
public:
    explicit ListChangedModel(const char* origin = "");

    JsonStringField* origin;
};

// The JSON text of a notice stays under this size.
constexpr int kListChangedTextSize = 256;

// Publishes {"origin": origin} on the topic, not retained; returns the client library's result.
int PublishListChanged(MqttConnection& connection, const char* topic, const char* origin);
