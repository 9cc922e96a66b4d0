#include "sysconfig/ListRequests.h"

#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "log/Log.h"

void PublishOrigin(MqttConnection& connection, const char* topic, const char* origin) {
    std::string text = std::string("{\"origin\":\"") + origin + "\"}";
    connection.Publish(topic, text.c_str(), 0);
}

void LogSettingsChanged(const char* user, int origin) {
    Log("[I] Settings changed. Username:%s, From:%s", user, ChangeOriginNames::Get(origin));
}

std::string JsonText(JsonObject& object) {
    std::vector<char> text(static_cast<size_t>(object.GetSize()) + 1);
    int length = object.ToJsonString(text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<size_t>(length));
}

std::string JsonText(JsonArray& list) {
    std::vector<char> text(static_cast<size_t>(list.GetSize()) + 1);
    int length = list.ToJsonString(text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), static_cast<size_t>(length));
}
