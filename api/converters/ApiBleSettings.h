// The REST API's copy of the BLE reader section. REST shows the distance trigger level in percent,
// the broker carries it as RSSI in dBm; the record holds dBm after a broker read and percent
// after a REST body.
#pragma once

#include <cstdint>
#include <string>

class RequestParams;
class RefusedKey;

class ApiBleSettings {
public:
    ApiBleSettings() = default;

    // Valid only when the five members every get carries were read; the app and uid flags are
    // taken when present, so that a change sends back what the intercom holds.
    void FromMqttJson(const std::string& payload);
    bool IsValid() const { return valid; }
    // The set payload; the trigger level is taken as percent.
    std::string ToMqttJson() const;
    // The REST form; the trigger level is taken as dBm.
    std::string ToRestJson() const;
    // Every member optional; a member of the wrong type gives false.
    bool FromRestJson(const RequestParams& body);
    bool FromRestJson(const RequestParams& body, RefusedKey& refused);

    bool enable = false;
    bool distanceEnable = false;
    int32_t triggeredRssi = 50;
    bool buttonEnable = false;
    bool appEnable = false;
    bool translateOnlyUid = false;
    bool reverseDataOrderUid = false;
    bool valid = false;
};

// Percent 0 (near) to 100 (far) in steps of 5 from RSSI in dBm; below -91 dBm it exceeds 100.
int32_t BleDistanceFromRssi(int32_t rssi);
// RSSI in dBm from percent.
int32_t BleRssiFromDistance(int32_t percent);
// The trigger level, in percent, is 0 to 100 in steps of 5.
bool IsBleDistanceValid(const ApiBleSettings& settings);
