// A record shared between the broker callback thread, which replaces it, and the threads that read
// it: both take the whole record under its own lock, held only for the copy.
#pragma once

#include <mutex>
#include <utility>

template <typename Record>
class LockedRecord {
public:
    LockedRecord() = default;
    explicit LockedRecord(Record initial) : record_(std::move(initial)) {}
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    Record Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }
    void Set(Record record) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_ = std::move(record);
    }

private:
    mutable std::mutex mutex_;
    Record record_;
};
