// Waiting for an in-process broker connection in tests.
#pragma once

#include "common/runtime/MqttConnection.h"
#include "tests/support/ProgramUnderTest.h"

namespace test_support {

// Until the connection is up and the broker has acknowledged its subscriptions: from then on
// nothing published to its topics is missed.
inline bool WaitSubscribed(const MqttConnection& connection, int timeoutMs = 10000) {
    return WaitUntil([&] { return connection.IsSubscribed(); }, timeoutMs);
}

}  // namespace test_support
