// The request tag the calling thread's publishes carry while the scope lives: a request published
// under it is answered with the same tag. The thread's earlier tag comes back at its end.
#pragma once

#include "platform/saffrel/Saffrel.h"

class TagScope {
public:
    explicit TagScope(MqttTag tag) : outer_(MqttSetCurrentTag(tag)) {}
    ~TagScope() { MqttSetCurrentTag(outer_); }
    TagScope(const TagScope&) = delete;
    TagScope& operator=(const TagScope&) = delete;

private:
    MqttTag outer_;
};
