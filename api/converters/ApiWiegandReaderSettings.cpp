/*
 * Maps the card reader section to and from its broker JSON with the same five keys in both
 * directions, and checks the values as a separate step. FromMqttJson takes whatever integers
 * arrive, so only Validate tells whether the two codes are usable.
 */
#include "api/converters/ApiWiegandReaderSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "common/payloads/WiegandFormats.h"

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
    // The type is checked first and ends the chain when refused. The cast turns a negative LED
    // mode into a huge number, -1 into 4294967295, so one comparison covers both ends.
    return refused.Check(FindWiegandFormat(typeWiegand) != nullptr, "type") &&
           refused.Check(static_cast<uint32_t>(ledMode) <= 2, "led_mode");
}
