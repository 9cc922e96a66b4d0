/*
 * Carries the panel's general settings between the record's block, JSON fields and the log. The
 * constructor creates the fields with defaults and, given a block, overwrites them with its values
 * unchecked. After that KeepInNarrowedRanges can repair an older input number, Validate judges the
 * ranges and the door codes, and CloneTo writes the fields to a block without judging ranges
 * itself. So Validate belongs before CloneTo, and the repair before Validate. LogChanges compares
 * two models, the older one being its argument.
 */
#include "shared/settings/CommonSettingsModel.h"

#include <cstring>

#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Common";
constexpr int kTextSize = 64;
// The board's block carries just the low byte of these fields, so 256 would arrive there as 0 and
// 300 as 44.
constexpr int kBoardByteMax = 255;
// The constructor's 0 for both call limits lies below this minimum, so a model with nothing but
// defaults doesn't pass Validate.
constexpr int kCallLimitMinSecs = 1;
constexpr int kCallLimitMaxSecs = 1800;

// Each row carries its own number, so a row's position is not its value: position 0 holds -1 here.
const ValueName kOutsideButtonInputs[] = {
    {-1, "Not selected"}, {0, "Input A"}, {1, "Input B"}, {2, "Input C"}};
const ValueName kDtmfOutModes[] = {{0, "RFC2833"}, {1, "SIP-INFO"}, {2, "Inband"}};
// From 2 on, the delay in seconds is the value less one: 2 means 1 s and 11 means 10 s. Validate
// accepts 0 to 11, so a new row here needs its upper limit raised as well.
const ValueName kCallCancelTypes[] = {{0, "End call"},
                                      {1, "Unlock command"},
                                      {2, "1s after unlock command"},
                                      {3, "2s after unlock command"},
                                      {4, "3s after unlock command"},
                                      {5, "4s after unlock command"},
                                      {6, "5s after unlock command"},
                                      {7, "6s after unlock command"},
                                      {8, "7s after unlock command"},
                                      {9, "8s after unlock command"},
                                      {10, "9s after unlock command"},
                                      {11, "10s after unlock command"}};
// These rows cover the 0 to 3 that Validate accepts; a new model starts with 1.
const ValueName kConferenceTypes[] = {{0, "No conference"},
                                      {1, "Conference"},
                                      {2, "Conference, priority direct call"},
                                      {3, "Conference equal termination"}};

template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    // N is deduced from the array's type, so the row count follows the table when rows are added.
    // Passing a pointer instead of the array doesn't compile.
    return N;
}

// An empty code is switched off; any other must have the configured length.
bool CodeLengthFits(const char* code, unsigned int length) {
    // This compares lengths and doesn't look at which characters the code holds. With a length of
    // 4, "1234" and the empty code pass, while "123" and "12345" fail.
    return code[0] == '\0' || std::strlen(code) == length;
}

void SetText(JsonStringField* field, const char* blockField, size_t size) {
    // The text made by BlockText lives until the end of this statement, so the pointer from c_str
    // must not be kept beyond it.
    field->SetValue(BlockText(blockField, size).c_str());
}

bool StoreText(FieldRead& read, const JsonStringField* field, char* blockField, size_t size) {
    // The size is that of the block's own field, given by the caller with sizeof, not kTextSize. A
    // false result makes CloneTo stop.
    return StoreFieldText(read, field, blockField, size);
}
}  // namespace

// The other methods use the field pointers without a null check, so a new setting must be created
// here before it is read, stored, checked or logged anywhere else.
CommonSettingsModel::CommonSettingsModel() {
    enteredNumberTimeoutSecs = InsertValue("enteredNumberTimeoutSecs", 0, false);
    backlightPeriodSecs = InsertValue("backlightPeriodSecs", 0, false);
    lightSensorModeEnable = InsertValue("lightSensorModeEnable", false, false);
    // The cast selects the unsigned char overload of InsertValue; a bare 0 is an int, as for
    // enteredNumberTimeoutSecs above.
    backlightDayBrightness =
        InsertValue("backlightDayBrightness", static_cast<unsigned char>(0), false);
    backlightNightBrightness =
        InsertValue("backlightNightBrightness", static_cast<unsigned char>(0), false);
    backlightIncreaseBrightness =
        InsertValue("backlightIncreaseBrightness", static_cast<unsigned char>(0), false);
    ringingDurationMaxSecs = InsertValue("ringingDurationMaxSecs", 0, false);
    callDurationMaxSecs = InsertValue("callDurationMaxSecs", 0, false);
    sosButtonEnable = InsertValue("sosButtonEnable", false, false);
    sosNumber = InsertValue("sosNumber", "", kTextSize, false);
    conciergeButtonEnable = InsertValue("conciergeButtonEnable", false, false);
    conciergeNumber = InsertValue("conciergeNumber", "", kTextSize, false);
    buzzerEnabled = InsertValue("buzzerEnabled", false, false);
    logBufSize = InsertValue("logBufSize", 256, false);
    discreteInputForOutsideButton = InsertValue("discreteInputForOutsideButton", 0, false);
    outsideButtonNumber = InsertValue("outsideButtonNumber", "", kTextSize, false);
    // The u suffix makes this an unsigned field. 1 is also the shortest length Validate accepts,
    // and the codes below start empty, which suits any length.
    dtmfCodeLen = InsertValue("dtmfCodeLen", 1u, false);
    dtmfCode1 = InsertValue("dtmfCode1", "", kTextSize, false);
    dtmfCode2 = InsertValue("dtmfCode2", "", kTextSize, false);
    dtmfCode3 = InsertValue("dtmfCode3", "", kTextSize, false);
    internalDtmfEnabled = InsertValue("internalDtmfEnabled", true, false);
    dtmfOutCode = InsertValue("dtmfOutCode", "", kTextSize, false);
    accelerometerSensitivity = InsertValue("accelerometerSensitivity", 0, false);
    onvifEnabled = InsertValue("onvifEnabled", false, false);
    keepAnalogCalling = InsertValue("keepAnalogCalling", false, false);
    ignoreEarlyMedia = InsertValue("ignoreEarlyMedia", false, false);
    dtmfOutMode = InsertValue("dtmfOutMode", static_cast<unsigned char>(0), false);
    callCancelType = InsertValue("callCancelType", static_cast<unsigned char>(0), false);
    conferenceType = InsertValue("conferenceType", static_cast<unsigned char>(1), false);
    outputsSet = InsertValue("outputsSet", static_cast<unsigned char>(0), false);
    useDifferentCallPicture = InsertValue("useDifferentCallPicture", true, false);
    useGateMode = InsertValue("useGateMode", false, false);
}

// The delegated constructor runs first, so the fields already exist when the block is copied over
// them, and a null block simply leaves the defaults in place.
CommonSettingsModel::CommonSettingsModel(const CommonBlock* block) : CommonSettingsModel() {
    if (block == nullptr) {
        return;
    }
    // Numbers are taken as stored, even out of range, so that KeepInNarrowedRanges can still
    // repair them and Validate can still report them.
    enteredNumberTimeoutSecs->value = block->enteredNumberTimeoutSecs;
    backlightPeriodSecs->value = block->backlightPeriodSecs;
    // Any non-zero byte counts as true, and CloneTo writes true as 1, so a stored 2 goes back as
    // 1. This holds for each flag below.
    lightSensorModeEnable->value = block->lightSensorModeEnable != 0;
    backlightDayBrightness->value = block->backlightDayBrightness;
    backlightNightBrightness->value = block->backlightNightBrightness;
    backlightIncreaseBrightness->value = block->backlightIncreaseBrightness;
    ringingDurationMaxSecs->value = block->ringingDurationMaxSecs;
    callDurationMaxSecs->value = block->callDurationMaxSecs;
    sosButtonEnable->value = block->sosButtonEnable != 0;
    // sizeof gives the full size of the block's array. It would give the size of a pointer if the
    // field were first passed through a char pointer.
    SetText(sosNumber, block->sosNumber, sizeof(block->sosNumber));
    conciergeButtonEnable->value = block->conciergeButtonEnable != 0;
    SetText(conciergeNumber, block->conciergeNumber, sizeof(block->conciergeNumber));
    buzzerEnabled->value = block->buzzerEnabled != 0;
    logBufSize->value = block->logBufSize;
    discreteInputForOutsideButton->value = block->discreteInputForOutsideButton;
    SetText(outsideButtonNumber, block->outsideButtonNumber, sizeof(block->outsideButtonNumber));
    dtmfCodeLen->value = block->dtmfCodeLen;
    SetText(dtmfCode1, block->dtmfCode1, sizeof(block->dtmfCode1));
    SetText(dtmfCode2, block->dtmfCode2, sizeof(block->dtmfCode2));
    SetText(dtmfCode3, block->dtmfCode3, sizeof(block->dtmfCode3));
    internalDtmfEnabled->value = block->internalDtmfEnabled != 0;
    SetText(dtmfOutCode, block->dtmfOutCode, sizeof(block->dtmfOutCode));
    accelerometerSensitivity->value = block->accelerometerSensitivity;
    onvifEnabled->value = block->onvifEnabled != 0;
    keepAnalogCalling->value = block->keepAnalogCalling != 0;
    ignoreEarlyMedia->value = block->ignoreEarlyMedia != 0;
    dtmfOutMode->value = block->dtmfOutMode;
    callCancelType->value = block->callCancelType;
    conferenceType->value = block->conferenceType;
    outputsSet->value = block->outputsSet;
    useDifferentCallPicture->value = block->useDifferentCallPicture != 0;
    useGateMode->value = block->useGateMode != 0;
}

CommonSettingsModel::~CommonSettingsModel() = default;

// Writes straight into the block and stops at the first text that can't be stored. If
// conciergeNumber fails, sosNumber is already new while buzzerEnabled and everything after it is
// still old. On false the caller therefore has a mixed block and should not use it. The block must
// not be null.
bool CommonSettingsModel::CloneTo(CommonBlock* block, FieldRead& read) const {
    block->enteredNumberTimeoutSecs = enteredNumberTimeoutSecs->value;
    block->backlightPeriodSecs = backlightPeriodSecs->value;
    block->lightSensorModeEnable = lightSensorModeEnable->value ? 1 : 0;
    block->backlightDayBrightness = backlightDayBrightness->value;
    block->backlightNightBrightness = backlightNightBrightness->value;
    block->backlightIncreaseBrightness = backlightIncreaseBrightness->value;
    block->ringingDurationMaxSecs = ringingDurationMaxSecs->value;
    block->callDurationMaxSecs = callDurationMaxSecs->value;
    block->sosButtonEnable = sosButtonEnable->value ? 1 : 0;
    if (!StoreText(read, sosNumber, block->sosNumber, sizeof(block->sosNumber))) {
        return false;
    }
    block->conciergeButtonEnable = conciergeButtonEnable->value ? 1 : 0;
    if (!StoreText(read, conciergeNumber, block->conciergeNumber, sizeof(block->conciergeNumber))) {
        return false;
    }
    block->buzzerEnabled = buzzerEnabled->value ? 1 : 0;
    block->logBufSize = logBufSize->value;
    block->discreteInputForOutsideButton = discreteInputForOutsideButton->value;
    if (!StoreText(read, outsideButtonNumber, block->outsideButtonNumber,
                   sizeof(block->outsideButtonNumber))) {
        return false;
    }
    // Written before the codes that depend on it, so a failure at dtmfCode1 leaves the new length
    // beside the old codes.
    block->dtmfCodeLen = dtmfCodeLen->value;
    // The || chain stops at the first failure: if dtmfCode2 can't be stored, dtmfCode1 is already
    // written and dtmfCode3 isn't touched.
    if (!StoreText(read, dtmfCode1, block->dtmfCode1, sizeof(block->dtmfCode1)) ||
        !StoreText(read, dtmfCode2, block->dtmfCode2, sizeof(block->dtmfCode2)) ||
        !StoreText(read, dtmfCode3, block->dtmfCode3, sizeof(block->dtmfCode3))) {
        return false;
    }
    block->internalDtmfEnabled = internalDtmfEnabled->value ? 1 : 0;
    if (!StoreText(read, dtmfOutCode, block->dtmfOutCode, sizeof(block->dtmfOutCode))) {
        return false;
    }
    block->accelerometerSensitivity = accelerometerSensitivity->value;
    block->onvifEnabled = onvifEnabled->value ? 1 : 0;
    block->keepAnalogCalling = keepAnalogCalling->value ? 1 : 0;
    block->ignoreEarlyMedia = ignoreEarlyMedia->value ? 1 : 0;
    block->dtmfOutMode = dtmfOutMode->value;
    block->callCancelType = callCancelType->value;
    block->conferenceType = conferenceType->value;
    block->outputsSet = outputsSet->value;
    block->useDifferentCallPicture = useDifferentCallPicture->value ? 1 : 0;
    block->useGateMode = useGateMode->value ? 1 : 0;
    return true;
}

// Changes no field and returns at the first rule broken, so a document with several bad values has
// just the first of them reported. The brightness fields have no test here.
bool CommonSettingsModel::Validate(FieldRead& read) const {
    // Read before the range check but used after it, so the codes are compared with a length from
    // 1 to 8.
    const unsigned int codeLength = dtmfCodeLen->value;
    if (!FieldInRange(read, dtmfCodeLen, 1, 8)) {
        return false;
    }
    // The bounds are tested by hand first so that the refused size gets a log line of its own.
    // FieldInRange then repeats the test with the same bounds to produce the failure, so the two
    // pairs have to stay equal.
    if (logBufSize->value < kLogBufSizeMin || logBufSize->value > kLogBufSizeMax) {
        Log("[E] Invalid syslog buffer size %i", logBufSize->value);
        return FieldInRange(read, logBufSize, kLogBufSizeMin, kLogBufSizeMax);
    }
    // Changing the length alone can fail here: with "1234" stored, going from 4 to 5 is refused
    // until that code is replaced or emptied. dtmfOutCode isn't in the list, so its length is not
    // tied to dtmfCodeLen.
    for (const JsonStringField* code : {dtmfCode1, dtmfCode2, dtmfCode3}) {
        if (!FieldRule(read, CodeLengthFits(code->value, codeLength), code,
                       "is neither empty nor dtmfCodeLen characters long")) {
            return false;
        }
    }
    // The board keeps these timings and the sensitivity in one byte each, the call limits in two;
    // a call limit beyond half an hour is refused by the call route as well.
    if (!FieldInRange(read, enteredNumberTimeoutSecs, 0, kBoardByteMax) ||
        !FieldInRange(read, backlightPeriodSecs, 0, kBoardByteMax) ||
        !FieldInRange(read, ringingDurationMaxSecs, kCallLimitMinSecs, kCallLimitMaxSecs) ||
        !FieldInRange(read, callDurationMaxSecs, kCallLimitMinSecs, kCallLimitMaxSecs) ||
        !FieldInRange(read, accelerometerSensitivity, 0, kBoardByteMax)) {
        return false;
    }
    // Only relays 1 to 3 and inputs A to C (or none, -1) exist on the panel.
    return FieldInRange(read, dtmfOutMode, 0, 2) && FieldInRange(read, callCancelType, 0, 11) &&
           FieldInRange(read, conferenceType, 0, 3) && FieldInRange(read, outputsSet, 0, 7) &&
           FieldInRange(read, discreteInputForOutsideButton, -1, 2);
}

void CommonSettingsModel::KeepInNarrowedRanges(const char* who) {
    // The bounds repeat those in Validate and must change with them, or a value brought into range
    // here could still be refused there. Other fields are left alone, so an outputsSet of 9 still
    // fails Validate.
    KeepFieldInRange(who, "common", discreteInputForOutsideButton, -1, 2);
}

// The argument holds the earlier values and this object the new ones; swapping them would report
// each change backwards. A new setting needs its own line here, since nothing walks the fields
// automatically.
void CommonSettingsModel::LogChanges(const CommonSettingsModel& old) const {
    LogNumberChange(kTitle, "enteredNumberTimeoutSecs", old.enteredNumberTimeoutSecs->value,
                    enteredNumberTimeoutSecs->value);
    LogNumberChange(kTitle, "backlightPeriodSecs", old.backlightPeriodSecs->value,
                    backlightPeriodSecs->value);
    LogFlagChange(kTitle, "lightSensorModeEnable", old.lightSensorModeEnable->value,
                  lightSensorModeEnable->value);
    LogNumberChange(kTitle, "backlightDayBrightness", old.backlightDayBrightness->value,
                    backlightDayBrightness->value);
    LogNumberChange(kTitle, "backlightNightBrightness", old.backlightNightBrightness->value,
                    backlightNightBrightness->value);
    LogNumberChange(kTitle, "backlightIncreaseBrightness", old.backlightIncreaseBrightness->value,
                    backlightIncreaseBrightness->value);
    LogNumberChange(kTitle, "ringingDurationMaxSecs", old.ringingDurationMaxSecs->value,
                    ringingDurationMaxSecs->value);
    LogNumberChange(kTitle, "callDurationMaxSecs", old.callDurationMaxSecs->value,
                    callDurationMaxSecs->value);
    LogFlagChange(kTitle, "sosButtonEnable", old.sosButtonEnable->value, sosButtonEnable->value);
    // The numbers to call are logged as readable text, unlike the codes further down.
    LogTextChange(kTitle, "sosNumber", old.sosNumber->value, sosNumber->value);
    LogFlagChange(kTitle, "conciergeButtonEnable", old.conciergeButtonEnable->value,
                  conciergeButtonEnable->value);
    LogTextChange(kTitle, "conciergeNumber", old.conciergeNumber->value, conciergeNumber->value);
    LogFlagChange(kTitle, "buzzerEnabled", old.buzzerEnabled->value, buzzerEnabled->value);
    LogNumberChange(kTitle, "logBufSize", old.logBufSize->value, logBufSize->value);
    // The table turns the number into its name for the log, so -1 has the name "Not selected".
    LogNamedChange(kTitle, "discreteInputForOutsideButton", kOutsideButtonInputs,
                   Count(kOutsideButtonInputs), old.discreteInputForOutsideButton->value,
                   discreteInputForOutsideButton->value);
    LogTextChange(kTitle, "outsideButtonNumber", old.outsideButtonNumber->value,
                  outsideButtonNumber->value);
    // The length is unsigned, unlike the other numbers logged here, hence the casts. They lose
    // nothing for the 1 to 8 that Validate accepts.
    LogNumberChange(kTitle, "dtmfCodeLen", static_cast<int>(old.dtmfCodeLen->value),
                    static_cast<int>(dtmfCodeLen->value));
    // The door codes open the door: their values never reach a log.
    LogSecretChange(kTitle, "dtmfCode1", old.dtmfCode1->value, dtmfCode1->value);
    LogSecretChange(kTitle, "dtmfCode2", old.dtmfCode2->value, dtmfCode2->value);
    LogSecretChange(kTitle, "dtmfCode3", old.dtmfCode3->value, dtmfCode3->value);
    LogFlagChange(kTitle, "internalDtmfEnabled", old.internalDtmfEnabled->value,
                  internalDtmfEnabled->value);
    // The outgoing code is kept out of the log in the same way as the three door codes. Moving it
    // to LogTextChange would treat it like the readable numbers.
    LogSecretChange(kTitle, "dtmfOutCode", old.dtmfOutCode->value, dtmfOutCode->value);
    LogNamedChange(kTitle, "dtmfOutMode", kDtmfOutModes, Count(kDtmfOutModes),
                   old.dtmfOutMode->value, dtmfOutMode->value);
    LogNumberChange(kTitle, "accelerometerSensitivity", old.accelerometerSensitivity->value,
                    accelerometerSensitivity->value);
    LogFlagChange(kTitle, "onvifEnabled", old.onvifEnabled->value, onvifEnabled->value);
    LogFlagChange(kTitle, "keepAnalogCalling", old.keepAnalogCalling->value,
                  keepAnalogCalling->value);
    LogFlagChange(kTitle, "ignoreEarlyMedia", old.ignoreEarlyMedia->value, ignoreEarlyMedia->value);
    LogNamedChange(kTitle, "callCancelType", kCallCancelTypes, Count(kCallCancelTypes),
                   old.callCancelType->value, callCancelType->value);
    LogNamedChange(kTitle, "conferenceType", kConferenceTypes, Count(kConferenceTypes),
                   old.conferenceType->value, conferenceType->value);
    // The value is a set of relays, one bit for each of the three, which is why Validate stops at
    // 7 (1 + 2 + 4). It therefore goes to the relay helper and not to LogNumberChange.
    LogRelaySetChange(kTitle, "outputsSet", old.outputsSet->value, outputsSet->value);
    LogFlagChange(kTitle, "useDifferentCallPicture", old.useDifferentCallPicture->value,
                  useDifferentCallPicture->value);
    LogFlagChange(kTitle, "useGateMode", old.useGateMode->value, useGateMode->value);
}
