// The intercom program with the board simulator and a real broker: keypad presses end calls and
// dial SOS, cards and the SIP agent's unlock requests open doors through script commands that
// reach the board, and the keypad's administration menu adds codes and gets its answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/NfcReaderSettingsModel.h"
#include "tests/intercom/BoardProgramFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// A keypad event after the stamp: kind 1, the key mask, 20 bytes of typed text.
std::string Keypad(uint16_t mask) {
    std::vector<uint8_t> bytes(23, 0);
    bytes[0] = 1;
    bytes[1] = static_cast<uint8_t>(mask & 0xFF);
    bytes[2] = static_cast<uint8_t>(mask >> 8);
    return "event 31 " + HexBytes(bytes);
}

// A card after the stamp: reader type, 23 data bytes, data length.
std::string Card(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(25, 0);
    bytes[0] = 1;
    for (size_t i = 0; i < data.size(); ++i)
        bytes[1 + i] = data[i];
    bytes[24] = static_cast<uint8_t>(data.size());
    return "event 2C " + HexBytes(bytes);
}

class CallsDoorsProgramTest : public BoardProgramTest {
protected:
    CallsDoorsProgramTest() : BoardProgramTest("cdp") {}

    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        gets_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"settings/common/get", "settings/nfcreader/get"});
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"events/call", "controls/sip/cancel", "sound/message",
                                     "controls/script/cmd", "events/access", "aliases/list/changed",
                                     "apart_ranges/list/changed"});
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(out_->Start());
        program_.Start();
        ASSERT_TRUE(WaitUntil([&] { return !Latest("settings/common/get").empty(); }, 60000))
            << program_.Output();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Output();
        // The board link is up once the board's settings block came in.
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
    }
    void TearDown() override {
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
    }
    void AddAlias(const std::string& alias) {
        const size_t before = out_->Messages().size();
        ASSERT_TRUE(broker_.Publish("aliases/add",
                                    "{\"username\":\"admin\",\"interface\":2,"
                                    "\"settings\":[" +
                                        alias + "]}"));
        ASSERT_TRUE(WaitUntil(
            [&] { return Since(before).find("aliases/list/changed") != std::string::npos; },
            60000));
    }
};

TEST_F(CallsDoorsProgramTest, KeypadCancelTimeOutAndSos) {
    size_t from = out_->Messages().size();
    board_.Send(Keypad(0x2000));
    const std::string ended =
        "events/call {\"state\":2,\"secondNumber\":\"\",\"number\":\"\","
        "\"id\":\"\",\"type\":0,\"reason\":0}\n";
    ASSERT_TRUE(WaitFor(from, ended)) << Since(from) << program_.Output();
    EXPECT_EQ(Since(from),
              "sound/message {\"msg\":5}\n"
              "events/call {\"state\":14,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
              "\"type\":0,\"reason\":1}\n"
              "events/call {\"state\":14,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
              "\"type\":100,\"reason\":1}\n"
              "controls/sip/cancel {\"reason\":1}\n"
              "events/call {\"state\":14,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
              "\"type\":1,\"reason\":1}\n" +
                  ended);

    from = out_->Messages().size();
    board_.Send(Keypad(0x4000));
    ASSERT_TRUE(WaitFor(from, ended)) << Since(from);
    EXPECT_EQ(Since(from).find("sound/message"), std::string::npos);
    EXPECT_NE(Since(from).find("controls/sip/cancel {\"reason\":3}"), std::string::npos);

    ChangeSection<CommonSettingsModel>("common", [](CommonSettingsModel& m) {
        m.sosButtonEnable->value = true;
        m.sosNumber->SetValue("911");
    });
    from = out_->Messages().size();
    board_.Send(Keypad(0x0010));
    ASSERT_TRUE(WaitFor(from,
                        "events/call {\"state\":4,\"secondNumber\":\"\",\"number\":\"911\","
                        "\"id\":\"\",\"type\":0,\"reason\":15}"))
        << Since(from);
    // The SOS number is dialled 50 ms later; it has no alias here.
    ASSERT_TRUE(WaitFor(from, "\"secondNumber\":\"No alias found for:'911'\"")) << Since(from);

    // The emergency mode ends the call and locks the keypad until it is left; the frames are
    // taken in order, so the keypad's have been handled once the mode is left.
    from = out_->Messages().size();
    board_.Send("flags 0023");
    ASSERT_TRUE(WaitFor(from, "controls/sip/cancel {\"reason\":26}")) << Since(from);
    // The cancelled call's own end comes last; later keys are counted after it.
    ASSERT_TRUE(WaitFor(from, ended)) << Since(from);
    from = out_->Messages().size();
    board_.Send(Keypad(0x2000));
    board_.Send(Keypad(0x0010));
    board_.Send("flags 0003");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx Off emergency mode")) << program_.Output();
    EXPECT_EQ(Since(from).find("sound/message"), std::string::npos) << Since(from);
    EXPECT_EQ(Since(from).find("events/call"), std::string::npos) << Since(from);
}

// The real ten-second delay of call type 3: the VoIP leg rings unanswered, is cancelled and the
// handset line of the second number rings through the board.
TEST_F(CallsDoorsProgramTest, UnansweredVoipLegGivesWayToTheHandsetLineAfterTenSeconds) {
    AddAlias(
        "{\"k\":\"12\",\"v\":\"103;57\",\"ct\":3,\"uc\":\"\",\"akc\":\"\",\"os\":1,"
        "\"dtuc\":0}");
    TestSubscriber dial(broker_.Port(), {"controls/sip/dial"});
    ASSERT_TRUE(dial.Start());
    std::vector<uint8_t> keys(23, 0);
    keys[0] = 1;
    keys[1] = 0x01;
    std::memcpy(keys.data() + 3, "12*", 3);
    // The delay counts from the dial, which comes after the key press.
    const auto pressed = std::chrono::steady_clock::now();
    board_.Send("event 31 " + HexBytes(keys));
    ASSERT_TRUE(dial.WaitFor(1, 60000)) << program_.Output();
    EXPECT_EQ(dial.Messages()[0].payload.find("{\"id\":\"12\",\"number\":\"103\""), 0u);

    // The SIP agent reports the ringing and then nothing more.
    const size_t from = out_->Messages().size();
    ASSERT_TRUE(broker_.Publish("events/sip",
                                "{\"state\":4,\"number\":\"103\",\"id\":\"12\","
                                "\"type\":3,\"sipProxyVolume\":0,\"reason\":0}"));
    ASSERT_TRUE(WaitFor(from, "events/call {\"state\":7,")) << Since(from);
    ASSERT_TRUE(
        WaitUntil([&] { return Since(from).find("\"reason\":22}") != std::string::npos; }, 60000))
        << Since(from);
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(9000));
    EXPECT_TRUE(WaitFor(from, "controls/sip/cancel {\"reason\":22}"));
    EXPECT_TRUE(WaitFor(from,
                        "events/call {\"state\":16,\"secondNumber\":\"\",\"number\":"
                        "\"12\",\"id\":\"57\",\"type\":1,\"reason\":0}"))
        << Since(from);
    // Line address "57" and number "57" in their 7-byte fields.
    EXPECT_TRUE(board_.WaitLog(" 35 37 00 00 00 00 00 35 37 00 00 00 00 00")) << board_.Output();
}

TEST_F(CallsDoorsProgramTest, CardsOpenThroughTheBoardAndUnknownCardsAreRefused) {
    ChangeSection<NfcReaderSettingsModel>("nfcreader", [](NfcReaderSettingsModel& m) {
        m.disablesl3->value = true;
        m.codeLength->value = 4;
    });
    AddAlias(
        "{\"k\":\"\",\"v\":\"\",\"ct\":0,\"uc\":\"\",\"akc\":\"DEADBEEF\",\"os\":1,\"dtuc\":0}");

    size_t from = out_->Messages().size();
    board_.Send(Card({0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(WaitFor(from,
                        "controls/script/cmd {\"dest\":\"Relay 1\",\"cmd\":42,\"src\":1,"
                        "\"key\":\"\",\"message\":\"type: 1, code: DEADBEEF\"}"))
        << Since(from) << program_.Output();
    EXPECT_TRUE(WaitFor(from,
                        "events/access {\"state\":1,\"message\":\"type: 1, code: DEADBEEF\","
                        "\"id\":\"\",\"outs\":1}"))
        << Since(from);
    EXPECT_TRUE(board_.WaitLog("rx 0x33 len 11")) << board_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:1"));

    from = out_->Messages().size();
    board_.Send(Card({0xCA, 0xFE, 0xBA, 0xBE}));
    ASSERT_TRUE(WaitFor(from,
                        "events/access {\"state\":2,\"message\":\"type: 1, code: CAFEBABE\","
                        "\"id\":\"\",\"outs\":0}"))
        << Since(from);
    EXPECT_TRUE(program_.WaitLog("[W] AccessManagement. card not found, type: 1, code: CAFEBABE"));
}

// No broker on the way from the reader to the relay: with the broker gone, a known card still
// reaches the board as its script command.
TEST_F(CallsDoorsProgramTest, CardOpensItsDoorWhileTheBrokerIsAway) {
    ChangeSection<NfcReaderSettingsModel>("nfcreader", [](NfcReaderSettingsModel& m) {
        m.disablesl3->value = true;
        m.codeLength->value = 4;
    });
    AddAlias(
        "{\"k\":\"\",\"v\":\"\",\"ct\":0,\"uc\":\"\",\"akc\":\"DEADBEEF\",\"os\":2,\"dtuc\":0}");
    broker_.Stop();
    board_.Send(Card({0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(program_.WaitLog("[I] Accept card, type: 1, code: DEADBEEF, id:'', outs:2"))
        << program_.Output();
    // Open (0x2A), Relay 2 (index 1), the built-in reader (source 1).
    ASSERT_TRUE(board_.WaitLog("rx 0x33 len 11")) << board_.Output();
    EXPECT_TRUE(board_.WaitLog(" 2A 01 00 01 00 00 00")) << board_.Output();
}

TEST_F(CallsDoorsProgramTest, SipUnlocksOfAliasAndGateModeOpenTheirOutputs) {
    AddAlias("{\"k\":\"12\",\"v\":\"1001\",\"ct\":0,\"uc\":\"\",\"akc\":\"\",\"os\":3,\"dtuc\":0}");
    size_t from = out_->Messages().size();
    ASSERT_TRUE(broker_.Publish("controls/alias/unlock", "{\"id\":\"12\",\"number\":\"1001\"}"));
    ASSERT_TRUE(program_.WaitLog("[I] Unlock by alias, id:'12', number:'1001', outs:3"))
        << program_.Output();
    // Each output in turn: its command, then its access event.
    const std::string relay1 =
        "controls/script/cmd {\"dest\":\"Relay 1\",\"cmd\":42,\"src\":3,\"key\":\"12\","
        "\"message\":\"\"}\n";
    const std::string relay2 =
        "controls/script/cmd {\"dest\":\"Relay 2\",\"cmd\":42,\"src\":3,\"key\":\"12\","
        "\"message\":\"\"}\n";
    const std::string opened1 =
        "events/access {\"state\":5,\"message\":\"\",\"id\":\"12\",\"outs\":1}\n";
    const std::string opened2 =
        "events/access {\"state\":5,\"message\":\"\",\"id\":\"12\",\"outs\":2}\n";
    ASSERT_TRUE(WaitFor(from, opened2)) << Since(from);
    const std::string seen = Since(from);
    EXPECT_NE(seen.find(relay1 + opened1 + relay2 + opened2), std::string::npos) << seen;

    from = out_->Messages().size();
    ASSERT_TRUE(broker_.Publish("apart_ranges/add",
                                "[{\"house\":\"1\",\"adr\":\"A\",\"start\":1,\"end\":10,"
                                "\"call\":\"XXXXYYYY\",\"os\":4,\"ct\":0}]"));
    ASSERT_TRUE(WaitFor(from, "apart_ranges/list/changed"));
    ASSERT_TRUE(broker_.Publish("controls/gatemode/unlock",
                                "{\"id\":\"1\",\"number\":\"x\",\"apartment\":5}"));
    ASSERT_TRUE(WaitFor(from,
                        "controls/script/cmd {\"dest\":\"Relay 3\",\"cmd\":42,\"src\":3,"
                        "\"key\":\"5\",\"message\":\"house:1\"}"))
        << Since(from) << program_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] Unlock by gate-mode, house:'1', apartment:'5', outs:4"));
}

TEST_F(CallsDoorsProgramTest, AdminMenuCodeIsAddedAndAnswered) {
    std::vector<uint8_t> bytes(1432, 0);
    bytes[0] = 3;
    uint8_t* code = bytes.data() + 1382 - 4;
    code[0] = '4';
    code[1] = '2';
    for (int i = 0; i < 4; ++i)
        code[9 + i] = static_cast<uint8_t>('1' + i);
    code[49] = 1;
    board_.Send("event 37 " + HexBytes(bytes));
    ASSERT_TRUE(program_.WaitLog("[I] CallProcessingService::HandleAdminMenuAddCode"))
        << program_.Output() << board_.Output();
    EXPECT_TRUE(program_.WaitLog("From:Admin menu board")) << program_.Output();
    EXPECT_TRUE(board_.WaitLog("rx 0x38 len 5")) << board_.Output();
}

}  // namespace
