#include "api/converters/ApiPortsSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

bool IsPort(int32_t port) {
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
    RequestParams params;
    return params.Parse(body) && FromRestJson(params);
}

bool ApiPortsSettings::FromRestJson(const RequestParams& params) {
    if (params.Has("")) {
        return false;
    }
    const std::pair<const char*, int32_t*> keys[] = {
        {"rtsp_port", &rtspPort}, {"http_port", &httpPort}, {"https_port", &httpsPort}};
    for (const auto& [key, field] : keys) {
        if (params.Has(key) && !params.GetInt(key, *field)) {
            return false;
        }
    }
    return true;
}

bool ApiPortsSettings::Validate() const {
    return IsPort(rtspPort) && IsPort(httpPort) && IsPort(httpsPort);
}
