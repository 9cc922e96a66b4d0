// The one bounded wait of the tests: polls a condition until it holds or the time is out.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls done every 10 ms until it holds (true) or the time is out (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds within = std::chrono::seconds(60)) {
    return WaitUntil(done, static_cast<int>(within.count()));
}

}  // namespace test_support
