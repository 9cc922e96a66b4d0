/*
 * Converts the RTSP audio section to and from its REST form, where mic is called
 * "mic_sensitivity". Reading puts each key straight into its field, so codec may already be
 * changed when the second key is refused.
 */
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"

namespace {

constexpr uint32_t kLastCodec = 5;
constexpr uint32_t kTopLevel = 15;

// A present key must be an int that, taken as unsigned, stays within the bound.
bool ReadBounded(const RequestParams& p, const char* key, uint32_t bound, int32_t& field,
                 RefusedKey& refused) {
    // The cast turns -1 into 4294967295, so the one comparison refuses negative numbers too.
    return refused.ReadInt(p, key, field) &&
           refused.Check(static_cast<uint32_t>(field) <= bound, key);
}

}  // namespace

std::string ApiRtspAudioSettings::ToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("codec", codec).AddInt("mic_sensitivity", mic);
    return json.Finish();
}

bool ApiRtspAudioSettings::FromRestJson(const std::string& text, HttpResponse& reply) {
    RequestParams p;
    RefusedKey refused;
    if (!refused.Parse(p, text) || p.Has("")) {
        reply.status = 400;
        // A refused key is named in the reply; without one the body as a whole has the wrong form.
        reply.SetBody(refused.Any() ? refused.Body(API_ERROR_WRONG_PARAMETERS)
                                    : MakeErrorJson(API_ERROR_WRONG_JSON_FORMAT));
        return false;
    }
    // Refuse is reached only when neither key is present, so that the reply names "codec".
    if (!ReadBounded(p, "codec", kLastCodec, codec, refused) ||
        !ReadBounded(p, "mic_sensitivity", kTopLevel, mic, refused) ||
        (!p.Has("codec") && !p.Has("mic_sensitivity") && !refused.Refuse("codec"))) {
        reply.status = 400;
        reply.SetBody(refused.Body(API_ERROR_WRONG_PARAMETERS));
        return false;
    }
    return true;
}
