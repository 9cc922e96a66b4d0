// The programs' local broker accounts: derived user names and passwords, the device secret behind
// them, and the ACL blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/saffrel/Saffrel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

// ok keeps the builder's raw return value, non-zero on success. The strings stay empty on failure,
// so two failed builds would compare equal; the tests check ok or a non-empty password before they
// trust a comparison.
struct Credentials {
    int ok = 0;
    std::string user;
    std::string password;
};

// Fills both 64-byte buffers with a marker before the call, so that a refusal can be checked over
// the whole buffer and not just as an empty string.
Credentials Build(const char* account, const char* suffix = "_lcl") {
    char user[64];
    char password[64];
    memset(user, 'U', sizeof(user));
    memset(password, 'P', sizeof(password));
    Credentials c;
    c.ok = BuildMqttLocalAccountCredentials(account, suffix, user, password);
    if (c.ok != 0) {
        // The fill left no NUL in either buffer, so reading them as C strings relies on the
        // builder having terminated both.
        c.user = user;
        c.password = password;
    } else {
        // Nothing may be written on failure.
        EXPECT_EQ(std::string(user, sizeof(user)), std::string(64, 'U'));
        EXPECT_EQ(std::string(password, sizeof(password)), std::string(64, 'P'));
    }
    return c;
}

std::string ReadAll(const std::string& path) {
    return test_support::ReadBytes(path);
}

class LocalAccountsTest : public ::testing::Test {
protected:
    // Names the file under the fixture's own root. Tests that open another ScratchRoot build their
    // path from that one instead.
    std::string SecretPath() const { return root_.Path() + "/storage0/Saffrel.key"; }

    ScratchRoot root_;
};

TEST_F(LocalAccountsTest, DerivesOneStablePasswordPerUserName) {
    Credentials intercom = Build("ZorIntercomeV1");
    ASSERT_NE(intercom.ok, 0);
    EXPECT_EQ(intercom.user, "ZorIntercomeV1_lcl");
    // 43 characters is what 32 bytes take in base64 without padding: 256 bits / 6 = 42.7, rounded
    // up. The alphabet below is the URL-safe one, with no '=' in it.
    EXPECT_EQ(intercom.password.size(), 43u);
    EXPECT_EQ(intercom.password.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    EXPECT_EQ(Build("ZorIntercomeV1").password, intercom.password);
    EXPECT_NE(Build("Quenta").password, intercom.password);
    // Same account, other suffix: the password follows the whole user name, not the account alone.
    // The next line shows that letter case counts too.
    EXPECT_NE(Build("ZorIntercomeV1", "_x").password, intercom.password);
    EXPECT_NE(Build("zorintercomev1").password, intercom.password);

    char user[64];
    // A null password buffer is accepted and yields the user name alone.
    ASSERT_NE(BuildMqttLocalAccountCredentials("Marlisk", "_lcl", user, nullptr), 0);
    EXPECT_STREQ(user, "Marlisk_lcl");
}

TEST_F(LocalAccountsTest, KeepsTheSecretPrivateAndCreatesItOnce) {
    ASSERT_NE(Build("Quenta").ok, 0);
    struct stat info {};
    ASSERT_EQ(stat(SecretPath().c_str(), &info), 0);
    // The mask keeps the permission bits together with setuid, setgid and sticky, so the mode must
    // be exactly 0600 and not merely include it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const std::string secret = ReadAll(SecretPath());

    // Another account builds its password from the same file. If it rewrote the secret, the
    // passwords handed out earlier would change.
    ASSERT_NE(Build("Pictorel").ok, 0);
    EXPECT_EQ(ReadAll(SecretPath()), secret);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path() + "/storage0")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(LocalAccountsTest, PasswordsComeFromTheDeviceNotFromTheCode) {
    std::string first = Build("Chimora").password;
    std::string second;
    {
        // The newer root takes over while it lives, standing for a second device. When the block
        // ends the fixture's root applies again, which the last check relies on.
        ScratchRoot otherDevice;
        second = Build("Chimora").password;
    }
    // Needed before the comparison: an empty first password would also differ from a good second
    // one.
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(Build("Chimora").password, first);  // back on the first device
}

TEST_F(LocalAccountsTest, DamagedSecretIsReportedAndReplaced) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Each content has a length other than 32. The 31 and 33 byte cases sit right beside the valid
    // size, so a check for "at least" or "at most" 32 would let one of them through.
    const Case cases[] = {
        {"cut short", "short"},
        {"empty", ""},
        {"one byte too many", std::string(33, 'k')},
        {"one byte too few", std::string(31, 'k')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot device;
        const std::string path = device.Make("/storage0/Saffrel.key");
        // This build creates a good secret and yields the password that must no longer come out
        // once the file has been overwritten.
        const std::string before = Build("Quenta").password;
        ASSERT_FALSE(before.empty());
        // The stream is a temporary that closes at the end of the statement, so the content is on
        // file before the next build reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        // Widens the mode on purpose: the 0600 check further down then shows that the replacement
        // sets its own mode and does not inherit this one.
        chmod(path.c_str(), 0644);

        LogCapture log;
        Credentials after = Build("Quenta");
        ASSERT_NE(after.ok, 0);  // the program gets a login again
        EXPECT_NE(after.password, before);
        bool named = false;
        for (const std::string& line : log.Lines()) {
            // rfind with position 0 is a prefix test. The line must be an error and quote the path
            // as the programs know it, without the scratch root in front.
            named = named || (line.rfind("[E] ", 0) == 0 &&
                              line.find("'/storage0/Saffrel.key'") != std::string::npos);
        }
        EXPECT_TRUE(named) << "no error line naming the secret file";

        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 32);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(device.Path() + "/storage0"),
                                std::filesystem::directory_iterator()),
                  1);  // written through a temporary file, none left

        // Replaced once: the same password from now on, and no more error lines.
        log.Clear();
        EXPECT_EQ(Build("Quenta").password, after.password);
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(LocalAccountsTest, StoreReportsAChangeOnlyWhenItMadeTheSecret) {
    enum class Before { kNothing, kBuilt, kDamaged, kDamagedThenBuilt };
    struct Case {
        const char* name;
        Before before;
        int firstStore;  // 0 or non-zero
        bool passwordKept;
    };
    const Case cases[] = {
        {"no secret yet", Before::kNothing, 1, false},
        {"secret made by a program", Before::kBuilt, 0, true},
        {"damaged secret", Before::kDamaged, 1, false},
        {"damaged secret replaced by a program", Before::kDamagedThenBuilt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot device;
        std::string path = device.Make("/storage0/Saffrel.key");
        // Stays empty in the two cases where no program built a password first. Since the later
        // password is never empty, those cases compare as not kept.
        std::string before;
        if (c.before == Before::kBuilt) {
            before = Build("Updater").password;
        } else if (c.before == Before::kDamaged || c.before == Before::kDamagedThenBuilt) {
            std::ofstream(path) << "short";
        }
        // Here the build does the replacing, so the store that follows finds a good secret and has
        // nothing to report.
        if (c.before == Before::kDamagedThenBuilt) {
            before = Build("Updater").password;
            ASSERT_FALSE(before.empty());
        }
        EXPECT_EQ(StoreLocalAccountsPassword(0x1234) != 0, c.firstStore != 0);
        std::string after = Build("Updater").password;
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after == before, c.passwordKept);

        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        // Once a secret exists the store returns 0 and leaves the password alone, whatever
        // argument it is given.
        EXPECT_EQ(StoreLocalAccountsPassword(0x1234), 0);
        EXPECT_EQ(StoreLocalAccountsPassword(0x9999), 0);
        EXPECT_EQ(Build("Updater").password, after);
    }
}

TEST_F(LocalAccountsTest, RefusesNamesThatDoNotFitTheBrokerFiles) {
    struct Case {
        std::string account;
        const char* suffix;
        bool ok;
    };
    // The limit is on account plus suffix: 59 + 4 = 63 fits with its NUL in 64 bytes, 60 + 4 = 64
    // does not. Blanks, colons and line breaks are refused, in the suffix as well; a line break,
    // for one, would end the "user" line of an ACL block early.
    const Case cases[] = {
        {std::string(59, 'a'), "_lcl", true},  // 63 characters and the NUL
        {std::string(60, 'a'), "_lcl", false},  {std::string(63, 'a'), "", true},
        {std::string(64, 'a'), nullptr, false}, {"", "_lcl", false},
        {"two words", "_lcl", false},           {"colon:name", "_lcl", false},
        {"line\nbreak", "_lcl", false},         {"Quenta", "_l cl", false},
    };
    for (const Case& c : cases) {
        // The null suffix needs its own text, because building a std::string from a null pointer
        // is undefined.
        SCOPED_TRACE(c.account + "|" + (c.suffix != nullptr ? c.suffix : "(null)"));
        Credentials built = Build(c.account.c_str(), c.suffix);
        EXPECT_EQ(built.ok != 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(built.user, c.account + (c.suffix != nullptr ? c.suffix : ""));
        }
    }
    char user[64];
    // Called directly because Build always passes real buffers. A null account or a null user
    // buffer is refused with 0.
    EXPECT_EQ(BuildMqttLocalAccountCredentials(nullptr, "_lcl", user, nullptr), 0);
    EXPECT_EQ(BuildMqttLocalAccountCredentials("Quenta", "_lcl", nullptr, nullptr), 0);
}

TEST(LocalAccountsAclTest, WritesOneBlockWithoutRoleComments) {
    struct Case {
        const char* user;
        const char* rules;
        std::string expected;
    };
    // A block is the user line, the rules, a newline and an empty line; with empty or null rules
    // that leaves 15 characters and three newlines, 18 in all. Lines starting with "#role_" are
    // dropped even after blanks, while "#roles kept" lacks the underscore and stays.
    const Case cases[] = {
        {"Quenta_lcl", "topic readwrite #", "user Quenta_lcl\ntopic readwrite #\n\n"},
        {"Quenta_lcl", "topic read a/#\ntopic write b",
         "user Quenta_lcl\ntopic read a/#\ntopic write b\n\n"},
        {"Quenta_lcl", "", "user Quenta_lcl\n\n\n"},
        {"Quenta_lcl", nullptr, "user Quenta_lcl\n\n\n"},
        {"Quenta_lcl", "#role_admin\ntopic read a\n \t#role_viewer x\n#roles kept\ntopic write b",
         "user Quenta_lcl\ntopic read a\n#roles kept\ntopic write b\n\n"},
        {"two words", "topic read a", ""},
        {"", "topic read a", ""},
        {nullptr, "topic read a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char out[256];
        // With no NUL in the buffer beforehand, the refused users show that an empty string is
        // still written, beside a return value of 0.
        memset(out, 'X', sizeof(out));
        int written = BuildMqttLocalAccountAcl(c.user, c.rules, out);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_EQ(written, static_cast<int>(c.expected.size()));
    }
}

}  // namespace
