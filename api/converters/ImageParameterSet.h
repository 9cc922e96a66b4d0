// The camera image settings of one light condition (day or night) as the REST API keeps them, with
// their broker and REST forms.
#pragma once

#include <cstdint>
#include <string>

class RequestParams;

struct ImageParameterSet {
    // Both forms list the 16 values in this order.
    bool FromMqttJson(const RequestParams& params);
    std::string ToMqttJson() const;
    // False at the first missing or mistyped value, a bound broken or an unknown "ir_mode" name;
    // the values read before it keep their new values.
    bool FromRestJson(const RequestParams& params);
    // "ir_mode" as its name ("" for a code without one).
    std::string ToRestJson() const;

    bool operator==(const ImageParameterSet& other) const;

    int32_t irThreshold = 500;
    int32_t irHystWidth = 85;
    int32_t irExposureWindow = 60;
    int32_t irMode = 0;
    int32_t irBrightness = 10;
    bool wdrEnabled = false;
    int32_t wdrLevel = 0;
    int32_t lightCompensationMode = 0;
    int32_t lightCompensationValue = 0;
    int32_t hue = 50;
    int32_t luma = 50;
    int32_t contrast = 50;
    int32_t saturation = 50;
    int32_t noiseReduction2D = 0;
    int32_t noiseReduction3D = 0;
    int32_t gammaMode = 0;
};
