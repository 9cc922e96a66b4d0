#include "api/clients/SectionTurns.h"

#include <algorithm>

SectionTurns::Hold SectionTurns::Take(std::initializer_list<TopicId> setTopics) {
    std::vector<TopicId> topics(setTopics);
    std::sort(topics.begin(), topics.end());
    topics.erase(std::unique(topics.begin(), topics.end()), topics.end());
    Hold hold;
    hold.reserve(topics.size());
    for (TopicId topic : topics) {
        hold.emplace_back(TurnOf(topic));
    }
    return hold;
}

std::recursive_mutex& SectionTurns::TurnOf(TopicId setTopic) {
    // A map's elements stay where they are: the turn outlives this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return turns_[setTopic];
}
