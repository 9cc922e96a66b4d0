// The call processing service against a real broker: keypad cancel and time-out reasons by call
// state, SOS and concierge, the mode locks, remote cancels, administration-menu additions with
// their replies, and payloads that do not parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/payloads/EndReasonTexts.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "tests/intercom/CallServicesFixture.h"

namespace {

using namespace calls_test;

// The event that closes each end of a call, with all fields but the state empty or zero.
const std::string kEnd =
    "events/call {\"state\":2,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
    "\"type\":0,\"reason\":0}";

// A state 14 event as text. EndCall sends it several times with the same reason and different
// types.
std::string Cancelled(int reason, int type) {
    return "events/call {\"state\":14,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\",\"type\":" +
           std::to_string(type) + ",\"reason\":" + std::to_string(reason) + "}";
}

// What EndCall publishes for a reason.
std::vector<std::string> Ended(int reason) {
    // Five publications in a fixed order: the cancel events of type 0 and 100, the cancel for SIP,
    // the event of type 1, and kEnd. Transcripts are compared whole, so an added, missing or
    // reordered message fails a test.
    return {Cancelled(reason, 0), Cancelled(reason, 100),
            "controls/sip/cancel {\"reason\":" + std::to_string(reason) + "}", Cancelled(reason, 1),
            kEnd};
}

// Takes the first list by value, so it can extend its copy, and calls can be nested as
// Join(Join(...), ...).
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using CallProcessingServiceTest = CallServicesTest;

// 0x2000 is the cancel key and 0x4000 the time-out. The reason depends on the key and the panel
// state: in state 0 they give 1 and 3, in state 2 they give 13 and 10. A cancel sounds, a time-out
// does not.
TEST_F(CallProcessingServiceTest, CancelAndTimeOutEndTheCallWithTheReasonOfTheCallState) {
    struct Case {
        unsigned panelState;
        uint16_t mask;
        bool endSound;
        std::vector<std::string> expected;
    };
    const std::string sound5 = "sound/message {\"msg\":5}";
    const std::string sound11 = "sound/message {\"msg\":11}";
    // The end sound 11 takes the place of sound 5 when it is enabled, the key is cancel and a call
    // is in progress. State 4 with 0x2000 therefore gives 11 and reason 13, while state 3 with
    // 0x4000 stays silent even with the sound enabled.
    const std::vector<Case> cases = {
        {0, 0x2000, false, Join({sound5}, Ended(1))},
        {0, 0x4000, false, Ended(3)},
        {2, 0x2000, false, Join({sound5}, Ended(13))},
        {2, 0x4000, false, Ended(10)},
        {4, 0x2000, true, Join({sound11}, Ended(13))},
        {1, 0x2000, true, Join({sound11}, Ended(1))},
        // Idle: nothing is being talked over, so no end-of-conversation sound.
        {0, 0x2000, true, Join({sound5}, Ended(1))},
        {3, 0x4000, true, Ended(3)},
    };
    for (const Case& c : cases) {
        EditSettings([&](MainSettingsRecord& r) {
            r.audio_notify.enableEndConversationSound = c.endSound ? 1 : 0;
        });
        // Set anew for each case, because the end of the previous one put the state back to 0.
        calls_->SetPanelState(c.panelState);
        // The position in the transcript before the key is pressed; everything from here on
        // belongs to this case.
        const size_t from = Count();
        calls_->OnPanelEvents(KeypadEvent(c.mask).data());
        EXPECT_EQ(SettledTranscript(from), c.expected)
            << "state " << c.panelState << " mask " << c.mask;
        EXPECT_EQ(calls_->GetPanelState(), 0u);
    }
    EXPECT_TRUE(log_.WaitFor("[I] OnPanelEvents. number:'', 0, keys:0x2000"));
}

TEST_F(CallProcessingServiceTest, SosAndConciergeDialTheirNumbersOnlyWhenEnabled) {
    const std::string sound5 = "sound/message {\"msg\":5}";
    // Both numbers are filled in although the buttons are off, so it is the switch and not a
    // missing number that keeps them from dialling.
    EditSettings([](MainSettingsRecord& r) {
        r.common.sosButtonEnable = 0;
        std::strcpy(r.common.sosNumber, "911");
        r.common.conciergeButtonEnable = 0;
        std::strcpy(r.common.conciergeNumber, "100");
    });
    // Disabled buttons only sound.
    size_t from = Count();
    // 0x0010 is the SOS key and 0x0200 the concierge key.
    calls_->OnPanelEvents(KeypadEvent(0x0010).data());
    calls_->OnPanelEvents(KeypadEvent(0x0200).data());
    EXPECT_EQ(SettledTranscript(from), std::vector<std::string>({sound5, sound5}));

    EditSettings([](MainSettingsRecord& r) {
        r.common.sosButtonEnable = 1;
        std::strcpy(r.common.sosNumber, "911");
        r.common.conciergeButtonEnable = 1;
        std::strcpy(r.common.conciergeNumber, "");
    });
    // The SOS number goes on through the dialler, whose verdict comes from its timer: it is
    // waited for, so the window holds it however long the machine took.
    const auto noAlias = [](const std::string& number) {
        // What the dialler publishes when it finds no alias for the number. It is the last message
        // of a dial in this test, so waiting for it is enough.
        return "events/call {\"state\":12,\"secondNumber\":\"No alias found for:'" + number +
               "'\",\"number\":\"\",\"id\":\"\",\"type\":0,\"reason\":0}";
    };
    // Captures "from" by reference and searches from its current value, so each later use looks at
    // its own part of the transcript. That is why "from" is set before the key is pressed.
    const auto waitFor = [&](const std::string& line) {
        return WaitUntil(
            [&] {
                const std::vector<TestMessage> all = out_->Messages();
                for (size_t i = from; i < all.size(); ++i) {
                    if (all[i].topic + " " + all[i].payload == line)
                        return true;
                }
                return false;
            },
            60000);
    };
    from = Count();
    calls_->OnPanelEvents(KeypadEvent(0x0010).data());
    ASSERT_TRUE(waitFor(noAlias("911")));
    // The order is the key sound, the end of whatever was going on with reason 15, the dial event
    // with the same reason, and then the dialler's verdict.
    EXPECT_EQ(SettledTranscript(from),
              Join(Join({sound5}, Ended(15)),
                   {"events/call {\"state\":4,\"secondNumber\":\"\",\"number\":\"911\",\"id\":\"\","
                    "\"type\":0,\"reason\":15}",
                    noAlias("911")}));

    // An enabled concierge without a number does nothing; with one it ends the call and dials.
    from = Count();
    calls_->OnPanelEvents(KeypadEvent(0x0200).data());
    // With an empty number the press does not end anything either; the key sound is all that goes
    // out.
    EXPECT_EQ(SettledTranscript(from), std::vector<std::string>({sound5}));
    EditSettings([](MainSettingsRecord& r) { std::strcpy(r.common.conciergeNumber, "100"); });
    // In state 2 a cancel would end the call with 13. The concierge key brings its own reason 16,
    // whatever the state.
    calls_->SetPanelState(2);
    from = Count();
    calls_->OnPanelEvents(KeypadEvent(0x0200).data());
    ASSERT_TRUE(waitFor(noAlias("100")));
    EXPECT_EQ(SettledTranscript(from),
              Join(Join({sound5}, Ended(16)),
                   {"events/call {\"state\":5,\"secondNumber\":\"\",\"number\":\"100\",\"id\":\"\","
                    "\"type\":0,\"reason\":16}",
                    noAlias("100")}));
}

TEST_F(CallProcessingServiceTest, EmergencyAndCustomModesEndTheCallOnceAndLockTheKeypad) {
    size_t from = Count();
    calls_->SetPanelState(2);
    // 0x0020 is the emergency bit and 0x0040 the custom one; 0x0003 is present throughout. The
    // board repeats its flags, so the same value arriving again must not end the call a second
    // time.
    calls_->OnModeFlags(0x0023);
    calls_->OnModeFlags(0x0023);
    EXPECT_TRUE(calls_->IsModeLocked());
    // While the mode holds, the cancel key neither sounds nor ends anything, so the transcript has
    // a single end with reason 26.
    calls_->OnPanelEvents(KeypadEvent(0x2000).data());
    EXPECT_EQ(SettledTranscript(from), Ended(26));

    // Both bits: emergency wins; leaving both unlocks.
    calls_->OnModeFlags(0x0003);
    EXPECT_FALSE(calls_->IsModeLocked());
    from = Count();
    // 0x0063 carries both mode bits and gives 26. With 0x0040 alone, as in 0x0043 below, the
    // reason is 27.
    calls_->OnModeFlags(0x0063);
    EXPECT_EQ(SettledTranscript(from), Ended(26));
    calls_->OnModeFlags(0x0003);
    from = Count();
    calls_->OnModeFlags(0x0043);
    EXPECT_EQ(SettledTranscript(from), Ended(27));
    calls_->OnModeFlags(0x0003);

    from = Count();
    // The lock is gone after 0x0003: a time-out ends the call again, with reason 3 of the idle
    // state.
    calls_->OnPanelEvents(KeypadEvent(0x4000).data());
    EXPECT_EQ(SettledTranscript(from), Ended(3));
}

TEST_F(CallProcessingServiceTest, OtherEventKindsAndUnknownKeysEndNothing) {
    const size_t from = Count();
    // The third argument is the event kind. With kind 2 even the cancel mask is ignored, without a
    // key sound.
    calls_->OnPanelEvents(KeypadEvent(0x2000, "", 2).data());
    // Digits without a key bit do nothing. The next event has the same digits with bit 0x0001 and
    // is both sounded and shown.
    calls_->OnPanelEvents(KeypadEvent(0x0000, "12").data());
    calls_->OnPanelEvents(KeypadEvent(0x0001, "12").data());
    // The typed digits are only shown.
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>({"sound/message {\"msg\":5}",
                                        "events/call {\"state\":1,\"secondNumber\":\"\","
                                        "\"number\":\"12\",\"id\":\"\",\"type\":0,\"reason\":0}"}));
    EXPECT_TRUE(log_.WaitFor("[I] OnPanelEvents. number:'12', 2, keys:0x0001"));
}

TEST_F(CallProcessingServiceTest, RemoteCancelMapsTheGenericReasonByDirection) {
    // 40 is the generic reason and is replaced before the end is published: by 29 here, in state
    // 1, and by 36 for an incoming call, as a later test shows.
    const std::string payload = "{\"reason\":40}";
    calls_->SetPanelState(1);
    const size_t from = Count();
    EXPECT_EQ(calls_->OnMessage("controls/sip/cancel/alias", payload.c_str(),
                                static_cast<int>(payload.size())),
              1);
    EXPECT_EQ(SettledTranscript(from), Ended(29));
    EXPECT_EQ(calls_->GetPanelState(), 0u);
}

TEST_F(CallProcessingServiceTest, AdminMenuAddsCodeAndTokenAndAnswersWithTheResult) {
    EditSettings([](MainSettingsRecord& r) {
        // Five bytes for an identifier of four, so that the padding of the stored key can be seen.
        r.nfc_reader.codeLength = 5;
        r.nfc_reader.useUidLength = 0;
        r.nfc_reader.reverseDataOrder = 0;
    });
    // One buffer serves all four commands. Byte 4 chooses the action: 3 reads the code entry at
    // 1382, 1 reads the token entry at 1364. The token entry is written up to 1364 + 17 = 1381, so
    // the two do not overlap and both stay in place for the repeats.
    std::vector<uint8_t> command(1436, 0);
    command[4] = 3;
    // The entry has the key at its start, the code at offset 9 and the value for "os" at offset
    // 49.
    uint8_t* code = command.data() + 1382;
    std::memcpy(code, "77", 2);
    std::memcpy(code + 9, "4321", 4);
    code[49] = 1;
    calls_->OnAdminMenuCommand(command.data());
    // The addition is done by a worker, so its reply is waited for before the next command. This
    // also fixes the order of the results compared below.
    ASSERT_TRUE(WaitUntil([&] { return uart_.Frames().size() == 1; }, 60000));

    command[4] = 1;
    // The entry has the key at its start, the identifier's length at offset 9 and its bytes from
    // offset 10.
    uint8_t* token = command.data() + 1364;
    std::memcpy(token, "78", 2);
    token[9] = 4;
    const uint8_t id[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(token + 10, id, 4);
    token[17] = 2;
    calls_->OnAdminMenuCommand(command.data());
    ASSERT_TRUE(WaitUntil([&] { return uart_.Frames().size() == 2; }, 60000));

    // The same additions again are refused by the list.
    command[4] = 3;
    calls_->OnAdminMenuCommand(command.data());
    ASSERT_TRUE(WaitUntil([&] { return uart_.Frames().size() == 3; }, 60000));
    command[4] = 1;
    calls_->OnAdminMenuCommand(command.data());
    ASSERT_TRUE(WaitUntil([&] { return uart_.Frames().size() == 4; }, 60000));

    const std::vector<SentFrame> frames = uart_.Frames();
    std::vector<int> results;
    for (const SentFrame& f : frames) {
        EXPECT_EQ(f.command, 0x38);
        // The result is the last of five bytes, so the size is checked before it is read.
        ASSERT_EQ(f.payload.size(), 5u);
        results.push_back(f.payload[4]);
    }
    // A success answers with the number of the command, 3 or 1, and a refusal with one more: 4 for
    // the code and 2 for the token.
    EXPECT_EQ(results, std::vector<int>({3, 1, 4, 2}));
    // The replies go over the serial line and the sounds through the broker, so having all the
    // replies does not mean that the sounds have arrived.
    Settle();
    const std::vector<std::string> sounds = On("sound/message");
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "{\"msg\":5}"), 1);
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "{\"msg\":4}"), 1);

    CallerAlias found;
    // Looks the entry up by its code rather than its key, which shows that the code itself was
    // stored. The key and the "os" value then confirm the other two fields.
    ASSERT_TRUE(aliases_->Aliases().FindUnlockCode(&found, "4321", true));
    EXPECT_STREQ(found.Key(), "77");
    EXPECT_EQ(found.fields.os->value, 1);
    // The identifier right-aligned in codeLength bytes.
    ASSERT_TRUE(aliases_->Aliases().FindAccessKey(&found, "00DEADBEEF", true, false));
    EXPECT_STREQ(found.Key(), "78");
    EXPECT_TRUE(log_.WaitFor("[I] CallProcessingService::HandleAdminMenuAddCode"));
    EXPECT_TRUE(log_.WaitFor("[I] CallProcessingService::HandleAdminMenuAddToken"));
    bool fromAdminMenu = false;
    for (const std::string& line : log_.Lines()) {
        fromAdminMenu |= line.find("From:Admin menu board") != std::string::npos;
    }
    EXPECT_TRUE(fromAdminMenu);
}

// The worker must not outlive the service: deleting the service right after the request waits for
// the worker, whose reply still goes out.
TEST_F(CallProcessingServiceTest, DeletingTheServiceWaitsForTheAdminMenuWorker) {
    // The same layout as above: action 3, with the key and the code in the entry at 1382.
    std::vector<uint8_t> command(1436, 0);
    command[4] = 3;
    std::memcpy(command.data() + 1382, "90", 2);
    std::memcpy(command.data() + 1382 + 9, "5555", 4);
    ListHolder holder(aliases_->Aliases());
    calls_->OnAdminMenuCommand(command.data());
    // Runs the destructor, which has to block until the worker is done. The worker uses the
    // service, so returning earlier would leave it with a deleted object.
    calls_.reset();
    holder.Join();
    // No polling here, unlike the test above: the reply must already have been sent. Its value 3
    // says that the code was added, not dropped.
    ASSERT_EQ(uart_.Frames().size(), 1u);
    EXPECT_EQ(uart_.Frames()[0].payload[4], 3);
}

// A call coming in is relayed to a handset line (call state 5) or picked up by the panel's own
// SIP instance (6): keys end it with the incoming reasons, or only close the typing.
TEST_F(CallProcessingServiceTest, IncomingCallStatesChooseTheirOwnReasons) {
    // The end sound is enabled, yet the cases expect sound 5: an incoming call does not use the
    // end-of-conversation sound.
    EditSettings([](MainSettingsRecord& r) { r.audio_notify.enableEndConversationSound = 1; });
    const std::string sound5 = "sound/message {\"msg\":5}";
    struct Case {
        int incoming;
        bool typing;
        uint16_t mask;
        std::vector<std::string> expected;
        bool ends;
    };
    // Without typing, cancel ends the call with 12 and the time-out with 6, for both kinds of
    // incoming call. During typing the same keys publish one display event, state 8 or 9, and
    // leave the call as it was.
    const std::vector<Case> cases = {
        {IncomingCallProcessing::kRelayed, false, 0x2000, Join({sound5}, Ended(12)), true},
        {IncomingCallProcessing::kRelayed, false, 0x4000, Ended(6), true},
        {IncomingCallProcessing::kPickedUp, false, 0x2000, Join({sound5}, Ended(12)), true},
        {IncomingCallProcessing::kPickedUp, false, 0x4000, Ended(6), true},
        {IncomingCallProcessing::kRelayed,
         true,
         0x2000,
         {sound5,
          "events/call {\"state\":8,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
          "\"type\":0,\"reason\":0}"},
         false},
        {IncomingCallProcessing::kPickedUp,
         true,
         0x4000,
         {"events/call {\"state\":9,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
          "\"type\":0,\"reason\":0}"},
         false},
    };
    for (const Case& c : cases) {
        calls_->Incoming().SetState(c.incoming);
        // The call state follows from the incoming call and is not set through SetPanelState.
        EXPECT_EQ(calls_->GetCallState(), c.incoming == IncomingCallProcessing::kRelayed ? 5u : 6u);
        if (c.typing) {
            // A digit pressed during the call starts typing, because no hook for incoming keys is
            // set in this test.
            calls_->OnPanelEvents(KeypadEvent(0x0001, "12").data());
            ASSERT_TRUE(calls_->Dialler().IsTyping());
            // Lets the messages of that digit arrive before the position is taken, so they do not
            // count for the key under test.
            Settle();
        }
        const size_t from = Count();
        calls_->OnPanelEvents(KeypadEvent(c.mask).data());
        EXPECT_EQ(SettledTranscript(from), c.expected) << c.incoming << " " << c.mask;
        // An ended call goes back to 0. A closed typing keeps the incoming state, and in both
        // cases the typing itself is over.
        EXPECT_EQ(calls_->Incoming().GetState(), c.ends ? 0 : c.incoming);
        EXPECT_FALSE(calls_->Dialler().IsTyping());
    }
}

// A relayed or picked-up call stops counting once it is 1805001 ms old, so that a call left
// hanging no longer blocks the panel.
TEST_F(CallProcessingServiceTest, IncomingStatesCountForTheirLifetimeOnly) {
    int64_t now = 1000;
    // A separate object with a clock of the test's own. The clock reads "now" by reference, so
    // changing the variable moves the time without any waiting.
    IncomingCallProcessing incoming(*settings_, connection_, *calls_, [&now] { return now; });
    for (int state : {IncomingCallProcessing::kRelayed, IncomingCallProcessing::kPickedUp}) {
        now = 1000;
        incoming.SetState(state);
        // The last millisecond that still counts: 1805000 ms is 30 minutes and 5 seconds.
        now += 1805000;
        EXPECT_EQ(incoming.IsRelayedToLine(), state == IncomingCallProcessing::kRelayed);
        EXPECT_EQ(incoming.IsPickedUp(), state == IncomingCallProcessing::kPickedUp);
        // One millisecond more and neither question is answered with true, whichever state was
        // set.
        now += 1;
        EXPECT_FALSE(incoming.IsRelayedToLine());
        EXPECT_FALSE(incoming.IsPickedUp());
    }
}

// Each reason differs from the one given without an incoming call: 18 instead of 15 for SOS, 36
// instead of 29 for the generic cancel, 33 instead of 26 for the emergency mode.
TEST_F(CallProcessingServiceTest, IncomingEndsAreLoggedWithTheirReason) {
    EditSettings([](MainSettingsRecord& r) {
        r.common.sosButtonEnable = 1;
        std::strcpy(r.common.sosNumber, "911");
        r.common.conciergeButtonEnable = 1;
        std::strcpy(r.common.conciergeNumber, "100");
    });
    const std::string payload = "{\"reason\":40}";
    struct Case {
        std::function<void()> act;
        int reason;
        // What the case still does after its end, to wait for before the next call: the SOS
        // key dials its number from the dial timer, with an end-to-end id of its own.
        std::string after;
    };
    const std::vector<Case> cases = {
        {[&] { calls_->OnPanelEvents(KeypadEvent(0x0010).data()); }, 18, "alias: 911"},
        {[&] {
             calls_->OnMessage("controls/sip/cancel/alias", payload.c_str(),
                               static_cast<int>(payload.size()));
         },
         36, ""},
        {[&] { calls_->OnModeFlags(0x0023); }, 33, ""},
    };
    for (const Case& c : cases) {
        // Each case is a call of its own: the end of the one before may still be settling.
        calls_->SetIncomingAlias("42");
        calls_->Dialler().SetEndToEndId("e2e-1");
        // Clears a mode lock before the call is set up, so that the keys of the case are not
        // ignored.
        calls_->OnModeFlags(0x0003);
        calls_->Incoming().SetState(IncomingCallProcessing::kPickedUp);
        log_.Clear();
        const size_t from = Count();
        c.act();
        const std::vector<std::string> got = SettledTranscript(from);
        // Searched for, not compared as a whole: the SOS case goes on to dial, and its further
        // messages may be in the same transcript.
        EXPECT_NE(std::find(got.begin(), got.end(),
                            "controls/sip/cancel {\"reason\":" + std::to_string(c.reason) + "}"),
                  got.end())
            << c.reason;
        // The line names the reason by its text, taken from the same function the service's
        // payloads package provides, so a changed wording does not need a change here.
        const std::string line = std::string("[N] Ending incoming call by ") +
                                 EndReasonTexts(c.reason) + ": end-to-end id: e2e-1, alias: 42";
        std::string lines;
        for (const std::string& l : log_.Lines())
            lines += l + "\n";
        EXPECT_TRUE(log_.WaitFor(line)) << line << "\nin:\n" << lines;
        if (!c.after.empty()) {
            // The dial comes from a timer, after the end was logged. Starting the next case
            // earlier could mix its id and its messages with those of the next call.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    for (const std::string& l : log_.Lines()) {
                        if (l.find(c.after) != std::string::npos)
                            return true;
                    }
                    return false;
                },
                60000))
                << c.after;
        }
    }

    // A concierge press while the call is relayed only tells the display.
    calls_->OnModeFlags(0x0003);
    calls_->Incoming().SetState(IncomingCallProcessing::kRelayed);
    const size_t from = Count();
    // The button is enabled and has a number, but during a relayed call it neither ends the call
    // nor dials.
    calls_->OnPanelEvents(KeypadEvent(0x0200).data());
    EXPECT_EQ(SettledTranscript(from),
              std::vector<std::string>(
                  {"sound/message {\"msg\":5}",
                   "events/call {\"state\":8,\"secondNumber\":\"\",\"number\":\"\",\"id\":\"\","
                   "\"type\":0,\"reason\":0}"}));
}

// The hook takes an ordinary key when a call is coming in and no code entry is open. In the idle
// state keys go to the dialler as usual.
TEST_F(CallProcessingServiceTest, KeyDuringAnIncomingCallGoesToTheHook) {
    int calls = 0;
    calls_->SetIncomingKeyHook([&calls] { ++calls; });
    calls_->OnPanelEvents(KeypadEvent(0x0001, "1").data());
    EXPECT_EQ(calls, 0);  // idle: the digit goes to the dialler
    EXPECT_TRUE(calls_->Dialler().IsTyping());

    calls_->Incoming().SetState(IncomingCallProcessing::kRelayed);
    calls_->OnPanelEvents(KeypadEvent(0x0001, "1").data());
    // The hook ran, and the typing begun while idle was closed with it, as the next check shows.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(calls_->Dialler().IsTyping());
    // The key that skips the hook starts a code entry, whose further keys skip it too.
    calls_->OnPanelEvents(KeypadEvent(0x0008, "*1").data());
    EXPECT_TRUE(calls_->Dialler().HasCodeEntry());
    calls_->OnPanelEvents(KeypadEvent(0x0001, "*12").data());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(calls_->Dialler().HasCodeEntry());
}

TEST_F(CallProcessingServiceTest, BoardServiceResetsTheDisplayOnAKeyDuringAnIncomingCall) {
    // Long periods keep the service's own timed requests, status and display retries out of the
    // frames that the test counts.
    PeriphBoardTimings timings;
    timings.identityRequestMs = 60000;
    timings.statusMs = 60000;
    timings.displayRetryMs = 60000;
    // The test sets no hook itself: the board service puts its own in place through the call
    // service it is given.
    auto board = std::make_unique<PeriphBoardManagementService>(*settings_, connection_, uart_,
                                                                nullptr, calls_.get(), timings);
    // Payloads of the display frames alone, command 0x2F. Other frames may be sent as well and are
    // left out of the count.
    auto displayBlocks = [&] {
        std::vector<std::vector<uint8_t>> blocks;
        for (const SentFrame& frame : uart_.Frames()) {
            if (frame.command == 0x2F)
                blocks.push_back(frame.payload);
        }
        return blocks;
    };
    calls_->Incoming().SetState(IncomingCallProcessing::kRelayed);
    calls_->OnPanelEvents(KeypadEvent(0x0001, "1").data());
    const auto blocks = displayBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    // Bytes up to index 34 are read below, so the size has to be checked first with an assertion
    // that stops the test.
    ASSERT_GE(blocks[0].size(), 35u);
    EXPECT_EQ(blocks[0][4], 0);  // no text
    EXPECT_EQ(std::vector<uint8_t>(blocks[0].begin() + 28, blocks[0].begin() + 35),
              std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(calls_->Dialler().IsTyping());

    // Gone with the board service: the key goes to the dialler again.
    board.reset();
    calls_->OnPanelEvents(KeypadEvent(0x0001, "1").data());
    // The count is still the one frame from before, and the digit has opened the typing instead.
    EXPECT_EQ(displayBlocks().size(), 1u);
    EXPECT_TRUE(calls_->Dialler().IsTyping());
}

TEST_F(CallProcessingServiceTest, PayloadsThatDoNotParseAreIgnored) {
    // A remote dial is plain text, any of which is a number: the dialler's own tests cover it.
    const std::vector<std::string> topics = {"controls/sip/cancel/alias", "controls/sip/incoming",
                                             "events/sip", "device/ukd/check",
                                             "device/line/voltage/check"};
    // Covers several ways to fail: empty and broken text, valid JSON that is no object, fields of
    // the wrong type, very deep nesting, and long text. The one with a zero byte is built with its
    // length of 13, because a plain literal would end at the zero.
    const std::vector<std::string> payloads = {"",
                                               "{",
                                               "null",
                                               "[]",
                                               "{\"reason\":\"x\"}",
                                               "{\"id\":5,\"number\":[]}",
                                               std::string(200000, '['),
                                               std::string("{\"reason\":1\0}", 13),
                                               std::string(70000, 'x')};
    const size_t from = Count();
    for (const std::string& topic : topics) {
        for (const std::string& payload : payloads) {
            // The topic belongs to the service, so the answer is 1 even when the payload is
            // dropped. The return value therefore does not say whether a message was acted on.
            EXPECT_EQ(
                calls_->OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size())),
                1)
                << topic;
        }
    }
    // The dial topic is not handled by this service's OnMessage, hence 0.
    EXPECT_EQ(calls_->OnMessage("controls/sip/dial", "{}", 2), 0);
    // Checked once after all 45 combinations of topic and payload: not one of them published
    // anything.
    EXPECT_TRUE(SettledTranscript(from).empty());
}

}  // namespace
