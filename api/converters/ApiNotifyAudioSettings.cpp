/*
 * Reads and writes the volume and the end-of-conversation sound switch; reading stops at the first
 * failure, so a bad volume leaves the switch as it was.
 */
#include "api/converters/ApiNotifyAudioSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

void ApiNotifyAudioSettings::FromMqttJson(const std::string& payload) {
    RequestParams p;
    valid = p.Parse(payload) && p.GetInt("volume", volume) &&
            p.GetBool("enableEndConversationSound", enableEndConversationSound);
}

std::string ApiNotifyAudioSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("volume", volume).AddBool("enableEndConversationSound", enableEndConversationSound);
    return json.Finish();
}
