// A mosquitto broker for one benchmark run, on a free loopback port with a scratch config folder;
// PANEL_BROKER_PORT points at it while it lives, so the program's broker connection finds it.
#pragma once

#include <sys/types.h>

#include <string>

class BenchBroker {
public:
    BenchBroker();
    ~BenchBroker();
    BenchBroker(const BenchBroker&) = delete;
    BenchBroker& operator=(const BenchBroker&) = delete;

    // Starts the broker and waits until it accepts connections; false with the reason in error.
    bool Start(std::string& error);
    int Port() const { return port_; }

private:
    bool Launch(std::string& error);
    void Stop();

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string previousPort_;
    bool hadPreviousPort_ = false;
};
