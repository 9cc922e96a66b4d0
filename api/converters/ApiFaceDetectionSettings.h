// The REST API's copy of the face detection section: the service's addresses, request and token,
// and the thirteen numbers of the detection, with the REST side's bounds.
#pragma once

#include <cstdint>
#include <string>

class RefusedKey;

class ApiFaceDetectionSettings {
public:
    // Valid only when every required member was read; a failed read keeps what was read before.
    void FromMqttJson(const std::string& payload);
    bool IsValid() const { return valid; }
    std::string ToMqttJson() const;
    // The token, when set, is shown as "****".
    std::string ToRestJson() const;
    // "request" optional, every other member required; a "token" of "****" keeps the token held.
    bool FromRestJson(const std::string& body);
    bool Validate() const;
    // As above, keeping the REST key of the member refused.
    bool FromRestJson(const std::string& body, RefusedKey& refused);
    bool Validate(RefusedKey& refused) const;

    std::string address;
    std::string reservedAddress;
    std::string request;
    std::string token;
    int32_t threshold = 0;
    int32_t outMargin = 0;
    int32_t maxDimension = 0;
    int32_t minDimension = 0;
    int32_t recAreaTop = 0;
    int32_t recAreaBottom = 0;
    int32_t recAreaLeft = 0;
    int32_t recAreaRight = 0;
    int32_t facePresenceTime = 0;
    int32_t livenessFrameNum = 0;
    int32_t frameInterval = 0;
    int32_t detectionMode = 0;
    int32_t rectImageFormat = 0;
    bool valid = false;
};
