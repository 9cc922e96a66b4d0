// The REST API's copy of the intercom's application audio section: microphone and volume levels of
// the SIP, analog handset line and WebRTC paths.
#pragma once

#include <cstdint>
#include <string>

struct AppAudioBlock;
struct HttpResponse;
class RefusedKey;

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
    bool WebrtcFromRestJson(const std::string& text, RefusedKey& refused);
    // Every value of the section, the echo compensation REST never shows included.
    bool ToStruct(AppAudioBlock& block) const;

    int32_t sipMic = 0;
    int32_t sipVolume = 0;
    int32_t ukdMic = 0;
    int32_t ukdVolume = 0;
    int32_t webrtcMic = 0;
    int32_t sipIncomingVolume = 0;
    int32_t sipProxyVolume = 0;
    bool ignoreCustomUkdAudioSettings = false;
    // Not a REST value: kept as the intercom published it, so that a change of the levels sends
    // it back unchanged.
    int32_t ukdEchoCompensation = 0;
    bool valid = false;
};

// The three SIP or four analog keys alone, all present and of their types, into record.
bool ReadSipAudioKeys(ApiAudioAppSettings& record, const std::string& text);
bool ReadAnalogAudioKeys(ApiAudioAppSettings& record, const std::string& text);
// The SIP or analog keys into record; false when one is missing or mistyped, or when the text is
// also a whole system block.
bool ParseSipAudioBlock(ApiAudioAppSettings& record, const std::string& text);
bool ParseAnalogAudioBlock(ApiAudioAppSettings& record, const std::string& text);
// For a path body that is neither form: the key to mend, of the form the body leans to.
void RefusePathAudioBlock(const std::string& text, bool sip, RefusedKey& refused);
// The "settings/audioapp/set" object, or empty with the error in reply.
std::string MakeAudioAppSettingsPayload(const ApiAudioAppSettings& record, HttpResponse& reply);
