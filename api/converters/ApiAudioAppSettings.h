// The REST API's copy of the intercom's application audio section: microphone and volume levels of
// the SIP, analog handset line and WebRTC paths.
#pragma once

#include <cstdint>
#include <string>

struct AppAudioBlock;
struct HttpResponse;

class ApiAudioAppSettings {
public:
    ApiAudioAppSettings() = default;

    // The "settings/audioapp/get" payload; stops at the first missing or mistyped key, the keys
    // read before it keeping their new values.
    void FromMqttJson(const std::string& payload);
    bool IsValid() const { return valid; }

    std::string SipToRestJson() const;
    std::string AnalogToRestJson() const;
    std::string WebrtcToRestJson() const;
    bool WebrtcFromRestJson(const std::string& text);
    // The eight levels; the block's echo compensation is left as the caller set it.
    bool ToStruct(AppAudioBlock& block) const;

    int32_t sipMic = 0;
    int32_t sipVolume = 0;
    int32_t ukdMic = 0;
    int32_t ukdVolume = 0;
    int32_t webrtcMic = 0;
    int32_t sipIncomingVolume = 0;
    int32_t sipProxyVolume = 0;
    bool ignoreCustomUkdAudioSettings = false;
    bool valid = false;
};

// The three SIP or four analog keys alone, all present and of their types, into record.
bool ReadSipAudioKeys(ApiAudioAppSettings& record, const std::string& text);
bool ReadAnalogAudioKeys(ApiAudioAppSettings& record, const std::string& text);
// The SIP or analog keys into record; false when one is missing or mistyped, or when the text is
// also a whole system block.
bool ParseSipAudioBlock(ApiAudioAppSettings& record, const std::string& text);
bool ParseAnalogAudioBlock(ApiAudioAppSettings& record, const std::string& text);
// The "settings/audioapp/set" object with echo compensation 0, or empty with the error in reply.
std::string MakeAudioAppSettingsPayload(const ApiAudioAppSettings& record, HttpResponse& reply);
