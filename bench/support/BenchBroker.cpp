#include "bench/support/BenchBroker.h"

// A burst of sets queues up in front of a slow subscriber; the default limit (1000) would drop
// what is beyond it.
BenchBroker::BenchBroker() : broker_({"max_queued_messages 100000"}) {}

bool BenchBroker::Start(std::string& error) {
    if (!broker_.Start(error)) {
        return false;
    }
    portEnv_.emplace(broker_.Port());
    return true;
}
