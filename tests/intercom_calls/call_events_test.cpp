/*
 * Checks how call events and list-changed notices leave the panel and how their JSON is kept
 * within a size limit. The fixture starts a broker and a connected client; live subscribers check
 * the exact text and order, and a subscriber that joins later shows that nothing was retained. The
 * size tests need no broker: they write models with heavily escaped texts through WriteBoundedJson
 * and read the result back to show that the texts were shortened before writing, so the JSON still
 * parses.
 */
#include "intercom/calls/CallEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/CallEventModel.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/ListChangedModel.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

// Topic of the message that closes the retained ones in RetainedOn.
const char* const kMarker = "test/marker";

class CallEventsTest : public ::testing::Test {
protected:
    // The order matters: the broker has to run before its port is known, and the port has to be in
    // the environment before the connection starts. Waiting for the subscription keeps the first
    // publication of a test from being lost.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        connection_ = std::make_unique<MqttConnection>();
        connection_->Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
    }

    // What a subscriber that comes after the publications gets: a retained message on the topic
    // arrives before the retained marker.
    std::vector<TestMessage> RetainedOn(const std::string& topic) {
        // Published as retained, so the late subscriber is sure to get at least one message. An
        // empty result then means that nothing was retained, not that the wait was too short.
        EXPECT_TRUE(broker_.Publish(kMarker, "end", true));
        TestSubscriber late(broker_.Port(), {topic, kMarker});
        EXPECT_TRUE(late.Start());
        EXPECT_TRUE(late.WaitFor(1));
        std::vector<TestMessage> retained;
        for (const TestMessage& m : late.Messages()) {
            if (m.topic == topic) {
                retained.push_back(m);
            }
        }
        return retained;
    }

    // Members are destroyed in reverse order, so the connection goes before the port setting and
    // the broker it uses.
    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<MqttConnection> connection_;
};

TEST_F(CallEventsTest, CallEventsGoOutInOrderAndAreNotRetained) {
    TestSubscriber live(broker_.Port(), {"events/call"});
    // The live subscriber must be ready before the first publication: these events are not
    // retained, so a later one would see nothing.
    ASSERT_TRUE(live.Start());
    EXPECT_EQ(PublishCallEvent(*connection_, 14, "", "1001", "k7", 100, 14), 0);
    EXPECT_EQ(PublishCallEvent(*connection_, 12, "No alias found for:'55'", "", "", 0, 0), 0);
    ASSERT_TRUE(live.WaitFor(2));
    std::vector<TestMessage> got = live.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload,
              R"({"state":14,"secondNumber":"","number":"1001","id":"k7","type":100,"reason":14})");
    EXPECT_EQ(got[1].payload,
              R"({"state":12,"secondNumber":"No alias found for:'55'","number":"","id":"",)"
              R"("type":0,"reason":0})");
    EXPECT_TRUE(RetainedOn("events/call").empty());
}

TEST_F(CallEventsTest, ListChangedGoesOutOnTheGivenTopicNotRetained) {
    // Both list topics are subscribed, so the single message received also shows that the other
    // topic got none.
    TestSubscriber live(broker_.Port(), {"aliases/list/changed", "apart_ranges/list/changed"});
    ASSERT_TRUE(live.Start());
    EXPECT_EQ(PublishListChanged(*connection_, "apart_ranges/list/changed", "AddApartmentsRanges"),
              0);
    ASSERT_TRUE(live.WaitFor(1));
    std::vector<TestMessage> got = live.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topic, "apart_ranges/list/changed");
    EXPECT_EQ(got[0].payload, R"({"origin":"AddApartmentsRanges"})");
    EXPECT_TRUE(RetainedOn("apart_ranges/list/changed").empty());
}

// Texts that escape to several characters each must not push the text past the receivers'
// buffers, nor may it be cut into something that no longer parses.
TEST(BoundedJsonText, LongTextsAreShortenedNotCut) {
    std::string controls(255, '\x01');  // six characters each once escaped
    std::string quotes(255, '"');
    std::string accents;
    for (int i = 0; i < 127; ++i) {
        accents += "\xC3\xA9";
    }

    // The control characters go into secondNumber, the quotes into number and the accents into id.
    // The accents need no escaping and take 254 bytes, which makes id the shortest of the three.
    CallEventModel event(14, controls.c_str(), quotes.c_str(), accents.c_str(), 100, 14);
    std::vector<char> text;
    ASSERT_TRUE(WriteBoundedJson(event, {event.secondNumber, event.number, event.id},
                                 kCallEventTextSize, text));
    EXPECT_LT(strlen(text.data()), static_cast<size_t>(kCallEventTextSize));
    CallEventModel read;
    ASSERT_TRUE(read.FromJsonString(text.data(), -1)) << text.data();
    EXPECT_EQ(read.state->value, 14);
    EXPECT_EQ(read.type->value, 100);
    EXPECT_EQ(read.reason->value, 14);
    EXPECT_STREQ(read.id->value, accents.c_str());  // the shortest one kept whole

    ListChangedModel notice(quotes.c_str());
    ASSERT_TRUE(WriteBoundedJson(notice, {notice.origin}, kListChangedTextSize, text));
    EXPECT_LT(strlen(text.data()), static_cast<size_t>(kListChangedTextSize));
    ListChangedModel readNotice;
    ASSERT_TRUE(readNotice.FromJsonString(text.data(), -1)) << text.data();
    // The frame {"origin":""} takes 13 characters and each escaped quote 2: 13 + 2 * 121 = 255.
    // One more quote would make 257.
    EXPECT_EQ(std::string(readNotice.origin->value), std::string(121, '"'));

    // A character of two bytes straddling the cut goes as a whole.
    ListChangedModel accented(("a" + accents).c_str());
    ASSERT_TRUE(WriteBoundedJson(accented, {accented.origin}, kListChangedTextSize, text));
    std::string written(text.data());
    EXPECT_LT(written.size(), static_cast<size_t>(kListChangedTextSize));
    // The last four bytes are one complete two-byte character, the closing quote and the brace.
    EXPECT_EQ(written.substr(written.size() - 4), "\xC3\xA9\"}");
}

}  // namespace
