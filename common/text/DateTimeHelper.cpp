/*
 * Supplies elapsed-time counts from the monotonic clock and calendar conversions on wall-clock
 * seconds since 1970. The two kinds of value must not be mixed, as the monotonic count has its own
 * starting point. Parsing checks the date first and then builds the seconds from a day count, with
 * no time zone involved. The one piece of shared state, g_monotonicUsable, belongs to get_time;
 * the 32-bit counters read the monotonic clock directly and give 0 when that fails.
 */
#include "common/text/DateTimeHelper.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

#include "log/Log.h"
#include "platform/os/CommandRunner.h"

namespace {

// Wall-clock window inside which the clock counts as set.
constexpr unsigned long kFirstValidTime = 1420113600;  // 2015-01-01 12:00:00 UTC
constexpr unsigned long kLastValidTime = 2082801600;   // 2036-01-01 12:00:00 UTC
constexpr long kMaxZoneOffset = 86400;
constexpr long kSecondsPerDay = 86400;

// -1 not yet known, 1 the monotonic clock works, 0 it does not (wall clock instead).
std::atomic<int> g_monotonicUsable{-1};

bool ReadMonotonic(timespec* now) {
    return clock_gettime(CLOCK_MONOTONIC, now) == 0;
}

// month must be 1 to 12, as it indexes the table; callers check or bound it first.
int DaysInMonth(int month, int year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && DateTimeHelper::IsLeapYear(year)) {
        return 29;
    }
    return kDays[month - 1];
}

// Leap years from year 1 up to and including year (year >= 0).
long LeapYearsUpTo(long year) {
    return year / 4 - year / 100 + year / 400;
}

// Floor division, so that times before 1970 fall on the right day.
long FloorDiv(long a, long b) {
    // Plain division rounds toward zero: -1 / 86400 is 0, but the remainder and the differing
    // signs take off 1, giving day -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Gives an empty text when the time cannot be broken down or the result does not fit the buffer.
std::string FormatUtc(long time, const char* format) {
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr) {
        return std::string();
    }
    char text[64];
    size_t n = strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

}  // namespace

int get_time(struct timeval* tv) {
    // Both "not yet known" and "works" try the monotonic clock; only a stored 0 goes straight to
    // the wall clock.
    if (g_monotonicUsable.load() != 0) {
        timespec now;
        if (ReadMonotonic(&now)) {
            g_monotonicUsable.store(1);
            if (tv != nullptr) {
                tv->tv_sec = now.tv_sec;
                tv->tv_usec = now.tv_nsec / 1000;
            }
            return 0;
        }
        int undetermined = -1;
        // Only a failure while the state is still -1 changes it to 0. When the exchange is
        // refused, undetermined receives the stored state, which tells a clock that worked before
        // from one already given up.
        if (!g_monotonicUsable.compare_exchange_strong(undetermined, 0)) {
            // It worked before: a passing failure, not a reason to switch clocks.
            if (undetermined == 1) {
                // Answering with wall time here would hand the caller a value that cannot be
                // compared with its earlier monotonic ones.
                return -1;
            }
        } else {
            Log("[E] Couldn't use monotonic clock source: %m");
        }
    }
    struct timeval wall;
    int rc = gettimeofday(&wall, nullptr);
    if (rc == 0 && tv != nullptr) {
        *tv = wall;
    }
    return rc;
}

uint32_t DateTimeHelper::GetSeconds() {
    timespec now;
    if (!ReadMonotonic(&now)) {
        return 0;
    }
    return static_cast<uint32_t>(now.tv_sec);
}

uint32_t DateTimeHelper::GetMiliseconds() {
    timespec now;
    if (!ReadMonotonic(&now)) {
        return 0;
    }
    // Computed in 64 bits and cut at the end, so the count wraps cleanly at 2^32, after about 49.7
    // days.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint32_t DateTimeHelper::GetMicroseconds() {
    timespec now;
    if (!ReadMonotonic(&now)) {
        return 0;
    }
    // Wraps after about 71.6 minutes, so it suits short intervals only.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000u);
}

uint32_t DateTimeHelper::GetDuration(uint32_t start) {
    // Unsigned subtraction carries over the wrap: start 4294967290 and now 10 give 16.
    return GetMiliseconds() - start;
}

bool DateTimeHelper::GetPppdConnectTime(uint32_t start, uint32_t* elapsed) {
    if (elapsed == nullptr || start == 0) {
        return false;
    }
    // start has to come from the same clock as get_time, or the difference means nothing.
    struct timeval now;
    if (get_time(&now) != 0) {
        return false;
    }
    *elapsed = static_cast<uint32_t>(now.tv_sec) - start;
    return true;
}

bool DateTimeHelper::SetTime(long time) {
    // A scratch run never sets the machine's clock; the record mode writes the change down like
    // any other system action.
    switch (HostChangeMode()) {
        case HostChange::kCommand:
            // The "@" makes date read the number as seconds since 1970.
            return RunCommand({"date", "-u", "-s", "@" + std::to_string(time)}) == 0;
        case HostChange::kNone:
            return false;
        case HostChange::kDirect:
            break;
    }
    timespec value;
    value.tv_sec = static_cast<time_t>(time);
    value.tv_nsec = 0;
    return clock_settime(CLOCK_REALTIME, &value) == 0;
}

bool DateTimeHelper::ValidateTimeZone(long offset) {
    return offset >= -kMaxZoneOffset && offset <= kMaxZoneOffset;
}

bool DateTimeHelper::ValidateTimestamp(unsigned long time) {
    // Both ends of the window count as valid.
    return time >= kFirstValidTime && time <= kLastValidTime;
}

bool DateTimeHelper::CurrentTimeIsValid() {
    time_t now = ::time(nullptr);
    // The sign is tested before the cast, which would turn a negative time into a huge unsigned
    // number.
    return now >= 0 && ValidateTimestamp(static_cast<unsigned long>(now));
}

bool DateTimeHelper::IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Counts whole years, then whole months, then days: 2000-03-01 gives 10957 + 60 + 0 = 11017. Years
// before 1970 add nothing and the day is not checked, so validate the date first.
int DateTimeHelper::DaysSinceEpoch(int year, int month, int day) {
    long days = 0;
    if (year > 1970) {
        // Leap days are those of the finished years only: for 1973 that is 3 * 365 + 478 - 477 =
        // 1096.
        days += 365L * (year - 1970) + LeapYearsUpTo(year - 1L) - LeapYearsUpTo(1969);
    }
    // Months beyond 12 would read past the month table; they add the whole year at most.
    for (int m = 1; m < month && m <= 12; ++m) {
        days += DaysInMonth(m, year);
    }
    days += day - 1L;
    return static_cast<int>(days);
}

bool DateTimeHelper::IsValidDate(int day, int month, int year) {
    if (year < 1970 || month < 1 || month > 12) {
        return false;
    }
    // Relies on the month check above, because DaysInMonth indexes its table by month.
    return day >= 1 && day <= DaysInMonth(month, year);
}

// The remainder of a negative day count is negative, so 7 is added before the shift: day -1 gives
// (-1 + 7 + 4) % 7 = 3, a Wednesday.
int DateTimeHelper::GetDayOfWeek(const long& time) {
    long days = FloorDiv(time, kSecondsPerDay);
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

long DateTimeHelper::GetTimeSec(const long& time) {
    // Stays within 0 to 86399 before 1970 too: -1 gives -1 + 86400 = 86399.
    return time - FloorDiv(time, kSecondsPerDay) * kSecondsPerDay;
}

long DateTimeHelper::GetSystemTimestamp(bool zeroSeconds) {
    time_t now = ::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        // Without local fields the plain UTC time is returned, and its seconds are not cut.
        return static_cast<long>(now);
    }
    if (zeroSeconds) {
        local.tm_sec = 0;
    }
    // timegm reads the local fields as UTC, which adds the zone offset: two hours east of UTC,
    // 12:00 UTC comes out as the timestamp of 14:00 UTC.
    return static_cast<long>(timegm(&local));
}

long DateTimeHelper::AddHours(long time, int hours) {
    return time + 3600L * hours;
}

long DateTimeHelper::AddDays(long time, int days) {
    return time + kSecondsPerDay * days;
}

std::string DateTimeHelper::ConvertTimestampToDateUTC(long time) {
    return FormatUtc(time, "%d.%m.%Y");
}

std::string DateTimeHelper::ConvertTimestampToDateTimeUTC(long time) {
    return FormatUtc(time, "%d.%m.%Y %H:%M");
}

std::string DateTimeHelper::GetCurrentTime() {
    time_t now = ::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return std::string();
    }
    char text[32];
    size_t n = strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text, n);
}

std::string DateTimeHelper::ConvertSecondsToTimeFormat(uint32_t seconds) {
    char text[24];
    // Leftover seconds are dropped, not rounded: 3725 gives "01:02" and 90061 gives "25:01".
    snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(seconds / 3600),
             static_cast<unsigned>((seconds % 3600) / 60));
    return text;
}

bool DateTimeHelper::ParseDateTime(const std::string& text, long& result,
                                   const std::string& format) {
    // Fields the format does not set stay 0, so a format without a date ends up as year 1900 and
    // is refused below.
    struct tm parts = {};
    // libstdc++ accepts a text that ends before the format does (a missing time reads as 00:00);
    // the end marker makes such a text fail, as the standard has it. Text after a complete match
    // is still ignored.
    std::istringstream in(text + '\x01');
    in >> std::get_time(&parts, format.c_str());
    if (in.fail() || in.bad()) {
        return false;
    }
    int year = parts.tm_year + 1900;
    int month = parts.tm_mon + 1;
    // Matching the format does not prove that the day exists in that month; 31.02. is refused
    // here.
    if (!IsValidDate(parts.tm_mday, month, year)) {
        return false;
    }
    // The fields are taken as UTC: 1970-01-02 01:00 gives 86400 + 3600 = 90000.
    result = static_cast<long>(DaysSinceEpoch(year, month, parts.tm_mday)) * kSecondsPerDay +
             parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
    return true;
}

// -1 cannot be mistaken for a parsed time, since dates before 1970 are refused and results start
// at 0.
long DateTimeHelper::ParseDateTime(const std::string& text, const std::string& format) {
    long result = -1;
    if (!ParseDateTime(text, result, format)) {
        return -1;
    }
    return result;
}
