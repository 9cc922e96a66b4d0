#include "api/clients/SectionTurns.h"

#include <algorithm>
#include <utility>

SectionTurns::Hold& SectionTurns::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        Release();
        turns_ = other.turns_;
        topics_ = std::move(other.topics_);
        other.turns_ = nullptr;
        other.topics_.clear();
    }
    return *this;
}

void SectionTurns::Hold::Release() {
    if (turns_ != nullptr) {
        turns_->Give(topics_);
        turns_ = nullptr;
        topics_.clear();
    }
}

SectionTurns::Hold SectionTurns::Take(std::initializer_list<TopicId> setTopics) {
    Hold hold;
    hold.topics_.assign(setTopics);
    std::sort(hold.topics_.begin(), hold.topics_.end());
    hold.topics_.erase(std::unique(hold.topics_.begin(), hold.topics_.end()), hold.topics_.end());
    hold.turns_ = this;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    for (TopicId topic : hold.topics_) {
        Turn& turn = turns_[topic];
        if (turn.depth > 0 && turn.owner == self) {
            ++turn.depth;
            continue;
        }
        turn.free.wait(lock, [&turn] { return turn.depth == 0; });
        turn.owner = self;
        turn.depth = 1;
    }
    return hold;
}

void SectionTurns::HandOff(const Hold& hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TopicId topic : hold.topics_) {
        turns_[topic].owner = std::thread::id();
    }
}

void SectionTurns::Give(const std::vector<TopicId>& topics) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TopicId topic : topics) {
        Turn& turn = turns_[topic];
        if (--turn.depth == 0) {
            turn.owner = std::thread::id();
            // Every waiter waits for the turn to be free: one of them takes it.
            turn.free.notify_one();
        }
    }
}
