/*
 * Builds the small JSON answer that names the origin of a list change, and writes the log line for
 * a settings change.
 */
#include "sysconfig/ListRequests.h"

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
