/*
 * Runs the check in the caller's thread and looks at the flag only after a failed check, so
 * readiness wins over a stop.
 */
#include "common/system/ReadyWait.h"

#include <thread>

#include "log/Log.h"

namespace {
constexpr unsigned kPollsPerLogLine = 21;
}

bool PollUntilReady(const std::function<bool()>& ready, const std::atomic<bool>& waiting,
                    std::chrono::milliseconds interval, const char* waitingLine) {
    unsigned failedPolls = 0;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (!waiting.load()) {
            return false;
        }
        // Counted before the test: lines follow polls 21, 42 and so on.
        if (++failedPolls % kPollsPerLogLine == 0) {
            Log("%s", waitingLine);
        }
        std::this_thread::sleep_for(interval);
    }
}
