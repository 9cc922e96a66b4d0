// The REST API's copy of the intercom's common section: keypad and backlight timings, call limits,
// the SOS, concierge and outside buttons, DTMF codes, the relay set and the call and device
// options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommonBlock;

class ApiCommonSettings {
public:
    ApiCommonSettings() = default;

    // The "settings/common/get" payload: every key required and of its type; the keys read before
    // a missing or mistyped one keep their new values, the valid flag stays false.
    void FromMqttJson(const std::string& payload);
    // The "settings" object of "settings/common/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }
    // Into the plain struct the intercom's model checks; one-byte fields keep their low 8 bits.
    // False at the first text of 64 bytes or more, the texts after it left as they were.
    bool ToStruct(CommonBlock& block) const;

    int32_t enteredNumberTimeoutSecs = 0;
    int32_t backlightPeriodSecs = 0;
    int32_t ringingDurationMaxSecs = 0;
    int32_t callDurationMaxSecs = 0;
    bool sosButtonEnable = false;
    std::string sosNumber;
    bool conciergeButtonEnable = false;
    std::string conciergeNumber;
    bool buzzerEnabled = false;
    int32_t logBufSize = 0;
    int32_t discreteInputForOutsideButton = 0;
    std::string outsideButtonNumber;
    int32_t dtmfCodeLen = 0;
    std::string dtmfCode1;
    std::string dtmfCode2;
    std::string dtmfCode3;
    std::string dtmfOutCode;
    bool internalDtmfEnabled = false;
    int32_t dtmfOutMode = 0;
    int32_t accelerometerSensitivity = 0;
    bool onvifEnabled = false;
    bool lightSensorModeEnable = false;
    int32_t backlightDayBrightness = 0;
    int32_t backlightNightBrightness = 0;
    int32_t backlightIncreaseBrightness = 0;
    bool keepAnalogCalling = false;
    bool ignoreEarlyMedia = false;
    int32_t callCancelType = 0;
    int32_t conferenceType = 0;
    int32_t outputsSet = 0;
    bool useDifferentCallPicture = false;
    bool useGateMode = false;
    bool valid = false;
};

// A relay list "outputsSet" can hold: empty, or up to three different relays of 1..3.
bool CheckOutputsList(const std::vector<int32_t>& relays);
