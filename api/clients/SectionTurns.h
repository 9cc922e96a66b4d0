// The turns of the settings sections. A change of a section is made on a copy of the cached one
// and answered once the section comes back with it, so two changes of one section take turns from
// the copy to the verdict: the later one starts from the section the earlier one left, instead of
// sending its own copy without the earlier change. Changes of different sections wait for their
// verdicts at the same time; reading a cached section takes no turn.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "common/text/TopicCatalogue.h"

class SectionTurns {
public:
    using Hold = std::vector<std::unique_lock<std::recursive_mutex>>;

    // The turns of the sections named by their set topics, taken in one order whatever the order
    // given, so that two callers of the same sections never hold one each and wait for the other.
    // Recursive: a holder may take its sections again (the setter under a route's turn). A holder
    // takes every section it changes at once, never one more later.
    [[nodiscard]] Hold Take(std::initializer_list<TopicId> setTopics);

private:
    std::recursive_mutex& TurnOf(TopicId setTopic);

    std::mutex mutex_;
    std::map<TopicId, std::recursive_mutex> turns_;
};
