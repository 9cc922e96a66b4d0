// Quenta run whole with the settings section routes: a scripted intercom publishes sections and
// answers (or not) on the get topics, curl is the client, a loopback UDP receiver stands for the
// remote syslog server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/system/SystemReady.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/FactoryDefaults.h"
#include "storage/SettingsStorage.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quenta_test::WaitUntil;

// A file that is missing or empty gives an empty string, not an error, so a reply for which curl
// wrote no output file has an empty body.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A status of 0 means no HTTP answer: either popen failed, or curl got no response and printed
// 000, which atoi turns into 0.
struct CurlReply {
    int status = 0;
    std::string type;
    std::string body;
};

// Publishes the section again on its get topic each time its set topic carries a change, as the
// intercom does.
class Republisher {
public:
    // The broker is kept by reference and used from the thread, so it has to outlive this object.
    // Nothing is republished until Start() has succeeded.
    Republisher(TestBroker& broker, std::string set, std::string get, std::string section)
        : broker_(broker),
          sets_(broker.Port(), {set}),
          get_(std::move(get)),
          section_(std::move(section)) {}
    // The thread uses sets_, get_ and section_, so it is joined here, before the members are
    // destroyed. It sees stop_ once its current bounded wait ends. After a failed Start() there is
    // no thread, hence the joinable() check.
    ~Republisher() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    ::testing::AssertionResult Start() {
        ::testing::AssertionResult started = sets_.Start();
        if (started) {
            thread_ = std::thread([this] {
                size_t seen = 0;
                while (!stop_) {
                    // Waits for one message more than those already answered. If two sets arrive
                    // together, the first pass answers number 1 and the next pass finds number 2
                    // already there, so each gets its own publication.
                    if (sets_.WaitFor(seen + 1, 50)) {
                        ++seen;
                        // The payload of the set is not looked at: the text given at construction
                        // goes out unchanged. That is how a test gets an owner that publishes
                        // again without taking the change.
                        broker_.Publish(get_, section_);
                    }
                }
            });
        }
        return started;
    }

private:
    TestBroker& broker_;
    TestSubscriber sets_;
    std::string get_;
    std::string section_;
    // Atomic because the destructor writes it while the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The form the intercom publishes, with camelCase keys. The waiting test finds "Gate" in the GET's
// answer and swaps it there, so the name must stay in step with that test.
const char kOsd[] = R"({"showName":true,"name":"Gate","dateTimePosition":0,"namePosition":1,)"
                    R"("showDateTime":true,"dateFormat":0,"use24hClock":true,"weekdays":false,)"
                    R"("priorityRow":0})";

// Each test gets its own scratch root, broker, syslog receiver and Quenta process. SetUp prepares
// what the program reads before starting it, and returns only when an authorised request is
// answered 200.
class SettingsSectionsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in the test process too, since SetSystemReady is called from here while the program
        // gets the same prefix in its environment below. Both must use one value.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        ASSERT_TRUE(broker_.Start());
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
        // The stored main record names the syslog receiver.
        SettingsStorage store(false, MainSettingsMigrations, 0);
        // Loaded first, so that Store() changes the syslog block and keeps the rest of the record.
        store.Load();
        SyslogBlock& syslog = store.Record().syslog;
        // Clearing the whole field removes the tail of a longer earlier address. As strncpy then
        // copies at most size - 1 bytes, the last byte stays zero and the text is terminated.
        std::memset(syslog.server, 0, sizeof syslog.server);
        std::strncpy(syslog.server, syslog_.Server().c_str(), sizeof syslog.server - 1);
        // Four bytes are the three letters and the terminating zero.
        std::memcpy(syslog.protocol, "udp", 4);
        // Severity 7 is syslog's debug level. The audit lines are sent at that level, and the
        // first test waits for them at the receiver.
        syslog.level = 7;
        ASSERT_EQ(1, store.Store());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the program starts. The two names match the users/list message below, which gives
        // them their roles.
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\nop:pw1\n";
        ASSERT_EQ(1, SetSystemReady(true));
        program_.Start(root_.Path() + "/quenta.log",
                       {{"PANEL_ROOT", root_.Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        ASSERT_TRUE(
            WaitUntil([&] { return AcceptsConnections(httpPort_); }, quenta_test::kServingWithin))
            << program_.Output();
        ASSERT_TRUE(broker_.Publish("users/list",
                                    R"([{"name":"api","role":40,"rights":0},)"
                                    R"({"name":"op","role":100,"rights":0}])",
                                    true));
        // The user list reaches the program asynchronously, so the request is repeated until "api"
        // is let in. Without this wait a test's first request could be refused for want of a role.
        ASSERT_TRUE(WaitUntil([&] { return Curl("GET", "/v1/sip", "").status == 200; }, 60s))
            << program_.Output();
    }
    void TearDown() override { SetSystemReady(false); }

    // The request body goes through a file because the tests send quotes, invalid UTF-8 and tens
    // of thousands of bytes, which a shell command line would not carry. The answer's body comes
    // back in a second file, its status and type through the pipe. Both file names are fixed, so
    // calls must not overlap. The path, user and password stand in single quotes and must contain
    // none.
    CurlReply Curl(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& user = "api", const std::string& password = "pw") {
        const std::string in = root_.Path() + "/curl-in.txt";
        const std::string out = root_.Path() + "/curl-out.txt";
        std::ofstream(in, std::ios::binary) << body;
        // An answer without a body may leave the output file unwritten. With the old file still
        // there, a 204 would appear to carry the previous reply's body.
        std::remove(out.c_str());
        std::string command = "curl -s -m 60 -o '" + out +
                              "' -w '%{http_code} %{content_type}' -X " + method +
                              " -H 'Content-Type: application/json' --data-binary @'" + in + "'";
        // With an empty user no credentials are sent at all, which is the case the 401 checks
        // need.
        if (!user.empty()) {
            command += " -u '" + user + ":" + password + "'";
        }
        command += " 'http://127.0.0.1:" + std::to_string(httpPort_) + path + "'";
        CurlReply reply;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return reply;
        }
        char head[256] = {};
        // Reads at most 255 bytes, which leaves room for the terminator written at head[n].
        size_t n = fread(head, 1, sizeof head - 1, pipe);
        pclose(pipe);
        head[n] = '\0';
        // For "200 text/plain" atoi stops at the space and gives 200, and the type is what follows
        // the space. For "204 " the type is empty.
        reply.status = std::atoi(head);
        const char* space = std::strchr(head, ' ');
        reply.type = space != nullptr ? space + 1 : "";
        reply.body = ReadText(out);
        return reply;
    }

    ScratchRoot root_;
    // The process id keeps test processes running at the same time from sharing a prefix.
    const std::string shm_ = "ssp" + std::to_string(getpid()) + "_";
    TestBroker broker_;
    SyslogReceiver syslog_;
    int httpPort_ = 0;
    // Declared last, so it is destroyed first, while the broker, the syslog receiver and the
    // scratch root still exist.
    ProgramUnderTest program_{QUENTA_PROGRAM};
};

TEST_F(SettingsSectionsProgramTest, EveryRouteRefusesStrangersAndAuditsItsGets) {
    const char* gets[] = {
        "/v1/settings/video",
        "/v1/settings/motion_detection",
        "/v1/settings/audio/system",
        "/v1/settings/audio/sip",
        "/v1/settings/audio/analog",
        "/v1/settings/audio/webrtc",
        "/v1/settings/audio/rtsp",
        "/v1/settings/audio/notify_speaker_volume",
        "/v1/settings/audio/notify/end_conversation",
        "/v1/settings/face_detection",
        "/v1/ports",
        "/v1/settings/ble",
        "/v1/settings/osd",
        "/v1/settings/analog",
        "/v1/settings/discrete_output_logic",
        "/v1/settings/fill_analog_tables",
        "/v1/main_network",
        "/v1/firewall",
        "/v1/sip",
    };
    for (const char* path : gets) {
        SCOPED_TRACE(path);
        EXPECT_EQ(401, Curl("GET", path, "", "").status);
        CurlReply op = Curl("GET", path, "", "op", "pw1");
        EXPECT_EQ(403, op.status);
        EXPECT_EQ(R"({"error":{"message":"Access is forbidden","code":6}})", op.body);
        // The status is not checked: SetUp publishes only the user list, so a section may have
        // nothing to show yet. What counts is the audit line this request causes.
        Curl("GET", path, "");
        // An empty string means that no such line came. The prefix expected below is facility * 8
        // + severity: 71 = 8 * 8 + 7, so the severity is 7.
        const std::string line =
            syslog_.WaitFor(std::string("Method: GET, Parameter: ") + path + ", Username: api");
        EXPECT_NE("", line);
        // Debug level.
        EXPECT_EQ(0u, line.rfind("<71>", 0)) << line;
    }
    // The audit lines go to the remote receiver only.
    EXPECT_EQ(std::string::npos, program_.Output().find("Method: GET")) << program_.Output();

    CurlReply sip = Curl("GET", "/v1/sip", "");
    EXPECT_EQ(200, sip.status);
    EXPECT_EQ("text/plain", sip.type);
    // Counts newline characters, so the last line has to end in one as well.
    EXPECT_EQ(33, std::count(sip.body.begin(), sip.body.end(), '\n')) << sip.body;
}

TEST_F(SettingsSectionsProgramTest, BadBodiesGetTheirRouteRefusalAndTheProgramServesOn) {
    const char* patches[] = {
        "/v1/settings/door_left_open_timeout",
        "/v1/settings/video",
        "/v1/settings/motion_detection",
        "/v1/settings/audio/sip",
        "/v1/settings/audio/analog",
        "/v1/settings/audio/system",
        "/v1/settings/audio/webrtc",
        "/v1/settings/audio/notify_speaker_volume",
        "/v1/settings/audio/notify/end_conversation",
        "/v1/settings/audio/rtsp",
        "/v1/settings/face_detection",
        "/v1/settings/wiegand",
        "/v1/settings/nfc_reader",
        "/v1/settings/mifare_sl3",
        "/v1/ports",
        "/v1/settings/ble",
        "/v1/settings/display",
        "/v1/settings/ntp",
        "/v1/settings/dtmf",
        "/v1/settings/sos",
        "/v1/settings/concierge",
        "/v1/settings/external",
        "/v1/settings/call",
        "/v1/settings/incoming_call",
        "/v1/settings/syslog",
        "/v1/settings/ftp/image",
        "/v1/settings/ftp/update",
        "/v1/settings/ftp/backup",
        "/v1/settings/disable_notifications",
        "/v1/settings/webrtc",
        "/v1/settings/osd",
        "/v1/settings/analog",
        "/v1/settings/discrete_output_logic",
        "/v1/sip",
        "/v1/sip/separate",
        "/v1/firewall",
    };
    // Text that is no JSON, JSON of the wrong kind, nesting 20000 deep, a number beyond 32 bits (2
    // to the power 40), members of the wrong type, invalid UTF-8 and a truncated object.
    const std::string bodies[] = {
        "x",
        "[]",
        "null",
        std::string(20000, '[') + std::string(20000, ']'),
        "1099511627776",
        R"({"timeout":"5","enabled":"true","relays":"1","address":5})",
        "{\"text\":\"\xff\xfe\",\"address\":\"\xc3\"}",
        // The largest body the server takes, cut off.
        "{\"a\":\"" + std::string(61434, 'a'),
    };
    // The SIP forms change part of the cached section: it is there.
    ASSERT_TRUE(broker_.Publish("settings/sip/get",
                                R"({"account0":"","account1":"","regTimeout":30,)"
                                R"("regCycleInterval":5,"regAttemptsInCycle":3})",
                                true));
    // An empty object is answered 204 only once the section has arrived, so this also waits for
    // the cache to be filled.
    ASSERT_TRUE(WaitUntil([&] { return Curl("PATCH", "/v1/sip", "{}").status == 204; }, 60s));
    const std::string settleRequest = "logs/calling/retrieve";
    // Subscribed before the first bad request, so nothing published because of one is missed. The
    // + stands for exactly one topic level.
    TestSubscriber sets(broker_.Port(), {"settings/+/set", "aliases/#", settleRequest});
    ASSERT_TRUE(sets.Start());
    for (const char* path : patches) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(path) + " " + body.substr(0, 16));
            CurlReply reply = Curl("PATCH", path, body);
            // Every key of the SIP section's JSON forms is optional: an object of strangers is
            // no change, unless one of its texts is no UTF-8.
            const bool sipObject = std::string(path).rfind("/v1/sip", 0) == 0 && body[0] == '{' &&
                                   body.back() == '}' && body.find('\xff') == std::string::npos;
            // Of the bodies above only the one starting with "timeout" qualifies, and only on the
            // two SIP routes: the UTF-8 one contains 0xff and the cut-off one does not end in a
            // brace.
            if (sipObject) {
                EXPECT_EQ(204, reply.status);
            } else {
                EXPECT_TRUE(reply.status == 400 || reply.status == 500) << reply.status;
            }
        }
    }
    // One byte over the limit: the longest body above is 6 + 61434 = 61440 bytes and is still
    // read, while 61441 is refused for its size.
    EXPECT_EQ(413, Curl("PATCH", "/v1/settings/video", std::string(61441, ' ')).status);
    EXPECT_TRUE(program_.Running());
    EXPECT_EQ(200, Curl("GET", "/v1/sip", "").status);
    // What Quenta published before its answers has arrived once a request of its own after them
    // has: Quenta may answer before its connection has sent what it published, and that
    // connection sends in order.
    AnsweringPeer logs({settleRequest});
    logs.Answer(settleRequest, {{"logs/calling", "[]"}});
    ASSERT_TRUE(logs.Start(broker_.Port()));
    EXPECT_EQ(200, Curl("GET", "/v1/log/calling", "").status);
    ASSERT_TRUE(WaitUntil([&] { return !sets.Payloads(settleRequest).empty(); }, 60s));
    // Only the SIP section may have been sent, as its routes accept the object of unknown keys. A
    // set of another section or an alias message would mean that a refused body still had an
    // effect.
    for (const TestMessage& message : sets.Messages()) {
        if (message.topic != settleRequest) {
            EXPECT_EQ("settings/sip/set", message.topic);
        }
    }
}

TEST_F(SettingsSectionsProgramTest, WaitingSectionsAnswer204OnlyWhenTheOwnerPublishesAgain) {
    ASSERT_TRUE(broker_.Publish("settings/osd/get", kOsd, true));
    ASSERT_TRUE(WaitUntil([&] { return Curl("GET", "/v1/settings/osd", "").status == 200; }, 60s));
    const std::string shown = Curl("GET", "/v1/settings/osd", "").body;
    std::string changed = shown;
    // The six characters include both quotes. If the GET did not show the name, find would return
    // npos and replace would throw, failing the test here.
    changed.replace(changed.find("\"Gate\""), 6, "\"Door\"");

    // Nobody answers: the wait runs out, and the change was sent.
    auto begin = Clock::now();
    EXPECT_EQ(504, Curl("PATCH", "/v1/settings/osd", changed).status);
    // The wait is 3 s; the bound sits slightly below it to allow for timing differences.
    EXPECT_GE(Clock::now() - begin, 2900ms);

    // The owner publishes its section again, but without the change: not this change's answer.
    {
        // Lives only in this block, so its unchanged section no longer competes with the echo
        // peer's in the next one.
        Republisher osd(broker_, "settings/osd/set", "settings/osd/get", kOsd);
        ASSERT_TRUE(osd.Start());
        begin = Clock::now();
        EXPECT_EQ(504, Curl("PATCH", "/v1/settings/osd", changed).status);
        EXPECT_GE(Clock::now() - begin, 2900ms);
    }
    // The section comes back with the change: 204, and the next GET shows it.
    {
        SectionEchoPeer echo;
        ASSERT_TRUE(echo.Start(broker_.Port()));
        EXPECT_EQ(204, Curl("PATCH", "/v1/settings/osd", changed).status);
        // Compares the whole text, so the other members and their order must come back as they
        // were sent too.
        EXPECT_EQ(changed, Curl("GET", "/v1/settings/osd", "").body);
    }
    // Sent again it changes nothing: 204 with no owner left to answer, where a wait for one would
    // have run out in a 504.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/osd", changed).status);

    // The BLE section as the intercom publishes it, in its REST form.
    ASSERT_TRUE(broker_.Publish(
        "settings/ble/get",
        R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})"));
    // The nested distance object appears flattened, and its triggered_rssi of -63 is shown as 50.
    // The GET is repeated because the publication arrives asynchronously.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Curl("GET", "/v1/settings/ble", "").body ==
                   R"({"enable":true,"button_enable":false,"distance_enable":true,)"
                   R"("triggered_rssi":50})";
        },
        60s));
}

}  // namespace
