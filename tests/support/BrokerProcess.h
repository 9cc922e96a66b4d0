// A real mosquitto broker as a child process, on a free loopback port with a scratch config folder.
// Free of the test framework, so the benchmarks run the same broker as the tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A loopback TCP port for a test's server: below the kernel's own range and held for this
// process alone while it lives; 0 when none could be had.
int PickFreePort();
// The first port of the kernel's range for outgoing connections and binds to port 0.
int EphemeralPortLow();
// Whether something accepts TCP connections on the loopback port.
bool AcceptsConnections(int port);

class BrokerProcess {
public:
    // Extra configuration lines go after "listener <port> 127.0.0.1", "allow_anonymous true"
    // (left out when an extra line sets allow_anonymous), "persistence false" and, as root,
    // "user root". Files they name can live in Folder().
    explicit BrokerProcess(std::vector<std::string> extraConfig = {});
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Adds a login to the broker's password file (hashed by mosquitto_passwd); once there is one,
    // the config names that file and says "allow_anonymous false". Call before Start.
    bool AddUser(const std::string& user, const std::string& password, std::string& error);

    // Starts the broker and waits until it accepts connections; false with the reason in error.
    // The first start picks the port (trying again on another one when it was taken meanwhile);
    // later starts reuse it.
    bool Start(std::string& error);
    // Stops the broker (SIGTERM, then SIGKILL) and waits for it; harmless when it is not running.
    void Stop();
    bool Running() const { return pid_ > 0; }

    int Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    // What the broker wrote to stdout/stderr so far.
    std::string Output() const;

private:
    bool Launch(std::string& error);
    std::string WriteConfig() const;

    std::vector<std::string> extraConfig_;
    std::string folder_;
    bool hasUsers_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Sets PANEL_BROKER_PORT for this process while it lives (so the client library reaches the
// scratch broker), then puts back what was there.
class BrokerPortEnv {
public:
    explicit BrokerPortEnv(int port);
    ~BrokerPortEnv();
    BrokerPortEnv(const BrokerPortEnv&) = delete;
    BrokerPortEnv& operator=(const BrokerPortEnv&) = delete;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

// The child-process handling the broker shares with its peers (mosquitto_pub, mosquitto_sub).
namespace child_process {

// Absolute path of a program: PATH first, then the sbin folders that PATH may lack; "" if none.
std::string FindProgram(const std::string& name);
// Starts argv (argv[0] an absolute path) with stdin from /dev/null and stdout/stderr on outFd. The
// child dies with this process, so a crashed run leaves no broker behind.
pid_t Spawn(const std::vector<std::string>& argv, int outFd);
// Ends a child: SIGTERM, then SIGKILL when it lingers. Returns its wait status.
int End(pid_t pid);
// Runs argv to its end (killing it after a minute) and collects its output. Returns its wait
// status, -1 when it could not start or timed out.
int RunToEnd(const std::vector<std::string>& argv, std::string& output);
// "exit status 1", "signal 9", ...
std::string DescribeStatus(int status);

}  // namespace child_process
