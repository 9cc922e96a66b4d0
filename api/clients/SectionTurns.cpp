#include "api/clients/SectionTurns.h"

#include <algorithm>
#include <utility>

#include "api/server/LoopThread.h"
#include "common/runtime/StopSignal.h"

// A place in a turn's line: a thread asleep until it is given the turn, or a rest to run.
struct SectionTurns::Place {
    std::thread::id waiter;
    bool given = false;
    Rest rest;
};

namespace {

// The rests a thread gives turns to run one after another, never one inside another: a rest
// that ends at once gives the turn on to the next without the stack growing with the line.
thread_local std::deque<std::function<void()>>* running = nullptr;

void RunInOrder(std::function<void()> job) {
    if (running != nullptr) {
        running->push_back(std::move(job));
        return;
    }
    std::deque<std::function<void()>> jobs;
    jobs.push_back(std::move(job));
    running = &jobs;
    while (!jobs.empty()) {
        std::function<void()> next = std::move(jobs.front());
        jobs.pop_front();
        next();
    }
    running = nullptr;
}

}  // namespace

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
        SectionTurns* turns = turns_;
        turns_ = nullptr;
        std::vector<TopicId> topics = std::move(topics_);
        topics_.clear();
        turns->Give(topics);
    }
}

SectionTurns::Hold SectionTurns::Take(const std::vector<TopicId>& setTopics) {
    Hold hold;
    hold.topics_ = setTopics;
    std::sort(hold.topics_.begin(), hold.topics_.end());
    hold.topics_.erase(std::unique(hold.topics_.begin(), hold.topics_.end()), hold.topics_.end());
    const std::thread::id self = std::this_thread::get_id();
    // Only a turn the loop holds already never makes it wait; any other comes back not held.
    if (LoopThread::IsCurrent() && !HeldBy(self, hold.topics_) &&
        LoopThread::RefusesWait("a section's turn")) {
        hold.topics_.clear();
        return hold;
    }
    hold.turns_ = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t at = 0; at < hold.topics_.size(); ++at) {
        Turn& turn = turns_[hold.topics_[at]];
        if (turn.depth > 0 && turn.owner == self) {
            ++turn.depth;
            continue;
        }
        if (turn.depth == 0 && turn.line.empty()) {
            turn.owner = self;
            turn.depth = 1;
            continue;
        }
        if (WaitInLine(lock, turn, self)) {
            continue;
        }
        // The program stops: the turns taken so far go back, and the hold comes back not held.
        std::vector<TopicId> taken = std::move(hold.topics_);
        taken.resize(at);
        hold.turns_ = nullptr;
        hold.topics_.clear();
        lock.unlock();
        Give(taken);
        return hold;
    }
    return hold;
}

// Until the turn is given, or the program's stop ends the wait (the place then leaves the line).
bool SectionTurns::WaitInLine(std::unique_lock<std::mutex>& lock, Turn& turn,
                              std::thread::id self) {
    auto place = std::make_shared<Place>();
    place->waiter = self;
    turn.line.push_back(place);
    lock.unlock();
    {
        // A watch is made and goes without the turns' lock.
        const StopSignal::Watch watch(mutex_, turn.free);
        lock.lock();
        turn.free.wait(lock, [&place] { return place->given || StopSignal::BreaksWait(); });
        lock.unlock();
    }
    lock.lock();
    if (place->given) {
        return true;
    }
    turn.line.erase(std::find(turn.line.begin(), turn.line.end(), place));
    return false;
}

bool SectionTurns::HeldBy(std::thread::id thread, const std::vector<TopicId>& topics) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TopicId topic : topics) {
        auto found = turns_.find(topic);
        if (found == turns_.end() || found->second.depth == 0 || found->second.owner != thread) {
            return false;
        }
    }
    return true;
}

SectionTurns::Hold SectionTurns::TryTake(const std::vector<TopicId>& setTopics) {
    Hold hold;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    for (TopicId topic : setTopics) {
        const Turn& turn = turns_[topic];
        if (!(turn.depth > 0 && turn.owner == self) && !(turn.depth == 0 && turn.line.empty())) {
            return hold;
        }
    }
    hold.topics_ = setTopics;
    std::sort(hold.topics_.begin(), hold.topics_.end());
    hold.topics_.erase(std::unique(hold.topics_.begin(), hold.topics_.end()), hold.topics_.end());
    hold.turns_ = this;
    for (TopicId topic : hold.topics_) {
        Turn& turn = turns_[topic];
        turn.owner = self;
        ++turn.depth;
    }
    return hold;
}

SectionTurns::Hold SectionTurns::TakeOrQueue(TopicId setTopic,
                                             const std::function<Rest(const Queued&)>& makeRest) {
    Hold hold;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    Turn& turn = turns_[setTopic];
    if ((turn.depth > 0 && turn.owner == self) || (turn.depth == 0 && turn.line.empty())) {
        turn.owner = self;
        ++turn.depth;
        hold.turns_ = this;
        hold.topics_.push_back(setTopic);
        return hold;
    }
    Queued queued;
    queued.place = std::make_shared<Place>();
    queued.ahead = turn.line.size();
    queued.place->rest = makeRest(queued);
    turn.line.push_back(std::move(queued.place));
    return hold;
}

bool SectionTurns::Withdraw(TopicId setTopic, const std::shared_ptr<Place>& place) {
    Rest dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    Turn& turn = turns_[setTopic];
    auto found = std::find(turn.line.begin(), turn.line.end(), place);
    if (found == turn.line.end()) {
        return false;
    }
    turn.line.erase(found);
    // Destroyed after the lock: what it holds may take locks of its own as it goes.
    dropped = std::move(place->rest);
    return true;
}

void SectionTurns::HandOff(const Hold& hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TopicId topic : hold.topics_) {
        turns_[topic].owner = std::thread::id();
    }
}

void SectionTurns::Give(const std::vector<TopicId>& topics) {
    std::vector<std::function<void()>> rests;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (TopicId topic : topics) {
            Turn& turn = turns_[topic];
            if (--turn.depth > 0) {
                continue;
            }
            turn.owner = std::thread::id();
            if (turn.line.empty()) {
                continue;
            }
            // The first in line has it now: a sleeping thread is woken, a rest runs here.
            std::shared_ptr<Place> next = std::move(turn.line.front());
            turn.line.pop_front();
            turn.depth = 1;
            next->given = true;
            if (!next->rest) {
                turn.owner = next->waiter;
                turn.free.notify_all();
                continue;
            }
            turn.owner = std::this_thread::get_id();
            Hold hold;
            hold.turns_ = this;
            hold.topics_.push_back(topic);
            rests.push_back([rest = std::move(next->rest),
                             held = std::make_shared<Hold>(std::move(hold))]() mutable {
                rest(std::move(*held));
            });
        }
    }
    for (auto& rest : rests) {
        RunInOrder(std::move(rest));
    }
}
