#include "api/server/WorkerPool.h"

#include <utility>

WorkerPool::WorkerPool(size_t maxThreads) : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

WorkerPool::~WorkerPool() {
    Stop();
}

void WorkerPool::Submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(job));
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
}

void WorkerPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        queue_.clear();
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkerPool::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) {
            return;
        }
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}
