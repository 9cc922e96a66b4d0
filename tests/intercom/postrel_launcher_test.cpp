// The broker launcher at rest: it sleeps until its files or its broker change, and still follows
// each of them at once; a reload applies new account files without dropping a client.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace settings_test {
namespace {

// Written aside and renamed in, as the program writes its records.
void Store(const DeviceRoot& root, const std::string& devicePath, const std::string& text) {
    const std::string path = root.Root().Make(devicePath);
    std::ofstream(path + ".tmp") << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// Times the process was switched out waiting: each sleep it woke from counts once.
long Wakeups(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

TEST(PostrelLauncherTest, SleepsAtRestAndFollowsFilesRestartsAndItsBroker) {
    DeviceRoot root;
    PostrelProcess postrel(root);
    postrel.Start();
    // The account files come while it waits.
    Store(root, "/storage0/Postrel.passwd", "peer:secret\n");
    Store(root, "/storage0/Postrel.acls", "user peer\ntopic readwrite #\n");
    ASSERT_TRUE(postrel.WaitStarted());

    const long before = Wakeups(postrel.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Reading its files ten times a second would wake it ten times here.
    EXPECT_LE(Wakeups(postrel.Pid()) - before, 2);

    std::ofstream(root.Commands(), std::ios::app) << "killall -9 Postrel\n";
    EXPECT_TRUE(postrel.WaitStarted(2));
    EXPECT_TRUE(postrel.Publish("any/topic", "x", "peer", "secret"));

    // A broker that ends by itself is started again.
    std::string output;
    ASSERT_EQ(child_process::RunToEnd({child_process::FindProgram("pgrep"), "-P",
                                       std::to_string(postrel.Pid()), "mosquitto"},
                                      output),
              0);
    const pid_t broker = static_cast<pid_t>(std::stol(output));
    ASSERT_GT(broker, 0);
    kill(broker, SIGKILL);
    EXPECT_TRUE(postrel.WaitStarted(3));
}

TEST(PostrelLauncherTest, AReloadKeepsTheClientsAndTheNewRulesHoldAtOnce) {
    DeviceRoot root;
    PostrelProcess postrel(root);
    postrel.Start();
    Store(root, "/storage0/Postrel.acls", "user peer\ntopic readwrite #\n\npattern readwrite #\n");
    Store(root, "/storage0/Postrel.passwd", "peer:secret\nuser0:pass0\n");
    ASSERT_TRUE(postrel.WaitStarted());
    TestSubscriber watcher(postrel.Port(), {"#"}, "peer", "secret");
    ASSERT_TRUE(watcher.Start());

    // Each step adds a user and removes the one before, asked through the record or by signal.
    struct Step {
        const char* how;
        std::function<void()> ask;
    };
    const Step steps[] = {
        {"recorded",
         [&] { std::ofstream(root.Commands(), std::ios::app) << "killall -HUP Postrel\n"; }},
        {"signalled", [&] { kill(postrel.Pid(), SIGHUP); }},
        {"recorded again",
         [&] { std::ofstream(root.Commands(), std::ios::app) << "killall -HUP Postrel\n"; }},
    };
    int reloads = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        const std::string before = "user" + std::to_string(reloads);
        const std::string added = "user" + std::to_string(reloads + 1);
        const std::string password = "pass" + std::to_string(reloads + 1);
        TestSubscriber removed(postrel.Port(), {"none"}, before, "pass" + std::to_string(reloads));
        ASSERT_TRUE(removed.Start());
        Store(root, "/storage0/Postrel.passwd", "peer:secret\n" + added + ":" + password + "\n");
        step.ask();
        ASSERT_TRUE(postrel.WaitReloaded(++reloads)) << postrel.Output();

        EXPECT_TRUE(postrel.Publish("from/" + added, "x", added, password));
        EXPECT_FALSE(
            postrel.Publish("from/" + before, "x", before, "pass" + std::to_string(reloads - 1)));
        // The removed user's own connection is closed, and it cannot come back.
        EXPECT_TRUE(removed.WaitEnded());
        // The watcher kept its one connection and saw the new user's message on it.
        EXPECT_TRUE(watcher.WaitFor(static_cast<size_t>(reloads)));
        EXPECT_EQ(watcher.Latest("from/" + added), "x");
        EXPECT_EQ(watcher.Connections(), 1);
    }
    // The broker itself never started again.
    EXPECT_EQ(CountOf(postrel.Output(), "started " + std::to_string(postrel.Port())), 1);
}

}  // namespace
}  // namespace settings_test
