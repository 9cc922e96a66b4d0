/*
 * Sends sleeps and millisecond reads to the standard thread sleep and DateTimeHelper by way of one
 * process-wide clock pointer, which is atomic so that it can be swapped while other threads read
 * it.
 */
#include "sysconfig/SysconfigClock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/text/DateTimeHelper.h"

namespace {
SysconfigClock g_realClock;
std::atomic<SysconfigClock*> g_clock{&g_realClock};
}  // namespace

void SysconfigClock::SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t SysconfigClock::NowMs() {
    return DateTimeHelper::GetMiliseconds();
}

SysconfigClock& Clock() {
    return *g_clock.load();
}

void SetClock(SysconfigClock* clock) {
    g_clock.store(clock != nullptr ? clock : &g_realClock);
}
