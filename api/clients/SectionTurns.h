// The turns of the settings sections. A change of a section is made on a copy of the cached one
// and answered once the section comes back with it, so two changes of one section take turns from
// the copy to the verdict: the later one starts from the section the earlier one left, instead of
// sending its own copy without the earlier change. Changes of different sections wait for their
// verdicts at the same time; reading a cached section takes no turn. A turn belongs to its hold,
// not to a thread: a change whose verdict comes later keeps it after its thread went on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text/TopicCatalogue.h"

class SectionTurns {
public:
    // Some sections' turns, given back when it goes (or at Release).
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept { *this = std::move(other); }
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        void Release();
        bool Held() const { return turns_ != nullptr; }

    private:
        friend class SectionTurns;
        SectionTurns* turns_ = nullptr;
        std::vector<TopicId> topics_;
    };

    // The turns of the sections named by their set topics, taken in one order whatever the order
    // given, so that two callers of the same sections never hold one each and wait for the other.
    // A thread that holds a section may take it again (the setter under a route's turn). A holder
    // takes every section it changes at once, never one more later. On the server's loop thread,
    // which must not wait, only sections it holds already are taken: otherwise the hold comes back
    // not held. The program's stop ends a wait for a turn: the hold comes back not held.
    [[nodiscard]] Hold Take(const std::vector<TopicId>& setTopics);
    // As Take when every section is free (or this thread's), else an empty hold at once.
    [[nodiscard]] Hold TryTake(const std::vector<TopicId>& setTopics);
    // For a change whose verdict comes after its thread went on: the hold's sections no longer
    // let the thread that took them in again, and stay taken until every hold on them went.
    void HandOff(const Hold& hold);

    // A change of one section that needs no thread to wait for its turn: when the turn is free
    // (or this thread holds it) the hold comes back at once; else the rest `makeRest` gives waits
    // in line with the takers before it and runs, holding the turn, on the thread that gives the
    // turn back, and the hold comes back empty. A rest takes no other section's turn.
    using Rest = std::function<void(Hold)>;
    struct Place;
    struct Queued {
        std::shared_ptr<Place> place;
        // How many were in line before it.
        size_t ahead = 0;
    };
    // makeRest is called only for a place in line, with it and `ahead` known, before the rest can
    // run anywhere.
    [[nodiscard]] Hold TakeOrQueue(TopicId setTopic,
                                   const std::function<Rest(const Queued&)>& makeRest);
    // Takes a queued rest out of the line: false when it began already.
    bool Withdraw(TopicId setTopic, const std::shared_ptr<Place>& place);

private:
    struct Turn {
        std::thread::id owner;
        int depth = 0;
        // Who waits for the turn, in the order they came.
        std::deque<std::shared_ptr<Place>> line;
        std::condition_variable free;
    };
    void Give(const std::vector<TopicId>& topics);
    bool WaitInLine(std::unique_lock<std::mutex>& lock, Turn& turn, std::thread::id self);
    bool HeldBy(std::thread::id thread, const std::vector<TopicId>& topics);

    std::mutex mutex_;
    // A map's elements stay where they are while threads wait on them.
    std::map<TopicId, Turn> turns_;
};
