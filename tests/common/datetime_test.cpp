// DateTimeHelper: clock counts, validity windows and calendar conversions.
// Expected calendar values were computed with GNU date, e.g. `date -u -d '2000-03-01' +%s`
// (seconds; days = seconds / 86400) and `date -u -d '2024-03-03' +%w` (weekday).
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <string>

#include "common/text/DateTimeHelper.h"

namespace {

// Sets TZ for the scope and restores the previous value.
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, so the change reaches all code that reads local time until
    // the scope ends.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        // The old value is copied because setenv may invalidate the pointer getenv returned.
        if (had_) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ at once; localtime_r, for one, need not look at
        // the variable again by itself.
        tzset();
    }
    ~ScopedTimeZone() {
        // had_ tells an absent TZ from one that was set to an empty text, so an absent variable is
        // removed again and not left behind empty.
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

// The test's own reading of the monotonic clock, to compare the helpers with. The seconds are
// widened to 64 bits before the multiplication, and nanoseconds are cut, not rounded: 5 s and 1999
// ns give 5000001.
uint64_t MonotonicMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000u;
}

}  // namespace

// Century years are the edge: 1900 and 2100 divide by 100 but not by 400 and are common years,
// while 2000 and 2400 are leap years.
TEST(DateTimeHelperTest, LeapYears) {
    const struct {
        int year;
        bool leap;
    } cases[] = {{1970, false}, {1972, true}, {1900, false}, {2000, true},
                 {2023, false}, {2024, true}, {2100, false}, {2400, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeHelper::IsLeapYear(c.year), c.leap) << c.year;
    }
}

TEST(DateTimeHelperTest, DaysSinceEpoch) {
    // Worked row: 1972-03-01 is two years of 365 days plus 31 and 29 days, 790. The two 2100 rows
    // are one day apart because that year has no 29 February. Month 0 gives the same count as 1
    // January 2023, 19358, and month 13 gives 19358 + 365 = 19723, which is 1 January 2024.
    const struct {
        int year, month, day;
        int days;
    } cases[] = {
        {1970, 1, 1, 0},
        {1970, 12, 31, 364},
        {1972, 3, 1, 790},
        {2000, 1, 1, 10957},
        {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},
        {2015, 1, 1, 16436},
        {2024, 2, 29, 19782},
        {2024, 12, 31, 20088},
        {2036, 1, 1, 24106},
        {2100, 2, 28, 47540},
        {2100, 3, 1, 47541},
        // Months outside 1..12: below adds no month days, above stops at the end of the year.
        {2023, 0, 1, 19358},
        {2023, 13, 1, 19723},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeHelper::DaysSinceEpoch(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DateTimeHelperTest, IsValidDate) {
    // The arguments run day, month, year here, the reverse of DaysSinceEpoch; swapped integers
    // would still compile. Years before 1970 are refused even when the calendar date exists.
    const struct {
        int day, month, year;
        bool valid;
    } cases[] = {
        {29, 2, 2024, true},  {29, 2, 2023, false}, {29, 2, 2000, true},   {29, 2, 2100, false},
        {31, 4, 2024, false}, {30, 4, 2024, true},  {31, 12, 2024, true},  {31, 1, 2024, true},
        {32, 1, 2024, false}, {0, 1, 2024, false},  {1, 0, 2024, false},   {1, 13, 2024, false},
        {1, 1, 1970, true},   {1, 1, 1969, false},  {31, 12, 1969, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeHelper::IsValidDate(c.day, c.month, c.year), c.valid)
            << c.day << "." << c.month << "." << c.year;
    }
}

TEST(DateTimeHelperTest, ValidityWindows) {
    // The offset is in seconds, and a full day either way is still accepted.
    EXPECT_TRUE(DateTimeHelper::ValidateTimeZone(-86400));
    EXPECT_TRUE(DateTimeHelper::ValidateTimeZone(86400));
    EXPECT_TRUE(DateTimeHelper::ValidateTimeZone(0));
    EXPECT_FALSE(DateTimeHelper::ValidateTimeZone(-86401));
    EXPECT_FALSE(DateTimeHelper::ValidateTimeZone(86401));

    // The window runs from 2015-01-01 12:00 to 2036-01-01 12:00 UTC with both ends included, so
    // the rows one second outside must fail. The last row turns -1 into the largest unsigned long,
    // which lies above the window.
    const struct {
        unsigned long time;
        bool valid;
    } stamps[] = {
        {1420113600, true},
        {2082801600, true},
        {1709200800, true},
        {1420113599, false},
        {2082801601, false},
        {0, false},
        {static_cast<unsigned long>(-1L), false},
    };
    for (const auto& c : stamps) {
        EXPECT_EQ(DateTimeHelper::ValidateTimestamp(c.time), c.valid) << c.time;
    }

    time_t now = time(nullptr);
    // The expected value is worked out from the machine's own clock, so the test also holds on a
    // host whose date lies outside the window.
    EXPECT_EQ(DateTimeHelper::CurrentTimeIsValid(), now >= 1420113600 && now <= 2082801600);
}

TEST(DateTimeHelperTest, WeekdayAndSecondsOfTheDayInUtc) {
    // Weekdays count from Sunday as 0. The -1 row needs rounding down to the day before: C++
    // division and remainder cut towards zero, and a plain remainder would give -1 instead of
    // 86399.
    const struct {
        long time;
        int weekday;
        long secondsOfDay;
    } cases[] = {
        {0, 4, 0},                       // 1970-01-01 00:00:00, Thursday
        {946684800, 6, 0},               // 2000-01-01, Saturday
        {1709200800 + 3723, 4, 39723},   // 2024-02-29 11:02:03, Thursday
        {1709424000 + 86399, 0, 86399},  // 2024-03-03 23:59:59, Sunday
        {4107542400, 1, 0},              // 2100-03-01, Monday
        {-1, 3, 86399},                  // 1969-12-31 23:59:59, Wednesday
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeHelper::GetDayOfWeek(c.time), c.weekday) << c.time;
        EXPECT_EQ(DateTimeHelper::GetTimeSec(c.time), c.secondsOfDay) << c.time;
    }
}

TEST(DateTimeHelperTest, Arithmetic) {
    // The base value 1709200800 is 2024-02-29 10:00 UTC. Hours and days are added as fixed 3600
    // and 86400 second steps, and negative counts go back: ten hours less is 1709200800 - 36000 =
    // 1709164800, midnight of that day.
    EXPECT_EQ(DateTimeHelper::AddHours(1709200800, 2), 1709208000);
    EXPECT_EQ(DateTimeHelper::AddHours(1709200800, -10), 1709164800);
    EXPECT_EQ(DateTimeHelper::AddDays(1709200800, 1), 1709287200);     // 2024-03-01 10:00
    EXPECT_EQ(DateTimeHelper::AddDays(1709200800, -366), 1677578400);  // 2023-02-28 10:00
}

TEST(DateTimeHelperTest, Texts) {
    // Seconds are dropped, not rounded, so 23:59:59 still reads 23:59.
    const struct {
        long time;
        const char* date;
        const char* dateTime;
    } cases[] = {
        {0, "01.01.1970", "01.01.1970 00:00"},
        {1709200800 + 3723, "29.02.2024", "29.02.2024 11:02"},
        {2082801600, "01.01.2036", "01.01.2036 12:00"},
        {1735603200 + 86399, "31.12.2024", "31.12.2024 23:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeHelper::ConvertTimestampToDateUTC(c.time), c.date);
        EXPECT_EQ(DateTimeHelper::ConvertTimestampToDateTimeUTC(c.time), c.dateTime);
    }

    // This is a length of time, not a time of day: hours do not wrap at 24 and may take three
    // digits. 97200 s is 27:00, and 360540 s is 100 hours and 9 minutes.
    const struct {
        uint32_t seconds;
        const char* text;
    } clock[] = {{0, "00:00"},     {59, "00:00"},    {3660, "01:01"},
                 {86399, "23:59"}, {97200, "27:00"}, {360000 + 540, "100:09"}};
    for (const auto& c : clock) {
        EXPECT_EQ(DateTimeHelper::ConvertSecondsToTimeFormat(c.seconds), c.text) << c.seconds;
    }
}

TEST(DateTimeHelperTest, ParseDateTime) {
    // A value that no row expects, so a write to the result on a failed parse would show.
    const long kUntouched = 123456789;
    // The epoch row succeeds with 0, so 0 cannot serve as a failure mark. Days that do not exist,
    // such as 31 April or 29 February 2100, are refused and not carried over into the next month.
    const struct {
        const char* text;
        const char* format;
        bool ok;
        long time;
    } cases[] = {
        {"29/02/2024 10:00", "%d/%m/%Y %H:%M", true, 1709200800},
        {"01/01/1970 00:00", "%d/%m/%Y %H:%M", true, 0},
        {"29/02/2000 00:00", "%d/%m/%Y %H:%M", true, 951782400},
        {"31/12/2035 23:59", "%d/%m/%Y %H:%M", true, 2082758340},
        {"01/01/2036 12:00", "%d/%m/%Y %H:%M", true, 2082801600},
        {"2024-12-31 23:59:59", "%Y-%m-%d %H:%M:%S", true, 1735689599},
        {"31/04/2024 10:00", "%d/%m/%Y %H:%M", false, 0},
        {"29/02/2023 10:00", "%d/%m/%Y %H:%M", false, 0},
        {"29/02/2100 10:00", "%d/%m/%Y %H:%M", false, 0},
        {"31/12/1969 23:59", "%d/%m/%Y %H:%M", false, 0},
        {"13/13/2024 10:00", "%d/%m/%Y %H:%M", false, 0},
        // Text after a complete match is ignored, a text that ends early is refused.
        {"29/02/2024 10:00 UTC", "%d/%m/%Y %H:%M", true, 1709200800},
        {"29/02/2024", "%d/%m/%Y %H:%M", false, 0},
        {"29/02/2024 10", "%d/%m/%Y %H:%M", false, 0},
        {"not a date", "%d/%m/%Y %H:%M", false, 0},
        {"", "%d/%m/%Y %H:%M", false, 0},
        // Without a day field the day stays 0, which is no date.
        {"02/2024", "%m/%Y", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " by " + c.format);
        long result = kUntouched;
        EXPECT_EQ(DateTimeHelper::ParseDateTime(c.text, result, c.format), c.ok);
        // The two overloads report failure differently: this one returns false and leaves the
        // result as it was, the one without a result argument returns -1.
        EXPECT_EQ(result, c.ok ? c.time : kUntouched);
        EXPECT_EQ(DateTimeHelper::ParseDateTime(c.text, c.format), c.ok ? c.time : -1L);
    }
}

TEST(DateTimeHelperTest, MonotonicCountsFollowTheClock) {
    // The helpers' 32-bit values are the true counts cut to 32 bits, so compare by wrapping
    // subtraction with a little slack for the time between the reads.
    uint64_t before = MonotonicMicroseconds();
    // The helper reads have to stay between the before and after readings, which bound the values
    // they may return.
    uint32_t us = DateTimeHelper::GetMicroseconds();
    uint32_t ms = DateTimeHelper::GetMiliseconds();
    uint32_t s = DateTimeHelper::GetSeconds();
    struct timeval tv;
    ASSERT_EQ(get_time(&tv), 0);
    uint64_t after = MonotonicMicroseconds();
    // A null pointer is accepted and still reports success.
    EXPECT_EQ(get_time(nullptr), 0);

    // Cutting the difference to 32 bits keeps it right across a wrap: a start of 0xFFFFFFF0 and a
    // reading of 0x10 give 32. A reading earlier than before would become a huge number and fail.
    EXPECT_LE(static_cast<uint32_t>(us - static_cast<uint32_t>(before)), after - before);
    // The extra 1 covers the cut to whole milliseconds: readings at 1999 and 2001 microseconds are
    // 2 apart, yet their millisecond counts are 1 and 2.
    EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(before / 1000)),
              (after - before) / 1000 + 1);
    EXPECT_LE(s - before / 1000000, 1u);
    // get_time is held to the monotonic clock, not to the calendar time, although it fills a
    // timeval.
    EXPECT_LE(static_cast<uint64_t>(tv.tv_sec) * 1000000u + tv.tv_usec - before, after - before);

    // A start 5 s ago, and one taken just before the 32-bit count wrapped.
    const uint32_t starts[] = {DateTimeHelper::GetMiliseconds() - 5000u, 0xFFFFFFFFu - 4999u};
    for (uint32_t start : starts) {
        // The second start lies 5000 ms before the count returns to 0, so at a count of 3000 the
        // duration is 8000. The expected value is read before the helper runs; a shorter duration
        // would wrap to a huge difference and fail the check below.
        uint32_t expected = static_cast<uint32_t>(MonotonicMicroseconds() / 1000) - start;
        uint32_t duration = DateTimeHelper::GetDuration(start);
        EXPECT_LE(duration - expected, 1000u) << start;
    }
}

TEST(DateTimeHelperTest, PppdConnectTime) {
    // An arbitrary start value, which shows that the refused calls leave the output alone. A start
    // time of 0 is refused as well as a null output.
    uint32_t elapsed = 77;
    EXPECT_FALSE(DateTimeHelper::GetPppdConnectTime(100, nullptr));
    EXPECT_FALSE(DateTimeHelper::GetPppdConnectTime(0, &elapsed));
    EXPECT_EQ(elapsed, 77u);

    // The start is given in whole seconds of the monotonic clock. The second may tick over before
    // the helper reads the clock, so 43 is accepted beside 42.
    uint32_t now = static_cast<uint32_t>(MonotonicMicroseconds() / 1000000);
    ASSERT_TRUE(DateTimeHelper::GetPppdConnectTime(now - 42, &elapsed));
    EXPECT_GE(elapsed, 42u);
    EXPECT_LE(elapsed, 43u);
}

TEST(DateTimeHelperTest, LocalWallClock) {
    // POSIX zone texts count westwards, so the sign is the opposite of the offset: AAA-2 is two
    // hours ahead of UTC, 7200 s. None of them has a daylight saving rule, which keeps the offset
    // the same all year.
    const struct {
        const char* zone;
        long offset;
    } zones[] = {{"UTC0", 0}, {"AAA-2", 7200}, {"BBB+5", -18000}, {"CCC-5:30", 19800}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        ScopedTimeZone scope(z.zone);
        // Retry until all reads fall into one second.
        for (int attempt = 0; attempt < 5; ++attempt) {
            time_t t1 = time(nullptr);
            long stamp = DateTimeHelper::GetSystemTimestamp(false);
            long minute = DateTimeHelper::GetSystemTimestamp(true);
            std::string text = DateTimeHelper::GetCurrentTime();
            // If the second changed between the first and last read, the values may belong to
            // different seconds and cannot be compared, so the reads are repeated.
            if (time(nullptr) != t1) {
                continue;
            }
            // The helper's timestamp is the UTC count moved by the zone offset, so it reads as
            // local wall time when treated as UTC. With true as argument it is also cut down to
            // the full minute.
            long local = static_cast<long>(t1) + z.offset;
            EXPECT_EQ(stamp, local);
            EXPECT_EQ(minute, local - local % 60);

            time_t shifted = static_cast<time_t>(local);
            struct tm parts;
            // The offset is already in the value, so it is split as UTC; localtime_r would add the
            // offset a second time.
            gmtime_r(&shifted, &parts);
            char expected[32];
            strftime(expected, sizeof expected, "%Y%m%d%H%M%S", &parts);
            EXPECT_EQ(text, expected);
            break;
        }
    }
}
