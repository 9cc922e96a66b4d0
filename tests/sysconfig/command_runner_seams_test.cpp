// The command runner's background form, its run list and its scripted exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/os/CommandRunner.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;

// Time is counted in 10 ms sleeps, not read from a clock, so a loaded machine may wait longer than
// timeoutMs. With a timeout of zero the loop is never entered and the file is not looked for.
bool WaitForFile(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (std::ifstream(path).good()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// StartCommand's lines are recorded with " &" at the end and RunCommand's without, so the record
// tells the two forms apart. The touch command shows that nothing runs: its file must stay missing
// although the call returned 0.
TEST(CommandRunnerSeams, BackgroundLineIsRecordedWithItsAmpersandAndNothingRuns) {
    RecordedRoot root;
    const std::string marker = root.Root().Path() + "/ran";
    EXPECT_EQ(StartCommand({"/sbin/syslogd", "-O", "/storage0/log/messages", "-s", "128"}), 0);
    EXPECT_EQ(StartCommand({"touch", marker}), 0);
    EXPECT_EQ(RunCommand({"killall", "syslogd"}), 0);
    EXPECT_EQ(root.Commands(),
              (std::vector<std::string>{"/sbin/syslogd -O /storage0/log/messages -s 128 &",
                                        "touch " + marker + " &", "killall syslogd"}));
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(CommandRunnerSeams, ScriptedStatusesApplyToTheirExactLinesOnly) {
    RecordedRoot root;
    root.FailCommand("iptables -t filter -A INPUT -s 10.0.0.5 -j ACCEPT", 4);
    // A background command has to be scripted with its trailing " &", since that is how its line
    // is recorded.
    root.FailCommand("/usr/bin/Xl2tpd -D -c /var/run/xl2tpd/xl2tpd.conf &", 1);
    EXPECT_EQ(
        RunCommand({"iptables", "-t", "filter", "-A", "INPUT", "-s", "10.0.0.5", "-j", "ACCEPT"}),
        4);
    EXPECT_EQ(
        RunCommand({"iptables", "-t", "filter", "-A", "INPUT", "-s", "10.0.0.50", "-j", "ACCEPT"}),
        0);
    EXPECT_EQ(StartCommand({"/usr/bin/Xl2tpd", "-D", "-c", "/var/run/xl2tpd/xl2tpd.conf"}), 1);
    // The same command waited for is another line.
    EXPECT_EQ(RunCommand({"/usr/bin/Xl2tpd", "-D", "-c", "/var/run/xl2tpd/xl2tpd.conf"}), 0);
    // Lines given a failing status are recorded like the others.
    EXPECT_EQ(root.Commands().size(), 4u);
}

TEST(CommandRunnerSeams, ToolsOnTheRunListAreRecordedAndRunForReal) {
    RecordedRoot root;
    // The list holds tool names separated by commas. Declared after the root, it is taken out of
    // the environment before the root goes.
    EnvVar run("PANEL_COMMANDS_RUN", "sh,true");
    const std::string waited = root.Root().Path() + "/waited";
    const std::string started = root.Root().Path() + "/started";
    // The argument after the script becomes $0, so the path needs no quoting inside the script.
    // The 3 is the shell's real exit status, not a scripted one.
    EXPECT_EQ(RunCommand({"sh", "-c", "touch \"$0\"; exit 3", waited}), 3);
    EXPECT_TRUE(std::ifstream(waited).good());
    // The sleep keeps the file from appearing for 0.2 seconds, which leaves time to see that the
    // call returned before the script was done.
    EXPECT_EQ(StartCommand({"sh", "-c", "sleep 0.2; touch \"$0\"", started}), 0);
    // Started, not waited for.
    EXPECT_FALSE(std::ifstream(started).good());
    EXPECT_TRUE(WaitForFile(started, 60000));
    // Not on the list: recorded only.
    const std::string notRun = root.Root().Path() + "/not-run";
    EXPECT_EQ(RunCommand({"touch", notRun}), 0);
    EXPECT_FALSE(std::ifstream(notRun).good());
    EXPECT_EQ(root.Commands().size(), 3u);
}

TEST(CommandRunnerSeams, FinishedBackgroundCommandsAreReaped) {
    // Without this variable commands are really run, and only a real child process can be left to
    // reap.
    unsetenv("PANEL_COMMANDS");
    ScratchRoot scratch;
    const std::string done = scratch.Path() + "/done";
    ASSERT_EQ(StartCommand({"touch", done}), 0);
    ASSERT_TRUE(WaitForFile(done, 60000));
    // No zombie stays once the runner collected it.
    bool reaped = false;
    // The file can appear shortly before touch has exited, so one call to ReapCommands may come
    // too early. The loop tries for about five seconds.
    for (int i = 0; i < 500 && !reaped; ++i) {
        ReapCommands();
        // WNOWAIT looks without collecting: only the runner may have reaped the child.
        siginfo_t info{};
        // waitid fails with ECHILD only when the test process has no children left; a running
        // child or a zombie makes it return 0. With P_ALL, a child started by anything else in
        // this process would count as well.
        reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reaped);
    // A program that cannot be started is reported to the caller as -1, even in the background
    // form.
    EXPECT_EQ(StartCommand({"/no/such/program"}), -1);
}

}  // namespace
