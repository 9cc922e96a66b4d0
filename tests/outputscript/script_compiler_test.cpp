// The output script compiler: which texts compile, the one error line each refused text logs, what
// each statement parses to, and the statements a run reports to its owner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outputscript/ScriptProgram.h"
#include "outputscript/Scripts.h"
#include "tests/support/LogCapture.h"

namespace {

// A text of exactly length bytes that compiles: one function, then free text outside functions.
std::string PaddedScript(size_t length) {
    // The function takes 28 characters, so a length of 1534 adds 1506 fillers. The length must be
    // at least 28: a smaller one would wrap the unsigned subtraction and make append throw.
    std::string text = "void system_run(){relay(1);}";
    text.append(length - text.size(), 'x');
    return text;
}

struct CompileCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    bool compiles;
    const char* logLine;  // the one line logged, or null for none
};

class CompileTable : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileTable, CompilesOrLogsItsOneErrorLine) {
    const CompileCase& c = GetParam();
    LogCapture log;
    // Compiling happens in the constructor. No owner is needed because no event is requested here.
    ScriptProgram program(nullptr, 0, c.text.c_str());
    EXPECT_EQ(!c.compiles, program.HasError());
    std::vector<std::string> expected;
    if (c.logLine != nullptr) {
        expected.push_back(c.logLine);
    }
    // Comparing the whole list also catches a second error line, and any line from a text that
    // compiles.
    EXPECT_EQ(expected, log.Lines());
    if (!c.compiles) {
        // One error takes away the whole program, including functions that were fine.
        // "SecondInstance" starts with a valid system_run, and even that has no span afterwards.
        for (int e = 0; e < kScriptEventCount; ++e) {
            EXPECT_FALSE(program.Span(static_cast<ScriptEvent>(e)).IsPresent());
        }
    }
}

// Columns have two different origins. A "func code" column counts from the start of the text: in
// "HeadNotAtStart" the first function takes 21 characters. An "action code" column counts from the
// start of the function's body: in "MissingSemicolonBeforeBrace" the bad statement follows
// "relay(1);", which gives 9 although another function stands before. For "SecondInstance" the 50
// is the start of the first unlock_command's body: 28 characters of system_run and 22 of the head
// with its brace.
const CompileCase kCompileCases[] = {
    {"Empty", "", true, nullptr},
    {"EmptyBody", "void system_run(){}", true, nullptr},
    {"BlankBody", "void system_run(){ }", false, "[E] Scripts action code error, col:0"},
    {"HeadWithoutParameters", "void system_run;", false, "[E] Scripts func code error, col:0"},
    {"HeadNotAtStart", "void lock_command(){}void system_fault", false,
     "[E] Scripts func code error, col:21"},
    {"NoClosingBrace", "void system_run(){relay(1);", false, "[E] Scripts func code error, col:0"},
    {"SecondInstance",
     "void system_run(){relay(1);}void unlock_command(){relay(0);}void unlock_command(){}", false,
     "[E] Script function present multiple instances, col:50"},
    {"RelayProfile", "void unlock_command(){relay(0);wait(3000);relay(1);}", true, nullptr},
    {"Whitespace", "void system_run \r\n( x ) \n{ relay(1); \n wait(20);\n}", true, nullptr},
    {"MissingSemicolonBeforeBrace",
     "void system_run(){relay(1);}void lock_command(){relay(1);wait(100)}", false,
     "[E] Scripts action code error, col:9"},
    {"NoSemicolonAnywhere", "void system_run(){relay(1)}", false,
     "[E] Scripts action code error, col:0"},
    {"EmptyStatement", "void system_run(){relay(1);;}", false,
     "[E] Scripts action code error, col:9"},
    {"IgnoredStatements",
     "void system_run(){relay(2);wait(10);loop(1);signal(3);beep(1);wait_input(0, 1);"
     "wait_input(65536,1);unknown;}",
     true, nullptr},
    {"NestedArgument", "void system_run(){call(a(b), c);}", true, nullptr},
    {"ClosingBeforeOpening", "void system_run(){a)b(c);}", false,
     "[E] Scripts action code error, col:0"},
    {"TextAfterArgument", "void system_run(){beep(1) 2;}", false,
     "[E] Scripts action code error, col:0"},
    {"PrintOf80", "void system_run(){print(\"" + std::string(80, 'p') + "\");}", true, nullptr},
    {"PrintOf81Ignored", "void system_run(){print(\"" + std::string(81, 'p') + "\");}", true,
     nullptr},
    {"PrintWithSemicolon", "void system_run(){print(\"a;b\");}", false,
     "[E] Scripts action code error, col:0"},
    {"OtherFunctionsNotExamined", "void helper(){ }free text}} void system_run(){}", true, nullptr},
    {"Longest", PaddedScript(1534), true, nullptr},
    {"TooLongWithoutLogLine", PaddedScript(1535), false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CompileTable, ::testing::ValuesIn(kCompileCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// What one statement parses to, as "<kind> <values>".
std::string Describe(const char* statement) {
    // The end is passed explicitly and the caller owns the result. Null and an action of no listed
    // kind mean different things: null is a statement that cannot be read, while "ignored" is one
    // that is well formed but has an unknown name or a value out of range. In the table above the
    // first kind makes a text fail and the second lets it compile.
    std::unique_ptr<ScriptAction> action =
        Scripts::ParseAction(statement, statement + strlen(statement));
    ScriptAction* a = action.get();
    if (a == nullptr) {
        return "none";
    }
    // A kind without a branch in this chain comes out as "ignored", so a new action type needs its
    // own branch before the tests can tell it apart.
    if (auto* w = dynamic_cast<WaitAction*>(a)) {
        return "wait " + std::to_string(w->ms);
    }
    if (auto* r = dynamic_cast<RelayAction*>(a)) {
        return "relay " + std::to_string(r->on);
    }
    if (auto* i = dynamic_cast<WaitInputAction*>(a)) {
        return "wait_input " + std::to_string(i->mask) + "," + std::to_string(i->value);
    }
    if (auto* l = dynamic_cast<LoopAction*>(a)) {
        return "loop " + std::to_string(l->count);
    }
    if (auto* s = dynamic_cast<SoundAction*>(a)) {
        return "sound " + std::to_string(s->sound);
    }
    if (auto* s = dynamic_cast<SignalAction*>(a)) {
        return "signal " + std::to_string(s->signal);
    }
    if (auto* p = dynamic_cast<PrintAction*>(a)) {
        return "print " + std::string(p->text);
    }
    return "ignored";
}

TEST(ScriptStatements, ParseToTheirKindAndValue) {
    // The limit of 80 counts the characters between the quotes, not the quotes themselves.
    const std::string print80 = "print(\"" + std::string(80, 'q') + "\")";
    const std::string print81 = "print(\"" + std::string(81, 'q') + "\")";
    // Numbers may be decimal or hexadecimal, and letters after the digits are skipped, so "100ms"
    // is 100. Both values of wait_input keep their low 16 bits: 0x10001 becomes 1, and 65536
    // becomes 0, which is ignored as a mask just as a plain 0 is.
    const struct {
        std::string statement;
        std::string parsed;
    } cases[] = {
        {"wait(0x3E8)", "wait 1000"},
        {"wait(100ms)", "wait 100"},
        {" \n wait ( 20 ) ", "wait 20"},
        {"wait(60000)", "wait 60000"},
        {"wait(19)", "ignored"},
        {"wait(60001)", "ignored"},
        {"wait( -30)", "ignored"},
        {"wait", "ignored"},
        {"relay(TRUE)", "relay 1"},
        {"relay(false)", "relay 0"},
        {"relay(0)", "relay 0"},
        {"relay(2)", "ignored"},
        {"wait_input(5, 4)", "wait_input 5,4"},
        {"wait_input(0x10001,0x10002)", "wait_input 1,2"},
        {"wait_input(0, 1)", "ignored"},
        {"wait_input(65536,1)", "ignored"},
        {"wait_input(1)", "ignored"},
        {"loop(2)", "loop 2"},
        {"loop(1000)", "loop 1000"},
        {"loop(1)", "ignored"},
        {"sound(255)", "sound 255"},
        {"sound(256)", "ignored"},
        {"signal(10)", "signal 10"},
        {"signal(3)", "ignored"},
        {"print(\"\")", "print "},
        {"print('hi')", "print hi"},
        {print80, "print " + std::string(80, 'q')},
        {print81, "ignored"},
        {"print()", "ignored"},
        {"beep(1)", "ignored"},
        {"name", "ignored"},
        {"", "none"},
        {" \t", "none"},
        {"(1)", "none"},
        {"x)", "none"},
        {"x(1", "none"},
        {"x(1)(2)", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.parsed, Describe(c.statement.c_str())) << c.statement;
    }
}

// The range ends where the caller says, terminator or not: nothing beyond it is read (the
// sanitizer build catches a read past the vector).
TEST(ScriptStatements, SearchesStopAtTheEndOfTheText) {
    // Each source breaks off or goes wrong at another place: a missing semicolon, a missing
    // closing brace, an open parameter list and an open quote. Each must still end in exactly one
    // log line.
    for (const char* source : {"void system_run(){relay(1)}", "void system_run(){relay(1);",
                               "void system_run(", "void system_run(){print(\"abc"}) {
        // Copied without the terminator, so the text ends where the vector's elements end.
        std::vector<char> text(source, source + strlen(source));
        ScriptEventSpan spans[kScriptEventCount];
        LogCapture log;
        EXPECT_FALSE(Scripts::ParseText(text.data(), text.data() + text.size(), spans)) << source;
        EXPECT_EQ(1u, log.Lines().size()) << source;
    }
    // An array of single characters has no terminator either, and the parenthesis stays open, so
    // the search for its end runs up to the limit.
    const char statement[] = {'w', 'a', 'i', 't', '(', '2', '0'};
    EXPECT_EQ(nullptr, Scripts::ParseAction(statement, statement + sizeof statement));
    ScriptEventSpan spans[kScriptEventCount];
    EXPECT_FALSE(Scripts::ParseText(nullptr, statement, spans));
}

// Records what a program tells its owner.
class Recorder : public ScriptStatementSink {
public:
    // The value comes without a type, and the name alone tells its width: 32 bits for wait, 16 for
    // loop and 8 for the others. These widths must match what the program passes. Read as 8 bits,
    // a wait of 3000 would show as 184 on a little-endian machine. Statements without a value,
    // such as wait_input, pass null and are recorded by name only.
    void OnStatement(const void* value, const char* name, int scriptIndex) override {
        std::string line = name;
        if (value != nullptr) {
            if (line == "wait") {
                line += " " + std::to_string(*static_cast<const uint32_t*>(value));
            } else if (line == "loop") {
                line += " " + std::to_string(*static_cast<const uint16_t*>(value));
            } else {
                line += " " + std::to_string(*static_cast<const uint8_t*>(value));
            }
        }
        lines.push_back(line + " #" + std::to_string(scriptIndex));
    }
    std::vector<std::string> lines;
};

TEST(ScriptRun, UnlockReportsItsStatementsButNotSoundPrintOrIgnoredOnes) {
    const char text[] =
        "void unlock_command(){relay(0);sound(2);wait(3000);relay(1);}"
        "void extrem_sit_command(){ loop(3);\nsignal(1); print(\"x\"); wait_input(1, 1);"
        " beep(1); relay(2);}";
    // Declared before the program, which keeps a pointer to it, so that it is destroyed after the
    // program.
    Recorder owner;
    ScriptProgram program(&owner, 2, text);
    ASSERT_FALSE(program.HasError());
    // The extreme situation is requested first, yet the first Tick runs the unlock and leaves the
    // other request for the second Tick.
    program.RequestExtremeSituation();
    program.RequestUnlock(7);
    program.Tick();
    EXPECT_TRUE(program.IsFinished());
    // The wait is reported like the other statements and does not hold up the Tick: "relay 1"
    // arrives in the same call.
    EXPECT_EQ((std::vector<std::string>{"relay 0 #2", "wait 3000 #2", "relay 1 #2"}), owner.lines);
    // The extreme situation waited behind the unlock.
    owner.lines.clear();
    program.Tick();
    EXPECT_TRUE(program.IsFinished());
    EXPECT_EQ((std::vector<std::string>{"loop 3 #2", "signal 1 #2", "wait_input #2"}), owner.lines);
    owner.lines.clear();
    // Each request is used up by its run, so a further Tick has nothing to report.
    program.Tick();
    EXPECT_TRUE(owner.lines.empty());
}

TEST(ScriptRun, AbsentOrRefusedFunctionRunsNothing) {
    Recorder owner;
    // The first text compiles but has no unlock function. The second has one, but the missing
    // semicolon refuses the whole text. Either way the request must leave the program finished,
    // not pending.
    for (const char* text : {"void system_run(){relay(1);}", "void unlock_command(){relay(1)}"}) {
        ScriptProgram program(&owner, 1, text);
        program.RequestUnlock(0);
        program.Tick();
        EXPECT_TRUE(program.IsFinished()) << text;
    }
    EXPECT_TRUE(owner.lines.empty());
}

// On success these functions return the address of the terminator they wrote, so the next text can
// start there: "wait(3000);" has 11 characters, hence buffer + 11. On failure they return null and
// leave the buffer as it was.
TEST(ScriptFormat, ActionsWriteTheirTextOnlyWhenItFits) {
    char buffer[16] = "unchanged";
    EXPECT_EQ(buffer + 11, Scripts::FormatWaitAction(buffer, sizeof buffer, 3000));
    EXPECT_STREQ("wait(3000);", buffer);
    EXPECT_EQ(buffer + 9, Scripts::FormatRelayAction(buffer, sizeof buffer, 1));
    EXPECT_STREQ("relay(1);", buffer);
    EXPECT_EQ(buffer + 11, Scripts::FormatSignalAction(buffer, sizeof buffer, 10));
    EXPECT_STREQ("signal(10);", buffer);
    // "signal(10);" and its terminator need 12 bytes.
    EXPECT_EQ(buffer + 11, Scripts::FormatSignalAction(buffer, 12, 10));
    // Puts back a known text, so that the comparison below shows whether any of the refused calls
    // wrote to the buffer.
    strcpy(buffer, "unchanged");
    EXPECT_EQ(nullptr, Scripts::FormatSignalAction(buffer, 11, 10));
    EXPECT_EQ(nullptr, Scripts::FormatWaitAction(buffer, 0, 20));
    // The size is signed, and a negative one must count as no room and not as a huge unsigned
    // number.
    EXPECT_EQ(nullptr, Scripts::FormatWaitAction(buffer, -1, 20));
    EXPECT_STREQ("unchanged", buffer);
    EXPECT_EQ(nullptr, Scripts::FormatWaitAction(nullptr, 16, 20));
}

TEST(ScriptFormat, EventFunctionsChainAndEmptyTheBufferOnFailure) {
    char buffer[128];
    char* end = Scripts::FormatEventFunction(buffer, sizeof buffer, "void unlock_command",
                                             "relay(0);wait(3000);relay(1);");
    ASSERT_NE(nullptr, end);
    // The second text overwrites the terminator of the first, and its room is what remains from
    // there to the end of the buffer.
    end = Scripts::FormatEventFunction(end, static_cast<int>(buffer + sizeof buffer - end),
                                       "void lock_command", "relay(1);");
    ASSERT_NE(nullptr, end);
    EXPECT_STREQ(
        "void unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}",
        buffer);
    EXPECT_EQ(buffer + strlen(buffer), end);
    // What the formatter joins must be accepted by the compiler too.
    ScriptProgram program(nullptr, 1, buffer);
    EXPECT_FALSE(program.HasError());

    const std::string body = "relay(1);";
    // 21 characters of head and braces, 9 of body and 1 for the terminator make 31 bytes.
    const size_t exact = strlen("void lock_command(){}") + body.size() + 1;
    std::vector<char> fits(exact, 'x');
    EXPECT_NE(nullptr, Scripts::FormatEventFunction(fits.data(), static_cast<int>(exact),
                                                    "void lock_command", body.c_str()));
    // One byte too few. The filling of 'x' makes the zero at the front provably the work of the
    // failed call, which empties the buffer where the single actions leave it alone.
    std::vector<char> short_(exact - 1, 'x');
    EXPECT_EQ(nullptr, Scripts::FormatEventFunction(short_.data(), static_cast<int>(exact - 1),
                                                    "void lock_command", body.c_str()));
    EXPECT_EQ('\0', short_[0]);

    LogCapture log;
    strcpy(buffer, "x");
    // The body is checked as the compiler checks it, so a missing semicolon is refused here with
    // the same log line, its column counted within the body.
    EXPECT_EQ(nullptr,
              Scripts::FormatEventFunction(buffer, sizeof buffer, "void lock_command", "relay(1)"));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ(std::vector<std::string>{"[E] Scripts action code error, col:0"}, log.Lines());
    strcpy(buffer, "x");
    EXPECT_EQ(nullptr, Scripts::FormatEventFunction(buffer, sizeof buffer, nullptr, "relay(1);"));
    EXPECT_EQ('\0', buffer[0]);
}

// Both limits belong to the range, and they are the ones the wait statement is held to above.
TEST(ScriptFormat, WaitTimeBounds) {
    EXPECT_FALSE(IsValidWaitTime(19));
    EXPECT_TRUE(IsValidWaitTime(20));
    EXPECT_TRUE(IsValidWaitTime(60000));
    EXPECT_FALSE(IsValidWaitTime(60001));
    EXPECT_FALSE(IsValidWaitTime(-20));
}

}  // namespace
