/*
 * Flattens the common section into the fixed-size CommonBlock and checks relay lists. ToStruct
 * copies the numbers and flags first, which cannot fail, and then the texts, which can; its result
 * therefore speaks for the texts alone.
 */
#include <cstdint>

#include "api/converters/ApiCommonSettings.h"
#include "common/text/TextFormat.h"
#include "storage/MainSettingsRecord.h"

namespace {

// Keeps the low 8 bits without clamping: 300 becomes 44, 256 becomes 0 and -1 becomes 255. An
// out-of-range number can thus look like a valid one afterwards.
uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
}

// A text with a NUL inside would arrive cut in the struct: it counts as not fitting.
bool CopyText(const std::string& text, char (&field)[64]) {
    // The NUL test has to look at the std::string, because c_str() hands on a text that seems to
    // end at the first NUL.
    return text.find('\0') == std::string::npos &&
           CopyStringChecked(text.c_str(), field, sizeof(field));
}

}  // namespace

bool ApiCommonSettings::ToStruct(CommonBlock& block) const {
    block.enteredNumberTimeoutSecs = enteredNumberTimeoutSecs;
    block.backlightPeriodSecs = backlightPeriodSecs;
    block.ringingDurationMaxSecs = ringingDurationMaxSecs;
    block.callDurationMaxSecs = callDurationMaxSecs;
    block.logBufSize = logBufSize;
    block.discreteInputForOutsideButton = discreteInputForOutsideButton;
    // A negative length wraps: -1 becomes 4294967295.
    block.dtmfCodeLen = static_cast<uint32_t>(dtmfCodeLen);
    block.accelerometerSensitivity = accelerometerSensitivity;

    block.sosButtonEnable = sosButtonEnable ? 1 : 0;
    block.conciergeButtonEnable = conciergeButtonEnable ? 1 : 0;
    block.buzzerEnabled = buzzerEnabled ? 1 : 0;
    block.internalDtmfEnabled = internalDtmfEnabled ? 1 : 0;
    block.onvifEnabled = onvifEnabled ? 1 : 0;
    block.lightSensorModeEnable = lightSensorModeEnable ? 1 : 0;
    block.keepAnalogCalling = keepAnalogCalling ? 1 : 0;
    block.ignoreEarlyMedia = ignoreEarlyMedia ? 1 : 0;
    block.useDifferentCallPicture = useDifferentCallPicture ? 1 : 0;
    block.useGateMode = useGateMode ? 1 : 0;
    block.backlightDayBrightness = LowByte(backlightDayBrightness);
    block.backlightNightBrightness = LowByte(backlightNightBrightness);
    block.backlightIncreaseBrightness = LowByte(backlightIncreaseBrightness);
    block.dtmfOutMode = LowByte(dtmfOutMode);
    block.callCancelType = LowByte(callCancelType);
    block.conferenceType = LowByte(conferenceType);
    block.outputsSet = LowByte(outputsSet);

    // When this gives false, the numbers, the flags and the texts before the failing one are
    // already in the block, so the caller should not use it.
    return CopyText(sosNumber, block.sosNumber) &&
           CopyText(conciergeNumber, block.conciergeNumber) &&
           CopyText(outsideButtonNumber, block.outsideButtonNumber) &&
           CopyText(dtmfCode1, block.dtmfCode1) && CopyText(dtmfCode2, block.dtmfCode2) &&
           CopyText(dtmfCode3, block.dtmfCode3) && CopyText(dtmfOutCode, block.dtmfOutCode);
}

bool CheckOutputsList(const std::vector<int32_t>& relays) {
    if (relays.size() > 3) {
        return false;
    }
    // Indexed by the relay number itself, so entry 0 stays unused.
    bool seen[4] = {false, false, false, false};
    for (int32_t relay : relays) {
        // The range tests must come before seen[relay], or a relay such as 7 would index past the
        // array. {3, 1} passes, {2, 2} does not.
        if (relay < 1 || relay > 3 || seen[relay]) {
            return false;
        }
        seen[relay] = true;
    }
    return true;
}
