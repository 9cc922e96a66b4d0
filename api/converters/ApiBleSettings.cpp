/*
 * Converts the BLE section between the broker's JSON, where the distance settings sit in a nested
 * object, and the flat REST form. Both readers store the trigger level as received, and each
 * writer converts it as if it came from the other side. A record therefore goes from FromMqttJson
 * to ToRestJson, or from FromRestJson through IsBleDistanceValid to ToMqttJson.
 */
#include "api/converters/ApiBleSettings.h"

#include <cmath>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"

int32_t BleDistanceFromRssi(int32_t rssi) {
    float percent = ((-36.0f - static_cast<float>(rssi)) / 54.0f) * 100.0f;
    // Far outside any real reading; keeps the conversions below defined.
    if (percent > 1e8f) {
        percent = 1e8f;
    } else if (percent < -1e8f) {
        percent = -1e8f;
    }
    // Rounds up to a whole percent first, then to the nearest 5: -64 dBm gives 51.85, 52, then 50,
    // while -65 dBm gives 53.7, 54, then 55.
    const int32_t whole = static_cast<int32_t>(std::ceil(percent));
    return static_cast<int32_t>(std::lround(static_cast<double>(whole) / 5.0)) * 5;
}

int32_t BleRssiFromDistance(int32_t percent) {
    const int64_t scaled = -54LL * percent;
    // Truncation goes toward zero: 55 percent gives -29.7, then -29, then -65 dBm, which
    // BleDistanceFromRssi turns back into 55.
    return static_cast<int32_t>(std::trunc(static_cast<double>(scaled) * 0.01)) - 36;
}

bool IsBleDistanceValid(const ApiBleSettings& settings) {
    // The unsigned cast turns a negative level into a huge number, so the upper bound refuses it
    // too.
    const uint32_t percent = static_cast<uint32_t>(settings.triggeredRssi);
    return percent <= 100 && percent % 5 == 0;
}

void ApiBleSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    RequestParams distance;
    valid = params.Parse(payload) && !params.Has("") && params.GetBool("enable", enable) &&
            params.GetBool("button_enable", buttonEnable) &&
            params.GetParams("distance", distance) && !distance.Has("") &&
            distance.GetBool("enable", distanceEnable) &&
            distance.GetInt("triggered_rssi", triggeredRssi);
    if (valid) {
        params.GetBool("app_enable", appEnable);
        params.GetBool("translate_only_uid", translateOnlyUid);
        params.GetBool("reverse_data_order_uid", reverseDataOrderUid);
    }
}

std::string ApiBleSettings::ToMqttJson() const {
    JsonStringBuilder distance;
    // A level still in dBm would come out wrong here: -63 would be taken as percent and written as
    // -2.
    distance.AddBool("enable", distanceEnable)
        .AddInt("triggered_rssi", BleRssiFromDistance(triggeredRssi));
    JsonStringBuilder json;
    json.AddBool("enable", enable)
        .AddBool("button_enable", buttonEnable)
        .AddBool("app_enable", appEnable)
        .AddObject("distance", distance)
        .AddBool("translate_only_uid", translateOnlyUid)
        .AddBool("reverse_data_order_uid", reverseDataOrderUid);
    return json.Finish();
}

std::string ApiBleSettings::ToRestJson() const {
    JsonStringBuilder json;
    json.AddBool("enable", enable)
        .AddBool("button_enable", buttonEnable)
        .AddBool("distance_enable", distanceEnable)
        .AddInt("triggered_rssi", BleDistanceFromRssi(triggeredRssi));
    return json.Finish();
}

bool ApiBleSettings::FromRestJson(const RequestParams& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool ApiBleSettings::FromRestJson(const RequestParams& body, RefusedKey& refused) {
    // Stops at the first refused member, when those before it may already hold new values. The
    // level's range is not tested here.
    return refused.ReadBool(body, "enable", enable) &&
           refused.ReadBool(body, "button_enable", buttonEnable) &&
           refused.ReadBool(body, "distance_enable", distanceEnable) &&
           refused.ReadInt(body, "triggered_rssi", triggeredRssi);
}
