// SystemHelper's operating-system helpers against fixture files under a scratch root: /proc
// figures, free space, file tests, folder clearing, the root password file, the broker restart
// and the chip temperature without its registers.
#include "common/system/SystemHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/system/ChipTemperature.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace fs = std::filesystem;

namespace {

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// data is in the file before the next call reads it. The folder must exist already, which is why
// callers get the path from ScratchRoot::Make.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
    return test_support::ReadBytes(path);
}

// Every path below folder, relative to it, links not followed.
std::set<std::string> Tree(const std::string& folder) {
    // A sorted set, so comparisons do not depend on the order in which the file system lists
    // entries.
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        paths.insert(fs::relative(it->path(), folder).string());
    }
    return paths;
}

// The free figure comes first in the array and the total second. Reading goes from the top and
// ends at the first line that is neither of the two; a figure not found by then is -1. With
// MemTotal, MemAvailable, MemFree the total is 20 and the free figure stays -1, although the file
// has one.
TEST(SystemHelperTest, MemoryInfoFromProcMeminfo) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        int32_t free;
        int32_t total;
    } cases[] = {
        {"usual order",
         "MemTotal:       16303428 kB\nMemFree:         1234567 kB\nMemAvailable:   9 kB\n",
         1234567, 16303428},
        {"free first", "MemFree: 10 kB\nMemTotal: 20 kB\n", 10, 20},
        {"stops at another line", "MemTotal: 20 kB\nMemAvailable: 5 kB\nMemFree: 10 kB\n", -1, 20},
        {"other line first", "Buffers: 1 kB\nMemTotal: 20 kB\nMemFree: 10 kB\n", -1, -1},
        {"empty", "", -1, -1},
        {"no file", nullptr, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so the "no file" case does not find the file of the row before.
        ScratchRoot root;
        if (c.content != nullptr) {
            WriteFile(root.Make("/proc/meminfo"), c.content);
        }
        // Start values that differ from -1, which proves that the call itself stores the failure
        // value.
        int32_t values[2] = {123, 456};
        SystemHelper::GetMemoryInfo(values);
        EXPECT_EQ(values[0], c.free);
        EXPECT_EQ(values[1], c.total);
    }
}

// The load is the share of ticks not spent idle since the previous call, in thousandths. From the
// first line to the first step the sum goes from 1000 to 1200 and idle from 800 to 850, so 150 of
// 200 ticks were busy: 750. The helper remembers the last figures between calls, so the order of
// the steps matters.
TEST(SystemHelperTest, CpuLoadSinceThePreviousCall) {
    ScratchRoot root;
    std::string stat = root.Make("/proc/stat");
    // The previous figures may be another test's: start from a known line.
    WriteFile(stat, "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n");
    // The result depends on what an earlier test left behind, so it is ignored; the call just sets
    // the starting figures.
    SystemHelper::GetCpuLoad();
    // No ticks have passed between two equal readings, which must give 0 and not a division by
    // zero.
    EXPECT_EQ(SystemHelper::GetCpuLoad(), 0);

    struct Step {
        const char* line;
        int32_t load;
    } steps[] = {
        {"cpu  150 0 200 850 0 0 0 0 0 0\n", 750},  // 200 ticks, 50 idle
        {"cpu  150 0 200 850 0 0 0 0 0 0\n", 0},    // no time passed
        {"cpu  150 0 200 1050 0 0 0 0 0 0\n", 0},   // all idle
        {"cpu  450 0 200 1050 0 0 0 0 0 0\n", 1000},
        {"cpu  451 0 200 1052 0 0 0 0 0 0\n", 333},  // 1/3 busy, truncated
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        WriteFile(stat, s.line);
        EXPECT_EQ(SystemHelper::GetCpuLoad(), s.load);
    }
    fs::remove(stat);
    // A missing file gives -1, which a caller can tell from an idle processor's 0.
    EXPECT_EQ(SystemHelper::GetCpuLoad(), -1);
}

// The real figure depends on the machine, so just the form is checked: digits without a percent
// sign, at most 100.
TEST(SystemHelperTest, FreeSpacePercentText) {
    ScratchRoot root;
    char text[32];
    ASSERT_TRUE(SystemHelper::GetFreeSpacePercent("/", text, sizeof text));
    std::string percent = text;
    // Has to stop the test here, since std::stoul throws on an empty string.
    ASSERT_FALSE(percent.empty());
    for (char c : percent) {
        // The cast matters where char is signed: isdigit is undefined for negative values other
        // than EOF.
        ASSERT_TRUE(isdigit(static_cast<unsigned char>(c))) << percent;
    }
    EXPECT_LE(std::stoul(percent), 100u);

    // On failure the buffer is still filled, with a text that can be shown in place of the figure.
    EXPECT_FALSE(SystemHelper::GetFreeSpacePercent("/storage9", text, sizeof text));
    EXPECT_STREQ(text, "obtaining...");
}

// The helpers are given paths as they are on the device and look them up below the scratch root. A
// folder counts as existing, and a null path gives false.
TEST(SystemHelperTest, FileTestsUseDevicePaths) {
    ScratchRoot root;
    EXPECT_FALSE(SystemHelper::IsSyslogdRunning());
    WriteFile(root.Make("/var/run/syslogd.pid"), "1\n");
    EXPECT_TRUE(SystemHelper::IsSyslogdRunning());
    EXPECT_TRUE(SystemHelper::FileExists("/var/run"));
    EXPECT_FALSE(SystemHelper::FileExists("/var/run/other.pid"));
    EXPECT_FALSE(SystemHelper::FileExists(nullptr));
}

// Every test gets its own fixture object and so its own scratch root, filled before the body runs.
// The links in the tree lead to a folder beside storage0: clearing may remove a link but must not
// go through it.
class RemoveContentsTest : public ::testing::Test {
protected:
    void SetUp() override { Populate(); }

    // storage0 with kept names at the top and deeper, links to a folder outside, hidden files.
    void Populate() {
        WriteFile(root_.Make("/storage0/log/messages.0"), "log");
        WriteFile(root_.Make("/storage0/a.cfg"), "a");
        WriteFile(root_.Make("/storage0/.hidden"), "h");
        WriteFile(root_.Make("/storage0/.config/z"), "z");
        WriteFile(root_.Make("/storage0/sub/.deep"), "d");
        WriteFile(root_.Make("/storage0/sub/NetworkSettings.cfg"), "n");
        WriteFile(root_.Make("/storage0/sub/x"), "x");
        WriteFile(root_.Make("/storage0/other/deep/y"), "y");
        WriteFile(root_.Make("/outside/precious"), "p");
        fs::create_directory_symlink(root_.Path() + "/outside", root_.Path() + "/storage0/link");
        fs::create_directory_symlink(root_.Path() + "/outside",
                                     root_.Path() + "/storage0/other/deep/link");
        fs::create_symlink(root_.Path() + "/outside/precious",
                           root_.Path() + "/storage0/sub/filelink");
    }

    std::string Storage() const { return root_.Path() + "/storage0"; }
    // Checks the content as well as the listing, so a file that was emptied, removed or joined by
    // another is noticed.
    bool OutsideIntact() const {
        return ReadFile(root_.Path() + "/outside/precious") == "p" &&
               Tree(root_.Path() + "/outside") == std::set<std::string>{"precious"};
    }

    ScratchRoot root_;
};

// A kept name protects what lies below it, so log keeps messages.0. A kept file deeper down also
// keeps the folders leading to it: sub stays for NetworkSettings.cfg while x, .deep and the link
// beside it go, and other disappears because nothing in it was kept.
TEST_F(RemoveContentsTest, KeepsListedNamesAtEveryDepth) {
    const char* keep[] = {"log", "NetworkSettings.cfg"};
    SystemHelper::RemoveDirectoryContents("/storage0", 2, keep);
    EXPECT_EQ(Tree(Storage()),
              (std::set<std::string>{"log", "log/messages.0", "sub", "sub/NetworkSettings.cfg"}));
    EXPECT_TRUE(OutsideIntact());
}

// With a keep list that matches nothing, the folder itself is removed along with its dot entries.
// The trailing slash in the path makes no difference.
TEST_F(RemoveContentsTest, FolderGoesTooWhenNothingWasKept) {
    const char* keep[] = {"nothing-of-that-name"};
    SystemHelper::RemoveDirectoryContents("/storage0/", 1, keep);
    EXPECT_FALSE(fs::exists(Storage()));
    EXPECT_TRUE(OutsideIntact());
}

// A count of 0 and a null list mean the same: no keep list. The folder then stays, with its own
// dot entries and what is in them. A real list replaces that protection, so .hidden and .config go
// unless they are named.
TEST_F(RemoveContentsTest, DotEntriesAtTheTopStayOnlyWithoutKeepList) {
    const char* log[] = {"log"};
    const char* hidden[] = {".hidden"};
    const std::set<std::string> dotEntries = {".hidden", ".config", ".config/z"};
    struct Case {
        const char* name;
        int count;
        const char* const* keep;
        std::set<std::string> left;
    } cases[] = {
        // Without a keep list only the folder's own dot entries stay; deeper ones go with
        // their folders.
        {"count 0", 0, log, dotEntries},
        {"no list", 1, nullptr, dotEntries},
        {"keep list", 1, log, {"log", "log/messages.0"}},
        {"keep list naming a dot entry", 1, hidden, {".hidden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before filling again: the rows leave different remains, and creating a link that
        // already exists would throw.
        fs::remove_all(Storage());
        Populate();
        SystemHelper::RemoveDirectoryContents("/storage0", c.count, c.keep);
        EXPECT_TRUE(fs::is_directory(Storage()));
        EXPECT_EQ(Tree(Storage()), c.left);
        EXPECT_TRUE(OutsideIntact());
    }
}

// A path must be absolute, name something below the root and contain no "..", even if it would
// resolve back to storage0 as the last one does. The whole scratch root is compared, not just
// storage0, because a wrongly accepted "/" would reach the other folders too.
TEST_F(RemoveContentsTest, RefusesRootRelativeAndEscapingPaths) {
    LogCapture capture;
    const std::set<std::string> before = Tree(root_.Path());
    const char* paths[] = {nullptr, "",    "storage0",     "/",
                           "//",    "/./", "/storage0/..", "/storage0/../storage0"};
    for (const char* path : paths) {
        // A null path cannot be traced as text, so it gets a placeholder.
        SCOPED_TRACE(path ? path : "(null)");
        SystemHelper::RemoveDirectoryContents(path, 0, nullptr);
        EXPECT_EQ(Tree(root_.Path()), before);
    }
    // One log line for each refused path, eight in total, so a refusal is neither silent nor
    // reported twice.
    EXPECT_EQ(capture.Lines().size(), sizeof paths / sizeof paths[0]);
}

// The salt and hash of a root line, after checking the line's layout.
bool SplitRootLine(const std::string& line, std::string* salt, std::string* hash) {
    // The outer group takes the whole $6$ string and the inner one just the 16 salt characters.
    // The pattern must match the entire text, so a second line left in the file makes it fail.
    static const std::regex layout(
        R"(root:(\$6\$([./0-9A-Za-z]{16})\$[./0-9A-Za-z]{86}):0:0::/root:/bin/sh\n)");
    std::smatch match;
    if (!std::regex_match(line, match, layout)) {
        return false;
    }
    *hash = match[1];
    *salt = match[2];
    return true;
}

// The SHA-512 crypt hash by another implementation (the openssl tool).
std::string ReferenceHash(const ScratchRoot& root, const std::string& password,
                          const std::string& salt) {
    // Kept outside storage0, because the caller checks that passwd is the only entry there.
    // Passing the password through a file also keeps its quotes and other special characters away
    // from the shell.
    std::string input = root.Path() + "/password.txt";
    WriteFile(input, password + "\n");
    // The salt can stand in single quotes because SplitRootLine has already limited it to letters,
    // digits, '.' and '/'.
    std::string command = "openssl passwd -6 -salt '" + salt + "' -in '" + input + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // An empty result cannot equal a hash that passed the layout check, so a tool that does
        // not start or prints nothing fails the test.
        return {};
    }
    char line[256] = {};
    if (fgets(line, sizeof line, pipe) == nullptr) {
        line[0] = '\0';
    }
    pclose(pipe);
    std::string hash = line;
    // The tool ends its output with a newline that is not part of the hash.
    if (!hash.empty() && hash.back() == '\n') {
        hash.pop_back();
    }
    return hash;
}

// Salts are random, so the hash cannot be compared with a fixed text. The salt is read back from
// the written line and the reference hash is made with it.
TEST(RootPasswordTest, FileHoldsTheSha512CryptHashOfThePassword) {
    ScratchRoot root;
    std::string file = root.Make("/storage0/passwd");
    // The file starts with an old root entry and a foreign line, and both must be gone afterwards:
    // the file is replaced as a whole, not edited.
    WriteFile(file, "root:old:0:0::/root:/bin/sh\nother:line\n");
    // Starts with wider rights than the expected 0600, to show that a change of password narrows
    // them on an existing file as well.
    chmod(file.c_str(), 0644);
    const std::string passwords[] = {"admin", "p@ss word:with$pecial'\"chars;|&`",
                                     std::string(100, 'z'), "ÄÖÜ-ünïcode"};
    std::set<std::string> salts;
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        ASSERT_TRUE(SystemHelper::SetRootPassword(password.c_str()));
        std::string salt;
        std::string hash;
        ASSERT_TRUE(SplitRootLine(ReadFile(file), &salt, &hash)) << ReadFile(file);
        EXPECT_EQ(hash, ReferenceHash(root, password, salt));
        salts.insert(salt);

        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Nothing may remain beside passwd, such as a temporary file used while writing.
        EXPECT_EQ(Tree(root.Path() + "/storage0"), std::set<std::string>{"passwd"});
    }
    // Four passwords must give four different salts, so a salt that is fixed or reused is caught.
    EXPECT_EQ(salts.size(), sizeof passwords / sizeof passwords[0]);
}

TEST(RootPasswordTest, FailsWithoutPasswordOrFolder) {
    ScratchRoot root;
    EXPECT_FALSE(SystemHelper::SetRootPassword("admin"));  // no /storage0
    // Creates the folder, which leaves the null password as the one reason for the next call to
    // fail.
    root.Make("/storage0/x");
    EXPECT_FALSE(SystemHelper::SetRootPassword(nullptr));
    EXPECT_FALSE(fs::exists(root.Path() + "/storage0/passwd"));
}

// An administrator without a password must not give root an empty one.
TEST(RootPasswordTest, AnEmptyPasswordLocksRoot) {
    ScratchRoot root;
    std::string file = root.Make("/storage0/passwd");
    ASSERT_TRUE(SystemHelper::SetRootPassword(""));
    EXPECT_EQ(ReadFile(file), "root:*:0:0::/root:/bin/sh\n");
}

// The broker is restarted when its own configuration changes and only reloaded for its accounts.
TEST(SystemHelperTest, RestartAndReloadOfPostrelAreRecordedAndLogged) {
    struct Case {
        // Plain function pointers, which works because both methods are static and take no
        // arguments.
        void (*call)();
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {&SystemHelper::RestartPostrel, "killall -9 Postrel\n", "[I] SystemHelper::RestartPostrel"},
        {&SystemHelper::ReloadPostrel, "killall -HUP Postrel\n", "[I] SystemHelper::ReloadPostrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case records into its own folder, so the file holds the command of this call alone.
        ScratchRoot root;
        std::string record = root.Path() + "/commands.txt";
        // Must be set before the call, so that the command ends up in the record file where it can
        // be compared. It is unset right after the call to keep it from reaching later tests in
        // the same process.
        setenv("PANEL_COMMANDS", ("record:" + record).c_str(), 1);
        LogCapture capture;
        c.call();
        unsetenv("PANEL_COMMANDS");
        EXPECT_EQ(ReadFile(record), c.command);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.line});
    }
}

// Without mapped registers the reading counts as 0 and still goes through the conversion: -117 /
// 798 * 165 is about -24.19, and less 40 that gives -64.19. A caller therefore gets an implausibly
// low temperature, not an error, and has to go by the result of MapSocRegisters.
TEST(ChipTemperatureTest, WithoutRegistersGivesTheValueOfAZeroReading) {
    ScratchRoot root;
    EXPECT_FALSE(MapSocRegisters());
    EXPECT_DOUBLE_EQ(ReadChipTemperature(), (0.0 - 117.0) / 798.0 * 165.0 - 40.0);
    EXPECT_NEAR(ReadChipTemperature(), -64.19, 0.005);
}

}  // namespace
