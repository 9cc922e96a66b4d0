// The REST API's copy of the intercom's RTSP audio section: the stream's codec and microphone.
#pragma once

#include <cstdint>
#include <string>

struct HttpResponse;

class ApiRtspAudioSettings {
public:
    ApiRtspAudioSettings() = default;

    // The "settings/audiortsp/get" payload; both keys required.
    void FromMqttJson(const std::string& payload);
    // The "settings" object of "settings/audiortsp/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }

    std::string ToRestJson() const;
    // Either key or both; the error reply is set on false.
    bool FromRestJson(const std::string& text, HttpResponse& reply);

    int32_t codec = 0;
    int32_t mic = 0;
    bool valid = false;
};
