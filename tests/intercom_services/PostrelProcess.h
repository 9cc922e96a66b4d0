// The broker stand-in Postrel on the test's device root: mosquitto on the panel's account files,
// restarted on each recorded "killall -9 Postrel"; and a peer that publishes under an account.
#pragma once

#include <string>

#include "tests/intercom_services/ProgramProcess.h"
#include "tests/support/BrokerProcess.h"

namespace settings_test {

class PostrelProcess : public ChildProcess {
public:
    explicit PostrelProcess(const DeviceRoot& root) : root_(root), port_(PickFreePort()) {}
    // Returns once restarts are watched; the broker starts when the account files exist.
    void Start() {
        ChildProcess::Start(
            root_.Root().Path() + "/postrel.log",
            {POSTREL, "--port", std::to_string(port_), "--root", root_.Root().Path(), "--commands",
             root_.Commands(), "--dir", root_.Root().Path() + "/postrel"},
            {});
        Wait("waiting " + std::to_string(port_));
    }
    int Port() const { return port_; }
    // Waits until the broker has been started count times.
    bool WaitStarted(int count = 1, int timeoutMs = 10000) const {
        return Wait("started " + std::to_string(port_), count, timeoutMs);
    }
    // mosquitto_pub under an account; true when it could connect and publish.
    bool Publish(const std::string& topic, const std::string& payload, const std::string& user,
                 const std::string& password) const {
        std::string output;
        int status = child_process::RunToEnd(
            {child_process::FindProgram("mosquitto_pub"), "-p", std::to_string(port_), "-u", user,
             "-P", password, "-t", topic, "-m", payload, "-q", "1"},
            output);
        return status == 0;
    }

private:
    const DeviceRoot& root_;
    int port_;
};

}  // namespace settings_test
