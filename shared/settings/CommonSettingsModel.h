// The "Common" settings section: time-outs, backlight, call limits, call buttons, log size, DTMF
// door codes, ONVIF, call cancelling and conference behaviour, relay set and picture switches.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class CommonSettingsModel : public JsonObject {
public:
    // The log buffer range the REST API checks with too.
    static constexpr int kLogBufSizeMin = 10;
    static constexpr int kLogBufSizeMax = 4096;

    CommonSettingsModel();
    // Reads the block; null gives the defaults.
    explicit CommonSettingsModel(const CommonBlock* block);
    ~CommonSettingsModel() override;

    // Every text fits its block field, so this never fails.
    bool CloneTo(CommonBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    // Brings numbers a document written before their ranges were given may hold into them, each
    // with a line naming the section and the field (who starts it).
    void KeepInNarrowedRanges(const char* who);
    void LogChanges(const CommonSettingsModel& old) const;

    JsonIntField* enteredNumberTimeoutSecs;
    JsonIntField* backlightPeriodSecs;
    JsonBoolField* lightSensorModeEnable;
    JsonUCharField* backlightDayBrightness;
    JsonUCharField* backlightNightBrightness;
    JsonUCharField* backlightIncreaseBrightness;
    JsonIntField* ringingDurationMaxSecs;
    JsonIntField* callDurationMaxSecs;
    JsonBoolField* sosButtonEnable;
    JsonStringField* sosNumber;
    JsonBoolField* conciergeButtonEnable;
    JsonStringField* conciergeNumber;
    JsonBoolField* buzzerEnabled;
    JsonIntField* logBufSize;
    JsonIntField* discreteInputForOutsideButton;
    JsonStringField* outsideButtonNumber;
    JsonUIntField* dtmfCodeLen;
    JsonStringField* dtmfCode1;
    JsonStringField* dtmfCode2;
    JsonStringField* dtmfCode3;
    JsonBoolField* internalDtmfEnabled;
    JsonStringField* dtmfOutCode;
    JsonIntField* accelerometerSensitivity;
    JsonBoolField* onvifEnabled;
    JsonBoolField* keepAnalogCalling;
    JsonBoolField* ignoreEarlyMedia;
    JsonUCharField* dtmfOutMode;
    JsonUCharField* callCancelType;
    JsonUCharField* conferenceType;
    JsonUCharField* outputsSet;
    JsonBoolField* useDifferentCallPicture;
    JsonBoolField* useGateMode;
};
