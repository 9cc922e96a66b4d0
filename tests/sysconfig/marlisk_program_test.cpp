// The configuration program run whole against a real broker: start-up and the ready marker, the
// log daemon, the broker account and log lines, remote syslog, garbage on every topic and the
// stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "json/JsonText.h"
#include "shared/settings/CommonSettingsModel.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;

// The first byte, 0x02, has its group bit clear, so this is a usable station address. The bytes
// return in the remote syslog tag as 021122334455, without colons.
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
// Printed as 01234567-89ab-cdef-0123-456789abcdef in the device UUID line, which tests match to
// the letter.
const uint8_t kUuid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                           0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Builds the complete common section as JSON, not just the changed field. Two calls that differ
// only in logBufSize therefore look to the program like a change of log size, and two that differ
// only in sosNumber like a change of some other field.
std::string CommonPayload(int logBufSize, const char* sosNumber = "") {
    CommonSettingsModel model;
    // The factory's call limits: the model's own defaults have none.
    model.ringingDurationMaxSecs->value = 120;
    model.callDurationMaxSecs->value = 120;
    model.logBufSize->value = logBufSize;
    model.sosNumber->SetValue(sosNumber);
    return JsonText(model);
}

// Each test gets its own root folder, shared memory prefix and broker. Members are destroyed in
// reverse order, so the process goes first, then the subscribers, and only then the broker and the
// environment they depend on.
class MarliskProgramTest : public ::testing::Test {
protected:
    // Both subscribers run before any test starts the program, so its first messages are not
    // missed. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        syslog_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                   std::vector<std::string>{"events/syslog"});
        rtsp_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"users/list/retrieve/rtsp"});
        ASSERT_TRUE(syslog_->Start());
        ASSERT_TRUE(rtsp_->Start());
    }
    // The program is killed before the shared state is cleared, so it can't react to the device
    // data vanishing. The members outlive this call, so the prefix in shmEnv_ still holds and the
    // clearing meets this test's own data.
    void TearDown() override {
        program_.Kill();
        SystemHelper::WriteDeviceData(nullptr);
        SetSystemReady(false);
    }
    // Not part of SetUp, because tests differ in what must exist before the program runs: a stale
    // marker, device data or nothing at all. The broker's port is known only after Start().
    void StartProgram() {
        program_.Start(root_.Root().Path() + "/marlisk.log",
                       MarliskEnvironment(root_, shm_, broker_.Port()));
    }
    // Polls the marker in shared memory, not the log, so it sees readiness the way another process
    // would.
    bool WaitReady(int timeoutMs = 60000) {
        return WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, timeoutMs);
    }
    std::vector<std::string> SyslogMessages() {
        std::vector<std::string> out;
        for (const TestMessage& m : syslog_->Messages()) {
            out.push_back(m.payload);
        }
        return out;
    }
    // Compares the whole payload, so a message with an extra level tag or other trailing text does
    // not count as a match.
    bool HasSyslogMessage(const std::string& payload) {
        for (const std::string& m : SyslogMessages()) {
            if (m == payload) {
                return true;
            }
        }
        return false;
    }

    RecordedRoot root_;
    std::string shm_ = UniqueShmPrefix();
    // Initialised from shm_, so it has to stay declared below it.
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> syslog_;
    std::unique_ptr<TestSubscriber> rtsp_;
    MarliskProcess program_;
};

TEST_F(MarliskProgramTest, StartsWaitsForDeviceDataDeclaresReadyAndStopsCleanly) {
    // A marker left by an earlier run.
    SetSystemReady(true);
    // Proves that the stale marker is really there. Without this, the check below that it was
    // removed could pass on a marker that never existed.
    ASSERT_TRUE(IsMarker(ReadyMarker(shm_)));
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("[I] waiting for device data ready")) << program_.Output();
    // The marker must already be gone while the program still waits for device data, or others
    // would take a program in mid-start for a ready one.
    EXPECT_TRUE(ReadyMarker(shm_).empty());
    EXPECT_TRUE(program_.WaitLog("[I] waiting for device data ready", 2));
    // Written only after the wait has been seen, so the UUID logged next can only come from data
    // that arrived during the wait.
    WriteDeviceData("Lobby", kMac, kUuid);
    ASSERT_TRUE(program_.WaitLog("[C] Device UUID 01234567-89ab-cdef-0123-456789abcdef"))
        << program_.Output();
    ASSERT_TRUE(WaitReady()) << program_.Output();

    std::string log = program_.Output();
    EXPECT_NE(log.find("/*************    Marlisk start    ***********************/"),
              std::string::npos);
    // Compares positions in the log: the daemon starts before the device data is known. If the
    // syslogd line were absent, find would return npos, the largest value, and the check would
    // fail as it should.
    EXPECT_LT(log.find("[C] start syslogd, size:1024"), log.find("[C] Device UUID"));
    std::vector<std::string> commands = root_.Commands();
    // Has to be an ASSERT, because the next statement forms begin() + 3, which is invalid on a
    // shorter list.
    ASSERT_GE(commands.size(), 3u);
    // The configured size is divided by eight for -s: 1024 / 8 = 128. That fits -b 7, which keeps
    // seven rotated files beside the current one.
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
              (std::vector<std::string>{
                  "killall syslogd", "mkdir -p /storage0/log",
                  "/sbin/syslogd -O /storage0/log/messages -s 128 -b 7 -S -m 0 &"}));

    // The broker account, and the RTSP user list asked for once connected.
    ASSERT_TRUE(rtsp_->WaitFor(1));
    // Indexing the first message is valid only because the wait above made sure that one arrived.
    EXPECT_EQ(rtsp_->Messages()[0].payload, "1");
    // Local credentials are built from the account name.
    EXPECT_NE(broker_.Output().find("u'Marlisk_lcl'"), std::string::npos) << broker_.Output();

    // Stop gives the program's exit status, so a crash or a forced end on the way out shows up as
    // a value other than 0.
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    // The marker stays until the next start.
    EXPECT_TRUE(IsMarker(ReadyMarker(shm_)));
}

// Once ready the main thread sleeps until a stop (or a command's end) instead of looking in a loop.
TEST_F(MarliskProgramTest, MainThreadSleepsAtRestAndStillStops) {
    // The device data is there before the start, so this run doesn't depend on the device-data
    // wait.
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    // The request for the user list is sent once the broker is connected. Waiting for it keeps the
    // work of connecting out of the second that is measured.
    ASSERT_TRUE(rtsp_->WaitFor(1));
    // The process's own status line is its main thread's.
    const std::string status = "/proc/" + std::to_string(program_.Pid()) + "/status";
    // Reads how often the main thread gave up the processor by itself. The newline in the search
    // text matters: without it the search could stop at nonvoluntary_ctxt_switches, which ends in
    // the same words. The number is read from behind the colon, and stol skips the blank before
    // it.
    auto wakeups = [&status] {
        const std::string text = ReadText(status);
        const size_t at = text.find("\nvoluntary_ctxt_switches:");
        return at == std::string::npos ? -1L : std::stol(text.substr(text.find(':', at) + 1));
    };
    const long before = wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Steps of 200 ms would wake it five times here.
    EXPECT_LE(wakeups() - before, 1);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

// No device data is written in this test, so only the stop can end the wait. The UUID is then
// logged as zeros, and start-up runs to its end before the process exits.
TEST_F(MarliskProgramTest, SigtermDuringTheWaitLogsTheZeroUuidAndStillCompletesStartUp) {
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("[I] waiting for device data ready")) << program_.Output();
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    std::string log = program_.Output();
    EXPECT_NE(log.find("[C] Device UUID 00000000-0000-0000-0000-000000000000"), std::string::npos)
        << log;
    // Start-up went on to the end: the firewall was flushed, the LAN set up without waiting for
    // device data again, and the marker written.
    std::vector<std::string> commands = root_.Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "iptables -F"), commands.end());
    // With no device data there is no MAC to read, so the LAN set-up falls back to this fixed
    // address.
    EXPECT_NE(log.find("[I] MakeEthernetMac: `00:00:00:00:00:02`"), std::string::npos) << log;
    // Being the last command recorded, ifplugd shows that the LAN set-up got through all its steps
    // and wasn't cut short by the stop.
    EXPECT_EQ(commands.back(), "/usr/sbin/ifplugd -i eth0 -u1 -d1 -t1 -l -a -q -m ethtool");
    EXPECT_TRUE(IsMarker(ReadyMarker(shm_)));
}

TEST_F(MarliskProgramTest, LogSizeChangesRestartTheDaemonAndReachTheBrokerLog) {
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    ASSERT_TRUE(rtsp_->WaitFor(1));
    // Cleared only after start-up has finished, so the exact list below holds nothing but the
    // commands caused by the new size.
    root_.ClearCommands();

    ASSERT_TRUE(broker_.Publish("settings/common/get", CommonPayload(100)));
    ASSERT_TRUE(program_.WaitLog("[C] start syslogd, size:100")) << program_.Output();
    // The log line may be written before the commands have all been recorded, so the test waits
    // for the count before it compares the list.
    ASSERT_TRUE(WaitUntil([&] { return root_.Commands().size() >= 3; }, 60000));
    // The division by eight drops the remainder: 100 / 8 gives 12.
    EXPECT_EQ(
        root_.Commands(),
        (std::vector<std::string>{"killall syslogd", "mkdir -p /storage0/log",
                                  "/sbin/syslogd -O /storage0/log/messages -s 12 -b 7 -S -m 0 &"}));
    ASSERT_TRUE(syslog_->WaitFor(1));
    // The line reaches the broker as JSON, with its level as the number p and without the [C] tag
    // that the local log puts in front.
    EXPECT_TRUE(WaitUntil(
        [&] { return HasSyslogMessage(R"({"p":0,"m":"start syslogd, size:100"})"); }, 60000))
        << ::testing::PrintToString(SyslogMessages());

    // Another field with the same size: the section changes, the daemon stays. The next size
    // shows that the change before it was handled.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("settings/common/get", CommonPayload(100, "112")));
    ASSERT_TRUE(broker_.Publish("settings/common/get", CommonPayload(200, "112")));
    ASSERT_TRUE(program_.WaitLog("[C] start syslogd, size:200")) << program_.Output();
    // Three starts in all: 1024 at start-up, then 100 and 200. A restart for the changed
    // sosNumber, which came with the same size, would make it four.
    EXPECT_EQ(CountOf(program_.Output(), "[C] start syslogd"), 3);
    ASSERT_TRUE(WaitUntil([&] { return root_.Commands().size() >= 3; }, 60000));
    EXPECT_EQ(root_.Commands().back(),
              "/sbin/syslogd -O /storage0/log/messages -s 25 -b 7 -S -m 0 &");

    // Error and warning lines go tagged, information lines never.
    for (const std::string& m : SyslogMessages()) {
        EXPECT_EQ(m.find("[I]"), std::string::npos) << m;
        EXPECT_EQ(m.find("[C]"), std::string::npos) << m;
    }
}

TEST_F(MarliskProgramTest, RemoteSyslogGetsLaterLinesUnderTheHostTag) {
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    ASSERT_TRUE(rtsp_->WaitFor(1));

    // Two receivers on different ports, so a line that goes to the wrong server can be told from
    // one that isn't sent.
    SyslogReceiver listener;
    SyslogReceiver other;
    // Level 7 is debug, the last severity on syslog's scale of 0 to 7, so no line should be held
    // back because of its level.
    std::string settings = "{\"server\":\"127.0.0.1:" + std::to_string(listener.Port()) +
                           "\",\"protocol\":\"udp\",\"level\":7}";
    ASSERT_TRUE(broker_.Publish("settings/syslog/get", settings));
    // Level 8 is refused, so lines keep going to the first server.
    ASSERT_TRUE(broker_.Publish("settings/syslog/get",
                                "{\"server\":\"127.0.0.1:" + std::to_string(other.Port()) +
                                    "\",\"protocol\":\"udp\",\"level\":8}"));
    // The settings reach the sender in the background: lines go once it has them.
    int size = 100;
    // Every try uses a new size, because a repeated size restarts nothing and so logs nothing. The
    // lambda uses EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in
    // a function that returns bool.
    bool reached = WaitUntil(
        [&] {
            EXPECT_TRUE(broker_.Publish("settings/common/get", CommonPayload(size++)));
            return !listener.WaitFor("start syslogd, size:", std::chrono::milliseconds(300))
                        .empty();
        },
        60000);
    ASSERT_TRUE(reached) << program_.Output();
    // Without this flag the loop would also pass when it met no matching line.
    bool tagged = false;
    for (const std::string& line : listener.Lines()) {
        if (line.find("start syslogd, size:") != std::string::npos) {
            // The tag joins a fixed product name, the device name and the MAC without colons:
            // Lobby and 02:11:22:33:44:55 give Lobby_021122334455.
            EXPECT_NE(line.find("QX-5050_Lobby_021122334455 [Tuner]"), std::string::npos) << line;
            EXPECT_EQ(line.find("[C]"), std::string::npos) << line;
            tagged = true;
        }
    }
    EXPECT_TRUE(tagged);
    // Checked after lines have reached the first server, when the refused settings have had their
    // chance to redirect them.
    EXPECT_TRUE(other.Queued().empty());
}

// Remote syslog to a server that refuses every line: the failure is reported once (not once a
// line) while it lasts, and its return is reported when the server takes lines again.
TEST_F(MarliskProgramTest, UnreachableRemoteSyslogServerIsReportedOnceAndItsReturn) {
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    ASSERT_TRUE(rtsp_->WaitFor(1));

    // A port that nobody listens on: every datagram comes back refused.
    int port = 0;
    {
        // The receiver is there only to obtain a free port. It closes at the end of the block,
        // which leaves the number known and nobody bound to it.
        SyslogReceiver probe;
        port = probe.Port();
    }
    ASSERT_NE(port, 0);
    ASSERT_TRUE(
        broker_.Publish("settings/syslog/get", "{\"server\":\"127.0.0.1:" + std::to_string(port) +
                                                   "\",\"protocol\":\"udp\",\"level\":7}"));
    const std::string failure = "[W] RemoteSyslog: error: Connection refused";
    // Counts over the whole output since the start of the program, so the later checks for exactly
    // one report cover the entire test.
    auto count = [&](const std::string& text) { return CountOf(program_.Output(), text); };
    int size = 100;
    // Repeats until the failure shows, because UDP has no handshake: a refusal becomes known only
    // after a datagram went out, usually at a later send.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(broker_.Publish("settings/common/get", CommonPayload(size++)));
            return count(failure) > 0;
        },
        60000))
        << program_.Output();
    // Many more refused lines: still the one report.
    const int before = count("start syslogd, size:");
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(broker_.Publish("settings/common/get", CommonPayload(size++)));
    }
    // All forty changes must have been handled before the reports are counted; an earlier look
    // could miss a second report still to come.
    ASSERT_TRUE(WaitUntil([&] { return count("start syslogd, size:") >= before + 40; }, 60000))
        << program_.Output();
    EXPECT_EQ(count(failure), 1) << program_.Output();

    // Takes over the very port that refused lines until now, so the program's settings stay as
    // they are and only the server's state changes.
    SyslogReceiver receiver(port);
    ASSERT_EQ(receiver.Port(), port);
    const std::string back =
        "[N] RemoteSyslog: server 127.0.0.1:" + std::to_string(port) + " is reachable again";
    // The return, too, is noticed only when a line is sent, so new sizes are published until the
    // report appears.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(broker_.Publish("settings/common/get", CommonPayload(size++)));
            return count(back) > 0;
        },
        60000))
        << program_.Output();
    EXPECT_FALSE(receiver.WaitFor("start syslogd, size:").empty());
    EXPECT_EQ(count(back), 1) << program_.Output();
    // Still the one report from before: the recovery must not log the failure a second time.
    EXPECT_EQ(count(failure), 1) << program_.Output();
}

TEST_F(MarliskProgramTest, GarbageOnEveryTopicIsIgnored) {
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    ASSERT_TRUE(rtsp_->WaitFor(1));
    root_.ClearCommands();
    // The payloads go from text that isn't JSON, through JSON of the wrong root or field type, to
    // well-formed requests with values out of range, such as a timezone of 86401, one second more
    // than a day. A payload shaped for one topic is also a wrong shape for the others.
    const std::vector<std::string> payloads = {
        "",
        "{",
        "null",
        "[]",
        "12",
        "\"text\"",
        R"({"logBufSize":"x"})",
        R"({"server":5,"protocol":"udp","level":7})",
        R"({"server":"127.0.0.1:1","protocol":"udp","level":8})",
        std::string(5000, '{'),
        std::string(20000, 'x'),
        "{\"host\":\"" + std::string(3000, 'h') + "\"}",
        CommonPayload(5),
        CommonPayload(5000),
        R"({"username":"admin","interface":2,"settings":[{"gateway":"192.168.1.1","subnet":"10.0.0.0","netmask":"255.0.0.0","metric":-1,"iface":"eth0"}]})",
        R"({"username":"admin","interface":2,"settings":[{"number":-10,"dhcpEnabled":false,"ip":"","broadcast":"","netmask":"","mtu":1500}]})",
        R"({"username":"admin","interface":2,"settings":{"oldValue":{},"newValue":[]}})",
        R"({"username":"admin","interface":2,"settings":{"customDateTime":99}})",
        R"({"username":7,"interface":"2","settings":[]})",
        R"({"offset":-5,"count":2000000000})",
        R"({"timezone":86401,"dayStart":0,"nightStart":0,"customDateTimeEnabled":true})",
    };
    for (const char* topic :
         {"settings/common/get", "settings/iot/get", "settings/syslog/get", "settings/lan/get",
          "controls/system/restart", "route/list/retrieve", "route/list/add", "route/list/update",
          "route/list/delete", "vlan/list/retrieve", "vlan/interfaces/list/retrieve",
          "vlan/list/add", "vlan/list/update", "vlan/list/delete", "settings/time/get",
          "datetime/current/set"}) {
        // Every payload goes to every topic: 21 payloads on 16 topics make 336 messages.
        for (const std::string& payload : payloads) {
            ASSERT_TRUE(broker_.Publish(topic, payload)) << topic;
        }
    }
    // Still there, and still answering.
    ASSERT_TRUE(broker_.Publish("settings/common/get", CommonPayload(300)));
    ASSERT_TRUE(program_.WaitLog("[C] start syslogd, size:300")) << program_.Output();
    // One start at start-up and one for size 300. The well-formed sizes 5 and 5000 were among the
    // payloads and must not have started a daemon.
    EXPECT_EQ(CountOf(program_.Output(), "[C] start syslogd"), 2);
    // No route, VLAN, interface or clock change came of it.
    for (const std::string& line : root_.Commands()) {
        EXPECT_EQ(line.rfind("/sbin/syslogd", 0) == 0 || line.rfind("killall syslogd", 0) == 0 ||
                      line.rfind("mkdir -p", 0) == 0,
                  true)
            << line;
    }
    EXPECT_EQ(program_.Output().find("Settings changed"), std::string::npos);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(MarliskProgramTest, CustomClockIsRecordedAndNeverSetsTheMachineClock) {
    WriteDeviceData("Lobby", kMac, kUuid);
    StartProgram();
    ASSERT_TRUE(WaitReady()) << program_.Output();
    ASSERT_TRUE(rtsp_->WaitFor(1));
    // The custom clock has to be on first, since a time sent while it is off is ignored.
    ASSERT_TRUE(broker_.Publish(
        "settings/time/get",
        R"({"timezone":0,"dayStart":0,"nightStart":0,"ntpPool":"","customDateTimeEnabled":true})"));
    // The marker file changes when the handler has switched over, so waiting for it puts the
    // switch before the time that is sent next.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadText(root_.Root().Path() + "/var/custom.ntpservice") == "customDateTime";
        },
        60000))
        << program_.Output();
    const time_t before = time(nullptr);
    ASSERT_TRUE(broker_.Publish(
        "datetime/current/set",
        R"({"username":"admin","interface":2,"settings":{"customDateTime":1500000000}})"));
    ASSERT_TRUE(program_.WaitLog("custom date time: 1500000000")) << program_.Output();
    EXPECT_NE(program_.Output().find("[I] Set custom date time: 1500000000"), std::string::npos)
        << program_.Output();
    const std::vector<std::string> commands = root_.Commands();
    // The command is recorded and not run, which is how the test can ask for a date in the past
    // without harm to the machine.
    EXPECT_TRUE(std::find(commands.begin(), commands.end(), "date -u -s @1500000000") !=
                commands.end())
        << program_.Output();
    // The machine's clock did not go back to 2017.
    EXPECT_GE(time(nullptr), before);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

}  // namespace
