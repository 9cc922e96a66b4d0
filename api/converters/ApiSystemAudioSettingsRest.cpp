/*
 * Takes system audio settings from REST text to a checked block or a broker payload, and spreads a
 * block's levels over the system and application records. ParseSystemAudioBlock goes from text to
 * record to block, and MakeSystemAudioSettingsPayload from record to block to payload. Both strip
 * the backslashes first and then share CheckSystemBlock, which leaves the outcome in the reply.
 * The two merge methods run the other way, from a block into the record and the app settings.
 */
#include <cstring>

#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/RestKeyNames.h"
#include "common/text/TextFormat.h"
#include "json/FieldRead.h"
#include "json/JsonText.h"
#include "shared/settings/ParametersModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

constexpr int32_t kTopLevel = 15;

void SetError(HttpResponse& reply, int32_t status, int code, const std::string& detail = "") {
    reply.status = status;
    reply.SetBody(detail.empty() ? MakeErrorJson(code) : MakeErrorJsonWithDetail(code, detail));
}

// 15 / m * x in double, kept as float; a fraction of exactly one half rounds down.
int32_t Scale(int32_t x, int32_t m) {
    // A zero m would divide by zero. Otherwise Scale(5, 7) is 10.71 and gives 11, while Scale(7,
    // 10) is exactly 10.5 and gives 10.
    if (x == 0 || m == 0) {
        return 0;
    }
    float y = static_cast<float>(15.0 / m * x);
    int32_t n = static_cast<int32_t>(y);
    if (y - static_cast<float>(n) > 0.5f) {
        ++n;
    }
    return n > kTopLevel ? kTopLevel : n;
}

// The louder side keeps full scale on its own path; the other side is scaled against it.
void MergeLevels(ApiSystemAudioSettings& record, const SystemAudioBlock& block,
                 ApiAudioAppSettings& app, int32_t sipLevel, int32_t analogLevel) {
    // The sample rate is not taken from the block; the record keeps the one it has.
    record.anr = block.anr != 0;
    record.autoMicGain = block.AutoMicGain != 0;
    record.echoMode = block.EchoMode;
    // strnlen stops at the end of the field, so a line that fills it without a terminator is not
    // read past.
    record.echoParamLine.assign(block.EchoParamLine,
                                strnlen(block.EchoParamLine, sizeof(block.EchoParamLine)));
    record.vqeMode = block.VQEMode;
    // With SIP at 10 and analog at 7 the record gets 10, the SIP and WebRTC levels 15, and the
    // analog level Scale(7, 10) = 10. Equal levels take this branch. The levels are passed by
    // value because the app fields they may come from are overwritten here.
    if (sipLevel >= analogLevel) {
        record.mic = sipLevel;
        app.sipMic = app.webrtcMic = kTopLevel;
        app.ukdMic = Scale(analogLevel, sipLevel);
    } else {
        record.mic = analogLevel;
        app.ukdMic = kTopLevel;
        app.sipMic = app.webrtcMic = Scale(sipLevel, analogLevel);
    }
    // The system volume is set to full and the block's own volume goes to the app settings; the
    // calling merge method also stores it for its side.
    record.volume = kTopLevel;
    app.sipProxyVolume = kTopLevel;
    app.sipIncomingVolume = block.volume;
}

// Steps 3 to 5 shared by the block parser and the payload builder; on success the model's whole
// text goes to payload when one is asked for.
bool CheckSystemBlock(const ApiSystemAudioSettings& record, SystemAudioBlock& block,
                      HttpResponse& reply, std::string* payload) {
    if (!record.ToStruct(block)) {
        SetError(reply, 500, API_ERROR_INTERNAL_REQUEST);
        return false;
    }
    // The model is given the block's address, so ToStruct must have filled the block before this
    // point.
    SystemAudioSettingsModel model(&block);
    ParametersModel parameters;
    // The echo line is judged before the other fields, so a request wrong in both gets the echo
    // line error.
    if (!parameters.FromJsonString(block.EchoParamLine, -1) || !parameters.Validate()) {
        SetError(reply, 400, API_ERROR_WRONG_ECHO_PARAM_LINE);
        return false;
    }
    FieldRead read;
    if (!ValidateAudioSettings(model, read)) {
        SetError(reply, 400, API_ERROR_WRONG_PARAMETERS,
                 RestKeyDetail(TOPIC_SETTINGS_AUDIO_SET, read.Field()));
        return false;
    }
    reply.status = 204;
    reply.body.clear();
    if (payload != nullptr) {
        // Sized from the model: a long echo line makes a text far above any fixed buffer.
        *payload = JsonText(model);
    }
    return true;
}

}  // namespace

std::string ApiSystemAudioSettings::ToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("volume", volume)
        .AddBool("auto_mic_gain_enabled", autoMicGain)
        .AddBool("active_noise_reduction_enabled", anr)
        .AddInt("mic_sensitivity", mic)
        .AddInt("vqe_mode", vqeMode)
        .AddInt("echo_mode", echoMode)
        .AddString("echo_param_line", echoParamLine);
    return json.Finish();
}

bool ApiSystemAudioSettings::FromRestJson(const std::string& text) {
    RefusedKey ignored;
    return FromRestJson(text, ignored);
}

bool ApiSystemAudioSettings::FromRestJson(const std::string& text, RefusedKey& refused) {
    RequestParams p;
    // The order of the chain decides which key is reported when several are wrong: echo_mode is
    // looked at before vqe_mode. Has("") turns away an array.
    return refused.Parse(p, text) && !p.Has("") && refused.NeedInt(p, "volume", volume) &&
           refused.NeedBool(p, "auto_mic_gain_enabled", autoMicGain) &&
           refused.NeedBool(p, "active_noise_reduction_enabled", anr) &&
           refused.NeedInt(p, "mic_sensitivity", mic) &&
           refused.NeedInt(p, "echo_mode", echoMode) && refused.NeedInt(p, "vqe_mode", vqeMode) &&
           refused.NeedText(p, "echo_param_line", echoParamLine);
}

// This drops every backslash and does not decode escapes: {\"a\":1} becomes {"a":1}, but a
// backslash followed by n leaves a plain n.
void ApiSystemAudioSettings::RemoveBackslashes() {
    std::string kept;
    kept.reserve(echoParamLine.size());
    for (char c : echoParamLine) {
        if (c != '\\') {
            kept.push_back(c);
        }
    }
    echoParamLine.swap(kept);
}

// The numbers are written before the line is checked, so after false the block is partly filled
// and must not be used.
bool ApiSystemAudioSettings::ToStruct(SystemAudioBlock& block) const {
    block.volume = volume;
    block.mic = mic;
    block.VQEMode = vqeMode;
    block.EchoMode = echoMode;
    block.AutoMicGain = autoMicGain ? 1 : 0;
    block.SampleRate = sampleRate;
    block.anr = anr ? 1 : 0;
    // A line with a NUL inside would be cut silently by the copy: refuse it as too long.
    if (echoParamLine.find('\0') != std::string::npos) {
        return false;
    }
    return CopyStringChecked(echoParamLine.c_str(), block.EchoParamLine,
                             sizeof(block.EchoParamLine));
}

void ApiSystemAudioSettings::MergeSipMicLevel(const SystemAudioBlock& block,
                                              ApiAudioAppSettings& app) {
    // The SIP level is the new one from the block, and the analog level is the one app holds now.
    MergeLevels(*this, block, app, block.mic, app.ukdMic);
    app.sipVolume = block.volume;
}

void ApiSystemAudioSettings::MergeAnalogMicLevel(const SystemAudioBlock& block,
                                                 ApiAudioAppSettings& app) {
    MergeLevels(*this, block, app, app.sipMic, block.mic);
    app.ukdVolume = block.volume;
}

void ParseSystemAudioBlock(ApiSystemAudioSettings& record, const std::string& text,
                           SystemAudioBlock& block, HttpResponse& reply) {
    ApiAudioAppSettings scratch;
    // The two key readers are called only for their answer and scratch is thrown away. The record
    // has already been changed by then, even when the reply is 100.
    if (!record.FromRestJson(text) || ReadSipAudioKeys(scratch, text) ||
        ReadAnalogAudioKeys(scratch, text)) {
        reply.status = 100;
        reply.body.clear();
        return;
    }
    record.RemoveBackslashes();
    CheckSystemBlock(record, block, reply, nullptr);
}

std::string MakeSystemAudioSettingsPayload(ApiSystemAudioSettings& record, HttpResponse& reply) {
    // This changes the caller's record, and the backslashes stay removed even if the checks then
    // refuse it.
    record.RemoveBackslashes();
    SystemAudioBlock block{};
    std::string payload;
    if (!CheckSystemBlock(record, block, reply, &payload)) {
        payload.clear();
    }
    return payload;
}
