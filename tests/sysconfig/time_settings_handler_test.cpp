// The time handler with a clock of the test's (the machine's clock is never set), a real broker
// for its events and recorded commands: the zone file checked by glibc, zdump and Python, the
// day and night events, NTP and the custom clock, and the delayed broker restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/SettingsStorage.h"
#include "storage/TimeSettingsStorage.h"
#include "sysconfig/TimeSettingsHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/LanNamespace.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// Local time is UTC plus a fixed offset; SetTime only notes the value.
class TestClock : public WallClock {
public:
    // The handler's timer may ask for the time while the test changes it, so the value is atomic.
    time_t Now() override { return now_.load(); }
    // Adds the offset and then converts with gmtime_r, which ignores the machine's own time zone.
    // With the offset at 0, local time here equals UTC.
    bool LocalTime(time_t time, struct tm* out) override {
        time_t local = time + offset_;
        return gmtime_r(&local, out) != nullptr;
    }
    bool SetTime(long time) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Noted before the failure check, so Sets() also lists a time that the clock went on to
        // refuse.
        set_.push_back(time);
        if (failSet_) {
            return false;
        }
        // A successful set moves the clock, so later reads see the new time, as they would on a
        // real system.
        now_ = time;
        return true;
    }
    void SetNow(time_t now) { now_ = now; }
    std::vector<long> Sets() {
        std::lock_guard<std::mutex> guard(lock_);
        return set_;
    }
    bool failSet_ = false;

private:
    std::atomic<time_t> now_{1700000000};
    long offset_ = 0;
    std::mutex lock_;
    std::vector<long> set_;
};

// 2024-05-01 at hh:mm:ss UTC (the clock's local time).
time_t At(int hours, int minutes, int seconds = 0) {
    // The constant is midnight, so the remainder is the second of the day that dayStart and
    // nightStart are compared with: At(21, 30) adds 75600 + 1800 = 77400.
    return 1714521600 + hours * 3600 + minutes * 60 + seconds;
}

// handler_ is declared last and so destroyed first. It is given the connection, the stores and the
// clock declared above it, and these must not go away while its timers could still use them.
class TimeHandlerTest : public ::testing::Test {
protected:
    // The broker has to run before its port can be put into the environment, and that has to
    // happen before Connect starts the connection. The stores are loaded here so that a test can
    // change their records before StartupSet.
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        events_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"events/nighttime/started",
                                                     "events/daytime/started", "test/ping"});
        ASSERT_TRUE(events_->Start());
        time_.Load();
        settings_.Load();
    }
    // Timer periods of an hour (3600000 ms) never come due within a test, so ticks happen only
    // where a test calls OnDayNightTimer itself. The last value is the delay of the broker
    // restart.
    void Create(const TimeWaits& waits = {3600000, 3600000, 2500}) {
        handler_ =
            std::make_unique<TimeSettingsHandler>(connection_, time_, settings_, &clock_, waits);
    }
    // Connected once a message of the connection's own came through.
    void Connect() {
        connection_.Start("Marlisk");
        // A message published before the connection is up may be lost, so the ping is repeated
        // until one comes back. Tests that expect events call this before the first tick.
        ASSERT_TRUE(WaitUntil(
            [&] {
                connection_.Publish("test/ping", "1", 0);
                return events_->WaitFor(1, 100);
            },
            60000));
    }
    std::vector<TestMessage> EventMessages() {
        std::vector<TestMessage> out;
        // Connect may have sent several pings, and their number varies, so they are left out of
        // the count.
        for (const TestMessage& m : events_->Messages()) {
            if (m.topic != "test/ping") {
                out.push_back(m);
            }
        }
        return out;
    }
    bool WaitEvents(size_t count, int timeoutMs = 60000) {
        // Waits for at least this many events; the exact sequence is checked afterwards with
        // Events().
        return WaitUntil([&] { return EventMessages().size() >= count; }, timeoutMs);
    }
    int Send(const char* topic, const std::string& payload) {
        // Goes straight to the handler, past the broker, so its effects and its result can be
        // checked right after the call. Tests see 1 for a message that was taken or ignored and 0
        // for one that was refused.
        return handler_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // "d" or "n" per event, in order.
    std::string Events() {
        // Turns the events into a short text such as "dnd", so that one comparison covers their
        // number and their order.
        std::string out;
        for (const TestMessage& m : EventMessages()) {
            out += m.topic == "events/daytime/started" ? "d" : "n";
            EXPECT_EQ(m.payload, "1");
        }
        return out;
    }
    // The zone defaults to 10800 seconds, three hours east of UTC, which later shows in the logged
    // local times.
    std::string TimePayload(uint32_t day, uint32_t night, const std::string& pool, bool custom,
                            int32_t zone = 10800) {
        return "{\"dayStart\":" + std::to_string(day) + ",\"nightStart\":" + std::to_string(night) +
               ",\"timezone\":" + std::to_string(zone) + ",\"ntpPool\":\"" + pool +
               "\",\"customDateTimeEnabled\":" + (custom ? "true" : "false") + "}";
    }

    RecordedRoot root_;
    CountingClock sleeps_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> events_;
    TimeSettingsStorage time_{true};
    SettingsStorage settings_{true, MainSettingsMigrations};
    TestClock clock_;
    MqttConnection connection_;
    std::unique_ptr<TimeSettingsHandler> handler_;
};

TEST_F(TimeHandlerTest, ZoneFilesAreReadByGlibcZdumpAndPython) {
    // Left open to everybody by an earlier version.
    std::string folder = root_.Path("/storage0/zoneinfo");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // The umask can take bits away from the mode given to mkdir, so chmod makes sure that the
    // folder really starts out open.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    Create();
    // The footer is a POSIX zone rule, where the sign counts westward: 10800 seconds east becomes
    // -3:00, and -12600 becomes 3:30. A null glibc entry skips the check with date.
    struct Case {
        int32_t seconds;
        const char* footer;
        const char* glibc;
    } cases[] = {
        {-12600, "\n<-03>3:30\n", "-0330"},  {10800, "\n<+03>-3:00\n", "+0300"},
        {0, "\n<GMT0>00:00\n", "+0000"},     {1800, "\n<GMT0>-00:30\n", "+0030"},
        {86400, "\n<+24>-24:00\n", nullptr},
    };
    std::string file = root_.Path("/storage0/zoneinfo/localtime");
    for (const Case& c : cases) {
        log_.Clear();
        ASSERT_TRUE(TimeSettingsHandler::SetupTimeZone(c.seconds)) << c.seconds;
        EXPECT_TRUE(log_.WaitFor("[I] SetupTimeZone, secs:" + std::to_string(c.seconds)));
        std::string bytes = ReadText(file);
        // A TZif header is 44 bytes long. The ASSERT also keeps the footer's substr from starting
        // before the beginning of a file that is too short.
        ASSERT_GT(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 5), "TZif2");
        std::string footer = c.footer;
        EXPECT_EQ(bytes.substr(bytes.size() - footer.size()), footer) << c.seconds;
        // The file must hold exactly what the byte function builds, with nothing added or lost in
        // writing.
        EXPECT_EQ(bytes, TimeSettingsHandler::TimeZoneFileBytes(c.seconds));
        if (c.glibc != nullptr) {
            std::string out;
            // The colon in TZ makes glibc load the named file and not read the text as a rule.
            // date runs as its own process, so the test's own zone stays untouched.
            RunTool({"/usr/bin/env", "TZ=:" + file, "/usr/bin/date", "+%z"}, &out);
            EXPECT_EQ(out, std::string(c.glibc) + "\n") << c.seconds;
        }
        // Python's zone offsets stop short of a whole day.
        std::string python;
        // An independent reader: Python parses the file and prints the offset it finds for a day
        // in 2024, which must equal the seconds asked for.
        RunTool({"/usr/bin/python3", "-c",
                 "import sys,zoneinfo,datetime\n"
                 "z=zoneinfo.ZoneInfo.from_file(open(sys.argv[1],'rb'))\n"
                 "print(int(datetime.datetime(2024,5,1,tzinfo=z).utcoffset().total_seconds()))",
                 file},
                &python);
        if (c.seconds < 86400) {
            EXPECT_EQ(python, std::to_string(c.seconds) + "\n") << c.seconds;
        }
        std::string zdump;
        // Runs for the full-day offset too, which the other two readers leave out.
        EXPECT_EQ(RunTool({"/usr/bin/zdump", file}, &zdump), 0) << zdump;
    }
    // The folder is the program's alone to write.
    struct stat st {};
    ASSERT_EQ(stat(root_.Path("/storage0/zoneinfo").c_str(), &st), 0);
    // The folder began as 0777, so the set-up tightens the mode of an existing folder and not just
    // of one it creates. The mask cuts off the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Beyond a day: refused, the file as it was.
    std::string before = ReadText(file);
    // One second past the limit on either side is refused, while 86400 itself was accepted above.
    EXPECT_FALSE(TimeSettingsHandler::SetupTimeZone(86401));
    EXPECT_TRUE(log_.WaitFor("[E] ValidateTimeZone, error secs:86401"));
    EXPECT_FALSE(TimeSettingsHandler::SetupTimeZone(-86401));
    EXPECT_EQ(ReadText(file), before);
}

TEST_F(TimeHandlerTest, DayAndNightFollowTheLocalTimeOfEachTick) {
    // 27000 is 07:30 and 77400 is 21:30, so the night runs across midnight.
    time_.Record().dayStart = 27000;
    time_.Record().nightStart = 77400;
    Create();
    Connect();
    // One second before the night starts, which is still day.
    clock_.SetNow(At(21, 29, 59));
    handler_->StartupSet();
    // The period at the first valid tick, then only changes.
    handler_->OnDayNightTimer();
    ASSERT_TRUE(WaitEvents(1));
    // The first tick turns to night at exactly 21:30. The next three stay in it, past midnight up
    // to 07:29:59, 07:30 turns back to day, and noon changes nothing, so six ticks give two
    // events.
    for (time_t t : {At(21, 30), At(23, 59), At(3, 0), At(7, 29, 59), At(7, 30), At(12, 0)}) {
        clock_.SetNow(t);
        handler_->OnDayNightTimer();
    }
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_EQ(Events(), "dnd");
    EXPECT_TRUE(log_.WaitFor("[I] Night time started"));
    EXPECT_TRUE(log_.WaitFor("[I] Day time started"));

    // Night before day in the day: 01:00 to 06:00 is night.
    time_.Record().dayStart = 6 * 3600;
    time_.Record().nightStart = 3600;
    // 00:59 is day, like the last tick before, and brings no event. 01:00 starts the night and
    // 06:00 ends it, so both starts belong to the period they open.
    for (time_t t : {At(0, 59), At(1, 0), At(5, 59), At(6, 0)}) {
        clock_.SetNow(t);
        handler_->OnDayNightTimer();
    }
    ASSERT_TRUE(WaitEvents(5));
    EXPECT_EQ(Events(), "dndnd");
}

TEST_F(TimeHandlerTest, EqualStartsAreAlwaysDayAndAnInvalidClockWaits) {
    time_.Record().dayStart = 30000;
    time_.Record().nightStart = 30000;
    Create();
    Connect();
    // One second before 2015-01-01 12:00 UTC.
    clock_.SetNow(1420113599);
    handler_->StartupSet();
    handler_->OnDayNightTimer();
    clock_.SetNow(1420113599 - 3600 * 5);
    handler_->OnDayNightTimer();
    clock_.SetNow(At(21, 30));
    handler_->OnDayNightTimer();
    ASSERT_TRUE(WaitEvents(1));
    // 08:20 is 8 * 3600 + 20 * 60 = 30000, exactly the shared start. Times before, at and after it
    // must all stay day.
    for (time_t t : {At(7, 30), At(8, 20), At(23, 0)}) {
        clock_.SetNow(t);
        handler_->OnDayNightTimer();
    }
    // A later event would show up behind a marker published now.
    connection_.Publish("events/nighttime/started", "m", 0);
    ASSERT_TRUE(WaitEvents(2));
    auto messages = EventMessages();
    EXPECT_EQ(messages[0].topic, "events/daytime/started");
    // The marker stands directly behind the first event, so the three ticks in between published
    // nothing.
    EXPECT_EQ(messages[1].payload, "m");
}

TEST_F(TimeHandlerTest, NtpServerIsStartedStoppedOrRefused) {
    SET_TEXT(time_.Record(), ntpPool, "ntp.example");
    Create();
    handler_->StartupSet();
    EXPECT_EQ(ReadText(root_.Path("/var/custom.ntpservice")), "ntp.example");
    // A running ntpd is ended before the new one starts, so that two never adjust the clock
    // together.
    EXPECT_EQ(root_.Commands(), (Lines{"killall ntpd", "/usr/sbin/ntpd -p ntp.example &"}));
    EXPECT_TRUE(log_.WaitFor("[I] Start ntpd `/usr/sbin/ntpd -p ntp.example &`..."));
    EXPECT_EQ(sleeps_.Sleeps(), std::vector<uint32_t>{100});

    // A pool that is no host name or address never reaches the command line.
    for (const char* pool : {"-x", "a b", "ntp;reboot", "$(id)"}) {
        root_.ClearCommands();
        log_.Clear();
        TimeSettingsHandler::SetNtpServer(pool);
        EXPECT_TRUE(root_.Commands().empty()) << pool;
        EXPECT_TRUE(
            log_.WaitFor(std::string("[E] Start ntpd `/usr/sbin/ntpd -p ") + pool + " &, error"))
            << pool;
    }
    // The check has to let plain addresses and names with hyphens, digits and dots through.
    EXPECT_TRUE(TimeSettingsHandler::IsValidNtpServer("10.0.0.1"));
    EXPECT_TRUE(TimeSettingsHandler::IsValidNtpServer("pool-2.ntp.org"));

    // A failing start is reported.
    root_.FailCommand("/usr/sbin/ntpd -p ntp.other &");
    log_.Clear();
    TimeSettingsHandler::SetNtpServer("ntp.other");
    EXPECT_TRUE(log_.WaitFor("[E] Start ntpd `/usr/sbin/ntpd -p ntp.other &, error"));

    // Empty: ntpd stopped (the pid file outlives the polite kill) and the marker gone.
    std::ofstream(root_.Path("/var/run/ntpd.pid")) << "42\n";
    root_.ClearCommands();
    TimeSettingsHandler::SetNtpServer("");
    EXPECT_EQ(root_.Commands(),
              (Lines{"killall ntpd", "killall -9 ntpd", "rm -f /var/run/ntpd.pid"}));
    EXPECT_FALSE(SystemHelper::FileExists("/var/custom.ntpservice"));
    root_.ClearCommands();
    // With the marker already gone, a second empty pool has nothing to stop and runs no command.
    TimeSettingsHandler::SetNtpServer("");
    EXPECT_TRUE(root_.Commands().empty());
}

TEST_F(TimeHandlerTest, CustomClockSetsKeepsAndHandsBackTheTime) {
    SET_TEXT(time_.Record(), ntpPool, "ntp.example");
    {
        // The settings record is shared, so even the test holds its lock while writing. The cloud
        // block with TLS on is what calls for a broker restart when the custom clock is switched
        // off further down.
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        IotCloudBlock& cloud = settings_.Record().iot_cloud;
        SET_TEXT(cloud, host, "cloud.example");
        cloud.port = 8883;
        cloud.use_tls = 1;
    }
    // The broker restart keeps the system's 2500 ms.
    Create({3600000, 3600000, TimeWaits{}.restartMs});
    handler_->StartupSet();
    // Off: the set is ignored without a line.
    log_.Clear();
    // An ignored set returns 1, the same as a successful one, so the checks of the clock and the
    // log are what tell the two apart.
    EXPECT_EQ(
        Send("datetime/current/set",
             R"({"username":"admin","interface":2,"settings":{"customDateTime":1700000100}})"),
        1);
    EXPECT_TRUE(clock_.Sets().empty());
    EXPECT_TRUE(log_.Lines().empty()) << ::testing::PrintToString(log_.Lines());

    root_.ClearCommands();
    EXPECT_EQ(Send("settings/time/get", TimePayload(27000, 77400, "ntp.example", true)), 1);
    // Switching to the custom clock only stops ntpd. If it kept running, it would overwrite the
    // time set by hand.
    EXPECT_EQ(root_.Commands(), Lines{"killall ntpd"});
    EXPECT_EQ(ReadText(root_.Path("/var/custom.ntpservice")), "customDateTime");

    EXPECT_EQ(
        Send("datetime/current/set",
             R"({"username":"admin","interface":2,"settings":{"customDateTime":1700000100}})"),
        1);
    EXPECT_EQ(clock_.Sets(), std::vector<long>{1700000100});
    // The time is stored as four bytes with the lowest first: 1700000100 is 0x6553F164, which
    // gives 64 F1 53 65. The explicit length keeps the comparison to exactly these four bytes.
    EXPECT_EQ(ReadText(root_.Path("/storage0/zoneinfo/customDateTime")),
              std::string("\x64\xF1\x53\x65", 4));
    EXPECT_TRUE(log_.WaitFor("[I] Set custom date time: 1700000100"));
    // The number 2 in the request's interface field is logged as Api.
    EXPECT_TRUE(log_.WaitFor("[I] Custom date time changed. Username:admin, From:Api"));
    // Refused before the clock, with one line naming the field.
    const struct {
        const char* payload;
        const char* line;
    } refused[] = {
        {R"({"username":"admin","interface":2,"settings":{"customDateTime":1420113599}})",
         "[E] Settings set refused. Section:datetime/current, field:customDateTime, is not a "
         "time from 2015 to 2036"},
        {R"({"username":"admin","interface":2,"settings":{"customDateTime":"soon"}})",
         "[E] Settings set refused. Section:datetime/current, field:customDateTime, is not a "
         "number from -2147483648 to 2147483647"},
        {R"({"username":"admin","interface":2})",
         "[E] Settings set refused. Section:datetime/current, field:settings, has a value that "
         "does not fit it"},
    };
    // The three cases fail at different stages: a number just below the earliest accepted time, a
    // text where a number belongs, and a request with no settings at all.
    for (const auto& c : refused) {
        log_.Clear();
        // Counted anew for each case, because the successful set above already left an entry.
        const size_t sets = clock_.Sets().size();
        EXPECT_EQ(Send("datetime/current/set", c.payload), 0) << c.payload;
        EXPECT_EQ(clock_.Sets().size(), sets) << c.payload;
        const std::string lines = ::testing::PrintToString(log_.Lines());
        // Exactly one line per refusal, so a request isn't reported by two checks in turn.
        EXPECT_EQ(CountOf(lines, "Settings set refused"), 1) << c.payload << "\n" << lines;
        EXPECT_TRUE(log_.WaitFor(c.line)) << c.payload << "\n" << lines;
    }
    // A second set logs the change in the zone's local time.
    clock_.SetNow(1700000100);
    EXPECT_EQ(
        Send("datetime/current/set",
             R"({"username":"admin","interface":2,"settings":{"customDateTime":1700003700}})"),
        1);
    // 1700000100 is 22:15 UTC on 14 November 2023. With the zone's 10800 seconds added it becomes
    // 01:15 on the 15th, and the new value, 3600 seconds later, 02:15. The zone comes from the
    // time settings, as the test clock itself has no offset.
    EXPECT_TRUE(
        log_.WaitFor("[I] Custom datetime, field: customDateTime, old value:15.11.2023 "
                     "01:15, new value:15.11.2023 02:15"));
    // The clock refuses: no save.
    clock_.failSet_ = true;
    EXPECT_FALSE(handler_->SetCustomDateTime(1700007300));
    EXPECT_TRUE(log_.WaitFor("[E] Error set custom date time: 1700007300"));
    int32_t saved = 0;
    ASSERT_TRUE(handler_->LoadCustomDateTime(&saved));
    // The file still holds the last time that the clock accepted, so a restart would not bring
    // back a refused one.
    EXPECT_EQ(saved, 1700003700);
    clock_.failSet_ = false;

    // The tick keeps the custom date near the clock.
    clock_.SetNow(1700009999);
    // The tick writes the current time to the file, so after a restart the clock resumes near
    // where it was and not at the time once set by hand.
    handler_->OnDayNightTimer();
    ASSERT_TRUE(handler_->LoadCustomDateTime(&saved));
    EXPECT_EQ(saved, 1700009999);

    // Off again with the cloud on TLS: ntpd back, the broker killed after the delay.
    root_.ClearCommands();
    // Taken before the message is sent, so the elapsed time checked below can't come out shorter
    // than the real delay.
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(Send("settings/time/get", TimePayload(27000, 77400, "ntp.example", false)), 1);
    EXPECT_TRUE(log_.WaitFor("[I] TimeSettingsHandler::Delayed restart of Postrel"));
    // Right after the call only the ntpd commands are there; the kill of the broker is still
    // waiting for its delay.
    EXPECT_EQ(root_.Commands(), (Lines{"killall ntpd", "/usr/sbin/ntpd -p ntp.example &"}));
    EXPECT_TRUE(WaitUntil(
        [&] {
            Lines c = root_.Commands();
            // back() is undefined on an empty list, hence the test for empty in front of it.
            return !c.empty() && c.back() == "killall -9 Postrel";
        },
        60000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500));
    // The same payload again: nothing.
    root_.ClearCommands();
    // Equal settings must not restart ntpd, nor schedule another broker restart.
    EXPECT_EQ(Send("settings/time/get", TimePayload(27000, 77400, "ntp.example", false)), 1);
    EXPECT_TRUE(root_.Commands().empty());
}

TEST_F(TimeHandlerTest, StartupUsesTheStoredCustomDateOrFallsBackToNtp) {
    SET_TEXT(time_.Record(), ntpPool, "ntp.example");
    time_.Record().customDateTimeEnabled = 1;
    Create();
    // No custom date file.
    handler_->StartupSet();
    EXPECT_TRUE(log_.WaitFor("[E] Can't get custom time on system startup."));
    EXPECT_EQ(ReadText(root_.Path("/var/custom.ntpservice")), "ntp.example");

    // The same four bytes, lowest first, that a set of 1700000100 writes.
    std::ofstream(root_.Path("/storage0/zoneinfo/customDateTime"), std::ios::binary)
        << std::string("\x64\xF1\x53\x65", 4);
    root_.ClearCommands();
    handler_->StartupSet();
    EXPECT_TRUE(log_.WaitFor("[I] Startup::Set custom date time : 1700000100"));
    EXPECT_EQ(clock_.Sets(), std::vector<long>{1700000100});
    // ntpd, started by the fallback above, is stopped and not started again, as the stored time
    // now rules the clock.
    EXPECT_EQ(root_.Commands(), Lines{"killall ntpd"});
    EXPECT_EQ(ReadText(root_.Path("/var/custom.ntpservice")), "customDateTime");
}

TEST_F(TimeHandlerTest, TheDayNightTimerTicksOnItsOwn) {
    time_.Record().dayStart = 27000;
    time_.Record().nightStart = 77400;
    // The first two waits are 50 ms in place of an hour, so the timer fires by itself; this test
    // never calls OnDayNightTimer.
    Create({50, 50, 2500});
    Connect();
    // Set before StartupSet, so that the first tick already finds 22:00, or 79200 seconds, which
    // lies past the night start of 77400.
    clock_.SetNow(At(22, 0));
    handler_->StartupSet();
    ASSERT_TRUE(WaitEvents(1));
    EXPECT_EQ(Events(), "n");
    // Only the clock changes here. 08:00 is 28800 seconds, past the day start of 27000, and the
    // next tick has to notice it unaided.
    clock_.SetNow(At(8, 0));
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events(), "nd");
}

}  // namespace
