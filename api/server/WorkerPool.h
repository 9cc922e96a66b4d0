// Threads that run the server's requests, so that one waiting for a peer never holds the loop:
// started as work comes, up to a cap, and kept for the next requests until they sit idle for a
// while, so that a burst leaves no crowd of threads behind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    static constexpr int kIdleMs = 2000;

    explicit WorkerPool(size_t maxThreads, int idleMs = kIdleMs);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs the job on a free thread, or on the next one free when all are busy.
    void Submit(std::function<void()> job);
    // Drops the jobs not yet begun and waits for those running; later jobs are dropped.
    void Stop();

private:
    void Run();
    void JoinEnded();

    const size_t maxThreads_;
    const int idleMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    // Threads that ended for want of work, joined by the next caller.
    std::vector<std::thread> ended_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
