// The ports the tests give their servers: never one the kernel may hand to a connection's local
// end, and never one another living test process holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/support/BrokerProcess.h"

namespace {

TEST(PickedPortsTest, PortsAreBelowTheKernelsRangeAndNeverGivenTwiceWhileTheirPickerLives) {
    if (EphemeralPortLow() - 20000 < 1000) {
        GTEST_SKIP() << "the kernel's own range leaves no room below it";
    }
    std::set<int> mine;
    for (int i = 0; i < 100; ++i) {
        const int port = PickFreePort();
        ASSERT_GT(port, 0);
        EXPECT_LT(port, EphemeralPortLow());
        EXPECT_TRUE(mine.insert(port).second) << port;
    }
    // Another process, as the other tests run beside this one, picks around them.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        for (int i = 0; i < 100; ++i) {
            const int port = PickFreePort();
            if (write(out[1], &port, sizeof port) != sizeof port) {
                _exit(1);
            }
        }
        _exit(0);
    }
    close(out[1]);
    int port = 0;
    int count = 0;
    while (read(out[0], &port, sizeof port) == sizeof port) {
        ++count;
        EXPECT_GT(port, 0);
        EXPECT_EQ(mine.count(port), 0u) << port;
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count, 100);
}

}  // namespace
