// The catalogue of every broker topic the programs publish, subscribe or compare: one table of
// texts, the same in every program, so that each topic is spelled in exactly one place.
#pragma once

// Index of each topic in the catalogue, named after its text ("settings/sip/set" is
// TOPIC_SETTINGS_SIP_SET).
enum TopicId : int {
#define TOPIC(name, text) TOPIC_##name,
#include "common/text/TopicList.def"
#undef TOPIC
    TOPIC_COUNT
};

// The topic texts, indexed by TopicId. Incoming topics are compared by text, never by pointer.
extern const char* const TopicCatalogue[TOPIC_COUNT];

inline const char* Topic(TopicId id) {
    return TopicCatalogue[id];
}
