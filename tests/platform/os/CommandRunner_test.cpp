// The command runner: real runs with their exit status, and the record mode's command lines.
#include "platform/os/CommandRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

std::string ReadText(const std::string& path) {
    return test_support::ReadBytes(path);
}

class CommandRunnerTest : public ::testing::Test {
protected:
    // A value inherited from the shell would make the runner record or refuse instead of run, so
    // each test starts without it.
    void SetUp() override { unsetenv("PANEL_COMMANDS"); }
    void TearDown() override { unsetenv("PANEL_COMMANDS"); }

    ScratchRoot scratch_;
};

TEST_F(CommandRunnerTest, RealRunGivesTheExitStatus) {
    // A program ended by a signal gives 128 plus the signal number, here 143 for SIGTERM, and one
    // that cannot be started gives -1, as do an empty list and an empty program name. Cut at its
    // NUL, the last command would be exit 0 and give 0, so -1 shows it was refused.
    struct Case {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/false"}, 1},
        {{"true"}, 0},  // found on PATH
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
        {{"/no/such/program"}, -1},
        {{"no-such-program-on-path"}, -1},
        {{}, -1},
        {{""}, -1},
        {{"sh", "-c", std::string("exit 0\0 3", 9)}, -1},  // a NUL cannot be passed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunCommand(c.argv), c.status) << FormatCommandLine(c.argv);
    }
}

TEST_F(CommandRunnerTest, ArgumentsReachTheProgramUnsplitAndUnexpanded) {
    // The program sees each argument whole: spaces, quotes and shell syntax included.
    const std::string out = scratch_.Path() + "/args";
    const std::vector<std::string> args = {"two words", "$HOME", "a'b\"c", "; rm -rf /", ""};
    // sh -c takes the word after the script as $0, so the output path goes there and the arguments
    // start at $1. The loop over $@ prints one bracketed line for each, and a split or expanded
    // argument would change the text.
    std::vector<std::string> argv = {
        "sh", "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"", out};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(RunCommand(argv), 0);
    EXPECT_EQ(ReadText(out), "[two words]\n[$HOME]\n[a'b\"c]\n[; rm -rf /]\n[]\n");
}

TEST_F(CommandRunnerTest, RecordModeAppendsOneLinePerCommandAndRunsNothing) {
    const std::string log = scratch_.Path() + "/commands.txt";
    const std::string marker = scratch_.Path() + "/ran";
    setenv("PANEL_COMMANDS", ("record:" + log).c_str(), 1);

    // Plain words stay bare; an empty word or one with a space, quote, backslash or control
    // character goes in double quotes, with escapes where needed. A null line stands for the touch
    // command, whose text depends on the scratch path and is built in the loop.
    struct Case {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"iptables", "-A", "INPUT", "-p", "tcp", "--dport", "5060", "-j", "ACCEPT"},
         "iptables -A INPUT -p tcp --dport 5060 -j ACCEPT"},
        {{"vconfig", "add", "eth0", "12"}, "vconfig add eth0 12"},
        {{"echo", "two words", ""}, "echo \"two words\" \"\""},
        {{"echo", "say \"hi\"", "back\\slash", "it's"},
         R"(echo "say \"hi\"" "back\\slash" "it's")"},
        {{"echo", "tab\there", "new\nline"}, R"(echo "tab\there" "new\nline")"},
        {{"echo", std::string("bell\a")}, R"(echo "bell\x07")"},
        {{"touch", marker}, nullptr},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(RunCommand(c.argv), 0);
        expected += (c.line != nullptr ? c.line : "touch " + marker) + std::string("\n");
    }
    EXPECT_EQ(ReadText(log), expected);
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST_F(CommandRunnerTest, UnknownModeOrUnwritableFileRunsNothing) {
    const std::string marker = scratch_.Path() + "/ran";
    // An unknown word, an empty path, a missing colon and a folder that does not exist. The touch
    // would succeed if run, so a missing marker shows there is no fallback to a real run.
    const std::vector<std::string> modes = {"run", "record:", "record",
                                            "record:" + scratch_.Path() + "/no/dir/log"};
    for (const std::string& mode : modes) {
        setenv("PANEL_COMMANDS", mode.c_str(), 1);
        EXPECT_EQ(RunCommand({"touch", marker}), -1) << mode;
    }
    EXPECT_FALSE(std::ifstream(marker).good());
}

TEST(HostChangeModeTest, OnlyTheDeviceChangesTheMachineDirectly) {
    // A non-empty PANEL_COMMANDS decides first and gives kCommand, with or without a root.
    // Otherwise a set PANEL_ROOT gives kNone, and with neither the mode is kDirect. An empty
    // PANEL_COMMANDS counts as unset.
    struct Case {
        const char* commands;  // null: unset
        const char* root;
        HostChange mode;
    } cases[] = {
        {nullptr, nullptr, HostChange::kDirect},
        {"", nullptr, HostChange::kDirect},
        {"record:/tmp/x", nullptr, HostChange::kCommand},
        {"record:/tmp/x", "/tmp/root", HostChange::kCommand},
        {"run", nullptr, HostChange::kCommand},  // the runner itself refuses an unknown mode
        {nullptr, "/tmp/root", HostChange::kNone},
        {"", "/tmp/root", HostChange::kNone},
    };
    for (const Case& c : cases) {
        c.commands != nullptr ? setenv("PANEL_COMMANDS", c.commands, 1)
                              : unsetenv("PANEL_COMMANDS");
        c.root != nullptr ? setenv("PANEL_ROOT", c.root, 1) : unsetenv("PANEL_ROOT");
        EXPECT_EQ(HostChangeMode(), c.mode)
            << (c.commands ? c.commands : "(unset)") << " " << (c.root ? c.root : "(unset)");
    }
    // No fixture cleans up after this test, and a leftover root or mode would reach later tests in
    // the process.
    unsetenv("PANEL_COMMANDS");
    unsetenv("PANEL_ROOT");
}

}  // namespace
