// "events/call" goes out whole, however much its texts grow when escaped: the receivers read the
// texts the model holds, not a shortened copy.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/payloads/CallEventModel.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/calls/CallEvents.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

TEST(CallEventWhole, LongestEscapedTextsArePublishedWhole) {
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    MqttConnection connection;
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(test_support::WaitSubscribed(connection));
    TestSubscriber live(broker.Port(), {"events/call"});
    ASSERT_TRUE(live.Start());

    // 255 characters each, every one escaped: far over 1024 bytes of text.
    const std::string quotes(255, '"');
    const std::string slashes(255, '\\');
    const std::string controls(255, '\n');
    EXPECT_EQ(
        PublishCallEvent(connection, 12, quotes.c_str(), slashes.c_str(), controls.c_str(), 1, 4),
        0);
    ASSERT_TRUE(live.WaitFor(1));
    CallEventModel read;
    ASSERT_TRUE(read.FromJsonString(live.Messages()[0].payload.c_str(), -1));
    EXPECT_EQ(read.secondNumber->value, quotes);
    EXPECT_EQ(read.number->value, slashes);
    EXPECT_EQ(read.id->value, controls);
    EXPECT_EQ(read.state->value, 12);
    EXPECT_EQ(read.reason->value, 4);
}

}  // namespace
