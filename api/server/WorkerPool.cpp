#include "api/server/WorkerPool.h"

#include <chrono>
#include <utility>

WorkerPool::WorkerPool(size_t maxThreads, int idleMs, size_t maxQueued)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1), idleMs_(idleMs), maxQueued_(maxQueued) {}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Submit(std::function<void()> job, uint64_t key) {
    JoinEnded();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The threads free or about to start take their jobs at once; only the rest wait.
        const size_t takers = idle_ + (maxThreads_ - threads_.size());
        if (stopping_ || (queue_.size() >= takers && queue_.size() - takers >= maxQueued_)) {
            return false;
        }
        queue_.emplace_back(key, std::move(job));
        // A thread that is free but not yet woken would take it; count it once.
        if (idle_ < queue_.size() && threads_.size() < maxThreads_) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (...) {
                // No thread to be had: the running ones take it in turn.
            }
        }
    }
    // Woken outside the lock, the worker does not go straight back to sleep on it.
    wake_.notify_one();
    return true;
}

bool WorkerPool::Withdraw(uint64_t key) {
    std::function<void()> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto job = queue_.begin(); job != queue_.end(); ++job) {
            if (job->first == key) {
                dropped = std::move(job->second);
                queue_.erase(job);
                break;
            }
        }
    }
    // What it holds goes outside the lock.
    return static_cast<bool>(dropped);
}

void WorkerPool::Stop() {
    std::vector<std::thread> threads;
    std::deque<std::pair<uint64_t, std::function<void()>>> jobs;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        jobs.swap(queue_);
        threads.swap(threads_);
        for (std::thread& thread : ended_) {
            threads.push_back(std::move(thread));
        }
        ended_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::JoinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ended.swap(ended_);
    }
    for (std::thread& thread : ended) {
        thread.join();
    }
}

void WorkerPool::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(idleMs_),
                                          [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) {
            return;
        }
        if (!woken) {
            // Idle for long enough: this thread ends, and the next caller joins it.
            const std::thread::id self = std::this_thread::get_id();
            for (auto thread = threads_.begin(); thread != threads_.end(); ++thread) {
                if (thread->get_id() == self) {
                    ended_.push_back(std::move(*thread));
                    threads_.erase(thread);
                    break;
                }
            }
            return;
        }
        std::function<void()> job = std::move(queue_.front().second);
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
