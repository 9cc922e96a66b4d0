#include "common/runtime/MqttHandler.h"

#include <cstring>

bool MqttHandler::HasTopic(const char* topic) const {
    if (topic == nullptr) {
        return false;
    }
    for (const char* own : topics_) {
        if (own != nullptr && (strcmp(own, topic) == 0 || TopicMatches(own, topic))) {
            return true;
        }
    }
    return false;
}

bool MqttHandler::IsWildcard(const char* filter) {
    return filter != nullptr && strpbrk(filter, "+#") != nullptr;
}

bool MqttHandler::TopicMatches(const char* filter, const char* topic) {
    if (filter == nullptr || topic == nullptr || !IsWildcard(filter)) {
        return false;
    }
    // Wildcards never take the broker's own "$" topics.
    if (topic[0] == '$') {
        return false;
    }
    const char* f = filter;
    const char* t = topic;
    for (;;) {
        const char* fEnd = strchr(f, '/');
        const size_t fLength = fEnd != nullptr ? static_cast<size_t>(fEnd - f) : strlen(f);
        if (fLength == 1 && f[0] == '#') {
            // The rest, and the parent level itself ("a/#" takes "a").
            return fEnd == nullptr;
        }
        const char* tEnd = strchr(t, '/');
        const size_t tLength = tEnd != nullptr ? static_cast<size_t>(tEnd - t) : strlen(t);
        if (!(fLength == 1 && f[0] == '+') && (fLength != tLength || strncmp(f, t, fLength) != 0)) {
            return false;
        }
        if (fEnd == nullptr || tEnd == nullptr) {
            // Both ended, or the topic ended where only "/#" is left of the filter.
            return fEnd == nullptr ? tEnd == nullptr : strcmp(fEnd, "/#") == 0;
        }
        f = fEnd + 1;
        t = tEnd + 1;
    }
}
