/*
 * Converts the free passage section between its block in the settings record and named JSON
 * fields, checks the values and logs what changed. A model starts from defaults, and a non-null
 * block then overwrites every field. CloneTo writes the fields back without checking them, so
 * values that came in from outside have to pass Validate first. LogChanges is called on the new
 * model and takes the old one as its argument.
 */
#include "shared/settings/FreePassageSettingsModel.h"

#include <string>

#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Free passage";
constexpr unsigned int kDefaultStartDate = 1712880000u;  // 12.04.2024 00:00:00 UTC
constexpr unsigned int kDefaultEndDate = 1744416000u;    // 12.04.2025 00:00:00 UTC
// 23 * 3600 + 59 * 60 + 59 = 86399, so midnight is written as 0 and a value of 86400 is out of
// range.
constexpr unsigned int kLastSecondOfDay = 86399;

// Compares the raw numbers and calls toText only when they differ. The strings it returns are
// temporaries that live until the Log statement ends, so their c_str() pointers hold for the whole
// call.
void LogValueTexts(const char* key, unsigned int oldValue, unsigned int newValue,
                   std::string (*toText)(unsigned int)) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, key, toText(oldValue).c_str(),
            toText(newValue).c_str());
    }
}

// Matches the toText signature that LogValueTexts expects, so the cast to the helper's argument
// type is kept in here.
std::string DateText(unsigned int time) {
    return DateTimeHelper::ConvertTimestampToDateUTC(static_cast<long>(time));
}

std::string TimeText(unsigned int seconds) {
    return DateTimeHelper::ConvertSecondsToTimeFormat(seconds);
}
}  // namespace

FreePassageSettingsModel::FreePassageSettingsModel() : FreePassageSettingsModel(nullptr) {}

// The member pointers are unset until InsertValue returns them, so all fields are created before
// the null check. The default constructor comes through here with null and leaves with just these
// defaults.
FreePassageSettingsModel::FreePassageSettingsModel(const FreePassageBlock* block) {
    active = InsertValue("active", false, false);
    // A plain 1 would be an int; the cast gives InsertValue the type that belongs to a
    // JsonUCharField.
    outputsSet = InsertValue("outputsSet", static_cast<unsigned char>(1), false);
    startDate = InsertValue("startDate", kDefaultStartDate, false);
    startTime = InsertValue("startTime", 0u, false);
    endDate = InsertValue("endDate", kDefaultEndDate, false);
    endTime = InsertValue("endTime", 0u, false);
    selectDate = InsertValue("selectDate", false, false);
    selectTime = InsertValue("selectTime", false, false);
    mon = InsertValue("mon", true, false);
    tue = InsertValue("tue", true, false);
    wed = InsertValue("wed", true, false);
    thu = InsertValue("thu", true, false);
    fri = InsertValue("fri", true, false);
    sat = InsertValue("sat", true, false);
    sun = InsertValue("sun", true, false);
    showMessageText = InsertValue("showMessageText", false, false);
    if (block == nullptr) {
        return;
    }
    // Flags are bytes in the block and any non-zero byte counts as true. CloneTo writes them back
    // as 0 or 1, so a stored 5 comes back as 1.
    active->value = block->active != 0;
    outputsSet->value = block->outputsSet;
    startDate->value = block->startDate;
    startTime->value = block->startTime;
    endDate->value = block->endDate;
    endTime->value = block->endTime;
    selectDate->value = block->selectDate != 0;
    selectTime->value = block->selectTime != 0;
    mon->value = block->mon != 0;
    tue->value = block->tue != 0;
    wed->value = block->wed != 0;
    thu->value = block->thu != 0;
    fri->value = block->fri != 0;
    sat->value = block->sat != 0;
    sun->value = block->sun != 0;
    showMessageText->value = block->showMessageText != 0;
}

FreePassageSettingsModel::~FreePassageSettingsModel() = default;

bool FreePassageSettingsModel::CloneTo(FreePassageBlock* block) const {
    block->active = active->value ? 1 : 0;
    block->outputsSet = outputsSet->value;
    block->startDate = startDate->value;
    block->endDate = endDate->value;
    block->startTime = startTime->value;
    block->endTime = endTime->value;
    block->selectDate = selectDate->value ? 1 : 0;
    block->selectTime = selectTime->value ? 1 : 0;
    block->mon = mon->value ? 1 : 0;
    block->tue = tue->value ? 1 : 0;
    block->wed = wed->value ? 1 : 0;
    block->thu = thu->value ? 1 : 0;
    block->fri = fri->value ? 1 : 0;
    block->sat = sat->value ? 1 : 0;
    block->sun = sun->value ? 1 : 0;
    block->showMessageText = showMessageText->value ? 1 : 0;
    return true;
}

// Stops at the first broken rule, so a refusal names one field. The upper limit 7 is binary 111,
// one bit for each relay. The date order matters only with selectDate on, and the time rule only
// with selectTime on: the defaults pass with startTime and endTime both 0, but turning on
// selectTime alone is refused. An endTime below startTime is accepted, for example 79200 to 21600
// (22:00 to 06:00).
bool FreePassageSettingsModel::Validate(FieldRead& read) const {
    // Only relays 1 to 3 can be held open.
    // The times are seconds of a day, shown over REST as hours and minutes.
    if (!FieldInRange(read, outputsSet, 0, 7) ||
        !FieldInRange(read, startTime, 0, kLastSecondOfDay) ||
        !FieldInRange(read, endTime, 0, kLastSecondOfDay)) {
        return false;
    }
    // A single day is a valid period.
    if (selectDate->value && endDate->value < startDate->value) {
        // The comparison is already made, so the condition is passed as false and the refusal is
        // put on endDate.
        return FieldRule(read, false, endDate, "is before startDate");
    }
    // Equal times would give an empty daily window.
    return FieldRule(read, !selectTime->value || endTime->value != startTime->value, endTime,
                     "equals startTime");
}

void FreePassageSettingsModel::LogChanges(const FreePassageSettingsModel& old) const {
    LogFlagChange(kTitle, "active", old.active->value, active->value);
    LogFlagChange(kTitle, "selectDate", old.selectDate->value, selectDate->value);
    LogFlagChange(kTitle, "selectTime", old.selectTime->value, selectTime->value);
    LogFlagChange(kTitle, "showMessageText", old.showMessageText->value, showMessageText->value);
    LogFlagChange(kTitle, "mon", old.mon->value, mon->value);
    LogFlagChange(kTitle, "tue", old.tue->value, tue->value);
    LogFlagChange(kTitle, "wed", old.wed->value, wed->value);
    LogFlagChange(kTitle, "thu", old.thu->value, thu->value);
    LogFlagChange(kTitle, "fri", old.fri->value, fri->value);
    LogFlagChange(kTitle, "sat", old.sat->value, sat->value);
    LogFlagChange(kTitle, "sun", old.sun->value, sun->value);
    LogRelaySetChange(kTitle, "outputsSet", old.outputsSet->value, outputsSet->value);
    // Dates and times are stored as plain numbers, so each of these calls passes the function that
    // turns its number into readable text.
    LogValueTexts("startDate", old.startDate->value, startDate->value, DateText);
    LogValueTexts("endDate", old.endDate->value, endDate->value, DateText);
    LogValueTexts("startTime", old.startTime->value, startTime->value, TimeText);
    LogValueTexts("endTime", old.endTime->value, endTime->value, TimeText);
}
