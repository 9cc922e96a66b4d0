#include "api/converters/ApiAudioAppSettings.h"

#include "api/server/RequestParams.h"

void ApiAudioAppSettings::FromMqttJson(const std::string& payload) {
    RequestParams p;
    valid = p.Parse(payload) && p.GetInt("sipMic", sipMic) && p.GetInt("sipVolume", sipVolume) &&
            p.GetInt("ukdMic", ukdMic) && p.GetInt("ukdVolume", ukdVolume) &&
            p.GetInt("webrtcMic", webrtcMic) && p.GetInt("sipIncomingVolume", sipIncomingVolume) &&
            p.GetInt("sipProxyVolume", sipProxyVolume) &&
            p.GetBool("ignoreCustomUkdAudioSettings", ignoreCustomUkdAudioSettings);
    // A section without it keeps the value already held; one of another type is no section.
    if (valid && p.Has("ukdEchoCompensation")) {
        valid = p.GetInt("ukdEchoCompensation", ukdEchoCompensation);
    }
}
