#include "common/runtime/StopSignal.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace StopSignal {
namespace {

std::atomic<bool> g_raised{false};
thread_local std::shared_ptr<Leave> t_leave;
thread_local int t_endsWithClient = 0;

// Takes a watch's place out of a list of them.
void Forget(std::vector<std::pair<std::mutex*, std::condition_variable*>>& all, std::mutex* mutex,
            std::condition_variable* changed) {
    auto found = std::find(all.begin(), all.end(), std::make_pair(mutex, changed));
    if (found != all.end()) {
        all.erase(found);
    }
}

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
    if (!g_raised.load() && (t_endsWithClient == 0 || !t_leave || !t_leave->Raised())) {
        return false;
    }
    if (t_leave) {
        t_leave->endedWait_.store(true);
    }
    return true;
}

bool ClientLeft() {
    return t_leave && t_leave->Raised();
}

void Leave::Raise() {
    raised_.store(true);
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& [mutex, changed] : watches_) {
        { std::lock_guard<std::mutex> waiter(*mutex); }
        changed->notify_all();
    }
}

LeaveScope::LeaveScope(std::shared_ptr<Leave> leave) : saved_(std::move(t_leave)) {
    t_leave = std::move(leave);
}

LeaveScope::~LeaveScope() {
    t_leave = std::move(saved_);
}

EndsWithClient::EndsWithClient() {
    ++t_endsWithClient;
}

EndsWithClient::~EndsWithClient() {
    --t_endsWithClient;
}

// A waiter never takes the registry while it holds its own lock, so Raise may take both.
Watch::Watch(std::mutex& mutex, std::condition_variable& changed)
    : mutex_(mutex), changed_(changed), leave_(t_endsWithClient > 0 ? t_leave : nullptr) {
    {
        Watches& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.all.emplace_back(&mutex_, &changed_);
    }
    if (leave_) {
        std::lock_guard<std::mutex> guard(leave_->mutex_);
        leave_->watches_.emplace_back(&mutex_, &changed_);
    }
}

Watch::~Watch() {
    {
        Watches& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        Forget(registry.all, &mutex_, &changed_);
    }
    if (leave_) {
        std::lock_guard<std::mutex> guard(leave_->mutex_);
        Forget(leave_->watches_, &mutex_, &changed_);
    }
}

}  // namespace StopSignal
