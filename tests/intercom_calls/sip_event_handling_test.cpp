// The state machine of "events/sip" against a real broker: the panel state and "events/call" as
// legs of each class ring, answer, fail and end, the other leg cancelled by an answer, the next
// leg of a sequential call, and events that change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intercom/calls/DialedNumberProcessing.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"

namespace {

using namespace calls_test;

// Builds one transcript line, the topic, a space and the payload. The tests compare whole lines,
// so the key order here has to match the published text exactly.
std::string CallEvent(int state, const std::string& number, const std::string& id, int type,
                      int reason, const std::string& second = "") {
    return "events/call {\"state\":" + std::to_string(state) + ",\"secondNumber\":\"" + second +
           "\",\"number\":\"" + number + "\",\"id\":\"" + id +
           "\",\"type\":" + std::to_string(type) + ",\"reason\":" + std::to_string(reason) + "}";
}

// Builds the payload of an incoming SIP event. Its state numbers are not those of CallEvent: an
// incoming 4 is published as 7, and an incoming 6 as 3.
std::string Sip(int state, const std::string& number, const std::string& id, int type, int reason) {
    return "{\"state\":" + std::to_string(state) + ",\"number\":\"" + number + "\",\"id\":\"" + id +
           "\",\"type\":" + std::to_string(type) +
           ",\"sipProxyVolume\":0,\"reason\":" + std::to_string(reason) + "}";
}

// In these tests k is the number typed at the panel, v the address or the two addresses joined by
// a semicolon, and ct the call type. With "103;57" the VoIP leg goes to 103 and the line leg to
// 57; type 8 lists the line address first.
std::string Alias(const std::string& k, const std::string& v, int ct) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) +
           ",\"uc\":\"\",\"akc\":\"\",\"os\":1,\"dtuc\":0}";
}

// Drives the call service directly with key presses and SIP payloads, then checks the panel state,
// the dialler and what arrives at the broker. Tests take Count() before an action and pass it to
// Calls() to see just what followed.
class SipEventHandlingTest : public CallServicesTest {
protected:
    // The base set-up comes first because the subscriber needs the broker's port. The subscriber
    // starts before a test can dial, so no dial command is missed.
    void SetUp() override {
        CallServicesTest::SetUp();
        dial_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                 std::vector<std::string>{"controls/sip/dial"});
        ASSERT_TRUE(dial_->Start());
        // Factory line tables: each apartment is its own line address.
        EditSettings([](MainSettingsRecord& r) {
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 100; ++j) {
                    // Swaps the two digits of the column: j = 75 gives 57, j = 10 gives 1, and j =
                    // 0 stands for 100. Each row therefore holds 100 * i + 1 to 100 * i + 100
                    // without repeats.
                    const int d = j == 0 ? 100 : 10 * (j % 10) + j / 10;
                    r.ukd_device.hundred[i][j] = static_cast<uint16_t>(100 * i + d);
                }
            }
            r.ukd_device.kkmtype = 1;
        });
    }
    // Types the number and waits for its VoIP dial command and the dial's own call event (it
    // comes from the dial timer), so that later counts start after both.
    void Dial(const std::string& number) {
        // Both counts are taken before the key press, so messages of an earlier dial cannot
        // satisfy the waits below.
        const size_t before = dial_->Messages().size();
        const size_t events = Count();
        calls_->OnPanelEvents(KeypadEvent(0x0001, number + "*").data());
        if (dialClock_ != nullptr)
            dialClock_->Advance(std::chrono::milliseconds(DialedNumberProcessing::kProcessDelayMs));
        ASSERT_TRUE(dial_->WaitFor(before + 1));
        const std::string dialled = "\"number\":\"" + number + "\"";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TestMessage> all = out_->Messages();
                for (size_t i = events; i < all.size(); ++i) {
                    // The prefix test relies on state being the first key. The number is searched
                    // with its closing quote, so 12 does not match 123, and "secondNumber" does
                    // not match because its N is a capital.
                    if (all[i].topic == "events/call" &&
                        all[i].payload.rfind("{\"state\":16,", 0) == 0 &&
                        all[i].payload.find(dialled) != std::string::npos)
                        return true;
                }
                return false;
            },
            60000));
    }
    void Send(const std::string& payload) { calls_->OnSipEvents(payload.c_str()); }
    std::string Id() { return calls_->Dialler().GetEndToEndId(); }
    std::vector<std::string> Calls(size_t from) {
        std::vector<std::string> result;
        // Keeps the call events and SIP cancels in transcript order. The space after "events/call"
        // keeps out longer topics with the same beginning.
        for (const std::string& line : SettledTranscript(from)) {
            if (line.rfind("events/call ", 0) == 0 || line.rfind("controls/sip/cancel", 0) == 0)
                result.push_back(line);
        }
        return result;
    }

    std::unique_ptr<TestSubscriber> dial_;
    // Set where the call services count on a clock the test moves: Dial moves it past the dial's
    // processing delay.
    ManualClock* dialClock_ = nullptr;
};

TEST_F(SipEventHandlingTest, VoipLegRingsThenIsRejectedByTheReceiver) {
    AddAliases({Alias("12", "101", 0)});
    Dial("12");
    // Counting starts after Dial has seen the dial's own state 16 event, so the exact comparison
    // below begins with the ringing.
    size_t from = Count();
    Send(Sip(4, "101", "12", 0, 0));
    EXPECT_EQ(calls_->GetPanelState(), 1u);
    Send(Sip(1, "101", "12", 0, 12));
    EXPECT_EQ(Calls(from), std::vector<std::string>({CallEvent(7, "101", "12", 0, 0),
                                                     CallEvent(11, "101", "12", 0, 12)}));
    EXPECT_EQ(calls_->GetPanelState(), 0u);
    EXPECT_TRUE(
        log_.WaitFor("[N] Ending VoIP call by reason \"12: Ring reject, receiver\": "
                     "end-to-end id: " +
                     Id() + ", alias: 12"));
}

TEST_F(SipEventHandlingTest, AnsweredVoipLegEndsWithTheCancelKey) {
    AddAliases({Alias("12", "101", 0)});
    Dial("12");
    Send(Sip(4, "101", "12", 0, 0));
    size_t from = Count();
    Send(Sip(6, "101", "12", 0, 0));
    EXPECT_EQ(calls_->GetPanelState(), 2u);
    std::vector<std::string> calls = Calls(from);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), CallEvent(3, "101", "12", 0, 0));
    from = Count();
    // The cancel key ends the answered call with state 14 and reason 13, and that event carries no
    // number or id.
    calls_->OnPanelEvents(KeypadEvent(0x2000).data());
    calls = Calls(from);
    EXPECT_NE(std::find(calls.begin(), calls.end(), CallEvent(14, "", "", 0, 13)), calls.end());
    EXPECT_EQ(calls_->GetPanelState(), 0u);
}

// With a type 2 alias both legs are placed together, so an answer on one side has to settle the
// fate of the other. The loop covers the VoIP answer with and without keepAnalogCalling, and the
// rest covers the line's answer.
TEST_F(SipEventHandlingTest, DualCallAnswerCancelsTheOtherLegUnlessKeptAnalog) {
    AddAliases({Alias("12", "103;57", 2)});
    // The VoIP leg answers: the line leg goes unless kept.
    for (bool keep : {false, true}) {
        EditSettings([&](MainSettingsRecord& r) { r.common.keepAnalogCalling = keep ? 1 : 0; });
        Dial("12");
        EXPECT_EQ(calls_->Dialler().CurrentType(), 2u);
        // The line leg is placed right after the VoIP leg's dial command.
        EXPECT_TRUE(WaitUntil([&] { return calls_->Dialler().LineLegPlaced(); }, 60000));
        Send(Sip(4, "103", "12", 2, 0));
        Send(Sip(6, "103", "12", 2, 0));
        EXPECT_EQ(calls_->GetPanelState(), 2u);
        // Dropping the line leg turns the dual type 2 into the plain VoIP type 0; keeping it
        // leaves the type at 2.
        EXPECT_EQ(calls_->Dialler().CurrentType(), keep ? 2u : 0u) << keep;
        EXPECT_EQ(calls_->Dialler().LineLegPlaced(), keep) << keep;
        calls_->EndCall(1);
        calls_->Dialler().Reset();
    }
    // The line answers first: the VoIP leg is cancelled with reason 2.
    Dial("12");
    // keepAnalogCalling is still 1 from the loop's last pass, and the VoIP leg is cancelled all
    // the same when the line answers.
    ASSERT_TRUE(WaitUntil([&] { return calls_->Dialler().LineLegPlaced(); }, 60000));
    Send(Sip(4, "103", "12", 2, 0));
    Send(Sip(5, "57", "12", 1, 0));
    EXPECT_EQ(calls_->GetPanelState(), 7u);
    const size_t from = Count();
    Send(Sip(6, "57", "12", 1, 0));
    EXPECT_EQ(calls_->GetPanelState(), 4u);
    const std::vector<std::string> calls = Calls(from);
    EXPECT_NE(std::find(calls.begin(), calls.end(), CallEvent(14, "", "", 0, 2)), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "controls/sip/cancel {\"reason\":2}"),
              calls.end());
}

TEST_F(SipEventHandlingTest, SequentialCallStartsTheLineLegWhenTheVoipLegFailsBeforeRinging) {
    AddAliases({Alias("12", "103;57", 3)});
    Dial("12");
    const size_t from = Count();
    Send(Sip(1, "103", "12", 3, 9));
    // The line leg is armed at once instead of after the type's 10 s delay from the dial.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The dial's own state 16 event has type 3, so it cannot match here. The 8 s limit is
            // below the 10 s delay, so the usual timer cannot make this pass.
            for (const std::string& p : On("events/call")) {
                if (p.find("\"state\":16") != std::string::npos &&
                    p.find("\"type\":1") != std::string::npos)
                    return true;
            }
            return false;
        },
        8000));
    const std::vector<std::string> calls = Calls(from);
    // State 11 would report the whole call as ended, while here just its first leg has failed.
    for (const std::string& c : calls)
        EXPECT_EQ(c.find("\"state\":11"), std::string::npos) << c;
    EXPECT_TRUE(calls_->Dialler().LineLegPlaced());
    EXPECT_EQ(calls_->Dialler().CurrentType(), 1u);
}

TEST_F(SipEventHandlingTest, EventsOutsideACallChangeOnlyWhatTheyName) {
    struct Case {
        std::string payload;
        std::vector<std::string> expected;
        unsigned panel;
    };
    // Type 101 leaves the panel at 0 even when state 6 publishes an event, while state 9 with type
    // 0 moves it to 1. The last four payloads are a cut-off object, an array, a state given as
    // text and 100000 nested brackets; they must publish nothing and leave the panel alone.
    const std::vector<Case> cases = {
        {Sip(11, "5", "6", 0, 13), {CallEvent(14, "5", "6", 0, 13)}, 0},
        {Sip(1, "5", "6", 101, 200), {}, 0},
        {Sip(6, "5", "6", 101, 0), {CallEvent(3, "5", "6", 101, 0)}, 0},
        {Sip(9, "5", "6", 0, 0), {CallEvent(15, "5", "6", 0, 0)}, 1},
        {Sip(2, "5", "6", 0, 0), {}, 0},
        {"{", {}, 0},
        {"[]", {}, 0},
        {"{\"state\":\"4\"}", {}, 0},
        {std::string(100000, '['), {}, 0},
    };
    for (const Case& c : cases) {
        // The state 9 case leaves the panel at 1, so each case starts again from 0.
        calls_->SetPanelState(0);
        const size_t from = Count();
        Send(c.payload);
        EXPECT_EQ(Calls(from), c.expected) << c.payload.substr(0, 40);
        EXPECT_EQ(calls_->GetPanelState(), c.panel) << c.payload.substr(0, 40);
    }
    EXPECT_TRUE(log_.WaitFor("[N] Reject incoming call to ??: end-to-end id: , alias: 6"));
}

// The sequential types with delays of their own: short ones for types 3 and 8, a long one for
// the others, so that each type is seen to take its own entry of the table. The delays count on
// a clock the test moves.
class SequentialCallTest : public SipEventHandlingTest {
protected:
    static constexpr uint32_t kType3Ms = 3000;
    static constexpr uint32_t kType8Ms = 100;
    static constexpr uint32_t kOthersMs = 60000;

    void SetUp() override {
        SipEventHandlingTest::SetUp();
        DialedNumberProcessing::Delays delays;
        delays.fill(kOthersMs);
        // The index is the type less 3: type 3 takes entry 0, type 8 entry 5, and type 4 entry 1
        // with the long delay.
        delays[0] = kType3Ms;
        delays[5] = kType8Ms;
        // The service built by the base set-up is destroyed first; otherwise the new one would be
        // constructed while the old one still used the same settings, connection and line.
        calls_.reset();
        calls_ = std::make_unique<CallProcessingService>(*settings_, connection_, uart_, *aliases_,
                                                         *ranges_, *doors_, delays, clock_);
        // From here on Dial moves this clock by the processing delay instead of letting real time
        // pass.
        dialClock_ = &clock_;
    }
    // Counts line frames whose text at offset 4 equals the whole address. Repeated frames count
    // too, so the tests ask for none or for some, not for an exact number.
    size_t LineFramesTo(const std::string& address) {
        size_t n = 0;
        for (const SentFrame& f : uart_.Frames()) {
            if (f.command == 0x2A && f.payload.size() == 33 &&
                std::string(reinterpret_cast<const char*>(f.payload.data() + 4)) == address)
                ++n;
        }
        return n;
    }

    ManualClock clock_;
};

TEST_F(SequentialCallTest, RingingVoipLegGivesWayToTheLineLegAfterItsTypesDelay) {
    AddAliases({Alias("13", "103;57", 3), Alias("14", "104;58", 4)});
    Dial("13");
    // The dial's own event comes from the dial timer: let it arrive before counting.
    const std::string dialled = CallEvent(16, "13", "103", 3, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> all = Calls(0);
            return std::find(all.begin(), all.end(), dialled) != all.end();
        },
        60000));
    const size_t from = Count();
    Send(Sip(4, "103", "13", 3, 0));
    // Stops at 2999 ms, where the line must still be silent; the next millisecond completes type
    // 3's 3000.
    clock_.Advance(std::chrono::milliseconds(kType3Ms - 1));
    EXPECT_EQ(LineFramesTo("57"), 0u);
    clock_.Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(WaitUntil([&] { return LineFramesTo("57") > 0; }, 60000));
    const std::vector<std::string> calls = Calls(from);
    // The order matters: the ringing VoIP leg is cancelled with reason 22 before the line leg to
    // 57 is announced as type 1.
    const std::vector<std::string> expected = {
        CallEvent(7, "103", "13", 3, 0), CallEvent(14, "", "", 0, 22),
        CallEvent(14, "", "", 100, 22), "controls/sip/cancel {\"reason\":22}",
        CallEvent(16, "13", "57", 1, 0)};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(calls_->Dialler().CurrentType(), 1u);

    // Type 4 waits for its own, longer delay.
    calls_->EndCall(1);
    Dial("14");
    Send(Sip(4, "104", "14", 4, 0));
    // At 59999 ms type 3's 3000 has long passed, so a type 4 call using the wrong entry would
    // already have reached 58.
    clock_.Advance(std::chrono::milliseconds(kOthersMs - 1));
    EXPECT_EQ(LineFramesTo("58"), 0u);
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(WaitUntil([&] { return LineFramesTo("58") > 0; }, 60000));
}

TEST_F(SequentialCallTest, LineFirstTypesDialVoipAfterTheirDelay) {
    AddAliases({Alias("18", "57;108", 8)});
    // The keys are sent without Dial, which would wait for a VoIP dial command that comes here
    // only after the type's delay.
    calls_->OnPanelEvents(KeypadEvent(0x0001, "18*").data());
    clock_.Advance(std::chrono::milliseconds(DialedNumberProcessing::kProcessDelayMs));
    // The line frame is awaited before the clock moves on, which shows that the line leg goes
    // first.
    ASSERT_TRUE(WaitUntil([&] { return LineFramesTo("57") > 0; }, 60000));
    clock_.Advance(std::chrono::milliseconds(kType8Ms));
    ASSERT_TRUE(dial_->WaitFor(1));
    // The typed number 18 travels as the id, and the alias's second address 108 is the one
    // dialled.
    EXPECT_EQ(dial_->Messages()[0].payload.find("{\"id\":\"18\",\"number\":\"108\""), 0u)
        << dial_->Messages()[0].payload;
}

}  // namespace
