/*
 * Writes the SIP, analog and WebRTC levels as separate REST objects, reads each group back, and
 * builds the payload that changes the section. The payload carries all nine values, so a change
 * must be read over a record that already holds the section; otherwise the values REST did not
 * name would go out as defaults. The two Parse functions refuse a body that is also a whole system
 * block, and RefusePathAudioBlock goes through a body again to find the key to report.
 */
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/RestKeyNames.h"
#include "json/FieldRead.h"
#include "json/JsonText.h"
#include "shared/settings/AnalogAudioSettingsModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

bool ParseObject(RequestParams& params, const std::string& text) {
    return params.Parse(text) && !params.Has("");
}

bool IsSystemBlock(const std::string& text) {
    // The test is a full trial read into a throwaway object, so it is true only for a body the
    // system reader accepts, not for one with a few of its keys.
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
    RefusedKey ignored;
    return WebrtcFromRestJson(text, ignored);
}

bool ApiAudioAppSettings::WebrtcFromRestJson(const std::string& text, RefusedKey& refused) {
    RequestParams p;
    // Text that does not parse as an object fails before any key is asked for, so refused then
    // names none.
    return ParseObject(p, text) && refused.NeedInt(p, "webrtc_mic_sensitivity", webrtcMic);
}

// The echo compensation is brought into a byte's range by hand: 300 cast directly would become 44
// and look valid, while here it becomes 255, as does -1, and the check then refuses it. The result
// is true in every case.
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

namespace {

bool ReadSipKeys(ApiAudioAppSettings& record, const RequestParams& p, RefusedKey& refused) {
    // All three keys are required, and the chain stops at the first that fails, leaving the
    // earlier ones written to record. A caller that must keep its values on failure has to pass a
    // copy.
    return refused.NeedInt(p, "sip_mic_sensitivity", record.sipMic) &&
           refused.NeedInt(p, "sip_volume", record.sipVolume) &&
           refused.NeedInt(p, "sip_incoming_volume", record.sipIncomingVolume);
}

bool ReadAnalogKeys(ApiAudioAppSettings& record, const RequestParams& p, RefusedKey& refused) {
    return refused.NeedInt(p, "analog_mic_sensitivity", record.ukdMic) &&
           refused.NeedInt(p, "analog_volume", record.ukdVolume) &&
           refused.NeedInt(p, "proxy_handset_speaker_volume", record.sipProxyVolume) &&
           refused.NeedBool(p, "ignore_custom_analog_audio_settings",
                            record.ignoreCustomUkdAudioSettings);
}

const char* const kSipKeys[] = {"sip_mic_sensitivity", "sip_volume", "sip_incoming_volume"};
const char* const kAnalogKeys[] = {"analog_mic_sensitivity", "analog_volume",
                                   "proxy_handset_speaker_volume",
                                   "ignore_custom_analog_audio_settings"};
// The order matters: when a body holds both forms, the first of these it has is reported, so
// "volume" comes before "echo_mode".
const char* const kSystemKeys[] = {"volume",
                                   "auto_mic_gain_enabled",
                                   "active_noise_reduction_enabled",
                                   "mic_sensitivity",
                                   "echo_mode",
                                   "vqe_mode",
                                   "echo_param_line"};

template <size_t N>
bool HasAny(const RequestParams& p, const char* const (&keys)[N]) {
    // Presence alone counts; a key with a value of the wrong type still shows which form was
    // meant.
    for (const char* key : keys) {
        if (p.Has(key)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadSipAudioKeys(ApiAudioAppSettings& record, const std::string& text) {
    RequestParams p;
    RefusedKey ignored;
    // Other keys in the body are no obstacle here; ParseSipAudioBlock adds the test against the
    // system form.
    return ParseObject(p, text) && ReadSipKeys(record, p, ignored);
}

bool ReadAnalogAudioKeys(ApiAudioAppSettings& record, const std::string& text) {
    RequestParams p;
    RefusedKey ignored;
    return ParseObject(p, text) && ReadAnalogKeys(record, p, ignored);
}

void RefusePathAudioBlock(const std::string& text, bool sip, RefusedKey& refused) {
    RequestParams p;
    // Text that is no object has no key to name, so refused is left as it came.
    if (!ParseObject(p, text)) {
        return;
    }
    // The form the body leans to: the path's own keys, else a system block's, else the path's.
    ApiAudioAppSettings scratch;
    const bool own = sip ? HasAny(p, kSipKeys) : HasAny(p, kAnalogKeys);
    // On the SIP path, "sip_volume" beside "volume" is judged as a SIP body and the missing
    // "sip_mic_sensitivity" is reported; "volume" alone is judged as a system block; an empty
    // object is judged by the path's own keys.
    if (own || !HasAny(p, kSystemKeys)) {
        // Read into scratch, as only the refusal is wanted. The search for a surplus system key
        // runs only when the path's own keys are all in order, otherwise the first bad one is
        // already noted.
        if (sip ? ReadSipKeys(scratch, p, refused) : ReadAnalogKeys(scratch, p, refused)) {
            // Both forms at once: the first system key is the one too many.
            for (const char* key : kSystemKeys) {
                if (p.Has(key)) {
                    refused.Refuse(key);
                    return;
                }
            }
        }
        return;
    }
    ApiSystemAudioSettings system;
    system.FromRestJson(text, refused);
}

bool ParseSipAudioBlock(ApiAudioAppSettings& record, const std::string& text) {
    // record is filled before the system test, so it may have changed even when the result is
    // false.
    return ReadSipAudioKeys(record, text) && !IsSystemBlock(text);
}

bool ParseAnalogAudioBlock(ApiAudioAppSettings& record, const std::string& text) {
    return ReadAnalogAudioKeys(record, text) && !IsSystemBlock(text);
}

std::string MakeAudioAppSettingsPayload(const ApiAudioAppSettings& record, HttpResponse& reply) {
    // Zeroed first, then filled from the record; the model works on it through the pointer, so it
    // has to live until the JSON is made.
    AppAudioBlock block{};
    record.ToStruct(block);
    AnalogAudioSettingsModel model(&block);
    FieldRead read;
    // Ranges are checked here for the whole section, not when the keys are read, so a bad value
    // the record held before the change is refused too.
    if (!model.Validate(read)) {
        reply.status = 400;
        // The model's field name is turned into its REST key for the reply; where there is none,
        // the error goes out without a detail.
        const std::string detail = RestKeyDetail(TOPIC_SETTINGS_AUDIOAPP_SET, read.Field());
        reply.SetBody(detail.empty() ? MakeErrorJson(API_ERROR_WRONG_PARAMETERS)
                                     : MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, detail));
        return std::string();
    }
    // Nothing has been sent yet at this point: the status stands for a valid payload, and an empty
    // return is the sign of refusal.
    reply.status = 204;
    reply.body.clear();
    return JsonText(model);
}
