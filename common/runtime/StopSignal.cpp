#include "common/runtime/StopSignal.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace StopSignal {
namespace {

std::atomic<bool> g_raised{false};
thread_local bool t_broken = false;

struct Watches {
    std::mutex mutex;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> all;
};
// Never destroyed: a worker may still end a wait while the program exits.
Watches& Registry() {
    static auto* registry = new Watches;
    return *registry;
}

}  // namespace

void Raise() {
    g_raised.store(true);
    Watches& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    for (auto& [mutex, changed] : registry.all) {
        // Taken once: a waiter that tested the flag before it was raised is asleep by now.
        { std::lock_guard<std::mutex> waiter(*mutex); }
        changed->notify_all();
    }
}

bool Raised() {
    return g_raised.load();
}

void Reset() {
    g_raised.store(false);
}

bool BreaksWait() {
    if (!g_raised.load()) {
        return false;
    }
    t_broken = true;
    return true;
}

bool TakeBrokenWait() {
    return std::exchange(t_broken, false);
}

// A waiter never takes the registry while it holds its own lock, so Raise may take both.
Watch::Watch(std::mutex& mutex, std::condition_variable& changed)
    : mutex_(mutex), changed_(changed) {
    Watches& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.all.emplace_back(&mutex_, &changed_);
}

Watch::~Watch() {
    Watches& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto found =
        std::find(registry.all.begin(), registry.all.end(), std::make_pair(&mutex_, &changed_));
    if (found != registry.all.end()) {
        registry.all.erase(found);
    }
}

}  // namespace StopSignal
