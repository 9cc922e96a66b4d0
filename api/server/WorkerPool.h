// Threads that run the server's requests, so that one waiting for a peer never holds the loop:
// started as work comes, up to a cap, and kept for the next requests until they sit idle for a
// while, so that a burst leaves no crowd of threads behind. What waits for a thread is bounded,
// and a job not yet begun can be taken back (its client left), with all it holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class WorkerPool {
public:
    static constexpr int kIdleMs = 2000;

    // maxQueued: jobs waiting for a thread at most, beyond those a free thread is about to take.
    explicit WorkerPool(size_t maxThreads, int idleMs = kIdleMs, size_t maxQueued = SIZE_MAX);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a free thread, or on the next one free when all are busy; false (the job
    // dropped) when as many wait already, or the pool stopped. key: for Withdraw.
    bool Submit(std::function<void()> job, uint64_t key = 0);
    // Takes back a job of that key not yet begun; false when none waits.
    bool Withdraw(uint64_t key);
    // Drops the jobs not yet begun and waits for those running; later jobs are dropped.
    void Stop();

private:
    void Run();
    void JoinEnded();

    const size_t maxThreads_;
    const int idleMs_;
    const size_t maxQueued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<uint64_t, std::function<void()>>> queue_;
    std::vector<std::thread> threads_;
    // Threads that ended for want of work, joined by the next caller.
    std::vector<std::thread> ended_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
