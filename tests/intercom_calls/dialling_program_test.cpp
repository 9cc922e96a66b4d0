// The intercom program with the board simulator, a real broker and a scripted SIP agent: unlock
// codes typed on the keypad, gate-mode numbers resolved through the apartment ranges, and SIP
// calls coming into the panel, taken by its own number or relayed to a handset line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shared/settings/AnalogAudioSettingsModel.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "tests/intercom/BoardProgramFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Keys with the typed text after the stamp: kind 1, a key mask, 20 bytes of text.
std::string Typed(const std::string& text) {
    // The 23 bytes are one kind byte, a two-byte mask with the low byte first, and 20 bytes of
    // text. The vector starts zeroed, so shorter text is padded with zeros.
    std::vector<uint8_t> bytes(23, 0);
    bytes[0] = 1;
    bytes[1] = 0x01;
    // Text past 20 bytes is cut, and a text of exactly 20 leaves no closing zero. "*1234*" fills
    // bytes 3 to 8.
    std::memcpy(bytes.data() + 3, text.data(), text.size() < 20 ? text.size() : 20);
    return "event 31 " + HexBytes(bytes);
}

// Runs the program between a simulated board and a real broker, with the test itself playing the
// SIP agent. Tests note the length of out_'s message list as a starting mark, cause something,
// then search only what arrived after that mark.
class DiallingProgramTest : public BoardProgramTest {
protected:
    DiallingProgramTest() : BoardProgramTest("dpt") {}

    void SetUp() override {
        // The environment is set before program_.Start(), so that the program finds both variables
        // when it starts.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        frames_ = root_.Root().Path() + "/frames";
        std::filesystem::create_directories(frames_);
        setenv("PANEL_FRAMES", frames_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        gets_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/common/get", "settings/incoming/get",
                                                     "settings/audioapp/get"});
        // Since and WaitFor can only find topics named here. A check that something was not sent
        // proves nothing for a topic left off this list, so add the topic before writing such a
        // check.
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"events/call", "controls/script/cmd", "events/access",
                                     "aliases/list/changed", "apart_ranges/list/changed",
                                     "controls/sip/dial/gatemode", "events/sip/incoming",
                                     "controls/sip/dial", "controls/sip/pickup"});
        // Both subscribers run before the program does, so its first messages are not missed.
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(out_->Start());
        program_.Start();
        // A first payload on settings/incoming/get shows that the program has reached the broker
        // and published its settings. The log line awaited next covers the other link, to the
        // board; tests may send key events only after both.
        ASSERT_TRUE(WaitUntil([&] { return !Latest("settings/incoming/get").empty(); }, 60000))
            << program_.Output();
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
    }
    void TearDown() override {
        // The program stops before its variables are removed, and they are removed so that later
        // tests in this process do not inherit them.
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
        unsetenv("PANEL_FRAMES");
    }
    // Publishes a change and returns once the program has announced it, so that keys sent next
    // meet the new list. The mark is taken before publishing, because the notice may arrive at
    // once. A failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
    void Publish(const std::string& topic, const std::string& payload, const std::string& notice) {
        const size_t from = out_->Messages().size();
        ASSERT_TRUE(broker_.Publish(topic, payload));
        ASSERT_TRUE(WaitFor(from, notice)) << Since(from);
    }

    // Handed to the program as PANEL_FRAMES; the relay test reads AudioIn.rec from it.
    std::string frames_;
};

// Follows a code through four outcomes: still being typed, accepted, unknown and too short to be
// looked up.
TEST_F(DiallingProgramTest, TypedUnlockCodesOpenOrAreRefused) {
    Publish("aliases/add",
            "{\"username\":\"admin\",\"interface\":2,\"settings\":[{\"k\":\"\",\"v\":\"\",\"ct\":0,"
            "\"uc\":\"1234\",\"akc\":\"\",\"os\":1,\"dtuc\":0}]}",
            "aliases/list/changed");
    size_t from = out_->Messages().size();
    // Without the closing star the code is only echoed, masked: four digits give "****", and the
    // leading star is not shown.
    board_.Send(Typed("*1234"));
    ASSERT_TRUE(WaitFor(from,
                        "events/call {\"state\":13,\"secondNumber\":\"\",\"number\":\"****\","
                        "\"id\":\"\",\"type\":0,\"reason\":0}"))
        << Since(from) << program_.Output();
    // The closing star submits the code. The alias has "os" 1, which opens Relay 1, and an empty
    // "k", which is why the command's key is empty.
    board_.Send(Typed("*1234*"));
    ASSERT_TRUE(WaitFor(from,
                        "controls/script/cmd {\"dest\":\"Relay 1\",\"cmd\":42,\"src\":2,"
                        "\"key\":\"\",\"message\":\"code: 1234\"}"))
        << Since(from) << program_.Output();
    EXPECT_TRUE(
        program_.WaitLog("[I] AccessManagement. accept unlock code, code: 1234, id:'', outs:1"));
    // The opening reaches the board as a script command.
    EXPECT_TRUE(board_.WaitLog("rx 0x33 len 11"));

    // A fresh mark keeps the accepted code's Relay 1 command out of the check below that no
    // command was sent.
    from = out_->Messages().size();
    board_.Send(Typed("*5555*"));
    ASSERT_TRUE(WaitFor(from,
                        "events/access {\"state\":4,\"message\":\"code: 5555\",\"id\":\"\","
                        "\"outs\":0}"))
        << Since(from);
    EXPECT_EQ(Since(from).find("controls/script/cmd"), std::string::npos);
    // Two digits end in a logged error; this step checks the log only.
    board_.Send(Typed("*12*"));
    EXPECT_TRUE(program_.WaitLog("unlock code error")) << program_.Output();
}

// Two houses are set up, so a house number alone is not enough and the program has to wait for an
// apartment.
TEST_F(DiallingProgramTest, GateModeWaitsForTheApartmentAndDialsTheRangesNumber) {
    ChangeSection<CommonSettingsModel>("common",
                                       [](CommonSettingsModel& m) { m.useGateMode->value = true; });
    Publish(
        "apart_ranges/add",
        "[{\"house\":\"12\",\"adr\":\"A\",\"start\":1,\"end\":10,\"call\":\"XXXXYYYY\",\"os\":1,"
        "\"ct\":0},{\"house\":\"13\",\"adr\":\"A\",\"start\":1,\"end\":10,\"call\":"
        "\"XXXXYYYY\",\"os\":1,\"ct\":0}]",
        "apart_ranges/list/changed");
    size_t from = out_->Messages().size();
    // The house alone is shown as "12.", the dot standing where the apartment will follow.
    board_.Send(Typed("12*"));
    ASSERT_TRUE(WaitFor(from,
                        "events/call {\"state\":1,\"secondNumber\":\"\",\"number\":\"12.\","
                        "\"id\":\"\",\"type\":0,\"reason\":0}"))
        << Since(from) << program_.Output();
    // The event carries the whole text typed so far, so the house is sent again and not just "5*".
    board_.Send(Typed("12*5*"));
    // The number is built from "XXXXYYYY": house 12 is padded to four digits, "0012", and
    // apartment 5 is appended without padding, giving "00125". The match stops at endToEndId,
    // whose value is left open.
    ASSERT_TRUE(WaitFor(from,
                        "controls/sip/dial/gatemode {\"id\":\"12\",\"number\":\"00125\","
                        "\"apartment\":5,\"type\":0,\"endToEndId\":\""))
        << Since(from) << program_.Output();
    // This is looked up once and not waited for, so the call event has to arrive before the dial
    // command does.
    EXPECT_NE(Since(from).find("events/call {\"state\":16,"), std::string::npos) << Since(from);

    // The same through a remote dial, with the house and apartment joined by a dot.
    board_.Send("event 31 " + HexBytes(std::vector<uint8_t>{1, 0x00, 0x20}) + std::string(40, '0'));
    // The key mask just sent is 0x2000, low byte first, with 20 zero bytes of text; it cancels the
    // first call. The pause gives that call's last messages time to arrive before the new mark is
    // taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    from = out_->Messages().size();
    // House 13 is used here so that a late message about house 12 cannot satisfy the match. The
    // payload is bare text, not JSON.
    ASSERT_TRUE(broker_.Publish("controls/sip/dial/alias", "13.5"));
    ASSERT_TRUE(WaitFor(from,
                        "controls/sip/dial/gatemode {\"id\":\"13\",\"number\":\"00135\","
                        "\"apartment\":5,"))
        << Since(from) << program_.Output();
}

// Each call takes two steps: the program answers controls/sip/incoming with state 2, then acts
// when the agent reports state 7. The order matters, since the second message carries only the id
// and the program supplies the number from the first.
TEST_F(DiallingProgramTest, IncomingCallsArePickedUpOrRelayedToTheHandset) {
    // The own number serves the first call, and proxyToUkd lets the second one be relayed to a
    // handset.
    ChangeSection<IncomingSettings>("incoming", [](IncomingSettings& m) {
        m.ownNumber->SetValue("100");
        m.proxyToUkd->value = true;
    });
    size_t from = out_->Messages().size();
    ASSERT_TRUE(broker_.Publish("controls/sip/incoming",
                                "{\"id\":\"100\",\"number\":\"\",\"endToEndId\":\"e2e-1\"}"));
    ASSERT_TRUE(WaitFor(from,
                        "events/sip/incoming {\"state\":2,\"number\":\"100\",\"id\":\"100\","
                        "\"type\":0,\"sipProxyVolume\":0,\"reason\":0}"))
        << Since(from) << program_.Output();
    ASSERT_TRUE(broker_.Publish("events/sip",
                                "{\"state\":7,\"number\":\"\",\"id\":\"100\","
                                "\"type\":0,\"sipProxyVolume\":0,\"reason\":0}"));
    // The number comes back as "100" although the agent's report left it empty; endToEndId is sent
    // empty, not as "e2e-1".
    ASSERT_TRUE(WaitFor(from,
                        "controls/sip/pickup {\"id\":\"100\",\"number\":\"100\",\"endToEndId\":"
                        "\"\"}"))
        << Since(from) << program_.Output();
    EXPECT_TRUE(WaitFor(from, "events/call {\"state\":9,"));
    // The call ends on the SIP side.
    ASSERT_TRUE(broker_.Publish("events/sip",
                                "{\"state\":3,\"number\":\"\",\"id\":\"100\","
                                "\"type\":0,\"sipProxyVolume\":0,\"reason\":0}"));
    ASSERT_TRUE(WaitFor(from, "events/call {\"state\":2,")) << Since(from);
    // Lets the first call wind down, so that the next caller does not meet a panel that is still
    // busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // A caller with a handset-line alias is relayed to the line.
    Publish("aliases/add",
            "{\"username\":\"admin\",\"interface\":2,\"settings\":[{\"k\":\"201\",\"v\":\"57\","
            "\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":1,\"dtuc\":0}]}",
            "aliases/list/changed");
    from = out_->Messages().size();
    ASSERT_TRUE(broker_.Publish("controls/sip/incoming",
                                "{\"id\":\"201\",\"number\":\"\",\"endToEndId\":\"e2e-2\"}"));
    // Number 57 and type 1 come from the alias's "v" and "ct". The match ends there, leaving the
    // volume and reason unchecked.
    ASSERT_TRUE(WaitFor(from,
                        "events/sip/incoming {\"state\":2,\"number\":\"57\",\"id\":\"201\","
                        "\"type\":1,"))
        << Since(from) << program_.Output();
    // Counted before the call starts, so that the wait below needs one more frame and is not
    // satisfied by an earlier one.
    const int lineFrames = CountOf(board_.Output(), "rx 0x2A len 33");
    ASSERT_TRUE(broker_.Publish("events/sip",
                                "{\"state\":7,\"number\":\"\",\"id\":\"201\","
                                "\"type\":0,\"sipProxyVolume\":0,\"reason\":0}"));
    ASSERT_TRUE(WaitFor(from, "events/call {\"state\":8,")) << Since(from) << program_.Output();
    ASSERT_TRUE(board_.WaitLog("rx 0x2A len 33", lineFrames + 1, 60000));
    // "57" in ASCII is 35 37, padded with zeros to a field of seven bytes.
    EXPECT_TRUE(board_.WaitLog(" 35 37 00 00 00 00 00")) << board_.Output();

    // A second caller is told busy; the relayed call stays.
    ASSERT_TRUE(broker_.Publish("controls/sip/incoming",
                                "{\"id\":\"202\",\"number\":\"\",\"endToEndId\":\"e2e-3\"}"));
    // The busy answer has an empty id and number, so it is recognised by state 8 and reason 20.
    ASSERT_TRUE(WaitFor(from,
                        "events/sip/incoming {\"state\":8,\"number\":\"\",\"id\":\"\","
                        "\"type\":1,\"sipProxyVolume\":0,\"reason\":20}"))
        << Since(from);

    // The handset answers: the SIP side picks the call up.
    board_.Send("line 20 0");
    ASSERT_TRUE(WaitFor(from,
                        "controls/sip/pickup {\"id\":\"201\",\"number\":\"57\",\"endToEndId\":"
                        "\"\"}"))
        << Since(from) << program_.Output();
    // The mark still dates from before caller 201 arrived, so this covers the whole relayed call,
    // including the busy answer: no end event was sent.
    EXPECT_EQ(Since(from).find("events/call {\"state\":2,"), std::string::npos) << Since(from);

    // The line's audio becomes the panel's input for the other processes, under the relay's
    // identifier.
    std::vector<int16_t> line(320 * 3, 1234);
    {
        // The inner scope closes the file, which flushes it, before the board is told to play it.
        std::ofstream file(root_.Root().Path() + "/from-line.pcm", std::ios::binary);
        file.write(reinterpret_cast<const char*>(line.data()),
                   static_cast<std::streamsize>(line.size() * 2));
    }
    board_.Send("audio " + root_.Root().Path() + "/from-line.pcm");
    const std::string record = frames_ + "/AudioIn.rec";
    // A record is 24 bytes of header followed by 640 bytes of sound, which is 320 samples of two
    // bytes. Three records make 1992 bytes; more may follow, hence the lower bound.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(record).size() >= 3u * (4 + 20 + 640); }, 60000))
        << program_.Output();
    const std::string first = ReadFile(record).substr(0, 4 + 20 + 640);
    uint32_t id = 0;
    uint32_t size = 0;
    // The identifier is at offset 0, the size at offset 4 and the first sample at offset 24. The
    // fields are copied out with memcpy because a string's bytes need not be aligned for wider
    // types.
    std::memcpy(&id, first.data(), 4);
    std::memcpy(&size, first.data() + 4, 4);
    EXPECT_EQ(id, 65500u);
    EXPECT_EQ(size, 640u);
    int16_t sample = 0;
    std::memcpy(&sample, first.data() + 24, 2);
    EXPECT_EQ(sample, 1234);
}

TEST_F(DiallingProgramTest, LineFrameCarriesTheEchoLevelAsSet) {
    Publish("aliases/add",
            "{\"username\":\"admin\",\"interface\":2,\"settings\":[{\"k\":\"201\",\"v\":\"57\","
            "\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":1,\"dtuc\":0}]}",
            "aliases/list/changed");
    // Unacknowledged, the line frame comes again every second, each time with the level of then.
    board_.Send("hold 2A");
    board_.Send(Typed("201*"));
    ASSERT_TRUE(board_.WaitLog("rx 0x2A len 33")) << program_.Output();
    // 63 is the factory level.
    for (int level : {63, 0, 127}) {
        SCOPED_TRACE(level);
        // The first pass changes nothing and so checks the level the program starts with; the
        // other two set the ends of the tested range.
        if (level != 63) {
            ChangeSection<AnalogAudioSettingsModel>("audioapp", [&](AnalogAudioSettingsModel& m) {
                m.ukdEchoCompensation->value = static_cast<unsigned char>(level);
            });
        }
        // The frame after next was surely built after the change.
        const size_t seen = board_.Received("2A").size();
        // One new frame may have been built before the change, so two are needed: with 3 frames
        // seen, the wait ends at 5.
        ASSERT_TRUE(WaitUntil([&] { return board_.Received("2A").size() > seen + 1; }, 60000));
        const std::string frame = board_.Received("2A").back();
        // Room for two hex digits and the closing zero: 63 becomes "3F", 0 becomes "00" and 127
        // becomes "7F".
        char expected[4];
        snprintf(expected, sizeof expected, "%02X", level);
        // On a shorter string the unsigned subtraction below would wrap and substr would throw.
        ASSERT_GE(frame.size(), 2u);
        // The level is the frame's last byte, hence its last two hex digits.
        EXPECT_EQ(frame.substr(frame.size() - 2), expected) << frame;
    }
}

// Apartment numbers past 32 bits, or past 31 where they were once taken as signed, match no
// range: the entry is not found and nothing is dialled (they used to wrap into apartment 5, or
// to "any apartment" of the house).
class DiallingNumberWidthTest : public DiallingProgramTest {
protected:
    // Types each entry in gate mode and expects state 12 with no call started. State 12 also marks
    // the entry as handled, so the checks for absent messages come after it.
    void ExpectNothingDialled(const std::string& ranges, const std::vector<std::string>& entries) {
        ChangeSection<CommonSettingsModel>(
            "common", [](CommonSettingsModel& m) { m.useGateMode->value = true; });
        Publish("apart_ranges/add", ranges, "apart_ranges/list/changed");
        for (const std::string& entry : entries) {
            SCOPED_TRACE(entry);
            // A mark for each entry, or the previous entry's state 12 would end the wait early.
            const size_t from = out_->Messages().size();
            board_.Send(Typed(entry));
            ASSERT_TRUE(WaitFor(from, "events/call {\"state\":12,")) << Since(from);
            // This prefix also matches controls/sip/dial/gatemode, so neither way of dialling goes
            // unnoticed.
            EXPECT_EQ(Since(from).find("controls/sip/dial"), std::string::npos) << Since(from);
            EXPECT_EQ(Since(from).find("events/call {\"state\":16,"), std::string::npos);
        }
    }
};

// With two houses the entry must name one. 4294967301 is 2^32 + 5 and would wrap to apartment 5,
// inside the range 1 to 10; 4294967295 reads as -1 and 2147483648 as negative when taken as signed
// 32-bit numbers.
TEST_F(DiallingNumberWidthTest, HouseAndApartment) {
    ExpectNothingDialled(
        "[{\"house\":\"12\",\"adr\":\"A\",\"start\":1,\"end\":10,\"call\":\"99YYYY\","
        "\"os\":1,\"ct\":0},{\"house\":\"13\",\"adr\":\"A\",\"start\":1,\"end\":10,"
        "\"call\":\"99YYYY\",\"os\":1,\"ct\":0}]",
        {"12*4294967301*", "12*4294967295*", "12*2147483648*", "12*9999999999999999*"});
}

// With a single house the entry is the apartment alone. Cut to 32 bits, 4294967301 would become 5
// and 4294967297 would become 1, both within the range.
TEST_F(DiallingNumberWidthTest, SingleHouse) {
    ExpectNothingDialled(
        "[{\"house\":\"12\",\"adr\":\"A\",\"start\":1,\"end\":10,\"call\":\"99YYYY\","
        "\"os\":1,\"ct\":0}]",
        {"4294967301*", "4294967297*", "99999999999999999*"});
}

// The SIP agent is sent the number the panel announces, however long the alias's key and
// number are (they used to be cut to fit 127 bytes).
TEST_F(DiallingProgramTest, SipAgentGetsTheWholeNumber) {
    // Each pass adds one digit, the current length modulo 10, so the result is exactly 64 digits,
    // "0123456789" repeated and ending in 3. A cut or shifted number therefore shows in the
    // failure output.
    std::string number;
    while (number.size() < 64)
        number += std::to_string(number.size() % 10);
    // Sixteen digits and the closing star make 17 characters, which fit the 20 text bytes of a key
    // event.
    const std::string key = "1234567890123456";
    Publish("aliases/add",
            "{\"username\":\"admin\",\"interface\":2,\"settings\":[{\"k\":\"" + key +
                "\",\"v\":\"" + number +
                "\",\"ct\":0,\"uc\":\"\",\"akc\":\"\",\"os\":1,\"dtuc\":0}]}",
            "aliases/list/changed");
    const size_t from = out_->Messages().size();
    board_.Send(Typed(key + "*"));
    // The match runs past the number's closing quote, so a shortened number fails.
    ASSERT_TRUE(WaitFor(from, "controls/sip/dial {\"id\":\"" + key + "\",\"number\":\"" + number +
                                  "\",\"endToEndId\":\""))
        << Since(from) << program_.Output();
    // The fields change places here: the call event has the alias key as its number and the
    // dialled number as its id.
    EXPECT_TRUE(WaitFor(from, "events/call {\"state\":16,\"secondNumber\":\"\",\"number\":\"" +
                                  key + "\",\"id\":\"" + number + "\""))
        << Since(from);
    EXPECT_TRUE(program_.WaitLog("alias: " + key + ", number: " + number)) << program_.Output();
}

}  // namespace
