// Monotonic clock counts, wall-clock checks and calendar conversions used across the runtime.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

// Reads the monotonic clock into tv (when given); falls back to the wall clock for good when the
// monotonic clock does not work on this system. 0 on success, -1 on failure.
int get_time(struct timeval* tv);

class DateTimeHelper {
public:
    DateTimeHelper() {}
    ~DateTimeHelper() {}

    // Monotonic clock counts; the 32-bit ones wrap, so take differences by unsigned subtraction.
    static uint32_t GetSeconds();
    static uint32_t GetMiliseconds();
    static uint32_t GetMicroseconds();
    // Milliseconds since start, a GetMiliseconds value; correct across one wrap.
    static uint32_t GetDuration(uint32_t start);
    // Seconds elapsed since a monotonic start second; false for no result pointer or start 0.
    static bool GetPppdConnectTime(uint32_t start, uint32_t* elapsed);

    // Sets the real-time clock to that second.
    static bool SetTime(long time);
    static bool ValidateTimeZone(long offset);
    static bool ValidateTimestamp(unsigned long time);
    static bool CurrentTimeIsValid();

    static bool IsLeapYear(int year);
    static int DaysSinceEpoch(int year, int month, int day);
    static bool IsValidDate(int day, int month, int year);
    // Weekday (0 = Sunday) and seconds since midnight, both in UTC.
    static int GetDayOfWeek(const long& time);
    static long GetTimeSec(const long& time);
    // The local wall-clock time written as if it were UTC; seconds cut to 0 with zeroSeconds.
    static long GetSystemTimestamp(bool zeroSeconds);
    static long AddHours(long time, int hours);
    static long AddDays(long time, int days);

    static std::string ConvertTimestampToDateUTC(long time);
    static std::string ConvertTimestampToDateTimeUTC(long time);
    // Local time as "%Y%m%d%H%M%S", for file names.
    static std::string GetCurrentTime();
    // "hh:mm"; hours may exceed 23.
    static std::string ConvertSecondsToTimeFormat(uint32_t seconds);

    // Reads a UTC calendar time by a get_time-style format into result; false (result untouched)
    // when the text does not match or the date does not exist or lies before 1970.
    static bool ParseDateTime(const std::string& text, long& result, const std::string& format);
    // The same, giving the time or -1 when the text is refused.
    static long ParseDateTime(const std::string& text, const std::string& format);
};
