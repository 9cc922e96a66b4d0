// The VPN retry with its real one-second timer: the server name resolves only at the third try.
// The retry runs in a child with mount and network namespaces of its own, whose hosts file the
// test fills in between two tries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "log/Log.h"
#include "storage/NetworkSettingsStorage.h"
#include "sysconfig/NetworkApply.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// The child's log: one line per log call, "<monotonic ms> <line>".
std::string g_logPath;
// Forks a child that runs the retry, and judges it from the parent through files both can reach.
// The parent waits until the log shows two failed lookups, adds the server to the file the child
// sees as /etc/hosts, and waits for the child to end. The log hook sets this flag on the start
// line, which ends the child's waiting loop. After the fork the flag changes in the child alone,
// so the parent learns the outcome from the exit status, the log and the recorded commands.
std::atomic<bool> g_started{false};

void AppendLine(int, const char* line) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Opened and closed for each line, so the text reaches the file at once: the parent reads it
    // while the child runs, and _exit would not flush an open stream.
    if (FILE* f = fopen(g_logPath.c_str(), "a")) {
        fprintf(f, "%lld %s\n", static_cast<long long>(ms), line);
        fclose(f);
    }
    // Set after the line is in the file, so the child cannot end on this flag before its last line
    // can be read.
    if (strcmp(line, "[W] Vpn start by timer") == 0) {
        g_started = true;
    }
}

void WriteInPlace(const std::string& path, const std::string& text) {
    // Same file, new content: the child sees it through its bind mount.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

[[noreturn]] void RunRetryChild(const std::string& hosts, const std::string& resolv) {
    // The mounts are made private before the two binds; with shared propagation the binds could
    // show up outside the child's namespace and change the machine's own /etc/hosts.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        // A status of its own tells a failed setup from a VPN that never started, which ends with
        // 1.
        _exit(90);
    }
    SetSystemLogEnabled(false);
    SetLogHook(&AppendLine);
    {
        NetworkSettingsStorage store(true);
        NetworkApply apply(store);
        {
            // The lock is held while the record is filled and given back at the end of this block,
            // before the retry starts.
            std::lock_guard<std::mutex> guard(apply.Lock());
            NetworkSettingsRecord& w = apply.Working();
            w.vpnEnabled = 1;
            w.firewallEnabled = 1;
            w.lcpEchoInterval = 30;
            w.lcpEchoFailure = 4;
            SET_TEXT(w, user, "panel");
            SET_TEXT(w, password, "secret");
            SET_TEXT(w, serverAddress, "vpn.test");
            SET_TEXT(w, gateway, "192.168.1.1");
            SET_TEXT(w, ipList, R"([{"ip":"10.0.0.5"}])");
        }
        apply.StartChangeIpRetry();
        // 2000 rounds of 10 ms give the retry at least 20 seconds, well inside the 60 the parent
        // waits for the child's end.
        for (int i = 0; i < 2000 && !g_started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // _exit skips the destructors and exit handlers copied from the parent by fork, so the child
    // does not clean up the root the parent still needs.
    _exit(g_started ? 0 : 1);
}

TEST(VpnRetry, ServerNameResolvingAtTheThirdTryStartsTheVpnOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "namespaces need root";
    }
    RecordedRoot root;
    const std::string hosts = root.Root().Path() + "/hosts";
    const std::string resolv = root.Root().Path() + "/resolv.conf";
    std::ofstream(hosts) << "127.0.0.1 localhost\n";
    // No name server answers inside the child's empty network namespace.
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    g_logPath = root.Root().Path() + "/retry.log";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunRetryChild(hosts, resolv);
    }
    const std::string error = "[E] ConvertL2tpNs. Invalid VPN server address";
    // The result is kept and asserted further down, because a failed assertion here would return
    // with the child still running.
    bool twoTries = WaitUntil([&] { return CountOf(ReadText(g_logPath), error) >= 2; }, 60000);
    WriteInPlace(hosts, "127.0.0.1 localhost\n10.9.0.1 vpn.test\n");
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(twoTries) << ReadText(g_logPath);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(g_logPath);

    Lines log = SplitLines(ReadText(g_logPath));
    // Two errors, the route and the start: a third failed try or a second start would add lines.
    ASSERT_EQ(log.size(), 4u) << ReadText(g_logPath);
    // atoll stops at the blank after the number, so it yields the milliseconds the hook put in
    // front.
    long long first = atoll(log[0].c_str());
    long long second = atoll(log[1].c_str());
    EXPECT_NE(log[0].find(error), std::string::npos);
    EXPECT_NE(log[1].find(error), std::string::npos);
    // The real one-second timer between tries.
    EXPECT_GE(second - first, 950);
    EXPECT_LE(second - first, 2000);
    EXPECT_NE(log[2].find("[C] Setup vpn route: `route add -host 10.9.0.1 gw 192.168.1.1 dev "
                          "eth0`..."),
              std::string::npos);
    EXPECT_NE(log[3].find("[W] Vpn start by timer"), std::string::npos);

    // The lookup's result must reach the route and the firewall rule as an address. The rules come
    // after the flush, which would otherwise wipe them, and comparing the whole list also shows
    // that no command ran twice.
    EXPECT_EQ(root.Commands(),
              (Lines{"route add -host 10.9.0.1 gw 192.168.1.1 dev eth0",
                     "/usr/bin/Xl2tpd -D -c /var/run/xl2tpd/xl2tpd.conf &", "iptables -F",
                     "iptables -t filter -A INPUT -s 127.0.0.1 -j ACCEPT",
                     "iptables -t filter -A INPUT -s 192.168.1.1 -j ACCEPT",
                     "iptables -t filter -A INPUT -s 10.9.0.1 -j ACCEPT",
                     "iptables -t filter -A INPUT -s 10.0.0.5 -j ACCEPT"}));
    EXPECT_EQ(ReadText(root.Path("/var/run/vpnroute")), "10.9.0.1");
    EXPECT_NE(ReadText(root.Path("/var/run/xl2tpd/xl2tpd.conf")).find("lns = 10.9.0.1\n"),
              std::string::npos);
    EXPECT_EQ(ReadText(root.Path("/var/run/xl2tpd/chap-secrets")), "panel * secret *");
}

}  // namespace
