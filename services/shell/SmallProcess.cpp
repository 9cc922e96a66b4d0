#include "services/shell/SmallProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "common/system/SystemReady.h"

namespace {

std::atomic<bool> g_run{false};
static_assert(std::atomic<bool>::is_always_lock_free, "cleared from a signal handler");
// Readable once the run flag was cleared: the sleepers wait on it instead of looking in a loop.
int g_stopPipe[2] = {-1, -1};

}  // namespace

void InstallStopSignals(void (*onStop)(int)) {
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int WaitForSystemReadyWhileRunning() {
    // The wait forgets a cancel that came before it began, so a stop signal at that moment would
    // be lost: the run flag, which keeps it, cancels the wait again until the wait has ended.
    std::atomic<bool> waiting{true};
    std::thread watcher([&waiting] {
        while (waiting.load()) {
            if (!g_run.load()) {
                CancelWaitForSystemReady();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    int ready = WaitForSystemReady();
    waiting.store(false);
    watcher.join();
    return ready;
}

void SetRunFlag() {
    // Made here, before the stop signals are taken, so the signal handler only writes to it.
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_stopPipe[0] = g_stopPipe[1] = -1;
    }
    char drained[64];
    while (g_stopPipe[0] >= 0 && read(g_stopPipe[0], drained, sizeof drained) > 0) {
    }
    g_run.store(true);
}

void ClearRunFlag() {
    g_run.store(false);
    if (g_stopPipe[1] >= 0) {
        const int saved = errno;
        ssize_t written = write(g_stopPipe[1], "x", 1);
        (void)written;
        errno = saved;
    }
}

bool RunFlagSet() {
    return g_run.load();
}

void SleepWhileRunning(std::chrono::milliseconds step) {
    while (g_run.load()) {
        if (g_stopPipe[0] < 0) {
            std::this_thread::sleep_for(step);
            continue;
        }
        struct pollfd stop = {g_stopPipe[0], POLLIN, 0};
        poll(&stop, 1, -1);
    }
}
