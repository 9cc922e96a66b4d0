/*
 * Keeps the loop mark in a thread-local flag, so each thread sees only its own, while the refusal
 * count is shared.
 */
#include "api/server/LoopThread.h"

#include <atomic>

#include "log/Log.h"

namespace {
thread_local bool onLoop = false;
std::atomic<uint64_t> refused{0};
}  // namespace

LoopThread::Scope::Scope() : outer_(onLoop) {
    onLoop = true;
}

// Restoring rather than clearing keeps the mark when Scopes nest.
LoopThread::Scope::~Scope() {
    onLoop = outer_;
}

bool LoopThread::IsCurrent() {
    return onLoop;
}

bool LoopThread::RefusesWait(const char* what) {
    if (!onLoop) {
        return false;
    }
    refused.fetch_add(1);
    Log("[E] wait on the loop thread: %s", what);
    return true;
}

uint64_t LoopThread::RefusedWaits() {
    return refused.load();
}
