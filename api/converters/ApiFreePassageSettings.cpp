/*
 * Carries free passage settings between a flat broker payload, with doors as a bit mask, and a
 * REST body, with doors as a list and dates and times as text. Days are kept as Unix seconds at
 * 00:00 UTC and times as seconds since midnight, a form the parsers and Validate must share.
 * Reading a REST body settles each member alone; Validate judges them together and has to be
 * called separately. Both stop at the first problem, so the order of checks decides which key is
 * reported.
 */
#include "api/converters/ApiFreePassageSettings.h"

#include <cctype>
#include <limits>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "common/text/DateTimeHelper.h"

namespace {

// 64-bit, so that days times seconds is computed in 64 bits: from day 24856 (20 January 2038) the
// product no longer fits a signed 32-bit integer.
constexpr int64_t kSecondsPerDay = 86400;

// The week days in the order both forms read them.
bool ApiFreePassageSettings::*const kWeekDays[] = {
    &ApiFreePassageSettings::mon, &ApiFreePassageSettings::tue, &ApiFreePassageSettings::wed,
    &ApiFreePassageSettings::thu, &ApiFreePassageSettings::fri, &ApiFreePassageSettings::sat,
    &ApiFreePassageSettings::sun};
// Runs parallel to kWeekDays: index i must name the same day in both, and the loops over them
// count to a literal 7.
const char* const kWeekDayKeys[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The cast matters: std::isdigit is undefined for the negative values a plain char can hold.
bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Expects a range of digits inside the text, which both parsers check first. "2024" grows as 2,
// 20, 202, 2024.
int Digits(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int DaysInMonth(int month, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && DateTimeHelper::IsLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}

}  // namespace

std::string ApiFreePassageSettings::ToMqttJson(int active) const {
    JsonStringBuilder json;
    json.AddBool("active", active != 0)
        .AddInt("outputsSet", static_cast<int32_t>(NumberListToMask(doors)))
        .AddUInt("startDate", startDate)
        .AddUInt("endDate", endDate)
        .AddUInt("startTime", startTime)
        .AddUInt("endTime", endTime);
    for (size_t i = 0; i < 7; ++i) {
        json.AddBool(kWeekDayKeys[i], this->*kWeekDays[i]);
    }
    json.AddBool("selectDate", selectDate)
        .AddBool("selectTime", selectTime)
        .AddBool("showMessageText", showMessageText);
    return json.Finish();
}

void ApiFreePassageSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    int32_t mask = 0;
    // The mask is read before anything is stored, so a payload without it changes nothing but
    // valid.
    if (!params.Parse(payload) || params.Has("") || !params.GetInt("outputsSet", mask)) {
        valid = false;
        return;
    }
    doors = MaskToNumberList(mask);
    valid = false;
    for (size_t i = 0; i < 7; ++i) {
        if (!params.GetBool(kWeekDayKeys[i], this->*kWeekDays[i])) {
            return;
        }
    }
    valid = params.GetBool("selectDate", selectDate) && params.GetBool("selectTime", selectTime) &&
            params.GetUInt("startDate", startDate) && params.GetUInt("endDate", endDate) &&
            params.GetUInt("startTime", startTime) && params.GetUInt("endTime", endTime) &&
            params.GetBool("showMessageText", showMessageText);
}

int ApiFreePassageSettings::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

int ApiFreePassageSettings::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    if (!refused.Parse(params, body) || params.Has("")) {
        return -1;
    }
    if (!refused.Check(RequestParams::FromMember(params, "door_access").GetIntList("", doors),
                       "door_access")) {
        return -1;
    }
    for (size_t i = 0; i < 7; ++i) {
        if (!refused.NeedBool(params, kWeekDayKeys[i], this->*kWeekDays[i])) {
            return -1;
        }
    }
    if (!refused.NeedBool(params, "selectDate", selectDate) ||
        !refused.NeedBool(params, "selectTime", selectTime)) {
        return -1;
    }
    // Cleared first, so that a body ReadBool accepts without setting it does not inherit an
    // earlier value.
    showMessageText = false;
    if (!refused.ReadBool(params, "showMessageText", showMessageText)) {
        return -1;
    }
    std::string first;
    std::string second;
    // Dates are read only when selected; otherwise startDate and endDate keep their earlier
    // values. The times below work alike.
    if (selectDate) {
        if (!refused.NeedText(params, "startDate", first) ||
            !refused.Check(ParseRestDate(first, startDate), "startDate") ||
            !refused.NeedText(params, "endDate", second) ||
            !refused.Check(ParseRestDate(second, endDate), "endDate")) {
            return 0;
        }
    }
    if (selectTime) {
        if (!refused.NeedText(params, "startTime", first) ||
            !refused.Check(ParseRestTime(first, startTime), "startTime") ||
            !refused.NeedText(params, "endTime", second) ||
            !refused.Check(ParseRestTime(second, endTime), "endTime")) {
            return 0;
        }
    }
    return 1;
}

bool ApiFreePassageSettings::Validate(time_t now) const {
    RefusedKey ignored;
    return Validate(now, ignored);
}

bool ApiFreePassageSettings::Validate(time_t now, RefusedKey& refused) const {
    // The seven days are one group, and "mon" stands for it when none is set.
    if (!(mon || tue || wed || thu || fri || sat || sun)) {
        return refused.Refuse("mon");
    }
    // Only equal times are refused: 22:00 to 06:00, stored as 79200 and 21600, passes.
    if (selectTime && startTime == endTime) {
        return refused.Refuse("endTime");
    }
    if (selectDate) {
        // The order is tested here because IsPeriodWithinYear does not reject an end before the
        // start.
        if (startDate > endDate || !IsPeriodWithinYear()) {
            return refused.Refuse("endDate");
        }
        struct tm local = {};
        if (localtime_r(&now, &local) == nullptr) {
            return false;
        }
        // The local calendar day is rebuilt as 00:00 UTC, the form endDate has. At 01:00 on 10
        // May, three hours ahead of UTC, it is still 9 May in UTC, yet today becomes 10 May. A
        // period ending that day passes, since only smaller values fail.
        const int64_t today =
            DateTimeHelper::DaysSinceEpoch(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) *
            kSecondsPerDay;
        if (static_cast<int64_t>(endDate) < today) {
            return refused.Refuse("endDate");
        }
    }
    if (doors.empty()) {
        return refused.Refuse("door_access");
    }
    for (int32_t door : doors) {
        if (door < 1 || door > 3) {
            return refused.Refuse("door_access");
        }
    }
    return true;
}

bool ApiFreePassageSettings::IsPeriodWithinYear() const {
    const time_t startAt = static_cast<time_t>(startDate);
    const time_t endAt = static_cast<time_t>(endDate);
    struct tm start = {};
    struct tm end = {};
    // UTC matches how ParseRestDate builds the dates; local time could move them to a neighbouring
    // day.
    if (gmtime_r(&startAt, &start) == nullptr || gmtime_r(&endAt, &end) == nullptr) {
        return false;
    }
    if (end.tm_year > start.tm_year + 1) {
        return false;
    }
    if (end.tm_year == start.tm_year + 1) {
        if (end.tm_mon > start.tm_mon) {
            return false;
        }
        if (end.tm_mon == start.tm_mon && end.tm_mday > start.tm_mday) {
            return false;
        }
    }
    return true;
}

bool ApiFreePassageSettings::ParseRestDate(const std::string& text, uint32_t& time) {
    if (text.size() != 10 || text[2] != '.' || text[5] != '.') {
        return false;
    }
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
        if (!IsDigit(text[i])) {
            return false;
        }
    }
    const int day = Digits(text, 0, 2);
    const int month = Digits(text, 3, 2);
    const int year = Digits(text, 6, 4);
    // The month is tested before DaysInMonth uses it as a table index. 29.02.2023 fails here,
    // 29.02.2024 passes.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year)) {
        return false;
    }
    // The broker carries the day as unsigned 32-bit Unix time: days outside it would wrap.
    if (year < 1970) {
        return false;
    }
    const int64_t seconds = DateTimeHelper::DaysSinceEpoch(year, month, day) * kSecondsPerDay;
    // The last day to pass is 07.02.2106, 4294944000 seconds; the next one exceeds 4294967295.
    if (seconds > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    time = static_cast<uint32_t>(seconds);
    return true;
}

bool ApiFreePassageSettings::ParseRestTime(const std::string& text, uint32_t& seconds) {
    const size_t colon = text.find(':');
    // A missing colon gives npos, which fails the first test before colon + 3 is computed.
    if ((colon != 1 && colon != 2) || text.size() != colon + 3) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != colon && !IsDigit(text[i])) {
            return false;
        }
    }
    const int hours = Digits(text, 0, colon);
    const int minutes = Digits(text, colon + 1, 2);
    if (hours > 23 || minutes > 59) {
        return false;
    }
    // "7:05" gives 7 * 3600 + 5 * 60 = 25500; the largest result is 86340, for "23:59".
    seconds = static_cast<uint32_t>(hours * 3600 + minutes * 60);
    return true;
}
