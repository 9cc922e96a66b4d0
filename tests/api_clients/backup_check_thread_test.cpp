// The backup schedule against local calendar minutes in a fixed time zone, and the check thread's
// cadence and stop.
#include "api/clients/BackupCheckThread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test_support::WaitUntil;

// The process's zone for one test; restored afterwards.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        // The value is copied into a string because the pointer from getenv may go stale once
        // setenv changes the variable. An empty string is also stored when TZ was unset, so hadTz_
        // has to tell the two cases apart.
        previous_ = hadTz_ ? tz : "";
        setenv("TZ", "Europe/Moscow", 1);  // UTC+3 all year
        // The C library keeps its own copy of the zone rules; localtime_r need not look at TZ
        // again until tzset is called.
        tzset();
    }
    // An unset TZ is removed again instead of being set to an empty string, since the C library
    // treats these differently: unset means the system's default zone, empty means UTC.
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A local time in the zone.
    static time_t Local(int year, int month, int day, int hour, int minute, int second = 0) {
        // mktime normalizes fields that are out of range, so a day the month lacks gives a valid
        // time in the next one: 31 April becomes 1 May. The loop over the 31st depends on this.
        struct tm fields {};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        fields.tm_isdst = -1;
        return mktime(&fields);
    }

    bool hadTz_ = false;
    std::string previous_;
};

// Mode 2 is the recurrence in which dayOfMonth decides; a day of -1 stands for the last day of
// whatever month is being checked.
ApiFtpBackupSettings Monthly(int day, int hours, int minutes) {
    ApiFtpBackupSettings s;
    s.recurrenceMode = 2;
    s.dayOfMonth = day;
    s.hours = hours;
    s.minutes = minutes;
    return s;
}

using BackupScheduleTest = ZoneTest;

TEST_F(BackupScheduleTest, LastDayOfTheMonthAndFixedDays) {
    const ApiFtpBackupSettings last = Monthly(-1, 23, 59);
    const struct {
        int year, month, day;
        bool due;
    } lastDays[] = {
        {2027, 1, 31, true},  {2027, 1, 30, false}, {2027, 4, 30, true},  {2027, 4, 29, false},
        {2028, 2, 29, true},  {2028, 2, 28, false}, {2027, 2, 28, true},  {2027, 12, 31, true},
        {2027, 6, 30, true},  {2027, 9, 30, true},  {2027, 11, 30, true}, {2027, 8, 31, true},
        {2027, 7, 30, false},
    };
    // Each date is tried inside the due minute, at 23:59:30, and one second before it, at
    // 23:58:59. The second must be false even on the last day itself.
    for (const auto& c : lastDays) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(c.due, IsBackupDue(last, Local(c.year, c.month, c.day, 23, 59, 30)));
        EXPECT_FALSE(IsBackupDue(last, Local(c.year, c.month, c.day, 23, 58, 59)));
    }
    // The 31st: only in months that have one.
    for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        time_t t = Local(2027, month, 31, 2, 0);
        struct tm fields {};
        localtime_r(&t, &fields);
        // For April the normalized time is 1 May, so tm_mon is 4 while month - 1 is 3 and no
        // backup is expected; for May both are 4 and it is due.
        EXPECT_EQ(fields.tm_mon == month - 1, IsBackupDue(Monthly(31, 2, 0), t));
    }
    // Midnight belongs to the day it begins: 00:00 on the 15th is due, 00:00 on the 16th is not.
    EXPECT_TRUE(IsBackupDue(Monthly(15, 0, 0), Local(2027, 3, 15, 0, 0)));
    EXPECT_FALSE(IsBackupDue(Monthly(15, 0, 0), Local(2027, 3, 16, 0, 0)));
}

TEST_F(BackupScheduleTest, WeekDaysHoursAndModes) {
    ApiFtpBackupSettings sunday;
    sunday.recurrenceMode = 1;
    sunday.sun = true;
    sunday.hours = 3;
    // 2027-03-07 is a Sunday.
    EXPECT_TRUE(IsBackupDue(sunday, Local(2027, 3, 7, 3, 0, 0)));
    // The whole minute is due, from second 0 to second 59, so a check that comes late within the
    // minute still finds it.
    EXPECT_TRUE(IsBackupDue(sunday, Local(2027, 3, 7, 3, 0, 59)));
    EXPECT_FALSE(IsBackupDue(sunday, Local(2027, 3, 7, 3, 1, 0)));
    EXPECT_FALSE(IsBackupDue(sunday, Local(2027, 3, 7, 2, 59, 59)));
    for (int day = 8; day <= 13; ++day) {
        EXPECT_FALSE(IsBackupDue(sunday, Local(2027, 3, day, 3, 0))) << day;
    }
    // Each flag names its own day: Monday the 8th to Saturday the 13th.
    bool ApiFtpBackupSettings::*flags[] = {&ApiFtpBackupSettings::mon, &ApiFtpBackupSettings::tue,
                                           &ApiFtpBackupSettings::wed, &ApiFtpBackupSettings::thu,
                                           &ApiFtpBackupSettings::fri, &ApiFtpBackupSettings::sat};
    // Index 0 sets mon and expects the 8th, index 5 sets sat and expects the 13th. The 7th, a
    // Sunday, must not match for any of the six flags.
    for (int i = 0; i < 6; ++i) {
        ApiFtpBackupSettings one;
        one.recurrenceMode = 1;
        one.*flags[i] = true;
        for (int day = 7; day <= 13; ++day) {
            EXPECT_EQ(day == 8 + i, IsBackupDue(one, Local(2027, 3, day, 0, 0))) << i << " " << day;
        }
    }
    // The zone counts: 00:00 UTC is 03:00 here.
    EXPECT_TRUE(IsBackupDue(sunday, 1804377600));  // 2027-03-07 00:00:00 UTC

    ApiFtpBackupSettings every = sunday;
    every.mon = every.tue = every.wed = every.thu = every.fri = every.sat = true;
    const time_t at = Local(2027, 3, 9, 3, 0);
    EXPECT_TRUE(IsBackupDue(every, at));
    // Day, hour and minute all match here, so the mode alone keeps the backup from being due.
    for (int mode : {0, 3, -1}) {
        ApiFtpBackupSettings off = every;
        off.recurrenceMode = mode;
        EXPECT_FALSE(IsBackupDue(off, at)) << mode;
    }
    // An hour of 24 must not wrap to 0, so no hour of that day may match.
    ApiFtpBackupSettings wrong = every;
    wrong.hours = 24;
    wrong.minutes = 0;
    for (int hour = 0; hour < 24; ++hour) {
        EXPECT_FALSE(IsBackupDue(wrong, Local(2027, 3, 9, hour, 0)));
    }
    // 3:60 must be neither carried over to 4:00 nor cut back to 3:59.
    wrong.hours = 3;
    wrong.minutes = 60;
    EXPECT_FALSE(IsBackupDue(wrong, Local(2027, 3, 9, 4, 0)));
    EXPECT_FALSE(IsBackupDue(wrong, Local(2027, 3, 9, 3, 59, 59)));
}

TEST(BackupCheckThreadTest, ChecksAtOnceThenOncePerIntervalAndStopsWithoutSleepingOut) {
    std::atomic<int> checks{0};
    std::atomic<int> backups{0};
    auto started = std::chrono::steady_clock::now();
    {
        // The first callback says whether a backup is due, the second carries it out. With 10 s
        // between checks, a second check cannot interfere with the counts below.
        BackupCheckThread thread(
            [&] {
                ++checks;
                return true;
            },
            [&] { ++backups; }, 10s);
        // The backup counter rises after the check that led to it, so waiting for the backup also
        // guarantees that the check has been counted.
        ASSERT_TRUE(WaitUntil([&] { return backups.load() == 1; }, 60s));
        EXPECT_EQ(1, checks.load());
        // Restarted as the last statement of the scope, so the time measured below is what the
        // thread's destructor takes.
        started = std::chrono::steady_clock::now();
    }
    // Joined long before the next check would have come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    checks = 0;
    // Taken before the thread exists, so the measured time can only be longer than the thread's
    // own: four intervals of 200 ms make the 800 ms below.
    const auto begun = std::chrono::steady_clock::now();
    {
        BackupCheckThread thread(
            [&] {
                ++checks;
                return false;
            },
            [&] { ++backups; }, 200ms);
        ASSERT_TRUE(WaitUntil([&] { return checks.load() >= 5; }, 60s));
        // The first at once, then one per interval: the fifth comes four intervals later at the
        // earliest, however late a busy machine wakes the thread.
        EXPECT_GE(std::chrono::steady_clock::now() - begun, 800ms);
    }
    // The second thread's check returned false each time, so the one backup is still that of the
    // first thread.
    EXPECT_EQ(1, backups.load());
}

// Times the thread was switched out waiting: each sleep it woke from counts once.
long Wakeups(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A match is accepted at position 0 only, which keeps out the line for nonvoluntary
        // switches: it contains the same words further in.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    // Also the result when the status file cannot be opened, as after the thread has ended.
    // Callers must rule it out before taking a difference.
    return -1;
}

// Between two checks a minute apart the thread sleeps through, instead of waking every second.
TEST(BackupCheckThreadTest, SleepsUntilTheNextCheck) {
    // Zero means that the first check has not run yet; no thread has that id.
    std::atomic<long> tid{0};
    BackupCheckThread thread(
        [&] {
            tid = syscall(SYS_gettid);
            return false;
        },
        [] {});
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    // Gives the thread time to go from its check into its wait. Otherwise the switch into that
    // wait could fall after the first reading and be counted as a wakeup.
    std::this_thread::sleep_for(100ms);
    const long before = Wakeups(tid.load());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1500ms);
    // A thread waking every second would add at least one in 1.5 s. One that had ended would read
    // as -1 and fail the comparison too.
    EXPECT_EQ(Wakeups(tid.load()) - before, 0);
}

TEST(BackupCheckThreadTest, AnExceptionEndsTheThreadWithAWarning) {
    LogCapture log;
    std::atomic<int> checks{0};
    // The return type is spelled out because the body only throws, and a deduced type would be
    // void.
    BackupCheckThread thread(
        [&]() -> bool {
            ++checks;
            throw std::runtime_error("no settings");
        },
        [] {}, 10ms);
    EXPECT_TRUE(log.WaitFor("[W] error in backup check thread: no settings", 60000));
    // Twenty intervals without a second check: the thread has ended.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1, checks.load());
}

}  // namespace
