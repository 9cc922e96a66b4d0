// The calling thread's publishes carry their send time while the scope lives (MqttCurrentSentMs):
// for a command its handler must not carry out late. The thread's earlier state comes back at its
// end.
#pragma once

#include "platform/saffrel/Saffrel.h"

class SentTimeScope {
public:
    SentTimeScope() : outer_(MqttSetStampPublishes(true)) {}
    ~SentTimeScope() { MqttSetStampPublishes(outer_); }
    SentTimeScope(const SentTimeScope&) = delete;
    SentTimeScope& operator=(const SentTimeScope&) = delete;

private:
    bool outer_;
};
