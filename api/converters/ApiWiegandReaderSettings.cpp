#include "api/converters/ApiWiegandReaderSettings.h"

#include <algorithm>
#include <iterator>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

const int32_t kFrameLengths[] = {26, 32, 34, 40, 42, 56, 58, 64};

}  // namespace

bool ApiWiegandReaderSettings::FromMqttJson(const std::string& json) {
    RequestParams params;
    params.Parse(json);
    return params.GetInt("typeWiegand", typeWiegand) &&
           params.GetBool("muteNotifications", muteNotifications) &&
           params.GetBool("reverseDataOrder", reverseDataOrder) &&
           params.GetBool("enableSupply", enableSupply) && params.GetInt("ledMode", ledMode);
}

std::string ApiWiegandReaderSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("typeWiegand", typeWiegand)
        .AddBool("muteNotifications", muteNotifications)
        .AddBool("reverseDataOrder", reverseDataOrder)
        .AddBool("enableSupply", enableSupply)
        .AddInt("ledMode", ledMode);
    return json.Finish();
}

bool ApiWiegandReaderSettings::Validate() const {
    RefusedKey ignored;
    return Validate(ignored);
}

bool ApiWiegandReaderSettings::Validate(RefusedKey& refused) const {
    return refused.Check(std::find(std::begin(kFrameLengths), std::end(kFrameLengths),
                                   typeWiegand) != std::end(kFrameLengths),
                         "type") &&
           refused.Check(static_cast<uint32_t>(ledMode) <= 2, "led_mode");
}
