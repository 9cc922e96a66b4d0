// The relay-use dry run over the relay scripts of a device-io block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outputscript/RelayScriptsChecker.h"
#include "outputscript/ScriptEvents.h"
#include "tests/support/LogCapture.h"

namespace {

// Five script fields; only the three relay fields are given, beeper and display stay empty.
std::vector<char> Block(const std::string& out0, const std::string& out1, const std::string& out2) {
    // Only size() bytes are copied, without the terminator. The zero filling supplies it, so each
    // text must be shorter than kScriptFieldSize.
    std::vector<char> block(5 * kScriptFieldSize, '\0');
    memcpy(block.data(), out0.data(), out0.size());
    memcpy(block.data() + kScriptFieldSize, out1.data(), out1.size());
    memcpy(block.data() + 2 * kScriptFieldSize, out2.data(), out2.size());
    return block;
}

// The scripts are asked for by bit and not by index: 1, 2 and 4 stand for the first, second and
// third relay field. A checker that passed with only the first flag set gives "ok 1 0 0".
std::string Flags(const RelayScriptsChecker& checker) {
    std::string flags = checker.Succeeded() ? "ok" : "failed";
    for (int script : {1, 2, 4}) {
        flags += checker.UsesRelay(script) ? " 1" : " 0";
    }
    return flags;
}

// An array and not a pointer, so that sizeof below counts its characters.
const char kExtremeRelay[] = "void extrem_sit_command(){relay(0);}";

TEST(RelayScriptsChecker, LooksOnlyAtTheExtremeSituation) {
    const struct {
        const char* name;
        std::string out0, out1, out2;
        const char* flags;
    } cases[] = {
        {"factory-like", std::string("void system_run(){relay(1);}") + kExtremeRelay,
         "void unlock_command(){relay(0);wait(3000);relay(1);}", "", "ok 1 0 0"},
        {"other relay statements", "void extrem_sit_command(){wait(20);relay(true);}",
         "void extrem_sit_command(){relay(2);signal(1);}",
         "void extrem_sit_command(){wait_input(1,1);}", "ok 1 0 0"},
        {"all three", kExtremeRelay, kExtremeRelay, kExtremeRelay, "ok 1 1 1"},
        {"second refused", kExtremeRelay, "void extrem_sit_command(){ }", kExtremeRelay,
         "failed 1 0 0"},
        {"first refused", "void system_run;", kExtremeRelay, kExtremeRelay, "failed 0 0 0"},
    };
    LogCapture log;
    for (const auto& c : cases) {
        std::vector<char> block = Block(c.out0, c.out1, c.out2);
        // Fields after a refused one get no flag, while flags set before it stay. In "second
        // refused" the third field holds the same relay statement as the first, yet the result is
        // "failed 1 0 0".
        EXPECT_EQ(c.flags, Flags(RelayScriptsChecker(block.data()))) << c.name;
    }
}

TEST(RelayScriptsChecker, RecheckStartsFromClearFlags) {
    // A checker that was given no block counts as failed, the same state a null block leads to
    // below.
    RelayScriptsChecker checker;
    EXPECT_EQ("failed 0 0 0", Flags(checker));
    std::vector<char> block = Block(kExtremeRelay, kExtremeRelay, kExtremeRelay);
    checker.Recheck(block.data());
    EXPECT_EQ("ok 1 1 1", Flags(checker));
    // Three empty texts pass the check, and the flags of the earlier block must not outlive it.
    block = Block("", "", "");
    checker.Recheck(block.data());
    EXPECT_EQ("ok 0 0 0", Flags(checker));
    checker.Recheck(nullptr);
    EXPECT_EQ("failed 0 0 0", Flags(checker));
    EXPECT_FALSE(checker.UsesRelay(3));
    EXPECT_FALSE(checker.UsesRelay(0));
}

// A field without a terminator is a text too long, never a read into the next field or beyond
// the block (the block here ends right after the third field).
TEST(RelayScriptsChecker, FieldWithoutTerminatorFailsTheCheck) {
    std::vector<char> block(3 * kScriptFieldSize, '\0');
    memcpy(block.data(), kExtremeRelay, sizeof kExtremeRelay - 1);
    memcpy(block.data() + kScriptFieldSize, kExtremeRelay, sizeof kExtremeRelay - 1);
    // Fills the whole field, so no zero byte is left to end the text.
    memset(block.data() + 2 * kScriptFieldSize, 'x', kScriptFieldSize);
    LogCapture log;
    RelayScriptsChecker checker(block.data());
    EXPECT_EQ("failed 1 1 0", Flags(checker));
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
