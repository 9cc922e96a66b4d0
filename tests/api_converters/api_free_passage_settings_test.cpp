/*
 * Checks the free passage schedule: its date and time parsers, the broker and REST readers, the
 * payload sent to the broker and the rules in Validate. Doors are a list of numbers in the record
 * and a bit set on the broker; dates are Unix seconds at midnight UTC and times are seconds since
 * midnight. A REST body is first parsed over a record that may already hold cached values, then
 * Validate judges the result against a given moment. That judgement uses the local date, so the
 * cases that depend on it fix the process's time zone with ZoneScope.
 */
#include "api/converters/ApiFreePassageSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// outputsSet 5 is binary 101, which means doors 1 and 3. The dates are 29 February and 1 March
// 2024, and the times are 7:05 and 18:00.
const char kBrokerForm[] =
    R"({"active":false,"outputsSet":5,"startDate":1709164800,"endDate":1709251200,)"
    R"("startTime":25500,"endTime":64800,"mon":true,"tue":false,"wed":true,"thu":false,)"
    R"("fri":true,"sat":false,"sun":true,"selectDate":true,"selectTime":false,)"
    R"("showMessageText":true})";

// 2024-03-01 00:00 UTC and its neighbours.
constexpr uint32_t k20240301 = 1709251200;
constexpr uint32_t kDay = 86400;

// Sets the process's time zone for one case and puts the old one back.
class ZoneScope {
public:
    // The zone is state of the whole process, so scopes must not overlap between threads, and code
    // that needs the zone has to run while the object is alive.
    explicit ZoneScope(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        // The old value is copied because the pointer from getenv may not survive the setenv
        // below. had_ keeps an unset variable apart from one that is set but empty, so the
        // destructor can restore either.
        old_ = old ? old : "";
        setenv("TZ", zone, 1);
        // The C library takes up the changed variable here; the destructor does the same after
        // restoring it.
        tzset();
    }
    ~ZoneScope() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// A record that passes Validate at k20240301 noon UTC, to be spoilt one field at a time.
ApiFreePassageSettings Passing() {
    // Both selections are on, so the date and time rules apply unless a case turns them off. The
    // period runs from 1 to 11 March 2024.
    ApiFreePassageSettings s;
    s.doors = {1, 3};
    s.mon = true;
    s.selectDate = true;
    s.selectTime = true;
    s.startDate = k20240301;
    s.endDate = k20240301 + 10 * kDay;
    s.startTime = 25500;
    s.endTime = 64800;
    return s;
}

TEST(ApiFreePassageSettingsTest, RestDates) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t time;
    };
    // The form is strict: two digits, two digits, four digits, with dots and nothing around them.
    // 2100 is no leap year, being divisible by 100 but not by 400. The last date that fits is
    // 07.02.2106, as unsigned 32-bit time runs out during that day.
    const Case cases[] = {
        {"29.02.2024", true, 1709164800},
        {"01.01.1970", true, 0},
        {"31.12.2024", true, 1735603200},
        {"07.02.2106", true, 4294944000u},
        {"29.02.2023", false, 0},
        {"29.02.2100", false, 0},
        {"31.04.2024", false, 0},
        {"1.05.2024", false, 0},
        {"01.5.2024", false, 0},
        {"01.05.24", false, 0},
        {"00.05.2024", false, 0},
        {"01.13.2024", false, 0},
        {"01.00.2024", false, 0},
        {"32.01.2024", false, 0},
        {"01-05-2024", false, 0},
        {"01.05.2024 ", false, 0},
        {"+1.05.2024", false, 0},
        {"01.05.0000", false, 0},
        // Outside unsigned 32-bit Unix time: would wrap on the broker.
        {"31.12.1969", false, 0},
        {"08.02.2106", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is a marker that no accepted case produces, so finding it afterwards shows that a
        // refused text leaves the output untouched.
        uint32_t time = 77;
        EXPECT_EQ(ApiFreePassageSettings::ParseRestDate(c.text, time), c.ok) << c.text;
        EXPECT_EQ(time, c.ok ? c.time : 77u) << c.text;
    }
}

TEST(ApiFreePassageSettingsTest, RestTimes) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t seconds;
    };
    // The hour may have one or two digits but the minutes need exactly two. 7:05 is 7 * 3600 + 5 *
    // 60 = 25500, and 23:59 is the last time accepted, as 24:00 is refused.
    const Case cases[] = {
        {"7:05", true, 25500},  {"07:05", true, 25500}, {"0:00", true, 0}, {"23:59", true, 86340},
        {"19:30", true, 70200}, {"24:00", false, 0},    {"7:5", false, 0}, {"7:60", false, 0},
        {"007:05", false, 0},   {"07:05:00", false, 0}, {":05", false, 0}, {"7-05", false, 0},
        {"a7:05", false, 0},    {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t seconds = 77;
        EXPECT_EQ(ApiFreePassageSettings::ParseRestTime(c.text, seconds), c.ok) << c.text;
        EXPECT_EQ(seconds, c.ok ? c.seconds : 77u) << c.text;
    }
}

TEST(ApiFreePassageSettingsTest, PeriodWithinYear) {
    struct Case {
        const char* start;
        const char* end;
        bool within;
    };
    // The limit follows the calendar: the same day and month of the next year still passes and the
    // day after it does not. From 01.03.2024 that allows 01.03.2025 and refuses 02.03.2025.
    const Case cases[] = {
        {"01.03.2024", "01.03.2025", true},  {"01.03.2024", "02.03.2025", false},
        {"01.03.2024", "01.04.2025", false}, {"31.12.2024", "01.01.2026", false},
        {"31.12.2024", "31.12.2025", true},  {"31.12.2024", "01.01.2025", true},
        {"29.02.2024", "28.02.2025", true},  {"15.06.2024", "14.05.2025", true},
    };
    for (const Case& c : cases) {
        ApiFreePassageSettings s;
        ASSERT_TRUE(ApiFreePassageSettings::ParseRestDate(c.start, s.startDate));
        ASSERT_TRUE(ApiFreePassageSettings::ParseRestDate(c.end, s.endDate));
        EXPECT_EQ(s.IsPeriodWithinYear(), c.within) << c.start << " " << c.end;
    }
}

TEST(ApiFreePassageSettingsTest, ValidateRules) {
    const time_t noon = k20240301 + 12 * 3600;
    // This has to outlive every Validate call below, since a different local zone could move noon
    // UTC to another date.
    ZoneScope utc("UTC");
    ASSERT_TRUE(Passing().Validate(noon));

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(ApiFreePassageSettings&);
        bool ok;
    };
    // Equal start and end times are refused, but an end before the start is allowed. Date and time
    // rules are skipped when their selection is off, as the two "unselected" cases show.
    const Case cases[] = {
        {"no week day", [](ApiFreePassageSettings& s) { s.mon = false; }, false},
        {"sunday only",
         [](ApiFreePassageSettings& s) {
             s.mon = false;
             s.sun = true;
         },
         true},
        {"equal times", [](ApiFreePassageSettings& s) { s.endTime = s.startTime; }, false},
        {"equal times unselected",
         [](ApiFreePassageSettings& s) {
             s.endTime = s.startTime;
             s.selectTime = false;
         },
         true},
        {"end time before start", [](ApiFreePassageSettings& s) { s.endTime = 0; }, true},
        {"start after end", [](ApiFreePassageSettings& s) { s.startDate = s.endDate + kDay; },
         false},
        {"longer than a year",
         [](ApiFreePassageSettings& s) { s.endDate = s.startDate + 366 * kDay; }, false},
        {"end yesterday",
         [](ApiFreePassageSettings& s) {
             // The start moves back too, so that it stays before the end and only the past end
             // date can cause the refusal.
             s.startDate -= 5 * kDay;
             s.endDate = k20240301 - kDay;
         },
         false},
        {"end today", [](ApiFreePassageSettings& s) { s.endDate = k20240301; }, true},
        {"end yesterday unselected",
         [](ApiFreePassageSettings& s) {
             s.startDate -= 5 * kDay;
             s.endDate = k20240301 - kDay;
             s.selectDate = false;
         },
         true},
        {"no doors", [](ApiFreePassageSettings& s) { s.doors.clear(); }, false},
        {"doors 1 and 4",
         [](ApiFreePassageSettings& s) {
             s.doors = {1, 4};
         },
         false},
        {"door 0", [](ApiFreePassageSettings& s) { s.doors = {0}; }, false},
        {"door -1", [](ApiFreePassageSettings& s) { s.doors = {-1}; }, false},
        {"door 3", [](ApiFreePassageSettings& s) { s.doors = {3}; }, true},
    };
    for (const Case& c : cases) {
        // Each case spoils its own fresh record, so one change cannot carry over into the next.
        ApiFreePassageSettings s = Passing();
        c.spoil(s);
        EXPECT_EQ(s.Validate(noon), c.ok) << c.what;
    }
}

TEST(ApiFreePassageSettingsTest, TodayIsTheLocalDate) {
    ApiFreePassageSettings s = Passing();
    // The start lies five days back so that it stays before the end even when the end date is
    // moved to 29 February further down.
    s.startDate = k20240301 - 5 * kDay;
    s.endDate = k20240301;
    // 2024-03-01 23:30 UTC is already 2 March in Moscow, still 1 March in New York.
    const time_t lateEvening = k20240301 + 23 * 3600 + 1800;
    {
        // Moscow is three hours ahead of UTC, so the clock there shows 02:30 on 2 March and the
        // end date of 1 March is over. The zone names need the system's time zone data.
        ZoneScope zone("Europe/Moscow");
        EXPECT_FALSE(s.Validate(lateEvening));
    }
    {
        ZoneScope zone("America/New_York");
        // It is 18:30 in New York, past the record's end time of 18:00, and the record still
        // passes: only the date is compared with the present.
        EXPECT_TRUE(s.Validate(lateEvening));
    }
    // 2024-03-01 02:00 UTC is still 29 February in New York: yesterday's end date passes.
    s.endDate = k20240301 - kDay;
    const time_t early = k20240301 + 2 * 3600;
    {
        // New York is five hours behind UTC on this date, which makes it 21:00 on 29 February.
        ZoneScope zone("America/New_York");
        EXPECT_TRUE(s.Validate(early));
    }
    {
        ZoneScope zone("UTC");
        EXPECT_FALSE(s.Validate(early));
    }
}

TEST(ApiFreePassageSettingsTest, BrokerFormIsReadWhole) {
    ApiFreePassageSettings s;
    s.FromMqttJson(kBrokerForm);
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.doors, (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(s.mon && !s.tue && s.wed && !s.thu && s.fri && !s.sat && s.sun);
    EXPECT_TRUE(s.selectDate);
    EXPECT_FALSE(s.selectTime);
    EXPECT_EQ(s.startDate, 1709164800u);
    EXPECT_EQ(s.endDate, 1709251200u);
    EXPECT_EQ(s.startTime, 25500u);
    EXPECT_EQ(s.endTime, 64800u);
    EXPECT_TRUE(s.showMessageText);
    // Bits above door 6 are no doors.
    s.FromMqttJson(std::string(kBrokerForm).replace(std::string(kBrokerForm).find("5,"), 1, "255"));
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.doors, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ApiFreePassageSettingsTest, BrokerFormWithoutOutputsChangesNothing) {
    ApiFreePassageSettings s;
    s.FromMqttJson(kBrokerForm);
    // The copy is compared through the payload, which covers the doors, days, dates, times and
    // flags in one go.
    ApiFreePassageSettings before = s;
    // outputsSet is read before anything else, so a missing or unusable one leaves the whole
    // record as it was and only clears its validity. 4294967301 is 2^32 + 5, which would look like
    // doors 1 and 3 if it were cut to 32 bits.
    for (const char* payload :
         {R"({"mon":false,"tue":true,"startDate":1})", R"({"outputsSet":"5","mon":false})",
          R"({"outputsSet":1.5,"mon":false})", R"({"outputsSet":4294967301,"mon":false})"}) {
        s.FromMqttJson(payload);
        EXPECT_FALSE(s.IsValid()) << payload;
        EXPECT_EQ(s.ToMqttJson(0), before.ToMqttJson(0)) << payload;
    }
}

TEST(ApiFreePassageSettingsTest, BrokerFormStopsAtTheFirstBadMember) {
    ApiFreePassageSettings s;
    s.FromMqttJson(kBrokerForm);
    // "selectTime" missing: the week days and the date selection are taken, the rest kept.
    s.FromMqttJson(
        R"({"outputsSet":2,"mon":false,"tue":true,"wed":false,"thu":true,"fri":false,"sat":true,)"
        R"("sun":false,"selectDate":false,"startDate":5,"endDate":6,"startTime":7,"endTime":8,)"
        R"("showMessageText":false})");
    EXPECT_FALSE(s.IsValid());
    // outputsSet 2 is binary 10, which is door 2 alone.
    EXPECT_EQ(s.doors, (std::vector<int32_t>{2}));
    EXPECT_TRUE(s.tue && s.sat && !s.mon);
    EXPECT_FALSE(s.selectDate);
    // The payload did carry a startDate, but dates are read after selectTime and so were never
    // reached.
    EXPECT_EQ(s.startDate, 1709164800u);
    EXPECT_TRUE(s.showMessageText);
    // A negative date is no unsigned number.
    s.FromMqttJson(
        std::string(kBrokerForm).replace(std::string(kBrokerForm).find("1709251200"), 10, "-1"));
    EXPECT_FALSE(s.IsValid());
}

TEST(ApiFreePassageSettingsTest, SetPayloadInKeyOrder) {
    ApiFreePassageSettings s;
    s.doors = {1, 3};
    s.startDate = 1709164800;
    s.endDate = 1709164800;
    s.startTime = 25500;
    s.endTime = 64800;
    s.mon = s.tue = s.wed = s.thu = s.fri = true;
    s.selectDate = s.selectTime = true;
    // Doors 1 and 3 become 1 + 4 = 5. The argument supplies "active", which is no part of what the
    // record was given here.
    EXPECT_EQ(s.ToMqttJson(1),
              R"({"active":true,"outputsSet":5,"startDate":1709164800,"endDate":1709164800,)"
              R"("startTime":25500,"endTime":64800,"mon":true,"tue":true,"wed":true,"thu":true,)"
              R"("fri":true,"sat":false,"sun":false,"selectDate":true,"selectTime":true,)"
              R"("showMessageText":false})");
    EXPECT_EQ(s.ToMqttJson(0).rfind(R"({"active":false,)", 0), 0u);
    // Any non-zero argument counts as active, a negative one included. rfind with position 0 can
    // only match at the very start, so this is a prefix check.
    EXPECT_EQ(s.ToMqttJson(-3).rfind(R"({"active":true,)", 0), 0u);
}

// All seven days are listed because a REST body that leaves one out is refused. The text ends with
// a comma, so another member has to follow it.
const char kDays[] =
    R"("mon":true,"tue":false,"wed":false,"thu":false,"fri":false,"sat":false,"sun":false,)";

TEST(ApiFreePassageSettingsTest, RestBodyResults) {
    struct Case {
        std::string body;
        int result;
    };
    const std::string both = std::string(R"("selectDate":true,"selectTime":true,)") +
                             R"("startDate":"01.03.2024","endDate":"05.03.2024",)" +
                             R"("startTime":"7:05","endTime":"18:00")";
    // -1 means the body itself is unusable: no object, a required member missing or a member of
    // the wrong type. 0 means a selected date or time is missing or cannot be parsed, and 1 means
    // the body was taken. Dates and times that are not selected are not looked at, so "not a date"
    // still gives 1. 4294967297 is 2^32 + 1 and must not pass for door 1.
    const Case cases[] = {
        {std::string("{\"door_access\":[1,3],") + kDays + both + "}", 1},
        {std::string("{\"door_access\":[],") + kDays + both + "}", 1},
        {std::string("{") + kDays + both + "}", -1},
        {std::string("{\"door_access\":\"1\",") + kDays + both + "}", -1},
        {std::string("{\"door_access\":[1,\"3\"],") + kDays + both + "}", -1},
        {std::string("{\"door_access\":[1,4294967297],") + kDays + both + "}", -1},
        {std::string("{\"door_access\":{\"a\":1},") + kDays + both + "}", -1},
        {std::string(R"({"door_access":[1],"mon":true,)") + both + "}", -1},
        {std::string("{\"door_access\":[1],") + kDays + R"("selectDate":1,"selectTime":true})", -1},
        {std::string("{\"door_access\":[1],") + kDays + both + R"(,"showMessageText":"yes"})", -1},
        {std::string("{\"door_access\":[1],") + kDays +
             R"("selectDate":true,"selectTime":false,"startDate":"29.02.2023","endDate":"01.03.2023"})",
         0},
        {std::string("{\"door_access\":[1],") + kDays +
             R"("selectDate":true,"selectTime":false,"startDate":"01.03.2024"})",
         0},
        {std::string("{\"door_access\":[1],") + kDays +
             R"("selectDate":false,"selectTime":true,"startTime":"7:05","endTime":420})",
         0},
        {std::string("{\"door_access\":[1],") + kDays +
             R"("selectDate":false,"selectTime":false,"startDate":"not a date","startTime":5})",
         1},
        {"[]", -1},
        {"not json", -1},
    };
    for (const Case& c : cases) {
        ApiFreePassageSettings s;
        EXPECT_EQ(s.FromRestJson(c.body), c.result) << c.body;
    }
}

TEST(ApiFreePassageSettingsTest, RestBodyOverACachedRecord) {
    ApiFreePassageSettings cached;
    cached.FromMqttJson(kBrokerForm);
    ASSERT_TRUE(cached.showMessageText);

    // Selections off: the dates and times stay as cached; no "showMessageText" clears it.
    ApiFreePassageSettings s = cached;
    // The doors are kept in the order they were sent. An absent showMessageText becomes false
    // instead of keeping the cached true, unlike the unselected dates and times.
    ASSERT_EQ(s.FromRestJson(std::string(R"({"door_access":[3,2],)") + kDays +
                             R"("selectDate":false,"selectTime":false,"startDate":"x"})"),
              1);
    EXPECT_EQ(s.doors, (std::vector<int32_t>{3, 2}));
    EXPECT_FALSE(s.showMessageText);
    EXPECT_EQ(s.startDate, cached.startDate);
    EXPECT_EQ(s.endTime, cached.endTime);
    EXPECT_TRUE(s.mon && !s.wed && !s.sun);

    // Selections on: they replace the dates and times.
    s = cached;
    ASSERT_EQ(s.FromRestJson(std::string(R"({"door_access":[1],"showMessageText":true,)") + kDays +
                             R"("selectDate":true,"selectTime":true,"startDate":"29.02.2024",)"
                             R"("endDate":"01.03.2024","startTime":"07:05","endTime":"0:00"})"),
              1);
    EXPECT_TRUE(s.showMessageText);
    EXPECT_EQ(s.startDate, 1709164800u);
    EXPECT_EQ(s.endDate, k20240301);
    EXPECT_EQ(s.startTime, 25500u);
    // An end of "0:00" is stored as 0, which is earlier than the start and still allowed by
    // Validate.
    EXPECT_EQ(s.endTime, 0u);

    // An empty door list parses and then fails the checks.
    s = cached;
    ASSERT_EQ(s.FromRestJson(std::string(R"({"door_access":[],)") + kDays +
                             R"("selectDate":false,"selectTime":false})"),
              1);
    // Monday is set and both selections are off, so the empty door list is the rule that fails and
    // the local zone does not matter here.
    EXPECT_FALSE(s.Validate(static_cast<time_t>(k20240301)));
}

}  // namespace
