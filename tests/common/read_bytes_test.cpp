// The tests' whole-file reader: a read that fails (a folder, or a process's /proc file once the
// process has ended) gives what came before it, never an exception out of a test's scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

TEST(ReadBytesTest, FilesComeWholeAndFailedReadsComeEmpty) {
    ScratchRoot root;
    const std::string path = root.Make("/file");
    std::string bytes(200000, 'x');
    bytes[7] = '\0';
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    EXPECT_EQ(test_support::ReadBytes(path), bytes);
    EXPECT_EQ(test_support::ReadBytes(root.Path() + "/missing"), "");
    // Opens, but every read fails.
    EXPECT_EQ(test_support::ReadBytes(root.Path()), "");

    // The stat file of a process that has ended and been reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    EXPECT_NE(test_support::ReadBytes(stat), "");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(test_support::ReadBytes(stat), "");
}

}  // namespace
