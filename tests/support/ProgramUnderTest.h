// A program of the system run whole by a test or a bench: a child process with its output in a
// file, its own environment (device root, shared-memory names, broker port, recorded commands and
// whatever else the caller adds), and waits for the lines it writes. Free of the test framework,
// so the benchmarks start their programs the same way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/WaitUntil.h"

class ProgramUnderTest {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    static constexpr int kForever = -1;
    // Long enough for a loaded machine: some programs come onto the broker only after a board's
    // identity report.
    static constexpr int kLineWaitMs = 60000;

    // program: its absolute path. stopWaitMs: how long Stop() waits by default before it kills.
    explicit ProgramUnderTest(std::string program = "", int stopWaitMs = kForever);
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // The system's variables for each start: PANEL_ROOT, PANEL_SHM_PREFIX, PANEL_BROKER_PORT (read
    // at each start) and PANEL_COMMANDS=record:<commands>. An empty one is left as inherited.
    void SetDevice(std::string root, std::string shmPrefix, std::function<int()> brokerPort,
                   std::string commands);
    // One more variable for each start (after the device's).
    void SetEnv(const std::string& name, const std::string& value);
    // Removes the system-ready marker (under this process's PANEL_SHM_PREFIX) before each start:
    // a marker an earlier run left behind would pass for this run's.
    void ClearReadyMarkerOnStart() { clearReadyMarker_ = true; }
    // Before each start, a board simulator on the serial link when nothing is there yet. It
    // reports its identity and acknowledges, and stays quiet otherwise (no settings block, no mode
    // flags).
    void UseQuietBoard(std::string simulator, std::string link, std::string output);
    // Gives the next starts a pipe as standard input, for what Send writes (else /dev/null).
    void TakeInput() { takeInput_ = true; }

    // Starts the program with stdout and stderr in output ("" for none); env comes after the
    // device's variables; argvPrefix runs it through another program (ip netns exec ...).
    void Start(const std::string& output, const Environment& env = {},
               const std::vector<std::string>& argvPrefix = {});
    // Starts argv (argv[0] an absolute path) in place of the program, with only env added.
    void StartCommand(const std::string& output, const std::vector<std::string>& argv,
                      const Environment& env = {});

    // SIGTERM (unless signal is false) and wait: the exit status (128 + signal when killed), -1
    // when it was not running, -2 when it did not end in time (it is killed then).
    int Stop(int timeoutMs, bool signal = true);
    int Stop() { return Stop(stopWaitMs_); }
    // Waits for the end without a signal: the exit status, -1 when it did not end in time (it
    // keeps running).
    int WaitExit(int timeoutMs = 60000);
    int WaitExit(std::chrono::milliseconds within) {
        return WaitExit(static_cast<int>(within.count()));
    }
    void Kill();
    void Signal(int number);
    // Writes line and a newline to its standard input (see TakeInput); false when not all went.
    bool Send(const std::string& line);
    bool Running() const;
    pid_t Pid() const { return pid_; }

    // What it wrote so far.
    std::string Output() const;
    const std::string& OutputFile() const { return output_; }
    // Waits until text appeared count times in the output.
    bool WaitLog(const std::string& text, int count = 1, int timeoutMs = kLineWaitMs) const;
    bool WaitLog(const std::string& text, int count, std::chrono::milliseconds within) const {
        return WaitLog(text, count, static_cast<int>(within.count()));
    }

private:
    void Launch(const std::string& output, const std::vector<std::string>& argv,
                const Environment& env);
    // True once the child has ended and its status is kept (block: wait for it).
    bool Reap(bool block) const;
    // The kept status as an exit code (128 + signal when killed); the child is gone after.
    int TakeStatus();

    std::string program_;
    int stopWaitMs_;
    Environment device_;
    std::function<int()> brokerPort_;
    Environment extra_;
    bool clearReadyMarker_ = false;
    bool takeInput_ = false;
    int input_ = -1;
    std::string boardSimulator_;
    std::string boardLink_;
    std::string boardOutput_;
    std::unique_ptr<ProgramUnderTest> board_;
    pid_t pid_ = -1;
    mutable bool reaped_ = false;
    mutable int status_ = 0;
    std::string output_;
};

namespace test_support {

// How often part occurs in text.
int CountOf(const std::string& text, const std::string& part);
// A file's bytes, empty when it cannot be opened; a read that fails ends it, without a throw.
std::string ReadBytes(const std::string& path);

}  // namespace test_support
