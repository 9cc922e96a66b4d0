// The test subscriber's settle: everything the broker took before it has arrived once it returns,
// large messages still on their way included, and its marks never show as messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestBroker.h"

namespace {

TEST(TestSubscriberSettleTest, MessagesTakenBeforeHaveAllArrivedAndMarksAreNotMessages) {
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber subscriber(broker.Port(), {"big/#", TestSubscriber::kSettleTopic});
    ASSERT_TRUE(subscriber.Start());
    // Acknowledged by the broker, then still on their way as long hex lines.
    std::vector<std::string> sent;
    for (int i = 0; i < 8; ++i) {
        sent.push_back(std::string(100000, static_cast<char>('a' + i)));
        ASSERT_TRUE(broker.Publish("big/" + std::to_string(i), sent.back(), false, 1));
    }
    ASSERT_TRUE(subscriber.Settle(broker));
    const std::vector<TestMessage> all = subscriber.Messages();
    ASSERT_EQ(all.size(), sent.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].topic, "big/" + std::to_string(i));
        EXPECT_TRUE(all[i].payload == sent[i]) << i;
    }
    ASSERT_TRUE(subscriber.Settle(broker));
    EXPECT_EQ(subscriber.Messages().size(), sent.size());
}

}  // namespace
