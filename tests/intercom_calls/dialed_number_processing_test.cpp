// The dialler against a real broker: typed entries shown while typed, numbers resolved through the
// caller aliases or gate-mode ranges into dial commands, blocked and unknown apartments, unlock
// codes, and the handset-line address tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/LineAddressing.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"
#include "tests/support/MqttWait.h"

namespace {

using namespace calls_test;

// Builds the exact text of an events/call payload, since WaitOn compares whole strings and field
// order therefore matters. Nothing is escaped here: a caller expecting a quote inside a value must
// pass it already escaped.
std::string Event(int state, const std::string& second, const std::string& number,
                  const std::string& id, int type, int reason) {
    return "{\"state\":" + std::to_string(state) + ",\"secondNumber\":\"" + second +
           "\",\"number\":\"" + number + "\",\"id\":\"" + id +
           "\",\"type\":" + std::to_string(type) + ",\"reason\":" + std::to_string(reason) + "}";
}

// One alias record as JSON. The defaults leave it without an unlock code, outputs or an expiry,
// and akc stays empty because no test here uses cards.
std::string Alias(const std::string& k, const std::string& v, int ct, const std::string& uc = "",
                  int os = 0, unsigned dtuc = 0) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) + ",\"uc\":\"" +
           uc + "\",\"akc\":\"\",\"os\":" + std::to_string(os) +
           ",\"dtuc\":" + std::to_string(dtuc) + "}";
}

// Drives the call services directly, without a board. Dial commands go to a subscriber of their
// own, so tests can count them or prove there were none apart from the display events that the
// base fixture collects.
class DialedNumberProcessingTest : public CallServicesTest {
protected:
    void SetUp() override {
        // broker_ is inherited, so the base set-up has to come before a subscriber is made on its
        // port.
        CallServicesTest::SetUp();
        // The settle topic belongs to the same subscription because SettleDials waits on this
        // subscriber for everything published earlier.
        dial_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"controls/sip/dial", "controls/sip/dial/local",
                                     "controls/sip/dial/dual", "controls/sip/dial/gatemode",
                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(dial_->Start());
    }
    // The text is the whole entry so far, not the newest key: typing 12 and confirming it takes
    // "1", "12" and then "12*".
    void Type(const std::string& text) { calls_->OnPanelEvents(KeypadEvent(0x0001, text).data()); }
    // Waits for a payload on one of the fixture's topics.
    bool WaitOn(const std::string& topic, const std::string& payload) {
        // Every poll searches all messages kept for the topic, so an equal payload from earlier in
        // the test also satisfies the wait. Use distinct payloads, or count messages, when a
        // repeat matters.
        return WaitUntil(
            [&] {
                for (const std::string& p : On(topic)) {
                    if (p == payload)
                        return true;
                }
                return false;
            },
            60000);
    }
    // Looks for a fragment in the lines logged so far and does not wait. It suits lines with a
    // varying part, such as the end-to-end id, once an awaited event shows that the entry has been
    // handled.
    bool Logged(const std::string& part) const {
        for (const std::string& line : log_.Lines()) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<TestMessage> Dials() const { return dial_->Messages(); }
    // The dials the services published before this call have all arrived.
    void SettleDials() { ASSERT_TRUE(test_support::SettleThrough(connection_, *dial_)); }
    // The count is the total since SetUp, not the number of new dials; a test's second call is
    // awaited with 2.
    bool WaitForDial(size_t count) { return dial_->WaitFor(count, 60000); }

    std::unique_ptr<TestSubscriber> dial_;
};

TEST_F(DialedNumberProcessingTest, TypedDigitsAreShownAndAnAliasIsDialledOverVoip) {
    AddAliases({Alias("12", "101", 0)});
    Type("1");
    Type("12");
    ASSERT_TRUE(WaitOn("events/call", Event(1, "", "1", "", 0, 0)));
    ASSERT_TRUE(WaitOn("events/call", Event(1, "", "12", "", 0, 0)));
    Type("12*");
    ASSERT_TRUE(WaitForDial(1));
    const TestMessage dial = Dials()[0];
    EXPECT_EQ(dial.topic, "controls/sip/dial");
    // The id cannot be known beforehand, so it is read back from the dialler, and only after the
    // dial has arrived, when it belongs to this call.
    const std::string id = calls_->Dialler().GetEndToEndId();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(dial.payload, "{\"id\":\"12\",\"number\":\"101\",\"endToEndId\":\"" + id + "\"}");
    // The event places its values differently from the dial command: number carries the typed 12
    // and id the dialled 101, whereas the command has id 12 and number 101.
    EXPECT_TRUE(WaitOn("events/call", Event(16, "", "12", "101", 0, 0)));
    EXPECT_TRUE(
        log_.WaitFor("[N] Start - VoIP: end-to-end id: " + id + ", alias: 12, number: 101"));
    EXPECT_TRUE(calls_->Dialler().VoipLegPlaced());
    EXPECT_EQ(calls_->Dialler().Apartment(), "12");
}

TEST_F(DialedNumberProcessingTest, BlockedUnknownAndUnaddressableNumbersPlaceNothing) {
    AddAliases({Alias("13", "555", 101), Alias("14", "9999", 1)});
    struct Case {
        std::string typed;
        std::string expected;
    };
    // Three ways to fail: call type 101 blocks the apartment (state 10, reason 5), 99 has no alias
    // (state 12), and call type 1 needs a line address, which 9999 lacks in the tables (state 11).
    const std::vector<Case> cases = {
        {"13*", Event(10, "", "555", "13", 101, 5)},
        {"99*", Event(12, "No alias found for:'99'", "", "", 0, 0)},
        {"14*",
         Event(11, "The number: '9999' was not found in the KKM addressing tables", "", "", 0, 0)},
    };
    for (const Case& c : cases) {
        Type(c.typed);
        EXPECT_TRUE(WaitOn("events/call", c.expected)) << c.typed;
    }
    // An empty list proves nothing while a dial could still be on its way, so earlier publications
    // are flushed through first.
    SettleDials();
    EXPECT_TRUE(Dials().empty());
    EXPECT_TRUE(
        Logged("[N] Reject incoming call to reason \"5: Apartment blocked, caller\": "
               "end-to-end id: "));
    EXPECT_TRUE(log_.WaitFor("[E] The number: '9999' was not found in the KKM addressing tables"));
    EXPECT_TRUE(WaitUntil([&] { return !calls_->Dialler().IsTyping(); }, 60000));
}

TEST_F(DialedNumberProcessingTest, UnlockCodesOpenTheirOutputsOrAreRefused) {
    // Both codes name output 1 and differ in dtuc: 0 sets no expiry, while 1000 is a time already
    // past.
    AddAliases({Alias("", "", 0, "1234", 1), Alias("", "", 0, "7777", 1, 1000)});
    // A leading '*' starts a code entry, and its digits are shown as asterisks. The closing '*' in
    // the next entry submits it.
    Type("*1234");
    ASSERT_TRUE(WaitOn("events/call", Event(13, "", "****", "", 0, 0)));
    Type("*1234*");
    EXPECT_TRUE(WaitOn("controls/script/cmd",
                       "{\"dest\":\"Relay 1\",\"cmd\":42,\"src\":2,\"key\":\"\",\"message\":"
                       "\"code: 1234\"}"));
    EXPECT_TRUE(
        log_.WaitFor("[I] AccessManagement. accept unlock code, code: 1234, id:'', outs:1"));
    Type("*5555*");
    EXPECT_TRUE(
        WaitOn("events/access", "{\"state\":4,\"message\":\"code: 5555\",\"id\":\"\",\"outs\":0}"));
    Type("*7777*");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return log_.Contains(
                "[I] AccessManagement. unlock code has expired, code: 7777, id:'', outs:1");
        },
        60000));
    // The refusal's event opens nothing, so it names no output.
    EXPECT_TRUE(
        WaitOn("events/access", "{\"state\":4,\"message\":\"code: 7777\",\"id\":\"\",\"outs\":0}"));
    // Two digits are rejected as a malformed code, and the log shows the raw entry with its stars
    // instead of the bare code.
    Type("*12*");
    EXPECT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] AccessManagement. unlock code error, code: *12*"); },
        60000));
    Settle();
    // Only the valid code opened anything.
    EXPECT_EQ(On("controls/script/cmd").size(), 1u);
}

TEST_F(DialedNumberProcessingTest, GateModeWaitsForTheApartmentAndDialsTheRangesNumber) {
    EditSettings([](MainSettingsRecord& r) { r.common.useGateMode = 1; });
    AddRange(RangeJson("12", 1, 100, 1));
    // Both houses cover the same apartments, so only the house part of the entry can decide which
    // range is used.
    AddRange(RangeJson("13", 1, 100, 1));
    // In gate mode the first '*' only ends the house number and is shown as '.'; the second one
    // ends the apartment and triggers the dial.
    Type("12*");
    ASSERT_TRUE(WaitOn("events/call", Event(1, "", "12.", "", 0, 0)));
    Type("12*5*");
    ASSERT_TRUE(WaitForDial(1));
    std::string id = calls_->Dialler().GetEndToEndId();
    EXPECT_EQ(Dials()[0].topic, "controls/sip/dial/gatemode");
    EXPECT_EQ(Dials()[0].payload,
              "{\"id\":\"12\",\"number\":\"00125\",\"apartment\":5,\"type\":0,"
              "\"endToEndId\":\"" +
                  id + "\"}");
    EXPECT_TRUE(WaitOn("events/call", Event(16, "", "12", "00125", 0, 0)));

    // A remote dial writes the separator as '.'.
    calls_->Dialler().Reset();
    // The payload is plain text rather than JSON, and its length is passed separately.
    const std::string remote = "12.5";
    calls_->OnMessage("controls/sip/dial/alias", remote.c_str(), static_cast<int>(remote.size()));
    ASSERT_TRUE(WaitForDial(2));
    EXPECT_EQ(Dials()[1].topic, "controls/sip/dial/gatemode");
    id = calls_->Dialler().GetEndToEndId();
    EXPECT_NE(Dials()[1].payload.find("\"endToEndId\":\"" + id + "\""), std::string::npos);

    // A house without a range is no alias either.
    Type("77*");
    EXPECT_TRUE(WaitOn("events/call", Event(12, "No alias found for:'77'", "", "", 0, 0)));
}

TEST_F(DialedNumberProcessingTest, OverlongEntriesAreRefusedWithoutCrossingTheirBounds) {
    // Twenty characters fill the keypad event's text field completely, leaving no room for a
    // terminating zero.
    Type(std::string(20, '1'));
    Settle();
    EXPECT_TRUE(log_.WaitFor("[E] ShowPressedKeys. too long "));
    // Longer than a keypad event can carry, so it goes straight to DialText to reach that method's
    // own length check.
    const std::string longText(90, '7');
    calls_->Dialler().DialText(longText.c_str(), false, false);
    EXPECT_TRUE(log_.WaitFor("[E] Start. pressedKeys too long "));
    EXPECT_TRUE(WaitUntil([&] { return !calls_->Dialler().IsTyping(); }, 60000));
}

// The dial's processing delay counts on a clock the test moves.
class DialOnClockTest : public DialedNumberProcessingTest {
protected:
    // Set in the constructor because SetUp runs later, so the clock is already chosen when the
    // base fixture sets up the services.
    DialOnClockTest() { callsClock_ = &clock_; }
    void PassTheDialDelay() {
        // Moves time by exactly the dialler's own delay, so a pending entry falls due without a
        // real wait and the test follows the constant if it changes.
        clock_.Advance(std::chrono::milliseconds(DialedNumberProcessing::kProcessDelayMs));
    }

    ManualClock clock_;
};

TEST_F(DialOnClockTest, AnEmptyGivenNumberShowsItsOneCharacterEntry) {
    AddAliases({Alias("12", "101", 0)});
    const size_t from = Count();
    calls_->Dialler().DialText("", false, false);
    // The entry is the lone '*': shown as an empty code entry, never dialled.
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>{"events/call " + Event(13, "", "", "", 0, 0)});
    // The delay passes twice, so a dial put off again by the first pass would still show up.
    PassTheDialDelay();
    PassTheDialDelay();
    SettleDials();
    EXPECT_TRUE(Dials().empty());
    EXPECT_TRUE(calls_->Dialler().HasCodeEntry());
}

TEST_F(DialOnClockTest, GarbageRemoteDialsPlaceNoCall) {
    AddAliases({Alias("12", "101", 0)});
    // Alias 12 exists, so "12;" and "12.5.7" check that a near miss is not trimmed to a valid
    // number. The last two stress deep nesting and a length beyond 16 bits.
    const std::vector<std::string> payloads = {"",
                                               "{",
                                               "null",
                                               "12;",
                                               "1\"2",
                                               "12.5.7",
                                               std::string(200000, '['),
                                               std::string(70000, '1')};
    for (const std::string& payload : payloads) {
        // The result is 1 for useless payloads too; the refusal shows only in the log and the
        // events.
        EXPECT_EQ(calls_->OnMessage("controls/sip/dial/alias", payload.c_str(),
                                    static_cast<int>(payload.size())),
                  1);
        // Each entry is done with before the next one resets it.
        PassTheDialDelay();
    }
    SettleDials();
    EXPECT_TRUE(Dials().empty());
    EXPECT_TRUE(log_.WaitFor("[E] Start. pressedKeys too long "));
    // The quote in 1"2 must arrive escaped in the JSON, hence the backslash written into the
    // expected text.
    EXPECT_TRUE(WaitOn("events/call", Event(12, "No alias found for:'1\\\"2'", "", "", 0, 0)));
}

TEST(LineAddressingTest, TablesGiveTheLineAddress) {
    std::unique_ptr<UkdDeviceBlock> ukd(new UkdDeviceBlock());
    std::memset(ukd.get(), 0, sizeof(UkdDeviceBlock));
    // Factory tables: each cell holds the address it stands for.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 100; ++j) {
            // Row i holds addresses 100*i+1 to 100*i+100, with the digits of j swapped: j = 75
            // gives 10*5+7 = 57, and j = 0 stands for 100.
            const int d = j == 0 ? 100 : 10 * (j % 10) + j / 10;
            ukd->hundred[i][j] = static_cast<uint16_t>(100 * i + d);
        }
    }
    char out[16];
    ukd->kkmtype = 1;
    EXPECT_EQ(FindKkmAddress("57", *ukd, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "57");
    // 150 is in the table, at hundred[1][5], yet type 1 does not find it. A failed search returns
    // 0 and writes "0".
    EXPECT_EQ(FindKkmAddress("150", *ukd, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "0");
    ukd->kkmtype = 3;
    // The result is the cell's position, not its content: row 2, column 0 is 100*2+100 = 300.
    ukd->hundred[2][0] = 4321;
    EXPECT_EQ(FindKkmAddress("4321", *ukd, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "300");
    // 70000 does not fit a 16-bit cell, while 50001 would fit and is refused all the same.
    for (const char* bad : {"", "abc", "0", "50001", "70000"}) {
        EXPECT_EQ(FindKkmAddress(bad, *ukd, out, sizeof(out)), 0) << bad;
        EXPECT_STREQ(out, "0");
    }
    // The three handset cells agree with address = 15*(n % 17) + n / 17 + 1: cell 254 gives
    // 15*16+14+1 = 255, cell 1 gives 16 and cell 17 gives 2.
    ukd->digitHandset[254] = 9;
    EXPECT_EQ(FindDigitHandsetAddress("9", *ukd, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "255");
    ukd->digitHandset[1] = 8;
    EXPECT_EQ(FindDigitHandsetAddress("8", *ukd, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "16");
    // Cells run down the columns of 17: cell 17 starts the second column.
    ukd->digitHandset[17] = 7;
    EXPECT_EQ(FindDigitHandsetAddress("7", *ukd, out, sizeof(out)), 1);
    EXPECT_STREQ(out, "2");
}

}  // namespace
