#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "intercom/settings/AnalogAudioSettingsModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

bool ParseObject(RequestParams& params, const std::string& text) {
    return params.Parse(text) && !params.Has("");
}

bool IsSystemBlock(const std::string& text) {
    ApiSystemAudioSettings scratch;
    return scratch.FromRestJson(text);
}

}  // namespace

std::string ApiAudioAppSettings::SipToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("sip_mic_sensitivity", sipMic)
        .AddInt("sip_volume", sipVolume)
        .AddInt("sip_incoming_volume", sipIncomingVolume);
    return json.Finish();
}

std::string ApiAudioAppSettings::AnalogToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("analog_mic_sensitivity", ukdMic)
        .AddInt("analog_volume", ukdVolume)
        .AddInt("proxy_handset_speaker_volume", sipProxyVolume)
        .AddBool("ignore_custom_analog_audio_settings", ignoreCustomUkdAudioSettings);
    return json.Finish();
}

std::string ApiAudioAppSettings::WebrtcToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("webrtc_mic_sensitivity", webrtcMic);
    return json.Finish();
}

bool ApiAudioAppSettings::WebrtcFromRestJson(const std::string& text) {
    RequestParams p;
    return ParseObject(p, text) && p.GetInt("webrtc_mic_sensitivity", webrtcMic);
}

bool ApiAudioAppSettings::ToStruct(AppAudioBlock& block) const {
    block.sipMic = sipMic;
    block.sipVolume = sipVolume;
    block.ukdMic = ukdMic;
    block.ukdVolume = ukdVolume;
    block.webrtcMic = webrtcMic;
    block.sipIncomingVolume = sipIncomingVolume;
    block.sipProxyVolume = sipProxyVolume;
    block.ignoreCustomUkdAudioSettings = ignoreCustomUkdAudioSettings ? 1 : 0;
    // Outside the byte it would wrap: the model's check refuses 128 and above.
    block.ukdEchoCompensation = static_cast<uint8_t>(
        ukdEchoCompensation >= 0 && ukdEchoCompensation <= 255 ? ukdEchoCompensation : 255);
    return true;
}

bool ReadSipAudioKeys(ApiAudioAppSettings& record, const std::string& text) {
    RequestParams p;
    return ParseObject(p, text) && p.GetInt("sip_mic_sensitivity", record.sipMic) &&
           p.GetInt("sip_volume", record.sipVolume) &&
           p.GetInt("sip_incoming_volume", record.sipIncomingVolume);
}

bool ReadAnalogAudioKeys(ApiAudioAppSettings& record, const std::string& text) {
    RequestParams p;
    return ParseObject(p, text) && p.GetInt("analog_mic_sensitivity", record.ukdMic) &&
           p.GetInt("analog_volume", record.ukdVolume) &&
           p.GetInt("proxy_handset_speaker_volume", record.sipProxyVolume) &&
           p.GetBool("ignore_custom_analog_audio_settings", record.ignoreCustomUkdAudioSettings);
}

bool ParseSipAudioBlock(ApiAudioAppSettings& record, const std::string& text) {
    return ReadSipAudioKeys(record, text) && !IsSystemBlock(text);
}

bool ParseAnalogAudioBlock(ApiAudioAppSettings& record, const std::string& text) {
    return ReadAnalogAudioKeys(record, text) && !IsSystemBlock(text);
}

std::string MakeAudioAppSettingsPayload(const ApiAudioAppSettings& record, HttpResponse& reply) {
    AppAudioBlock block{};
    record.ToStruct(block);
    AnalogAudioSettingsModel model(&block);
    if (!model.Validate()) {
        reply.status = 400;
        reply.SetBody(MakeErrorJson(API_ERROR_WRONG_PARAMETERS));
        return std::string();
    }
    reply.status = 204;
    reply.body.clear();
    std::vector<char> text;
    int length = model.ToJsonText(text);
    return std::string(text.data(), length > 0 ? static_cast<size_t>(length) : 0);
}
