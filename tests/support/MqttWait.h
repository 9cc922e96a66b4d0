// Waiting for an in-process broker connection in tests, and for what it published.
#pragma once

#include "common/runtime/MqttConnection.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestBroker.h"

namespace test_support {

// Until the connection is up and the broker has acknowledged its subscriptions: from then on
// nothing published to its topics is missed.
inline bool WaitSubscribed(const MqttConnection& connection, int timeoutMs = 60000) {
    return WaitUntil([&] { return connection.IsSubscribed(); }, timeoutMs);
}

// Until a mark published on the connection has reached the subscriber (which listens on
// TestSubscriber::kSettleTopic): whatever the connection published before has arrived too.
inline ::testing::AssertionResult SettleThrough(MqttConnection& connection,
                                                TestSubscriber& subscriber, int timeoutMs = 60000) {
    return subscriber.SettleThrough(
        [&](const std::string& topic, const std::string& mark) {
            const int rc = connection.Publish(topic.c_str(), mark.c_str(), 0);
            return rc == 0 ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure() << "the mark was not sent: " << rc;
        },
        timeoutMs);
}

}  // namespace test_support
