/*
 * Moves the common section between the broker's JSON and the record's fields, using the same flat
 * key names in both directions. Reading is all or nothing only as far as the valid flag goes, so a
 * caller has to ask IsValid before it relies on the fields. Numbers pass through at full width and
 * texts at full length, without range checks; the narrowing to bytes and the 64-byte text limit
 * come later, in ToStruct.
 */
#include "api/converters/ApiCommonSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

// One chain of && does the whole read, so it ends at the first key that fails and the flag gets
// the result of the chain. If "logBufSize" is missing, for example, "buzzerEnabled" has been read
// already, while "discreteInputForOutsideButton" and all later keys are never looked up and their
// fields keep what they held.
void ApiCommonSettings::FromMqttJson(const std::string& payload) {
    // The parser object is local, so a key absent from this payload cannot be answered from an
    // earlier one.
    RequestParams p;
    // Read order differs from the written order: the two button flags come before their numbers.
    valid = p.Parse(payload) && p.GetInt("enteredNumberTimeoutSecs", enteredNumberTimeoutSecs) &&
            p.GetInt("backlightPeriodSecs", backlightPeriodSecs) &&
            p.GetInt("ringingDurationMaxSecs", ringingDurationMaxSecs) &&
            p.GetInt("callDurationMaxSecs", callDurationMaxSecs) &&
            p.GetBool("sosButtonEnable", sosButtonEnable) &&
            p.GetBool("conciergeButtonEnable", conciergeButtonEnable) &&
            p.GetString("sosNumber", sosNumber) &&
            p.GetString("conciergeNumber", conciergeNumber) &&
            p.GetBool("buzzerEnabled", buzzerEnabled) && p.GetInt("logBufSize", logBufSize) &&
            p.GetInt("discreteInputForOutsideButton", discreteInputForOutsideButton) &&
            p.GetString("outsideButtonNumber", outsideButtonNumber) &&
            p.GetInt("dtmfCodeLen", dtmfCodeLen) && p.GetString("dtmfCode1", dtmfCode1) &&
            p.GetString("dtmfCode2", dtmfCode2) && p.GetString("dtmfCode3", dtmfCode3) &&
            p.GetString("dtmfOutCode", dtmfOutCode) &&
            p.GetBool("internalDtmfEnabled", internalDtmfEnabled) &&
            p.GetInt("dtmfOutMode", dtmfOutMode) &&
            p.GetInt("accelerometerSensitivity", accelerometerSensitivity) &&
            p.GetBool("onvifEnabled", onvifEnabled) &&
            p.GetBool("lightSensorModeEnable", lightSensorModeEnable) &&
            p.GetInt("backlightDayBrightness", backlightDayBrightness) &&
            p.GetInt("backlightNightBrightness", backlightNightBrightness) &&
            p.GetInt("backlightIncreaseBrightness", backlightIncreaseBrightness) &&
            p.GetBool("keepAnalogCalling", keepAnalogCalling) &&
            p.GetBool("ignoreEarlyMedia", ignoreEarlyMedia) &&
            p.GetInt("callCancelType", callCancelType) &&
            p.GetInt("conferenceType", conferenceType) && p.GetInt("outputsSet", outputsSet) &&
            p.GetBool("useDifferentCallPicture", useDifferentCallPicture) &&
            p.GetBool("useGateMode", useGateMode);
}

// Writes every field whether or not the record is valid, so a record whose read failed would send
// a mix of new and old values. A field added to the class needs its key both here and in the chain
// of FromMqttJson; with only the read, a change sent back would lack it.
std::string ApiCommonSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("enteredNumberTimeoutSecs", enteredNumberTimeoutSecs)
        .AddInt("backlightPeriodSecs", backlightPeriodSecs)
        .AddInt("ringingDurationMaxSecs", ringingDurationMaxSecs)
        .AddInt("callDurationMaxSecs", callDurationMaxSecs)
        .AddBool("sosButtonEnable", sosButtonEnable)
        .AddString("sosNumber", sosNumber)
        .AddBool("conciergeButtonEnable", conciergeButtonEnable)
        .AddString("conciergeNumber", conciergeNumber)
        .AddBool("buzzerEnabled", buzzerEnabled)
        .AddInt("logBufSize", logBufSize)
        .AddInt("discreteInputForOutsideButton", discreteInputForOutsideButton)
        .AddString("outsideButtonNumber", outsideButtonNumber)
        .AddInt("dtmfCodeLen", dtmfCodeLen)
        .AddString("dtmfCode1", dtmfCode1)
        .AddString("dtmfCode2", dtmfCode2)
        .AddString("dtmfCode3", dtmfCode3)
        .AddString("dtmfOutCode", dtmfOutCode)
        .AddBool("internalDtmfEnabled", internalDtmfEnabled)
        .AddInt("dtmfOutMode", dtmfOutMode)
        .AddInt("accelerometerSensitivity", accelerometerSensitivity)
        .AddBool("onvifEnabled", onvifEnabled)
        .AddBool("lightSensorModeEnable", lightSensorModeEnable)
        .AddInt("backlightDayBrightness", backlightDayBrightness)
        .AddInt("backlightNightBrightness", backlightNightBrightness)
        .AddInt("backlightIncreaseBrightness", backlightIncreaseBrightness)
        .AddBool("keepAnalogCalling", keepAnalogCalling)
        .AddBool("ignoreEarlyMedia", ignoreEarlyMedia)
        .AddInt("callCancelType", callCancelType)
        .AddInt("conferenceType", conferenceType)
        .AddInt("outputsSet", outputsSet)
        .AddBool("useDifferentCallPicture", useDifferentCallPicture)
        .AddBool("useGateMode", useGateMode);
    return json.Finish();
}
