/*
 * Looks at the condition before the clock, so one that already holds succeeds even with a zero
 * timeout; the steady clock ignores changes to the system time.
 */
#include "tests/support/WaitUntil.h"

#include <thread>

namespace test_support {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
