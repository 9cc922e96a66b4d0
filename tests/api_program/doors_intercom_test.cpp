// Quenta beside the real intercom program and its board simulator: the doors as the factory
// scripts and the intercom's relay levels show them, a door opened and a situation started by
// script commands the intercom takes, and a door parameter change the intercom stores and sends
// back to the board.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intercom/access/DoorControlService.h"
#include "shared/settings/BoardSettingsBlock.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom/ControlledBoard.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

class DoorsIntercomTest : public IntercomQuentaTest {
protected:
    DoorsIntercomTest() : IntercomQuentaTest("qdi") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        // A board whose relays move on an open command and say so, as the panel's board does.
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        board_.Send("relays on");
        board_.Apply("record 21 " + blocks_);
        scripts_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"settings/deviceio/get", "settings/photoevents/ftp/get"});
        ASSERT_TRUE(scripts_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        // The board's settings make the intercom publish every section again: Quenta comes once
        // they are in, so that it takes each section once.
        ASSERT_TRUE(intercom_.WaitLog("[I] PeriphBoard rx SettingsReceived", 1, 60000))
            << intercom_.Log();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/doors/1/param"));
    }

    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
    }

    // The first output's script in the last settings block the board received.
    std::string BoardOut0() const {
        constexpr size_t kOut0Offset = 5;
        constexpr size_t kOut0Size = 1536;
        const std::string all = ReadFile(blocks_);
        if (all.size() < kBoardSettingsBlockSize) {
            return "";
        }
        return all.substr(all.size() - kBoardSettingsBlockSize + kOut0Offset, kOut0Size).c_str();
    }
    // out0 of the last publication of the output scripts.
    std::string PublishedOut0() const {
        const std::vector<std::string> all = scripts_->Payloads("settings/deviceio/get");
        return all.empty() ? "" : all.back();
    }

    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> scripts_;
    const std::string blocks_ = root_.Root().Path() + "/board-settings.bin";
};

TEST_F(DoorsIntercomTest, FactoryDoorsCommandsAndAParameterChange) {
    // The factory relay scripts keep the relay energised at rest and release it to open.
    Reply param = Curl("GET", "/v1/doors/1/param", "");
    EXPECT_EQ(R"({"id":1,"inverted":false,"open_timeout":3})", param.body);
    Reply third = Curl("GET", "/v1/doors/3/param", "");
    EXPECT_EQ(500, third.status);
    EXPECT_EQ(R"({"error":{"message":"Internal error","code":8}})", third.body);
    // Quenta waits a second for the relay levels: a busy machine may answer later, an honest
    // 500, and the doors are asked again.
    Reply doors;
    EXPECT_TRUE(WaitUntil(
        [&] {
            doors = Curl("GET", "/v1/doors", "");
            return doors.status != 500;
        },
        60000));
    EXPECT_EQ(200, doors.status) << quenta_.Output();
    EXPECT_TRUE(std::regex_match(doors.body, std::regex(R"(\[\{"id":1,"open":(true|false)\},)"
                                                        R"(\{"id":2,"open":(true|false)\},)"
                                                        R"(\{"id":3,"open":(true|false)\}\])")))
        << doors.body;

    EXPECT_EQ(204, Curl("POST", "/v1/doors/2/open", "").status);
    EXPECT_TRUE(intercom_.WaitLog("[I] PeriphBoard tx ScriptCommand c:42, a:1")) << intercom_.Log();
    EXPECT_EQ(204, Curl("POST", "/v1/custom/start/1", "").status);
    EXPECT_TRUE(intercom_.WaitLog("[N] On custom mode. Username:api_user")) << intercom_.Log();

    // Polarity and unlock time: the intercom stores the scripts and sends them back to the board.
    const std::string opensFor5s =
        "void input_a_closed(){signal(4);relay(1);signal(1);wait(5000);relay(0);}"
        "void unlock_command(){relay(1);wait(5000);relay(0);}";
    // Answered on the intercom's verdict, which a busy machine may give after Quenta's wait: a
    // change sent and not confirmed is sent again, and ends the same.
    Reply patched;
    for (int attempt = 0; attempt < 5 && (attempt == 0 || patched.status == 504); ++attempt) {
        patched = Curl("PATCH", "/v1/doors/1/param", R"({"inverted":true,"open_timeout":5})");
    }
    EXPECT_EQ(204, patched.status) << patched.body << quenta_.Output();
    // Once the board holds the block with the scripts, no older block of it can come back.
    EXPECT_TRUE(WaitUntil([&] { return Has(BoardOut0(), opensFor5s); }, 60000))
        << BoardOut0() << intercom_.Log();
    EXPECT_TRUE(WaitUntil([&] { return Has(PublishedOut0(), opensFor5s); }, 60000))
        << PublishedOut0();
    EXPECT_EQ(R"({"id":1,"inverted":true,"open_timeout":5})",
              Curl("GET", "/v1/doors/1/param", "").body)
        << quenta_.Output() << intercom_.Log();
    MainSettingsRecord stored;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadStoredRecord(stored) &&
                   Has(std::string(stored.device_io.out0,
                                   strnlen(stored.device_io.out0, sizeof stored.device_io.out0)),
                       opensFor5s);
        },
        60000))
        << intercom_.Log();
    // The factory photo server address is empty: the event manager says so once for each copy
    // of the settings it took (the kept one, and any the intercom published again since), and
    // warns of nothing else.
    const int unparsed = CountOf(quenta_.Output(),
                                 "[W] ftp image server settings received, but can't parse address");
    EXPECT_GE(unparsed, 1) << quenta_.Output();
    EXPECT_LE(unparsed,
              static_cast<int>(scripts_->Payloads("settings/photoevents/ftp/get").size()));
    EXPECT_EQ(unparsed, CountOf(quenta_.Output(), "[W] ")) << quenta_.Output();
}

// An open answers 204 only once the relay levels came back: a board that did not move its relay
// and an intercom that is not there leave it sent and not confirmed, 504.
TEST_F(DoorsIntercomTest, DoorOpensOnlyWhenTheRelayLevelsComeBack) {
    const struct {
        const char* name;
        const char* board;  // the board's line before the request
        bool paused;        // the intercom stopped for the request
        int status;
    } cases[] = {
        {"relay moved", "relays on", false, 204},
        {"relay silent", "relays off", false, 504},
        {"intercom paused", "relays on", true, 504},
        {"relay moved again", "relays on", false, 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board_.Send(c.board);
        if (c.paused) {
            intercom_.Signal(SIGSTOP);
        }
        const Reply open = Curl("POST", "/v1/doors/1/open", "");
        if (c.paused) {
            intercom_.Signal(SIGCONT);
        }
        EXPECT_EQ(c.status, open.status) << open.body << quenta_.Output();
        if (c.status == 504) {
            EXPECT_EQ(kUnconfirmed, open.body);
        }
    }
    // Each request sent its command; the paused intercom took its one once it went on, within
    // the seconds a door command is kept.
    EXPECT_TRUE(intercom_.WaitLog("[I] PeriphBoard tx ScriptCommand c:42, a:0", 4))
        << intercom_.Log();
}

// Driving a relay answers 204 only when the relay levels show it at the level asked for, also
// when it was there already and did not move.
TEST_F(DoorsIntercomTest, DoorRelayIsDrivenOnlyWhenItsLevelComesBack) {
    const struct {
        const char* name;
        const char* board;
        bool paused;
        const char* body;
        int status;
    } cases[] = {
        {"first level", "relays on", false, R"({"open":true})", 204},
        {"other level", "relays on", false, R"({"open":false})", 204},
        {"relay stuck", "relays off", false, R"({"open":true})", 500},
        {"intercom paused", "relays on", true, R"({"open":true})", 504},
        {"moved at last", "relays on", false, R"({"open":true})", 204},
        {"already there", "relays on", false, R"({"open":true})", 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board_.Send(c.board);
        if (c.paused) {
            intercom_.Signal(SIGSTOP);
        }
        const Reply set = Curl("PATCH", "/v1/doors/2", c.body);
        if (c.paused) {
            intercom_.Signal(SIGCONT);
        }
        EXPECT_EQ(c.status, set.status) << set.body << quenta_.Output();
        if (c.status == 500) {
            EXPECT_EQ(R"({"error":{"message":"Internal error","code":8}})", set.body);
        }
        if (c.status == 504) {
            EXPECT_EQ(kUnconfirmed, set.body);
        }
    }
}

// A door open that is not confirmed in time answers 504 at once, and the intercom, stopped past
// the few seconds a door command is kept, drops it when it goes on instead of opening the door
// then. A door a mode holds answers its 423 before anything is sent: free passage by either of
// the board's bits, and the emergency.
TEST_F(DoorsIntercomTest, DoorCommandsLateOrHeldByAModeOpenNothing) {
    using Clock = std::chrono::steady_clock;
    const char kFreePassage[] = R"({"error":{"message":"Free passage mode is enabled","code":64}})";
    const char kEmergency[] = R"({"error":{"message":"Emergency mode is enabled","code":60}})";
    // Each case sets the board's mode word, and waits until Quenta reports it (0x800 by showing
    // nothing of the 0x400 before it) before the door is asked for.
    auto report = [](int word) {
        auto flag = [word](int bit) { return (word & bit) != 0 ? "true" : "false"; };
        return std::string(R"({"custom_mode":)") + flag(0x40) + R"(,"extreme_mode":)" + flag(0x20) +
               R"(,"auto_key_collection_mode":)" + flag(0x80) + R"(,"ukd_notify_mode":)" +
               flag(0x100) + R"(,"door_open_any_key":)" + flag(0x200) + R"(,"free_passage_mode":)" +
               flag(0x400) + "}";
    };
    const struct {
        const char* name;
        int flags;  // the board's mode word
        bool late;  // the intercom stopped past a door command's age
        int status;
        const char* body;
    } cases[] = {
        {"not confirmed, then late", 0, true, 504, kUnconfirmed},
        {"free passage by its own bit", 0x400, false, 423, kFreePassage},
        {"free passage holding doors", 0x800, false, 423, kFreePassage},
        {"emergency", 0x20, false, 423, kEmergency},
    };
    bool passage = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From the first mode on, door 1 is in a free passage in force at every hour (before,
        // the intercom would drop a command for door 1 in time too).
        if (!c.late && !passage) {
            const Reply started =
                Curl("POST", "/v1/free_passage/start",
                     R"({"door_access":[1],"mon":true,"tue":true,"wed":true,"thu":true,"fri":true,)"
                     R"("sat":true,"sun":true,"selectDate":false,"selectTime":false})");
            ASSERT_EQ(204, started.status) << started.body << quenta_.Output();
            passage = true;
        }
        std::ostringstream word;
        word << std::hex << c.flags;
        board_.Send("flags " + word.str());
        ASSERT_TRUE(WaitUntil(
            [&] { return Curl("GET", "/v1/operating_mode", "").body == report(c.flags); }, 60000))
            << quenta_.Output();
        const int sent = CountOf(quenta_.Output(), "[I] send to controls/script/cmd");
        const int run = CountOf(intercom_.Log(), "[I] PeriphBoard tx ScriptCommand c:42, a:0");
        const auto began = Clock::now();
        if (c.late) {
            intercom_.Signal(SIGSTOP);
        }
        const Reply open = Curl("POST", "/v1/doors/1/open", "");
        const auto answeredIn = Clock::now() - began;
        EXPECT_EQ(c.status, open.status) << open.body << quenta_.Output();
        EXPECT_EQ(c.body, open.body);
        EXPECT_LT(answeredIn, std::chrono::seconds(8));
        if (c.late) {
            // Kept stopped until the command is older than the intercom keeps one.
            std::this_thread::sleep_until(
                began + std::chrono::milliseconds(DoorControlService::kCommandMaxAgeMs + 2000));
            intercom_.Signal(SIGCONT);
            EXPECT_TRUE(intercom_.WaitLog("[W] DoorControl: controls/script/cmd sent", 1, 60000))
                << intercom_.Log();
            EXPECT_EQ(sent + 1, CountOf(quenta_.Output(), "[I] send to controls/script/cmd"));
        } else {
            EXPECT_EQ(sent, CountOf(quenta_.Output(), "[I] send to controls/script/cmd"));
        }
        EXPECT_EQ(run, CountOf(intercom_.Log(), "[I] PeriphBoard tx ScriptCommand c:42, a:0"))
            << intercom_.Log();
    }
    // With no mode any more, the door opens when asked.
    const Reply stopped = Curl("POST", "/v1/free_passage/stop", "");
    EXPECT_EQ(204, stopped.status) << stopped.body << quenta_.Output();
    board_.Send("flags 0");
    ASSERT_TRUE(
        WaitUntil([&] { return Curl("GET", "/v1/operating_mode", "").body == report(0); }, 60000));
    const Reply open = Curl("POST", "/v1/doors/1/open", "");
    EXPECT_EQ(204, open.status) << open.body << quenta_.Output() << intercom_.Log();
}

// The panel as the local run starts it: the board simulator with its own defaults and the REST
// API on the loopback address.
class LocalRunDoorsTest : public IntercomQuentaTest {
protected:
    LocalRunDoorsTest() : IntercomQuentaTest("qlr") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log", {});
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        setenv("PANEL_HTTP_ADDRESS", "127.0.0.1", 1);
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/doors/1/param"));
    }
    void TearDown() override {
        unsetenv("PANEL_HTTP_ADDRESS");
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
    }

    // Whether a connection to the port on this address is taken.
    bool Connects(const char* address) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(httpPort_));
        inet_pton(AF_INET, address, &to.sin_addr);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(fd);
        return connected;
    }

    ControlledBoard board_;
};

// A board reports its relays when they move, so the first door opened answers 204; the API is
// reached on the loopback address only.
TEST_F(LocalRunDoorsTest, FirstDoorOpensAndTheApiListensOnTheLoopbackOnly) {
    const Reply open = Curl("POST", "/v1/doors/1/open", "");
    EXPECT_EQ(204, open.status) << open.body << quenta_.Output();
    const Reply set = Curl("PATCH", "/v1/doors/1", R"({"open":true})");
    EXPECT_EQ(204, set.status) << set.body << quenta_.Output();
    EXPECT_TRUE(Connects("127.0.0.1"));
    EXPECT_FALSE(Connects("127.0.0.2"));
}

}  // namespace
