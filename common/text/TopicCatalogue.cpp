// The topic texts of the catalogue.
#include "common/text/TopicCatalogue.h"

const char* const TopicCatalogue[TOPIC_COUNT] = {
#define TOPIC(name, text) text,
#include "common/text/TopicList.def"
#undef TOPIC
};

static_assert(TOPIC_COUNT == 246, "the catalogue is fixed at 246 topics");
