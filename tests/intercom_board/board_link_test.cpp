// The intercom program with the board simulator on a pseudo-terminal and a real broker: the
// board's identity reaches the device data and the log, the settings blocks go both ways with the
// acknowledgement, an older block of the board undoes no change it has yet to acknowledge, the
// remote syslog carries the board's host tag, and the program ends as the system does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/system/SystemHelper.h"
#include "shared/settings/AnalogAudioSettingsModel.h"
#include "shared/settings/BoardSettingsBlock.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "tests/intercom/BoardProgramFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

class BoardLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
    }
    void TearDown() override { unsetenv("PANEL_SHM_PREFIX"); }

    void StartBoard(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {BOARD_SIMULATOR, "--link",
                                         root_.Root().Path() + "/dev/ttyUSB0"};
        argv.insert(argv.end(), options.begin(), options.end());
        board_.StartCommand(root_.Root().Path() + "/board.log", argv, {});
        ASSERT_TRUE(board_.WaitLog("ready")) << board_.Output();
    }
    void StartProgram() { program_.Start(); }

    std::string shm_ = "blt" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    TestBroker broker_;
    ProgramUnderTest board_;
    IntercomProgram program_{root_, broker_, shm_};
};

TEST_F(BoardLinkTest, IdentityAndSettingsBlocksGoBothWays) {
    StartBoard();
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("[C] Board model: 12345678, fw: 1.2, hw: 0003"))
        << program_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] PeriphBoard tx DeviceIdData"));
    const std::string log = program_.Output();
    EXPECT_NE(log.find("[I] UartModule '/dev/ttyUSB0' starting!"), std::string::npos) << log;
    EXPECT_EQ(log.find(root_.Root().Path() + "/dev"), std::string::npos) << log;

    // The identity as the board sent it, for the other programs.
    uint8_t identity[97] = {};
    ASSERT_TRUE(SystemHelper::ReadDeviceData(identity));
    uint32_t model;
    memcpy(&model, identity + 4, sizeof model);
    EXPECT_EQ(model, 0x12345678u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(identity + 12)), "PB-SIM");
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    EXPECT_EQ(memcmp(identity + 43, mac, 6), 0);

    // Its first publication sends the board its block, which the board acknowledges; the board
    // answers the next request for its own block with it.
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard tx Settings")) << program_.Output();
    EXPECT_TRUE(board_.WaitLog("rx 0x21 len 7980")) << board_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] Received setting ack")) << program_.Output();
    EXPECT_TRUE(board_.WaitLog("rx 0x22 len 4"));
    EXPECT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x21 len 7980"), 1) << board_.Output();

    // The echo compensation goes with each publication of the analog audio section.
    auto* audio = new AnalogAudioSettingsModel(nullptr);
    audio->ukdEchoCompensation->value = 3;
    ASSERT_TRUE(broker_.Publish("settings/audioapp/set", Envelope("admin", 1, audio)));
    EXPECT_TRUE(board_.WaitLog("rx 0x40 len 5")) << board_.Output();

    // The remote syslog carries the board's host tag.
    SyslogReceiver syslog;
    auto* section = new SyslogSettingsModel(nullptr);
    section->server->SetValue(("127.0.0.1:" + std::to_string(syslog.Port())).c_str());
    section->protocol->SetValue("udp");
    section->level->value = 7;
    ASSERT_TRUE(broker_.Publish("settings/syslog/set", Envelope("admin", 1, section)));
    // Any first line will do.
    const std::string line = syslog.WaitFor("", std::chrono::seconds(60));
    ASSERT_FALSE(line.empty()) << program_.Output();
    EXPECT_NE(line.find("QX-5050_PB-SIM_02005E102030 [Intercom]"), std::string::npos) << line;

    EXPECT_EQ(program_.Stop(), 255);
    const std::string end = program_.Output();
    const std::string last = "program termination abnormally!";
    ASSERT_NE(end.rfind(last), std::string::npos) << end;
    EXPECT_EQ(end.find('\n', end.rfind(last)), end.size() - 1) << end;
}

TEST_F(BoardLinkTest, UnacknowledgedBlockIsRepeated) {
    // The board keeps its own block to itself: one it sent would bring the program's block again
    // at once, and the repeat only 10 s after that.
    StartBoard({"--settings-ack", "stale", "--no-settings-reply"});
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard tx Settings")) << program_.Output();
    // The real repeat delay: the block again 10 s later.
    ASSERT_TRUE(program_.WaitLog("[W] Repeat Settings Cb", 1, 60000)) << program_.Output();
    EXPECT_TRUE(board_.WaitLog("rx 0x21 len 7980", 2));
    EXPECT_EQ(CountOf(program_.Output(), "[I] Received setting ack"), 0);
}

// Where the board settings block carries the first output's script.
constexpr size_t kOut0Offset = 5;
constexpr size_t kOut0Size = 1536;

// The board sends its block only when the test says so, and records the program's blocks.
class BoardSettingsOrderTest : public BoardProgramTest {
protected:
    BoardSettingsOrderTest() : BoardProgramTest("bso") {}
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log",
                     {"--mode-flags-interval", "0", "--no-settings-reply"});
        board_.Apply("record 21 " + blocks_);
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                 std::vector<std::string>{"settings/deviceio/get"});
        ASSERT_TRUE(gets_->Start());
    }
    void TearDown() override {
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
    }
    // out0 of the last block the board received.
    std::string LastBlockOut0() const {
        const std::string all = ReadFile(blocks_);
        if (all.size() < kBoardSettingsBlockSize) {
            return "";
        }
        return all.substr(all.size() - kBoardSettingsBlockSize + kOut0Offset, kOut0Size).c_str();
    }
    static std::string Out0(const std::string& section) {
        DiscreteOutputLogicSettingsModel model;
        return model.FromJsonString(section.c_str(), -1) ? model.out0->value : "";
    }

    const std::string blocks_ = root_.Root().Path() + "/board-settings.bin";
};

// A door's unlock time changed while the board holds an older block and has not acknowledged the
// program's (it is busy restarting), then the board sends its older block: the change stays in
// the record, the retained section and storage, and the program's block goes to the board again
// until the board acknowledges it.
TEST_F(BoardSettingsOrderTest, OlderBoardBlockLeavesAChangeTheBoardHasNotAcknowledged) {
    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] Received setting ack")) << program_.Output();
    ASSERT_TRUE(WaitUntil([&] { return !Latest("settings/deviceio/get").empty(); }, 60000));
    const std::string before = Out0(Latest("settings/deviceio/get"));
    ASSERT_EQ(LastBlockOut0(), before);
    ASSERT_EQ(before.find("wait(5000)"), std::string::npos) << before;

    board_.Apply("hold 21");
    const int acks = CountOf(program_.Output(), "[I] Received setting ack");
    std::string after = before;
    for (size_t at = after.find("wait(3000)"); at != std::string::npos;
         at = after.find("wait(3000)", at)) {
        after.replace(at, 10, "wait(5000)");
    }
    ASSERT_NE(after, before);
    const size_t published = gets_->Messages().size();
    ChangeSection<DiscreteOutputLogicSettingsModel>(
        "deviceio", [&](DiscreteOutputLogicSettingsModel& m) { m.out0->SetValue(after.c_str()); });
    ASSERT_TRUE(board_.WaitLog("tx ack 0x21 withheld")) << board_.Output();

    board_.Apply("settings");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
    board_.Apply("release 21");
    ASSERT_TRUE(program_.WaitLog("[I] Received setting ack", acks + 1)) << program_.Output();
    EXPECT_EQ(LastBlockOut0(), after);
    const std::vector<TestMessage> all = gets_->Messages();
    for (size_t i = published; i < all.size(); ++i) {
        EXPECT_EQ(Out0(all[i].payload), after);
    }
    TestSubscriber retained(broker_.Port(), {"settings/deviceio/get"});
    ASSERT_TRUE(retained.Start());
    ASSERT_TRUE(retained.WaitFor(1));
    EXPECT_EQ(Out0(retained.Messages()[0].payload), after);
    MainSettingsRecord stored;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadStoredRecord(stored) &&
                   std::string(stored.device_io.out0,
                               strnlen(stored.device_io.out0, sizeof stored.device_io.out0)) ==
                       after;
        },
        60000))
        << program_.Output();
}

TEST_F(BoardLinkTest, StartsWithoutBoardOrBrokerAndDropsStaleDeviceData) {
    uint8_t stale[97] = {1, 2, 3};
    SystemHelper::WriteDeviceData(stale);
    broker_.Stop();
    program_.Start(IntercomProgram::kNoBoard);
    ASSERT_TRUE(program_.WaitLog("[I] UartModule '/dev/ttyUSB0' starting!")) << program_.Output();
    uint8_t data[97];
    EXPECT_FALSE(SystemHelper::ReadDeviceData(data));
    EXPECT_TRUE(program_.WaitLog("[E] UartModule '/dev/ttyUSB0' failed!"));
    EXPECT_EQ(program_.Stop(), 255);
}

}  // namespace
