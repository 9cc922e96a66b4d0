/*
 * Reads and writes the broker form under the same two keys; no range is checked here, that is left
 * to the REST reader.
 */
#include "api/converters/ApiRtspAudioSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

void ApiRtspAudioSettings::FromMqttJson(const std::string& payload) {
    RequestParams p;
    valid = p.Parse(payload) && p.GetInt("codec", codec) && p.GetInt("mic", mic);
}

std::string ApiRtspAudioSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("codec", codec).AddInt("mic", mic);
    return json.Finish();
}
