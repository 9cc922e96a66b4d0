// SIP calls coming into the panel, against a real broker and a recording board link: picked up by
// the panel's own number, relayed to a handset line through the caller's alias, refused when
// proxying is off, and a second caller answered "busy" without ending the call in progress.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"

namespace {

using namespace calls_test;

// Calls the service's handlers directly instead of publishing to them; the broker only carries the
// answers, which sip_ collects. A call takes two steps, Incoming and then Started with the same
// id.
class IncomingCallProcessingTest : public CallServicesTest {
protected:
    void SetUp() override {
        CallServicesTest::SetUp();
        sip_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"events/sip/incoming", "controls/sip/pickup",
                                                     "controls/sip/unlock"});
        ASSERT_TRUE(sip_->Start());
        EditSettings([](MainSettingsRecord& r) {
            std::snprintf(r.incoming_call.ownNumber, sizeof(r.incoming_call.ownNumber), "100");
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 100; ++j) {
                    // Swaps the two digits of j, so handset 57 sits at index 75 of row 0. Index 0
                    // stands for 100, which makes each row hold 100 * i + 1 to 100 * i + 100 once.
                    const int d = j == 0 ? 100 : 10 * (j % 10) + j / 10;
                    r.ukd_device.hundred[i][j] = static_cast<uint16_t>(100 * i + d);
                }
            }
            r.ukd_device.kkmtype = 1;
            r.app_audio.sipProxyVolume = 7;
        });
    }
    void Incoming(const std::string& id) {
        const std::string payload =
            "{\"id\":\"" + id + "\",\"number\":\"\",\"endToEndId\":\"e2e\"}";
        calls_->OnMessage("controls/sip/incoming", payload.c_str(),
                          static_cast<int>(payload.size()));
    }
    // The agent's report leaves the number empty and the type 0, so what the program then sends
    // has to come from the accept step.
    void Started(const std::string& id) {
        const std::string payload = "{\"state\":7,\"number\":\"\",\"id\":\"" + id +
                                    "\",\"type\":0,\"sipProxyVolume\":0,\"reason\":0}";
        calls_->OnSipEvents(payload.c_str());
    }
    // Compares whole payloads and looks through all messages since SetUp, not from a mark. An
    // answer expected twice would be met by its first copy.
    bool Seen(const std::string& topic, const std::string& payload) {
        return WaitUntil(
            [&] {
                for (const TestMessage& m : sip_->Messages()) {
                    if (m.topic == topic && m.payload == payload)
                        return true;
                }
                return false;
            },
            60000);
    }
    size_t LineFrames() {
        size_t n = 0;
        // Counts only 33-byte 0x2A frames whose byte 4 is not zero; the conditional binds more
        // loosely than &&, so all three tests decide between 1 and 0.
        for (const SentFrame& f : uart_.Frames())
            n += f.command == 0x2A && f.payload.size() == 33 && f.payload[4] != 0 ? 1 : 0;
        return n;
    }

    std::unique_ptr<TestSubscriber> sip_;
};

TEST_F(IncomingCallProcessingTest, OwnNumberIsPickedUpByThePanelsSipInstance) {
    Incoming("100");
    EXPECT_TRUE(Seen("events/sip/incoming",
                     "{\"state\":2,\"number\":\"100\",\"id\":\"100\","
                     "\"type\":0,\"sipProxyVolume\":0,\"reason\":0}"));
    // The accept step keeps the caller's endToEndId in the dialler, though the pickup below sends
    // an empty one.
    EXPECT_EQ(calls_->Dialler().GetEndToEndId(), "e2e");
    Started("100");
    EXPECT_TRUE(
        Seen("controls/sip/pickup", "{\"id\":\"100\",\"number\":\"100\",\"endToEndId\":\"\"}"));
    // A call taken by the panel itself is in state 6; the relayed call in the next test is in
    // state 5.
    EXPECT_EQ(calls_->GetCallState(), 6u);
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const std::string& p : On("events/call")) {
                if (p.find("\"state\":9,") != std::string::npos &&
                    p.find("\"number\":\"100\"") != std::string::npos)
                    return true;
            }
            return false;
        },
        60000));
}

TEST_F(IncomingCallProcessingTest, RelayedCallRingsTheHandsetAndASecondCallerIsOnlyToldBusy) {
    // SetUp leaves proxying alone, so a test that relays has to switch it on.
    EditSettings([](MainSettingsRecord& r) { r.incoming_call.proxyToUkd = 1; });
    AddAliases(
        {"{\"k\":\"201\",\"v\":\"57\",\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":1,"
         "\"dtuc\":0}"});
    Incoming("201");
    // A relayed call carries the configured volume 7, while the own-number answer has 0.
    EXPECT_TRUE(Seen("events/sip/incoming",
                     "{\"state\":2,\"number\":\"57\",\"id\":\"201\","
                     "\"type\":1,\"sipProxyVolume\":7,\"reason\":0}"));
    Started("201");
    ASSERT_TRUE(WaitUntil([&] { return calls_->GetCallState() == 5; }, 60000));
    // The second caller must arrive while the handset is already ringing, so both the state and
    // the line frame are awaited first.
    ASSERT_TRUE(WaitUntil([&] { return LineFrames() >= 1; }, 60000));

    // A second caller knocks twice: answered busy, the relayed call stays.
    const size_t from = Count();
    Incoming("202");
    EXPECT_TRUE(Seen("events/sip/incoming",
                     "{\"state\":8,\"number\":\"\",\"id\":\"\",\"type\":1,"
                     "\"sipProxyVolume\":0,\"reason\":20}"));
    // The refused caller's start step arrives as well; it must neither replace nor end call 201.
    Started("202");
    for (const std::string& line : SettledTranscript(from))
        EXPECT_EQ(line.find("\"state\":2,"), std::string::npos) << line;
    EXPECT_EQ(calls_->GetCallState(), 5u);

    // The handset answers: the SIP side picks the call up.
    calls_->OnUkdEvents(std::vector<uint8_t>{0, 0, 0, 0, 0x20, 0}.data());
    // The fifth byte of the handset event holds the key: 0x20 answers, and 0x08 below is the door
    // key.
    EXPECT_TRUE(
        Seen("controls/sip/pickup", "{\"id\":\"201\",\"number\":\"57\",\"endToEndId\":\"\"}"));

    // The handset's door key: the SIP side opens, not the panel's outputs.
    calls_->OnUkdEvents(std::vector<uint8_t>{0, 0, 0, 0, 0x08, 0}.data());
    EXPECT_TRUE(Seen("controls/sip/unlock", "{\"id\":\"201\",\"number\":\"57\"}"));
    // Checked once the unlock message has been seen, so the key press has been handled by then.
    EXPECT_TRUE(On("controls/script/cmd").empty());
}

TEST_F(IncomingCallProcessingTest, WithoutProxyingOtherNumbersAreRefused) {
    AddAliases(
        {"{\"k\":\"201\",\"v\":\"57\",\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":1,"
         "\"dtuc\":0}"});
    // The alias is valid, so only the proxying switch can be the cause of the refusal.
    Incoming("201");
    EXPECT_TRUE(log_.WaitFor("[E] IncomingCallProcessing Accept. Incoming call proxying disabled"));
    Started("201");
    EXPECT_TRUE(log_.WaitFor("[I] CallProcessingService::StartIncomingCall. line error "));
    // A start step without its accept step rings nothing either.
    Started("100");
    // Nothing can be waited for when nothing should happen, so the service is given time to settle
    // before the counts are read.
    Settle();
    EXPECT_EQ(LineFrames(), 0u);
    EXPECT_EQ(calls_->GetCallState(), 0u);
}

TEST_F(IncomingCallProcessingTest, AnAcceptingCallSurvivesAFreshStop) {
    Incoming("100");
    // Incoming calls the handler directly, so the accepting state can be read at once, without
    // waiting.
    ASSERT_TRUE(calls_->Incoming().IsAccepting());
    // No Started follows, so the call is still between its two steps when the stop comes; the stop
    // must not drop the acceptance.
    calls_->Incoming().Stop(20);
    EXPECT_TRUE(calls_->Incoming().IsAccepting());
}

}  // namespace
