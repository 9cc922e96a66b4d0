// The REST API's copy of the ports section: the RTSP, HTTP and HTTPS ports.
#pragma once

#include <cstdint>
#include <string>

#include "api/server/RefusedKey.h"

class RequestParams;

class ApiPortsSettings {
public:
    ApiPortsSettings() = default;

    bool IsValid() const { return valid; }
    // Valid when all three ports were read; each is kept as soon as it is read.
    void FromMqttJson(const std::string& payload);
    std::string ToMqttJson() const;
    std::string ToRestJson() const;
    // Every key optional; a present one must be an integer.
    bool FromRestJson(const std::string& body);
    // As above, keeping the key of a member of another type; the second from a body parsed
    // already (false when it is no object).
    bool FromRestJson(const std::string& body, RefusedKey& refused);
    bool FromRestJson(const RequestParams& params, RefusedKey& refused);
    // Each port 1 to 65535.
    bool Validate() const;
    bool Validate(RefusedKey& refused) const;

    int32_t rtspPort = 0;
    int32_t httpPort = 0;
    int32_t httpsPort = 0;
    bool valid = false;
};
