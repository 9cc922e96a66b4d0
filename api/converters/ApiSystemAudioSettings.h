// The REST API's copy of the intercom's system audio section: the panel's own speaker and
// microphone levels and its echo processing.
#pragma once

#include <cstdint>
#include <string>

class ApiAudioAppSettings;
class RefusedKey;
struct HttpResponse;
struct SystemAudioBlock;

class ApiSystemAudioSettings {
public:
    ApiSystemAudioSettings() = default;

    // The "settings/audio/get" payload; stops at the first missing or mistyped key, the keys read
    // before it keeping their new values.
    void FromMqttJson(const std::string& payload);
    bool IsValid() const { return valid; }

    // The "system" block of the audio resources; no sample rate there.
    std::string ToRestJson() const;
    // All seven REST keys of their types; the values read are kept even when a later one fails.
    bool FromRestJson(const std::string& text);
    // As above, keeping the key of the member missing or of another type.
    bool FromRestJson(const std::string& text, RefusedKey& refused);
    void RemoveBackslashes();
    // False when the echo parameter line does not fit the block's 1024-byte field.
    bool ToStruct(SystemAudioBlock& block) const;
    // A system block sent to the SIP or analog resource: the wanted microphone level of the block's
    // side is weighed against the other side's level in app.
    void MergeSipMicLevel(const SystemAudioBlock& block, ApiAudioAppSettings& app);
    void MergeAnalogMicLevel(const SystemAudioBlock& block, ApiAudioAppSettings& app);

    int32_t volume = 0;
    bool autoMicGain = false;
    bool anr = false;
    int32_t mic = 0;
    int32_t vqeMode = 0;
    int32_t echoMode = 0;
    std::string echoParamLine;  // JSON object text of the VQE parameter set
    int32_t sampleRate = 16000;
    bool valid = false;
};

// Reply status 100 when the text is no pure system block (never sent to the client), 204 with block
// filled when it is one and passes the section's checks, else 400 or 500 with the API error.
void ParseSystemAudioBlock(ApiSystemAudioSettings& record, const std::string& text,
                           SystemAudioBlock& block, HttpResponse& reply);
// The "settings/audio/set" object, or empty with the error in reply.
std::string MakeSystemAudioSettingsPayload(ApiSystemAudioSettings& record, HttpResponse& reply);
