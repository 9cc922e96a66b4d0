// The output scripts section model: its JSON, block, compile check and two-line change log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "tests/support/LogCapture.h"

namespace {

// A text of exactly length bytes that compiles: one function, then free text.
std::string Script(size_t length) {
    // This function is 52 bytes long, so length must be at least 52: below that the subtraction
    // wraps round and append throws. For 1534 it adds 1482 spaces.
    std::string text = "void unlock_command(){relay(0);wait(3000);relay(1);}";
    text.append(length - text.size(), ' ');
    return text;
}

// The section text with the keys in the order the model writes them. The scripts go in unescaped,
// so they must hold no quotes or backslashes.
std::string SectionJson(const std::string& out1, const std::string& display = "") {
    return "{\"out0\":\"\",\"out1\":\"" + out1 + "\",\"out2\":\"\",\"beeper\":\"\",\"display\":\"" +
           display + "\"}";
}

TEST(DiscreteOutputLogicSettingsModel, EmptyScriptsWriteTheSectionAndValidate) {
    // With a null block all five texts are empty, and an empty script passes the compile check.
    DiscreteOutputLogicSettingsModel fromNull(nullptr);
    EXPECT_EQ(SectionJson(""), JsonText(fromNull));
    EXPECT_TRUE(CheckModelRules(fromNull));
}

TEST(DiscreteOutputLogicSettingsModel, ScriptsRoundTripThroughTheBlock) {
    DiscreteOutputLogicSettingsModel model;
    model.out0->SetValue("void system_run(){relay(1);}");
    model.out2->SetValue(Script(1534).c_str());
    model.beeper->SetValue("void lock_command(){sound(0);}");
    model.display->SetValue("void unlock_command(){print(\"Open\");}");
    DeviceIoBlock block;
    // A pattern other than zero, so that a byte CloneTo leaves untouched shows up in the
    // comparisons below.
    memset(&block, 0xCD, sizeof block);
    ASSERT_TRUE(model.CloneTo(&block));
    // Every byte after a text is zero, so equal scripts make equal blocks.
    EXPECT_STREQ("void system_run(){relay(1);}", block.out0);
    EXPECT_EQ(std::vector<char>(sizeof block.out1, '\0'),
              std::vector<char>(block.out1, block.out1 + sizeof block.out1));
    EXPECT_EQ(Script(1534), std::string(block.out2));
    EXPECT_EQ('\0', block.display[sizeof block.display - 1]);
    DiscreteOutputLogicSettingsModel reread(&block);
    EXPECT_EQ(JsonText(model), JsonText(reread));
    EXPECT_TRUE(CheckModelRules(reread));
}

TEST(DiscreteOutputLogicSettingsModel, EachScriptMustCompile) {
    // Each case gives the verdict and the exact log lines. A script over 1534 bytes is refused
    // without a line, while one that does not compile leaves a message.
    const struct {
        const char* name;
        std::string out1;
        std::string display;
        bool valid;
        std::vector<std::string> lines;
    } cases[] = {
        {"longest", Script(1534), "", true, {}},
        {"one byte too long", Script(1535), "", false, {}},
        {"cut to the field", Script(2000), "", false, {}},
        {"display alone refused",
         "void system_run(){relay(1);}",
         "void system_run(){ }",
         false,
         {"[E] Scripts action code error, col:0"}},
        {"two refused, first reported",
         "void system_run;",
         "void system_run(){ }",
         false,
         {"[E] Scripts func code error, col:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscreteOutputLogicSettingsModel model;
        ASSERT_TRUE(model.FromJsonString(SectionJson(c.out1, c.display).c_str(), -1));
        // Capturing starts after the parsing, so the lines compared come from the check alone.
        LogCapture log;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // In the last case out1 and display are both wrong; the one line expected is that of out1,
        // so reporting ends with the first script refused.
        EXPECT_EQ(c.lines, log.Lines());
    }
}

TEST(DiscreteOutputLogicSettingsModel, ChangedScriptWritesOldAndNewOnTwoLines) {
    DiscreteOutputLogicSettingsModel old;
    DiscreteOutputLogicSettingsModel now;
    old.out1->SetValue("void lock_command(){relay(1);}");
    now.out1->SetValue("void lock_command(){relay(0);}");
    LogCapture log;
    now.LogChanges(old);
    EXPECT_EQ(
        (std::vector<std::string>{
            "[I] Discrete output logic, field: out1, old value:void lock_command(){relay(1);}",
            "[I] Discrete output logic, field: out1, new value:void lock_command(){relay(0);}",
        }),
        log.Lines());

    log.Clear();
    now.beeper->SetValue("b");
    now.out0->SetValue("o");
    // A model compared with itself differs in no field and so writes nothing.
    now.LogChanges(now);
    EXPECT_TRUE(log.Lines().empty());
    now.LogChanges(old);
    const std::vector<std::string> lines = log.Lines();
    // Three scripts differ from the old model, beeper, out0 and out1, at two lines each. beeper
    // comes ahead of out0, so the lines do not follow the order of the JSON.
    ASSERT_EQ(6u, lines.size());
    // An empty old script leaves nothing after the colon.
    EXPECT_EQ("[I] Discrete output logic, field: beeper, old value:", lines[0]);
    EXPECT_EQ("[I] Discrete output logic, field: out0, new value:o", lines[3]);
}

}  // namespace
