/*
 * Moves the three ports between the fields, the broker's JSON and the REST body, which names them
 * differently. The REST readers end in the one taking RequestParams; they check the type but not
 * the range, so Validate has to be called afterwards. The shorter overloads pass on a RefusedKey
 * that they then drop.
 */
#include "api/converters/ApiPortsSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

bool IsPort(int32_t port) {
    // One unsigned comparison covers both ends: 0 - 1 wraps to 4294967295 and fails, as negative
    // numbers do, while 65535 gives 65534 and passes.
    return static_cast<uint32_t>(port) - 1 < 65535u;
}

}  // namespace

void ApiPortsSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    valid = params.Parse(payload) && params.GetInt("rtspPort", rtspPort) &&
            params.GetInt("httpPort", httpPort) && params.GetInt("httpsPort", httpsPort);
}

std::string ApiPortsSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("rtspPort", rtspPort).AddInt("httpPort", httpPort).AddInt("httpsPort", httpsPort);
    return json.Finish();
}

std::string ApiPortsSettings::ToRestJson() const {
    JsonStringBuilder json;
    json.AddInt("rtsp_port", rtspPort)
        .AddInt("http_port", httpPort)
        .AddInt("https_port", httpsPort);
    return json.Finish();
}

bool ApiPortsSettings::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool ApiPortsSettings::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    return refused.Parse(params, body) && FromRestJson(params, refused);
}

bool ApiPortsSettings::FromRestJson(const RequestParams& params, RefusedKey& refused) {
    if (params.Has("")) {
        return false;
    }
    // Stops at the first refused key; ports read before it keep their new values.
    return refused.ReadInt(params, "rtsp_port", rtspPort) &&
           refused.ReadInt(params, "http_port", httpPort) &&
           refused.ReadInt(params, "https_port", httpsPort);
}

bool ApiPortsSettings::Validate() const {
    RefusedKey ignored;
    return Validate(ignored);
}

bool ApiPortsSettings::Validate(RefusedKey& refused) const {
    return refused.Check(IsPort(rtspPort), "rtsp_port") &&
           refused.Check(IsPort(httpPort), "http_port") &&
           refused.Check(IsPort(httpsPort), "https_port");
}
