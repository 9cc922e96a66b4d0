// The answers of Quenta's settings routes beside the real intercom program: a 2xx only once the
// intercom published the section with the change (so the very next GET shows it), at once for a
// change that changes nothing, 500 when the intercom is paused or refuses the change, 503 while
// the broker is away. curl is the client.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text/Base64.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using Clock = std::chrono::steady_clock;

bool IsSuccess(int status) {
    return status >= 200 && status < 300;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A change and where a GET shows it.
struct Change {
    const char* method;
    const char* path;
    const char* body;
    const char* shownAt;
    const char* shown;
};

// Changes away from the factory values, each through its own route.
const Change kChanges[] = {
    {"PATCH", "/v1/ports", R"({"https_port":8443})", "/v1/ports", R"("https_port":8443)"},
    {"PATCH", "/v1/settings/call", R"({"dial_out_time":47,"max_call_time":1700})",
     "/v1/configuration", R"("call":{"dial_out_time":47,"max_call_time":1700})"},
    {"PATCH", "/v1/settings/disable_notifications", R"({"relays":[2]})", "/v1/configuration",
     R"("disable_notifications":{"relays":[2]})"},
    {"PATCH", "/v1/settings/dtmf", R"({"code_length":4,"code1":"12AB","out_mode":"SIP-INFO"})",
     "/v1/configuration", R"("code1":"12AB")"},
    {"PATCH", "/v1/settings/syslog", R"({"address":"10.0.0.9","protocol":"tcp","level":5})",
     "/v1/configuration", R"("syslog":{"address":"10.0.0.9","protocol":"tcp","level":5})"},
    {"PATCH", "/v1/settings/ntp", R"({"address":"ntp.example.org"})", "/v1/configuration",
     R"("ntp_pool":"ntp.example.org")"},
    {"PATCH", "/v1/settings/incoming_call",
     R"({"enable_proxy_to_analog":true,"own_number":"5551"})", "/v1/configuration",
     R"("incoming_call":{"enable_proxy_to_analog":true,"own_number":"5551"})"},
    {"PATCH", "/v1/settings/webrtc",
     R"({"stun_address":"stun.example.org","stun_username":"u1","stun_password":"p1"})",
     "/v1/configuration", R"("stun_address":"stun.example.org","stun_username":"u1")"},
    {"PATCH", "/v1/settings/ftp/update",
     R"({"address":"10.0.0.7","user":"fw","password":"s3","dir":"/fw9","filename":"c.bin"})",
     "/v1/configuration", R"("dir":"/fw9","filename":"c.bin")"},
    {"PATCH", "/v1/settings/ftp/backup",
     R"({"address":"10.0.0.6","user":"bk","password":"s4","dir":"/bk","recurrence_mode":1,)"
     R"("mon":true,"tue":false,"wed":true,"thu":false,"fri":true,"sat":false,"sun":false,)"
     R"("hours":3,"minutes":17,"day_of_month":-1})",
     "/v1/configuration", R"("hours":3,"minutes":17,"day_of_month":-1)"},
    {"PATCH", "/v1/settings/ftp/image",
     R"({"address":"10.0.0.5","user":"im","password":"s5","dir":"/im","events":[100,200]})",
     "/v1/configuration", R"("dir":"/im","events":[100,200])"},
    {"PATCH", "/v1/main_network?MTU=1400", "", "/v1/main_network", "MTU=1400\n"},
    {"PATCH", "/v1/sip", R"({"reg_cycle_interval":120})", "/v1/sip", "RegCycleInterval=120\n"},
    {"PATCH", "/v1/sip/separate", R"({"reg_attempts_in_cycle":7})", "/v1/sip",
     "RegAttemptsInCycle=7\n"},
    {"PATCH", "/v1/configuration",
     R"({"sip":{"account1":{"login":"101","password":"pw","servers":["10.0.0.5:5070"]}}})",
     "/v1/sip", "Acc1Login=101\n"},
    {"PATCH", "/v1/settings/audio/notify_speaker_volume", R"({"notify_speaker_volume":7})",
     "/v1/settings/audio/notify_speaker_volume", R"("notify_speaker_volume":7)"},
    {"PATCH", "/v1/configuration", R"({"gate_mode":true,"backlight_keypad_time":17})",
     "/v1/configuration", R"("backlight_keypad_time":17)"},
    {"PATCH", "/v1/settings/security/password_policy",
     R"({"pwdComplexity":true,"pwdMinLength":12,"autoLogout":45})",
     "/v1/settings/security/password_policy",
     R"({"pwdComplexity":true,"pwdMinLength":12,"autoLogout":45})"},
    // The door's polarity and unlock time live in its output script.
    {"PATCH", "/v1/doors/2/param", R"({"inverted":true,"open_timeout":7})", "/v1/doors/2/param",
     R"("inverted":true,"open_timeout":7)"},
    // The door-left-open time is the wait before the signal in the third output's script.
    {"PATCH", "/v1/settings/door_left_open_timeout", R"({"timeout":20})",
     "/v1/settings/discrete_output_logic", "wait(20000);signal_abnormal_opened();"},
    {"PATCH", "/v1/settings/sos", R"({"enabled":true,"dial_number":"911","call_type":"sip"})",
     "/v1/configuration", R"("sos_button":{"enabled":true)"},
};

class SettingsVerdictsIntercomTest : public IntercomQuentaWatchTest {
protected:
    SettingsVerdictsIntercomTest() : IntercomQuentaWatchTest("svt", 30) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWatching({"settings/#"}, "/v1/settings/osd"));
        // Served once the sections the changes start from are cached.
        ASSERT_TRUE(WaitUntil([&] { return Curl("GET", "/v1/ports", "").status == 200; }, 60000));
        ASSERT_TRUE(
            WaitUntil([&] { return Curl("GET", "/v1/configuration", "").status == 200; }, 60000));
    }
    void TearDown() override {
        if (paused_) {
            kill(intercom_.Pid(), SIGCONT);
        }
        EXPECT_FALSE(Has(quenta_.Output(), "runtime error")) << quenta_.Output();
        EXPECT_FALSE(Has(quenta_.Output(), "wait on the loop thread")) << quenta_.Output();
        IntercomQuentaWatchTest::TearDown();
    }
    void Pause() {
        ASSERT_EQ(0, kill(intercom_.Pid(), SIGSTOP));
        paused_ = true;
    }
    void Resume() {
        ASSERT_EQ(0, kill(intercom_.Pid(), SIGCONT));
        paused_ = false;
    }

    bool paused_ = false;
};

// The 2xx comes after the intercom published the section: the next GET, without any wait, shows
// the change. Sent again, the same change is answered at once and nothing goes out.
TEST_F(SettingsVerdictsIntercomTest, TakenChangeShowsInTheNextGetAndARepeatIsNotSent) {
    for (const Change& c : kChanges) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const Reply before = Curl("GET", c.shownAt, "");
        ASSERT_EQ(200, before.status);
        EXPECT_FALSE(Has(before.body, c.shown)) << before.body;
        const Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_TRUE(IsSuccess(reply.status))
            << reply.status << " " << reply.body << quenta_.Output();
        const Reply after = Curl("GET", c.shownAt, "");
        EXPECT_TRUE(Has(after.body, c.shown)) << after.body;

        Mark();
        // Answered without waiting for the intercom: stopped, it would give no verdict and the
        // change would be a 504. The SOS route also replaces its alias in the directory, which the
        // intercom answers.
        const bool viaDirectory = std::string(c.path) == "/v1/settings/sos";
        if (!viaDirectory) {
            intercom_.Signal(SIGSTOP);
        }
        const Reply again = Curl(c.method, c.path, c.body);
        if (!viaDirectory) {
            intercom_.Signal(SIGCONT);
        }
        EXPECT_TRUE(IsSuccess(again.status)) << again.status << " " << again.body;
        // A settings change of a section that holds it already goes nowhere; the SOS route
        // replaces its alias in the directory, which is not a settings section.
        Settle();
        EXPECT_EQ(0u, SetsSent());
    }
}

// The sections whose route takes the GET's own form: one member changed, sent back whole.
TEST_F(SettingsVerdictsIntercomTest, SectionSentBackWithOneMemberChangedIsTakenAsSent) {
    const struct {
        const char* path;
        const char* key;
        const char* value;
    } cases[] = {
        {"/v1/settings/ble", "enable", "true"},
        {"/v1/settings/face_detection", "threshold", "60"},
        {"/v1/settings/motion_detection", "daytime_sensitivity", "7"},
        {"/v1/settings/audio/system", "volume", "12"},
        {"/v1/settings/audio/rtsp", "mic_sensitivity", "9"},
        {"/v1/settings/analog", "ring_volume", "3"},
        {"/v1/settings/video", "hallway_mode", "true"},
        {"/v1/settings/osd", "weekdays", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.key);
        const Reply before = Curl("GET", c.path, "");
        ASSERT_EQ(200, before.status);
        const std::string shown = "\"" + std::string(c.key) + "\":" + c.value;
        const std::string body = WithValue(before.body, c.key, c.value);
        ASSERT_NE(before.body, body);
        const Reply reply = Curl("PATCH", c.path, body);
        EXPECT_EQ(204, reply.status) << reply.body << quenta_.Output();
        EXPECT_TRUE(Has(Curl("GET", c.path, "").body, shown));
    }
    // The display block, its administrator code shown masked and sent back as shown.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/display",
                        R"({"welcome_display":0,"lang":"en","text":"","admin_password":"****"})")
                       .status)
        << quenta_.Output();
    EXPECT_TRUE(Has(Curl("GET", "/v1/configuration", "").body,
                    R"("display":{"welcome_display":0,"lang":"en")"));
}

// The operating modes and the output scripts are sections too: each start or stop is answered
// once the intercom published its mode section with it (the last copy on the broker shows it).
TEST_F(SettingsVerdictsIntercomTest, ModeAndScriptChangesAreAnsweredOnceTheirSectionCameBack) {
    auto lastOn = [&](const std::string& topic) {
        std::string last;
        for (const TestMessage& message : sent_->Messages()) {
            if (message.topic == topic) {
                last = message.payload;
            }
        }
        return last;
    };
    const std::string freePassage =
        R"({"door_access":[1,3],"mon":true,"tue":false,"wed":false,"thu":false,"fri":false,)"
        R"("sat":false,"sun":false,"selectDate":false,"selectTime":true,"startTime":"8:00",)"
        R"("endTime":"18:30"})";
    const struct {
        const char* path;
        std::string body;
        const char* topic;
        const char* shown;
    } cases[] = {
        {"/v1/autokeycollection/start", R"({"door_access":[1,3]})",
         "settings/mode/autokeycollection/get", R"("active":true)"},
        {"/v1/autokeycollection/stop", "", "settings/mode/autokeycollection/get",
         R"("active":false)"},
        {"/v1/door_open_any_key/start", R"({"door_access":[2]})",
         "settings/mode/dooropenanykey/get", R"("active":true)"},
        {"/v1/door_open_any_key/stop", "", "settings/mode/dooropenanykey/get", R"("active":false)"},
        {"/v1/ukd_notify_mode/start/repeats/2/cycles/4/with_dial/1", "",
         "settings/mode/ukdnotify/get", R"("active":true)"},
        {"/v1/ukd_notify_mode/stop", "", "settings/mode/ukdnotify/get", R"("active":false)"},
        {"/v1/free_passage/start", freePassage, "settings/mode/freepassage/get",
         R"("active":true)"},
        {"/v1/free_passage/stop", "", "settings/mode/freepassage/get", R"("active":false)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = Curl("POST", c.path, c.body);
        EXPECT_EQ(204, reply.status) << reply.body << quenta_.Output();
        // The subscriber may lag Quenta a little; the section itself came before the answer.
        EXPECT_TRUE(WaitUntil([&] { return Has(lastOn(c.topic), c.shown); }, 60000))
            << lastOn(c.topic);
    }

    // The output scripts sent back as shown: taken, and shown as before.
    const Reply scripts = Curl("GET", "/v1/settings/discrete_output_logic", "");
    ASSERT_EQ(200, scripts.status);
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/discrete_output_logic", scripts.body).status)
        << quenta_.Output();
    EXPECT_EQ(scripts.body, Curl("GET", "/v1/settings/discrete_output_logic", "").body);

    // A paused intercom answers no mode change: sent, and not confirmed.
    ASSERT_NO_FATAL_FAILURE(Pause());
    EXPECT_EQ(504, Curl("POST", "/v1/autokeycollection/start", R"({"door_access":[1]})").status);
    ASSERT_NO_FATAL_FAILURE(Resume());
}

// A paused intercom takes nothing in time: every change is a 504 once the wait (3 s) is over, not
// before and not much later, saying that it was sent and is not confirmed; the changes are not
// shown as made meanwhile.
TEST_F(SettingsVerdictsIntercomTest, PausedIntercomAnswers504AfterTheWait) {
    ASSERT_NO_FATAL_FAILURE(Pause());
    for (const Change& c : kChanges) {
        if (std::string(c.path) == "/v1/settings/sos") {
            continue;  // its directory steps wait on the directory, not on a section
        }
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const Clock::time_point start = Clock::now();
        const Reply reply = Curl(c.method, c.path, c.body);
        const long long took = MsSince(start);
        EXPECT_EQ(504, reply.status) << reply.body;
        EXPECT_EQ(kUnconfirmed, reply.body);
        EXPECT_GE(took, 2900);
        EXPECT_LT(took, 9000);
        // The document's export asks the paused directory too: the section routes suffice.
        if (std::string(c.shownAt) != "/v1/configuration") {
            EXPECT_FALSE(Has(Curl("GET", c.shownAt, "").body, c.shown));
        }
    }
    ASSERT_NO_FATAL_FAILURE(Resume());
    ASSERT_NO_FATAL_FAILURE(AwaitIntercomAnswers());
    // Going on, the intercom takes what waited for it; a change then is answered as usual.
    const Reply later = Curl("PATCH", "/v1/ports", R"({"http_port":8081})");
    EXPECT_EQ(204, later.status) << later.body << quenta_.Output();
    EXPECT_TRUE(Has(Curl("GET", "/v1/ports", "").body, R"("http_port":8081)"));
}

// An intercom a few seconds late: the change answered 504 is made once it goes on, and the same
// request sent again ends in the same state; an account that now exists answers as an existing
// account does.
TEST_F(SettingsVerdictsIntercomTest, AChangeAnswered504IsMadeLaterAndARetryEndsTheSame) {
    const std::string policy = R"({"pwdComplexity":true,"pwdMinLength":12,"autoLogout":45})";
    ASSERT_NO_FATAL_FAILURE(Pause());
    const Reply late = Curl("PATCH", "/v1/settings/security/password_policy", policy);
    ASSERT_NO_FATAL_FAILURE(Resume());
    EXPECT_EQ(504, late.status);
    EXPECT_EQ(kUnconfirmed, late.body);
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("GET", "/v1/settings/security/password_policy", "").body == policy; },
        60000));
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/security/password_policy", policy).status);
    EXPECT_EQ(policy, Curl("GET", "/v1/settings/security/password_policy", "").body);

    // What a second add of an account answers.
    const std::string first = R"({"account":"late0","password":"Entry7pass_ok42","role":"viewer"})";
    ASSERT_EQ(201, Curl("POST", "/v1/settings/account", first).status) << quenta_.Output();
    const Reply existing = Curl("POST", "/v1/settings/account", first);
    ASSERT_NE(201, existing.status);

    const std::string account =
        R"({"account":"late1","password":"Entry7pass_ok42","role":"viewer"})";
    ASSERT_NO_FATAL_FAILURE(Pause());
    const Reply added = Curl("POST", "/v1/settings/account", account);
    ASSERT_NO_FATAL_FAILURE(Resume());
    EXPECT_EQ(504, added.status);
    EXPECT_EQ(kUnconfirmed, added.body);
    EXPECT_TRUE(WaitUntil(
        [&] { return Has(Curl("GET", "/v1/settings/account", "").body, R"("account":"late1")"); },
        60000));
    const Reply again = Curl("POST", "/v1/settings/account", account);
    EXPECT_EQ(existing.status, again.status);
    EXPECT_EQ(existing.body, again.body);
}

// Changes waiting for a paused intercom hold up no other client: a cached read is answered at
// once meanwhile, and once the intercom goes on each change gets its verdict.
TEST_F(SettingsVerdictsIntercomTest, ChangesWaitingForThePausedIntercomHoldUpNoOtherClient) {
    std::vector<const Change*> changes;
    for (const Change& c : kChanges) {
        if (changes.size() < 8 && std::string(c.path) != "/v1/settings/sos") {
            changes.push_back(&c);
        }
    }
    // The reader's connection is open beforehand, so that only the request itself is timed.
    const std::string credentials = std::string("api_user:") + kApiPassword;
    test_support::RawHttpClient reader(httpPort_);
    ASSERT_TRUE(reader.connected());
    const std::string read = "GET /v1/ports HTTP/1.1\r\nHost: panel\r\nAuthorization: Basic " +
                             b64encode(credentials.data(), credentials.size()) + "\r\n\r\n";
    ASSERT_TRUE(reader.Send(read));
    ASSERT_EQ(0u, reader.ReadAnswer(60000).rfind("HTTP/1.1 200", 0));
    ASSERT_NO_FATAL_FAILURE(Pause());
    std::vector<int> statuses(changes.size(), 0);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < changes.size(); ++i) {
        clients.emplace_back([&, i] {
            statuses[i] = Curl(changes[i]->method, changes[i]->path, changes[i]->body).status;
        });
    }
    // The changes are out and waiting (each waits up to 3 s); a read on another connection is
    // served from what the program holds. The best of a few reads counts, so that one slow moment
    // of a busy machine does not; a loop held by the waits fails them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    long long best = 1 << 30;
    for (int attempt = 0; attempt < 4 && best > 50; ++attempt) {
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(reader.Send(read));
        const std::string answer = reader.ReadAnswer(60000);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
        best = std::min(best, MsSince(start));
    }
    EXPECT_LE(best, 50);
    ASSERT_NO_FATAL_FAILURE(Resume());
    for (std::thread& client : clients) {
        client.join();
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_TRUE(IsSuccess(statuses[i])) << changes[i]->path << " " << statuses[i];
    }
}

// More changes of one section than the server has workers, asked while the intercom is paused:
// they wait in line without a thread each, a cached read is answered at once meanwhile, and once
// the intercom goes on every change gets its verdict, the last in line the one kept.
TEST_F(SettingsVerdictsIntercomTest, MoreChangesOfOneSectionThanWorkersWaitInLine) {
    constexpr int kChangesInLine = 40;
    const std::string credentials = std::string("api_user:") + kApiPassword;
    const std::string authorization =
        "Authorization: Basic " + b64encode(credentials.data(), credentials.size()) + "\r\n";
    test_support::RawHttpClient reader(httpPort_);
    ASSERT_TRUE(reader.connected());
    const std::string read = "GET /v1/ports HTTP/1.1\r\nHost: panel\r\n" + authorization + "\r\n";
    ASSERT_NO_FATAL_FAILURE(Pause());
    std::vector<std::unique_ptr<test_support::RawHttpClient>> changers;
    for (int i = 0; i < kChangesInLine; ++i) {
        changers.push_back(std::make_unique<test_support::RawHttpClient>(httpPort_));
        ASSERT_TRUE(changers.back()->connected());
        const std::string body = R"({"http_port":)" + std::to_string(8100 + i) + "}";
        ASSERT_TRUE(changers.back()->Send(
            "PATCH /v1/ports HTTP/1.1\r\nHost: panel\r\n" + authorization +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body));
        // In the order sent, so that the last one sent is the last in line.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long long best = 1 << 30;
    for (int attempt = 0; attempt < 4 && best > 50; ++attempt) {
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(reader.Send(read));
        const std::string answer = reader.ReadAnswer(60000);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
        best = std::min(best, MsSince(start));
    }
    EXPECT_LE(best, 50) << "changes in line held the server's workers";
    ASSERT_NO_FATAL_FAILURE(Resume());
    for (int i = 0; i < kChangesInLine; ++i) {
        const std::string answer = changers[i]->ReadAnswer(60000);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 204", 0)) << i << ": " << answer;
    }
    const Reply after = Curl("GET", "/v1/ports", "");
    EXPECT_TRUE(Has(after.body, R"("http_port":)" + std::to_string(8100 + kChangesInLine - 1)))
        << after.body;
}

// At Quenta's stop nothing more goes out. A worker's change holds the analog audio section's turn
// while the paused intercom keeps its verdict, three changes of that section wait in line behind
// it; the stop answers all four busy, and none of those in line is sent after that (it would go
// out from the cached section, without the change before it).
TEST_F(SettingsVerdictsIntercomTest, StopSendsNoChangeThatWaitedInLine) {
    TestSubscriber audio(broker_.Port(), {"settings/audioapp/set", TestSubscriber::kSettleTopic});
    ASSERT_TRUE(audio.Start());
    ASSERT_TRUE(WaitUntil(
        [&] { return Curl("GET", "/v1/settings/audio/webrtc", "").status == 200; }, 60000));
    const std::string credentials = std::string("api_user:") + kApiPassword;
    const std::string authorization =
        "Authorization: Basic " + b64encode(credentials.data(), credentials.size()) + "\r\n";
    const auto patch = [&](const char* path, const std::string& body) {
        return std::string("PATCH ") + path + " HTTP/1.1\r\nHost: panel\r\n" + authorization +
               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    ASSERT_NO_FATAL_FAILURE(Pause());
    test_support::RawHttpClient sip(httpPort_);
    ASSERT_TRUE(
        sip.Send(patch("/v1/settings/audio/sip",
                       R"({"sip_mic_sensitivity":7,"sip_volume":8,"sip_incoming_volume":9})")));
    ASSERT_TRUE(
        WaitUntil([&] { return audio.Payloads("settings/audioapp/set").size() == 1; }, 60000));
    std::vector<std::unique_ptr<test_support::RawHttpClient>> inLine;
    for (int i = 0; i < 3; ++i) {
        inLine.push_back(std::make_unique<test_support::RawHttpClient>(httpPort_));
        ASSERT_TRUE(inLine.back()->Send(
            patch("/v1/settings/audio/webrtc",
                  R"({"webrtc_mic_sensitivity":)" + std::to_string(10 + i) + "}")));
    }
    // The loop reads what came before a later connection's request, so they are in line once a
    // read sent after them is answered.
    test_support::RawHttpClient reader(httpPort_);
    ASSERT_TRUE(reader.Send("GET /v1/ports HTTP/1.1\r\nHost: panel\r\n" + authorization + "\r\n"));
    ASSERT_EQ(0u, reader.ReadAnswer(60000).rfind("HTTP/1.1 200", 0));

    quenta_.Signal(SIGINT);
    const std::string first = sip.ReadAnswer(60000);
    EXPECT_EQ(0u, first.rfind("HTTP/1.1 503", 0)) << first;
    for (auto& client : inLine) {
        const std::string answer = client->ReadAnswer(60000);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 503", 0)) << answer;
    }
    EXPECT_EQ(0, quenta_.WaitExit(60000)) << quenta_.Output();
    // What Quenta sent before it left waits in the broker at most one pass behind the first mark;
    // the second mark comes after that pass.
    ASSERT_TRUE(audio.Settle(broker_));
    ASSERT_TRUE(audio.Settle(broker_));
    EXPECT_EQ(1u, audio.Payloads("settings/audioapp/set").size()) << quenta_.Output();
}

// Values the REST checks let through and the intercom refuses: never a 2xx, and the section
// keeps its value.
TEST_F(SettingsVerdictsIntercomTest, ChangeTheIntercomRefusesIsNot2xx) {
    const struct {
        const char* path;
        const char* body;
        const char* notShown;
    } cases[] = {
        {"/v1/sip", R"({"reg_cycle_interval":1})", "RegCycleInterval=1\n"},
        {"/v1/sip", R"({"reg_cycle_interval":70000})", "RegCycleInterval=70000\n"},
        {"/v1/sip", R"({"reg_attempts_in_cycle":5000})", "RegAttemptsInCycle=5000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        const Reply reply = Curl("PATCH", c.path, c.body);
        EXPECT_FALSE(IsSuccess(reply.status)) << reply.status << " " << reply.body;
        EXPECT_FALSE(Has(Curl("GET", c.path, "").body, c.notShown));
    }
}

// With the broker away nothing can be sent: 503 at once, not a 2xx. Once it is back, changes are
// answered as usual.
TEST_F(SettingsVerdictsIntercomTest, BrokerAwayAnswers503AndChangesWorkOnceItIsBack) {
    broker_.Stop();
    for (const Change& c : kChanges) {
        if (std::string(c.path) == "/v1/settings/sos") {
            continue;  // its directory steps answer first, from the directory's own wait
        }
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_TRUE(reply.status == 503 || reply.status == 500) << reply.status << reply.body;
        EXPECT_FALSE(IsSuccess(reply.status));
    }
    EXPECT_EQ(503, Curl("PATCH", "/v1/ports", R"({"https_port":8443})").status);
    ASSERT_TRUE(broker_.Start());
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("PATCH", "/v1/ports", R"({"https_port":8443})").status == 204; }, 60000))
        << quenta_.Output();
    EXPECT_TRUE(Has(Curl("GET", "/v1/ports", "").body, R"("https_port":8443)"));
}

}  // namespace
