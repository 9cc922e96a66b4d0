// A mosquitto broker for one benchmark run, on a free loopback port with a scratch config folder;
// PANEL_BROKER_PORT points at it while it lives, so the program's broker connection finds it.
#pragma once

#include <optional>
#include <string>

#include "tests/support/BrokerProcess.h"

class BenchBroker {
public:
    BenchBroker();
    BenchBroker(const BenchBroker&) = delete;
    BenchBroker& operator=(const BenchBroker&) = delete;

    // Starts the broker and waits until it accepts connections; false with the reason in error.
    bool Start(std::string& error);
    int Port() const { return broker_.Port(); }

private:
    BrokerProcess broker_;
    std::optional<BrokerPortEnv> portEnv_;
};
