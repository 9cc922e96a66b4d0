// Relay and input profiles through the real output script compiler: the scripts a profile writes,
// the profile read back from the unlock functions, and where the input functions land.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/Log.h"
#include "outputscript/ScriptProgram.h"
#include "shared/settings/InputsProfileModel.h"
#include "shared/settings/RelayProfileModel.h"
#include "tests/support/LogCapture.h"

namespace {

// The comma expression makes the call during static initialisation, before the tests run, and then
// yields true just to give the constant a value.
const bool kSystemLogOff = (SetSystemLogEnabled(false), true);

// Size of one script field. The fields lie back to back, so script i starts at i * kSize; the
// helpers and tests below all rely on this layout.
constexpr int kSize = RelayProfileModel::kScriptSize;

// Three script fields; texts longer than a field are cut by the test, never by the code.
std::vector<char> Scripts(const std::string& a, const std::string& b, const std::string& c) {
    // The zero fill supplies the terminators, because string::copy writes none. Copying at most
    // kSize - 1 characters keeps the last byte of each field zero.
    std::vector<char> block(RelayProfileModel::kScriptsSize, '\0');
    const std::string* texts[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        texts[i]->copy(block.data() + i * kSize, kSize - 1);
    }
    return block;
}

// Reads up to the first NUL, so the field must hold one. Where a test fills the block with 'x'
// first, an empty result proves that the code itself wrote a terminator at the start of the field.
std::string Script(const std::vector<char>& block, int i) {
    return std::string(block.data() + i * kSize);
}

// Builds the expected script for a relay that rests in state idle. For idle 1 and wait 3000 the
// unlock body is relay(0);wait(3000);relay(1); so the relay leaves its resting state, waits and
// returns. Input functions go into between, after system_fault and before unlock_command. Scripts
// are compared character by character, so spacing and function order count.
std::string Standard(int idle, int wait, const std::string& between = "") {
    const std::string on = "relay(" + std::to_string(idle) + ");";
    const std::string off = "relay(" + std::to_string(1 - idle) + ");";
    return "void system_run(){" + on + "}void system_fault(){" + off + "}" + between +
           "void unlock_command(){" + off + "wait(" + std::to_string(wait) + ");" + on +
           "}void lock_command(){" + on + "}void extrem_sit_command(){" + off + "}";
}

// Takes exactly six numbers, a state and a wait for each of the three relays in turn. The length
// is not checked, so a shorter list would be read past its end.
void SetProfile(RelayProfileModel& p, std::vector<int> v) {
    p.relay1->value = v[0];
    p.wait1->value = v[1];
    p.relay2->value = v[2];
    p.wait2->value = v[3];
    p.relay3->value = v[4];
    p.wait3->value = v[5];
}

// Returns the numbers in the order SetProfile takes them, so a profile can be compared with the
// list it was set from.
std::vector<int> Values(RelayProfileModel& p) {
    return {p.relay1->value, p.wait1->value,  p.relay2->value,
            p.wait2->value,  p.relay3->value, p.wait3->value};
}

TEST(RelayProfileTest, WritesTheStandardScriptOfEachRelay) {
    RelayProfileModel profile;
    SetProfile(profile, {1, 3000, 0, 20, 1, 60000});
    // Old content in the block must not survive: with 'x' in every byte, a script written without
    // its terminator would read back with a tail of x.
    std::vector<char> block(RelayProfileModel::kScriptsSize, 'x');
    ASSERT_TRUE(profile.WriteScripts(block.data()));
    // The first script is spelled out in full, which also checks the Standard helper that the
    // remaining comparisons use.
    EXPECT_EQ(Script(block, 0),
              "void system_run(){relay(1);}void system_fault(){relay(0);}void "
              "unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}"
              "void extrem_sit_command(){relay(0);}");
    EXPECT_EQ(Script(block, 1), Standard(0, 20));
    EXPECT_EQ(Script(block, 2), Standard(1, 60000));
    for (int i = 0; i < 3; ++i) {
        // Matching the text is not enough: each written script must also compile without an error.
        ScriptProgram program(nullptr, 0, block.data() + i * kSize);
        EXPECT_FALSE(program.HasError());
    }
}

TEST(RelayProfileTest, ValidateMaskAndWriteRefusals) {
    RelayProfileModel defaults;
    // A profile with nothing set is invalid and names no relay. Writing it fails, yet the first
    // field is still emptied rather than left with its old bytes.
    EXPECT_FALSE(defaults.Validate());
    EXPECT_EQ(defaults.GetRelayMask(), 0);
    std::vector<char> block(RelayProfileModel::kScriptsSize, 'x');
    EXPECT_FALSE(defaults.WriteScripts(block.data()));
    EXPECT_EQ(Script(block, 0), "");

    RelayProfileModel profile;
    ASSERT_TRUE(profile.FromJsonString(
        R"({"relay1":1,"wait1":3000,"relay2":0,"wait2":500,"relay3":1,"wait3":60000})", -1));
    EXPECT_TRUE(profile.Validate());
    // Each relay whose state is 1 sets its bit, with relay 1 as the lowest. Relays 1 and 3 are 1
    // here and relay 2 is 0, so the mask is 1 + 4 = 5.
    EXPECT_EQ(profile.GetRelayMask(), 5);

    // A state must be 0 or 1 and a wait 20 to 60000, both ends included. Each refused case breaks
    // a single field, so it fails for that field alone.
    struct Case {
        std::vector<int> values;
        bool valid;
    } cases[] = {
        {{0, 20, 0, 20, 0, 20}, true},     {{1, 19, 1, 20, 1, 20}, false},
        {{1, 20, 1, 60001, 1, 20}, false}, {{2, 20, 1, 20, 1, 20}, false},
        {{1, 20, 1, 20, -1, 20}, false},
    };
    for (const Case& c : cases) {
        SetProfile(profile, c.values);
        EXPECT_EQ(profile.Validate(), c.valid) << ::testing::PrintToString(c.values);
    }

    // A relay of another state fails its own script only; the others are still written.
    SetProfile(profile, {1, 3000, 2, 500, 0, 800});
    // A false result therefore does not mean that nothing was written. Scripts 0 and 2 are
    // complete, while the refused one is left empty.
    EXPECT_FALSE(profile.WriteScripts(block.data()));
    EXPECT_EQ(Script(block, 0), Standard(1, 3000));
    EXPECT_EQ(Script(block, 1), "");
    EXPECT_EQ(Script(block, 2), Standard(0, 800));
    EXPECT_FALSE(profile.WriteRelayScript(block.data(), kSize, 3, nullptr));

    // A buffer too small keeps the functions that fitted.
    SetProfile(profile, {1, 3000, 0, 500, 1, 60000});
    // The first two functions take 28 and 30 characters, 58 together, and fit into 60 bytes with
    // their terminator. unlock_command no longer fits, and the text ends after a whole function
    // instead of in the middle of one.
    std::vector<char> small(60, 'x');
    EXPECT_FALSE(profile.WriteRelayScript(small.data(), 60, 1, nullptr));
    EXPECT_EQ(std::string(small.data()),
              "void system_run(){relay(1);}void system_fault(){relay(0);}");
}

TEST(RelayProfileTest, WrittenScriptsReadBackWithTheLine) {
    RelayProfileModel written;
    SetProfile(written, {1, 3000, 0, 500, 1, 60000});
    std::vector<char> block(RelayProfileModel::kScriptsSize, '\0');
    ASSERT_TRUE(written.WriteScripts(block.data()));

    // The capture starts after the writing, so the single expected line is the one from
    // HandleRelayScripts.
    LogCapture capture;
    RelayProfileModel read;
    ASSERT_TRUE(read.HandleRelayScripts(block.data()));
    EXPECT_EQ(Values(read), (std::vector<int>{1, 3000, 0, 500, 1, 60000}));
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{"[I] HandleRelayScripts: relay1:1, wait1:3000, relay2:0, "
                                       "wait2:500, relay3:1, wait3:60000"});
}

// Unlock bodies of the first script; the other two are standard.
TEST(RelayProfileTest, UnlockBodiesThatReadBackAndThoseRefused) {
    // A readable body starts with one relay state, has a single wait of an allowed length and ends
    // with the opposite state, which becomes the profile's resting state. sound, print and beep
    // may stand in between, but loop, wait_input, a second wait or anything after the last relay
    // call is refused. Numbers may be hexadecimal: 0x3E8 reads as 1000.
    struct Case {
        const char* unlock;
        bool reads;
        int relay = 0;
        int wait = 0;
    } cases[] = {
        {"relay(0);wait(3000);relay(1);", true, 1, 3000},
        {"relay(0);sound(2);wait(3000);relay(1);", true, 1, 3000},
        {"relay(1);print(\"open\");wait(0x3E8);beep(1);relay(0);", true, 0, 1000},
        {"relay(1);wait(3000);relay(1);", false, 0, 0},
        {"relay(0);wait(10);relay(1);", false, 0, 0},
        {"relay(0);relay(1);", false, 0, 0},
        {"relay(0);wait(3000);relay(1);signal(1);", false, 0, 0},
        {"wait(3000);relay(0);relay(1);", false, 0, 0},
        {"relay(0);wait(3000);wait(3000);relay(1);", false, 0, 0},
        {"relay(0);loop(3);wait(3000);relay(1);", false, 0, 0},
        {"relay(0);wait_input(1,1);wait(3000);relay(1);", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unlock);
        // system_run says relay(1) in every case, yet the third case reads back as 0. The state is
        // therefore taken from the unlock body and not from system_run. The missing lock and fault
        // functions do not matter either.
        std::string first =
            std::string("void system_run(){relay(1);}void unlock_command(){") + c.unlock + "}";
        // The second and third scripts are known to be readable, so a failure can only come from
        // the body under test.
        auto block = Scripts(first, Standard(0, 500), Standard(1, 700));
        LogCapture capture;
        RelayProfileModel profile;
        EXPECT_EQ(profile.HandleRelayScripts(block.data()), c.reads);
        if (c.reads) {
            EXPECT_EQ(Values(profile), (std::vector<int>{c.relay, c.wait, 0, 500, 1, 700}));
            // Success writes one summary line and refusal writes none, so a caller that needs a
            // message on failure must log it itself.
            EXPECT_EQ(capture.Lines().size(), 1u);
        } else {
            EXPECT_TRUE(capture.Lines().empty());
        }
    }
}

TEST(RelayProfileTest, ScriptsWithoutAReadableUnlockFail) {
    const std::string noUnlock = "void system_run(){relay(1);}void lock_command(){relay(1);}";
    const std::string fieldFull(kSize, ' ');  // no NUL in its field
    // The stored default script with an input function still reads.
    const std::string withInput =
        Standard(1, 3000, "void input_a_closed(){relay(0);signal(1);wait(3000);relay(1);}");
    // The failing script moves from the first field to the last, which shows that one unreadable
    // script is enough to fail the whole profile, whichever relay it belongs to.
    struct Case {
        const char* name;
        std::string a, b, c;
        bool reads;
    } cases[] = {
        {"input function before the unlock", withInput, Standard(0, 500), Standard(1, 700), true},
        {"first without unlock", noUnlock, Standard(0, 500), Standard(1, 700), false},
        {"second without unlock", Standard(1, 3000), noUnlock, Standard(1, 700), false},
        {"third does not compile", Standard(1, 3000), Standard(0, 500), "void system_run(){ }",
         false},
        {"last field without its end", Standard(1, 3000), Standard(0, 500), fieldFull, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = Scripts(c.a, c.b, c.c);
        // Scripts() cuts the text to kSize - 1 characters and leaves a NUL behind it. Filling the
        // whole field again removes that NUL, so the reader has to stop at the field size.
        if (c.c == fieldFull) {
            memset(block.data() + 2 * kSize, ' ', kSize);  // nothing after it in the block
        }
        // A profile that already holds valid values must not keep them for a script that fails.
        RelayProfileModel profile;
        SetProfile(profile, {0, 100, 1, 200, 0, 300});
        EXPECT_EQ(profile.HandleRelayScripts(block.data()), c.reads);
    }
}

// Inputs profile text as the cloud sends it.
std::unique_ptr<InputsProfileModel> TypedInputs(const std::string& text) {
    InputsProfileModel plain;
    EXPECT_TRUE(plain.FromJsonString(text.c_str(), -1)) << text;
    std::unique_ptr<InputsProfileModel> typed(plain.CreateTypedCopy());
    if (typed != nullptr) {
        EXPECT_TRUE(typed->FromJsonString(text.c_str(), -1)) << text;
    }
    return typed;
}

TEST(InputsProfileTest, TypedCopyAndValidation) {
    // A profile without any inputs is valid and can still be copied.
    InputsProfileModel fresh;
    EXPECT_TRUE(fresh.Validate());
    EXPECT_EQ(std::unique_ptr<InputsProfileModel>(fresh.CreateTypedCopy()) != nullptr, true);

    // Type 1 carries a wait and type 2 a timeout, and the cases show 19 as too short a wait and
    // 60001 as too long a timeout. Both types need a filled config: a missing one and an empty one
    // are refused alike. Type 0 is valid without a config.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"input1":{"type":1,"config":{"inverted":false,"wait":3000,"targets":1}}})", true},
        {R"({"input1":{"type":1,"config":{"inverted":false,"wait":19,"targets":1}}})", false},
        {R"({"input2":{"type":2,"config":{"inverted":true,"timeout":60000,"targets":7}}})", true},
        {R"({"input2":{"type":2,"config":{"inverted":true,"timeout":60001,"targets":7}}})", false},
        {R"({"input3":{"type":1}})", false},  // no config
        {R"({"input3":{"type":2,"config":{}}})", false},
        {R"({"input1":{"type":0},"input2":{"type":0},"input3":{"type":0}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto typed = TypedInputs(c.text);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->Validate(), c.valid);
    }

    InputsProfileModel unknown;
    // An unknown type passes the parser and is caught only afterwards, by Validate and by the null
    // copy. Parsing successfully is therefore no proof that a profile can be used.
    ASSERT_TRUE(unknown.FromJsonString(R"({"input2":{"type":3}})", -1));
    EXPECT_FALSE(unknown.Validate());
    EXPECT_EQ(unknown.CreateTypedCopy(), nullptr);
}

TEST(InputsProfileTest, InputFunctionsLandOnlyInTheScriptsTheirTargetsName) {
    RelayProfileModel profile;
    // The resting states 1, 0, 1 and the waits differ from the numbers in the input configs, so a
    // value taken from the wrong place changes the expected text.
    SetProfile(profile, {1, 3000, 0, 500, 1, 800});
    // The wait of 4000 comes from the input's config and not from the relay's 3000, while the
    // states follow relay 1, which rests at 1. An inverted button gets the same body under the
    // opened function instead of the closed one.
    const std::string exitA = "void input_a_closed(){relay(0);signal(1);wait(4000);relay(1);}";
    const std::string exitAOpened =
        "void input_a_opened(){relay(0);signal(1);wait(4000);relay(1);}";
    // targets is a bit mask with relay 1 as the lowest bit: 1 selects script 0, 4 selects script
    // 2, and 6 = 2 + 4 selects scripts 1 and 2. between holds the text expected in each script.
    // The door sensor functions contain no relay call, so their text is the same for relays with
    // different resting states. Inverting a sensor swaps the two bodies, and the last case shows
    // that input A is written before C even when the JSON names C first.
    struct Case {
        const char* name;
        std::string text;
        std::string between[3];
    } cases[] = {
        {"exit button for relay 1",
         R"({"input1":{"type":1,"config":{"inverted":false,"wait":4000,"targets":1}}})",
         {exitA, "", ""}},
        {"exit button for no relay",
         R"({"input1":{"type":1,"config":{"inverted":false,"wait":4000,"targets":0}}})",
         {"", "", ""}},
        {"inverted exit button",
         R"({"input1":{"type":1,"config":{"inverted":true,"wait":4000,"targets":1}}})",
         {exitAOpened, "", ""}},
        {"door sensor for relays 2 and 3",
         R"({"input2":{"type":2,"config":{"inverted":false,"timeout":9000,"targets":6}}})",
         {"", "void input_b_closed(){signal(2);}void input_b_opened(){wait(9000);signal(9);}",
          "void input_b_closed(){signal(2);}void input_b_opened(){wait(9000);signal(9);}"}},
        {"inverted door sensor on input C",
         R"({"input3":{"type":2,"config":{"inverted":true,"timeout":9000,"targets":4}}})",
         {"", "", "void input_c_closed(){wait(9000);signal(9);}void input_c_opened(){signal(2);}"}},
        {"inputs in order A, B, C",
         R"({"input3":{"type":2,"config":{"inverted":false,"timeout":50,"targets":1}},)"
         R"("input1":{"type":1,"config":{"inverted":false,"wait":4000,"targets":1}}})",
         {exitA + "void input_c_closed(){signal(2);}void input_c_opened(){wait(50);signal(9);}", "",
          ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inputs = TypedInputs(c.text);
        ASSERT_NE(inputs, nullptr);
        std::vector<char> block(RelayProfileModel::kScriptsSize, 'x');
        ASSERT_TRUE(profile.WriteScriptsWithInputs(block.data(), inputs.get()));
        // All three scripts are compared in full, so a function that lands in a script its targets
        // do not name fails the test as surely as a missing one.
        EXPECT_EQ(Script(block, 0), Standard(1, 3000, c.between[0]));
        EXPECT_EQ(Script(block, 1), Standard(0, 500, c.between[1]));
        EXPECT_EQ(Script(block, 2), Standard(1, 800, c.between[2]));
        // Still read back as the same profile.
        RelayProfileModel read;
        // The waits inside input functions must not disturb the reader: with 4000 in input A,
        // relay 1 must still read back as 3000.
        EXPECT_TRUE(read.HandleRelayScripts(block.data()));
        EXPECT_EQ(Values(read), Values(profile));
    }

    // An input of a configured type without its config cannot be written.
    InputsProfileModel plain;
    ASSERT_TRUE(plain.FromJsonString(R"({"input1":{"type":1}})", -1));
    std::vector<char> block(RelayProfileModel::kScriptsSize, 'x');
    EXPECT_FALSE(profile.WriteScriptsWithInputs(block.data(), &plain));
}

}  // namespace
