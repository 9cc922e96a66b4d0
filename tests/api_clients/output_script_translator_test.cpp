// The output scripts between their device form and their readable REST form: compiling friendly
// statements per output vocabulary, the error texts, the size limit, normalization of the outputs
// left out, the view of device scripts and the reading of the device IO settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/clients/OutputScriptTranslator.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

// The five members a load needs, each with an empty script.
const char kDeviceIo[] = R"({"out0":"","out1":"","out2":"","beeper":"","display":""})";

// A body with one output holding one event's text.
RequestParams Body(const std::string& output, const std::string& event, const std::string& text) {
    // Builds two nested objects: "relay1", "lock command" and "wait(50);" give {"relay1":{"lock
    // command":"wait(50);"}}.
    JsonStringBuilder events;
    events.AddString(event.c_str(), text);
    JsonStringBuilder body;
    body.AddObject(output.c_str(), events);
    return RequestParams(body.Finish());
}

// Reads one event out of the REST view by parsing it again. The check on GetString tells an event
// shown as empty from one that is absent, which the returned text alone would not.
std::string EventView(const std::string& rest, const std::string& output,
                      const std::string& event) {
    RequestParams all(rest);
    RequestParams one = RequestParams::FromMember(all, output);
    std::string text;
    EXPECT_TRUE(one.GetString(event, text)) << rest;
    return text;
}

TEST(OutputScriptTranslatorTest, FriendlyUnlockSequenceCompilesAndViewsBack) {
    OutputScriptTranslator translator;
    std::string error;
    ASSERT_TRUE(translator.FromRestJson(
        Body("relay1", "unlock command", "relay_on();wait(1000);relay_off();"), error))
        << error;
    // The event name becomes a function name with an underscore, relay_on() and relay_off() become
    // relay(1) and relay(0), and wait stays as it is. REST counts relays from 1 and the device
    // from 0, so relay1 is found under kOut0.
    EXPECT_EQ("void unlock_command(){relay(1);wait(1000);relay(0);}",
              translator.Script(OutputScriptTranslator::kOut0));
    const std::string rest = translator.ToRestJson();
    EXPECT_EQ("relay_on();wait(1000);relay_off();", EventView(rest, "relay1", "unlock command"));
    // Every output shows all twelve events, in order.
    EXPECT_EQ(0u, rest.find(R"({"relay1":{"system-run":"","system-fault":"",)"
                            R"("input A closed":"","input A opened":"","input B closed":"",)"
                            R"("input B opened":"","input C closed":"","input C opened":"",)"
                            R"("unlock command":"relay_on();wait(1000);relay_off();",)"
                            R"("lock command":"","custom situation command":"",)"
                            R"("extreme situation command":""},"relay2":{)"))
        << rest;
    EXPECT_NE(std::string::npos, rest.find(R"(},"beeper":{"system-run":"")"));
    EXPECT_EQ('}', rest.back());
}

TEST(OutputScriptTranslatorTest, StatementsAreCheckedAgainstTheOutputsVocabulary) {
    const std::string forty(40, 'x');
    // Forty letters of two bytes make 80 bytes. They are accepted while 41 letters are refused, so
    // the limit on a printed text counts characters, not bytes.
    std::string cyrillic;
    for (int i = 0; i < 40; ++i) {
        cyrillic += "\xD0\x96";  // one two-byte letter
    }
    // The last statement may lack its semicolon, and blanks may stand before a statement, but not
    // between name and parenthesis or after the last semicolon. A number of the right form is not
    // enough: wait(50) passes, wait(300) does not. Relay switching is refused for the beeper and
    // the display, sound for the display, and text printing for the beeper. Printed text must not
    // be empty or hold a semicolon, brace, parenthesis or backslash, several of which delimit the
    // device script.
    const struct {
        const char* output;
        std::string text;
        bool accepted;
    } cases[] = {
        {"relay1", "relay_on()", true},
        {"relay1", "relay_on(); ", false},
        {"relay1", "relay_on();;relay_off();", false},
        {"relay1", "relay_on ();", false},
        {"relay1", "wait(300);", false},
        {"relay1", " relay_on();\n\twait(50);", true},
        {"relay1", "wait_until_b_opened();signal_abnormal_closed();loop(500);", true},
        {"beeper", "relay_on();", false},
        {"display", "relay_on();", false},
        {"display", "sound(2);", false},
        {"beeper", "sound(2);wait_until_c_closed();", true},
        {"beeper", "print_previous_state();", false},
        {"display", "print_previous_state();", true},
        {"relay2", "print(\"hello\");", true},
        {"display", "print(\"hello\");", true},
        {"beeper", "print(\"hello\");", false},
        {"relay1", "print(\"" + forty + "\");", true},
        {"relay1", "print(\"" + forty + "x\");", false},
        {"display", "print(\"" + cyrillic + "\");", true},
        {"display", "print(\"" + cyrillic + "\xD0\x96\");", false},
        {"relay1", "print(\"a;b\");", false},
        {"relay1", "print(\"a{b\");", false},
        {"relay1", "print(\"a}b\");", false},
        {"relay1", "print(\"a(b\");", false},
        {"relay1", "print(\"a)b\");", false},
        {"relay1", "print(\"a\\\\b\");", false},
        {"relay1", "print(\"\");", false},
        {"relay1", "print(\"ok\"); ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + c.text);
        // A new translator per row, so a script accepted earlier cannot influence the next
        // verdict.
        OutputScriptTranslator translator;
        std::string error;
        EXPECT_EQ(c.accepted,
                  translator.FromRestJson(Body(c.output, "lock command", c.text), error));
        if (!c.accepted) {
            EXPECT_EQ(
                std::string("error in the '") + c.output + "' field in the method: 'lock command'",
                error);
        }
    }
    // Bytes that are no UTF-8 (a lone continuation byte, a cut sequence, an overlong form) never
    // reach the translator: the body's reader refuses them, naming the event.
    for (const char* text : {"print(\"a\x80\");", "print(\"\xD0\");", "print(\"\xC0\xAF\");"}) {
        SCOPED_TRACE(text);
        // Assembled by hand instead of with Body, because this case needs the return value of
        // Parse and the name of the refused member.
        JsonStringBuilder events;
        events.AddString("lock command", text);
        JsonStringBuilder body;
        body.AddObject("display", events);
        RequestParams params;
        EXPECT_FALSE(params.Parse(body.Finish()));
        // Stops the test if no member was named, since the next line dereferences the optional.
        ASSERT_TRUE(params.RefusedMember().has_value());
        EXPECT_EQ("lock command", *params.RefusedMember());
    }
}

TEST(OutputScriptTranslatorTest, ErrorTextsNameTheOutputAndTheFirstFailingEvent) {
    // The relay2 row has two bad events and reports "input B opened", the earlier one. A value
    // that is not a string counts as a failure of its method. An output that is empty, is no
    // object or holds just unknown events gets the "cannot be empty" text, and a body without a
    // known output gets the list of outputs.
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"relay2":{"input B closed":"relay_on();","input B opened":"bad();",)"
         R"("lock command":"worse();"}})",
         "error in the 'relay2' field in the method: 'input B opened'"},
        {R"({"relay3":{"system-fault":7}})",
         "error in the 'relay3' field in the method: 'system-fault'"},
        {R"({"display":{}})", "error in the 'display': field cannot be empty"},
        {R"({"relay1":"relay_on();"})", "error in the 'relay1': field cannot be empty"},
        {R"({"beeper":{"unknown event":"wait(50);"}})",
         "error in the 'beeper': field cannot be empty"},
        {"{}", "select at least one field : 'relay1', 'relay2', 'relay3', 'beeper', 'display'"},
        {R"({"relays":{}})",
         "select at least one field : 'relay1', 'relay2', 'relay3', 'beeper', 'display'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        OutputScriptTranslator translator;
        std::string error;
        EXPECT_FALSE(translator.FromRestJson(RequestParams(c.body), error));
        EXPECT_EQ(c.error, error);
    }
}

TEST(OutputScriptTranslatorTest, CompiledScriptMustStayBelowTheFieldSize) {
    // "void system_run(){" and "}" take 19 bytes, each 40-character print 50.
    std::string statements;
    // Thirty prints of 50 bytes make 1500, and the function around them brings this to 1519,
    // leaving room for one short print to reach the limit exactly.
    for (int i = 0; i < 30; ++i) {
        statements += "print(\"" + std::string(40, 'p') + "\");";
    }
    OutputScriptTranslator fits;
    std::string error;
    ASSERT_TRUE(
        fits.FromRestJson(Body("relay1", "system-run", statements + "print(\"abcdef\");"), error))
        << error;
    // The last print takes 10 bytes plus its text: six letters give 1519 + 16 = 1535, the longest
    // script accepted. Seven letters give 1536 and are refused below.
    EXPECT_EQ(1535u, fits.Script(OutputScriptTranslator::kOut0).size());

    OutputScriptTranslator tooLong;
    EXPECT_FALSE(tooLong.FromRestJson(
        Body("relay1", "system-run", statements + "print(\"abcdefg\");"), error));
    EXPECT_EQ("too long script in 'relay1'", error);
    // A script refused for its length is not stored, so the output keeps the empty text it had.
    EXPECT_EQ("", tooLong.Script(OutputScriptTranslator::kOut0));
}

TEST(OutputScriptTranslatorTest, OutputsLeftOutAreNormalizedAndEventsLeftOutKept) {
    OutputScriptTranslator translator;
    // The scripts are deliberately untidy: blanks and a newline between functions, events out of
    // order, a function that belongs to no event (foo), one without statements and one defined
    // twice. Reading them changes nothing yet; the tidying is done by FromRestJson.
    translator.FromDeviceJson(
        R"({"out0":"void lock_command(){relay(0);}\n void system_run(){wait(50);}",)"
        R"("out1":" void input_b_opened(){wait(50);}\n void foo(){relay(1);} void system_run(){relay(1);}void empty(){}",)"
        R"("out2":"void system_run(){relay(1);}void system_run(){wait(100);}",)"
        R"("beeper":"","display":"void lock_command(){wait(50);}"})");
    ASSERT_TRUE(translator.IsLoaded());
    std::string error;
    // Names two outputs only, so relay2, relay3 and the beeper go through the path for outputs
    // left out.
    RequestParams body(
        R"({"relay1":{"system-run":"","unlock command":"relay_on();"},"display":{"lock command":""}})");
    ASSERT_TRUE(translator.FromRestJson(body, error)) << error;
    // The emptied event is gone, the one left out keeps its function, the new one is added.
    EXPECT_EQ("void unlock_command(){relay(1);}void lock_command(){relay(0);}",
              translator.Script(OutputScriptTranslator::kOut0));
    // Relay2 was not in the body but is rewritten all the same: foo and the function without
    // statements are dropped, and the rest follow the order of the events, with system_run first.
    EXPECT_EQ("void system_run(){relay(1);}void input_b_opened(){wait(50);}",
              translator.Script(OutputScriptTranslator::kOut1));
    // Two functions for the same event are joined into one, their statements in the order they
    // stood in.
    EXPECT_EQ("void system_run(){relay(1);wait(100);}",
              translator.Script(OutputScriptTranslator::kOut2));
    // The display's single event was emptied, and with no function left the script is the empty
    // string.
    EXPECT_EQ("", translator.Script(OutputScriptTranslator::kDisplay));

    // A failure later in the body leaves the outputs handled before it changed.
    OutputScriptTranslator partial;
    // The leading blank marks a script as untouched: normalizing removes it, so the checks below
    // can tell which outputs were handled before the failure.
    partial.FromDeviceJson(
        R"({"out0":" void system_run(){wait(50);}","out1":"","out2":"","beeper":"",)"
        R"("display":" void system_run(){wait(50);}"})");
    // Outputs are handled in the order relay1, relay2, relay3, beeper, display, and the bad
    // statement for the beeper ends the run there. A caller that gets false must therefore not
    // take the translator for unchanged.
    EXPECT_FALSE(partial.FromRestJson(
        RequestParams(R"({"relay2":{"system-run":"wait(50);"},"beeper":{"system-run":"x();"}})"),
        error));
    // Relay1 was not in the body, yet its leading blank is gone: it was normalized before the
    // beeper failed.
    EXPECT_EQ("void system_run(){wait(50);}", partial.Script(OutputScriptTranslator::kOut0));
    EXPECT_EQ("void system_run(){wait(50);}", partial.Script(OutputScriptTranslator::kOut1));
    // The display comes after the beeper, so it still has its device text, blank included.
    EXPECT_EQ(" void system_run(){wait(50);}", partial.Script(OutputScriptTranslator::kDisplay));
}

TEST(OutputScriptTranslatorTest, ViewShowsKnownStatementsAndLiteralPrintsOnly) {
    OutputScriptTranslator translator;
    // Mixes statements that have a readable form with some that have none. What the view cannot
    // show is left out without an error, so the REST text may say less than the device script
    // does.
    translator.FromDeviceJson(
        R"({"out0":"void unlock_command(){relay(1); wait(1000);relay(0);}",)"
        R"("out1":"void system_run(){print(\"Hi\");jump(3);print(\"\");wait_input(0x01, 0x01);}",)"
        R"("out2":"void extrem_sit_command(){signal(10);loop(2);}",)"
        R"("beeper":"void input_c_opened(){sound(9);}",)"
        R"("display":"void input_a_closed(){wait_input(0x01,0x00);}"})");
    const std::string rest = translator.ToRestJson();
    // The wait between the two relay statements has a blank before it in the device text and is
    // missing from the view.
    EXPECT_EQ("relay_on();relay_off();", EventView(rest, "relay1", "unlock command"));
    // The unknown jump(3) is skipped, print with an empty text is shown as print_previous_state(),
    // and wait_input(0x01, 0x01) as wait_until_a_opened().
    EXPECT_EQ("print(\"Hi\");print_previous_state();wait_until_a_opened();",
              EventView(rest, "relay2", "system-run"));
    // signal(10) has a readable name, while loop(2) reads the same in both forms.
    EXPECT_EQ("signal_abnormal_closed();loop(2);",
              EventView(rest, "relay3", "extreme situation command"));
    EXPECT_EQ("sound(9);", EventView(rest, "beeper", "input C opened"));
    // Here wait_input is written without a blank after the comma, and the event is shown as empty.
    EXPECT_EQ("", EventView(rest, "display", "input A closed"));
}

TEST(OutputScriptTranslatorTest, DeviceSettingsLoadWholeOrNotAtAll) {
    OutputScriptTranslator translator;
    // The first three scripts differ in where they switch the relay: out0 and out2 in the extreme
    // situation function, out1 in the unlock function alone. The texts "b" and "d" are no scripts,
    // which loading does not mind.
    translator.FromDeviceJson(
        R"({"out0":"void extrem_sit_command(){relay(1);}","out1":"void unlock_command(){relay(1);}",)"
        R"("out2":"void extrem_sit_command(){wait(50);relay(0);}","beeper":"b","display":"d"})");
    EXPECT_TRUE(translator.IsLoaded());
    EXPECT_TRUE(translator.UsesRelay(0));
    // Switching in another event does not count: UsesRelay asks about the extreme situation
    // function. For out2 below, relay(0) counts just as relay(1) does for out0.
    EXPECT_FALSE(translator.UsesRelay(1));
    EXPECT_TRUE(translator.UsesRelay(2));
    // Without a FromRestJson in between, the texts go back to the device as they were read, with
    // no normalizing.
    EXPECT_EQ(R"({"out0":"void extrem_sit_command(){relay(1);}",)"
              R"("out1":"void unlock_command(){relay(1);}",)"
              R"("out2":"void extrem_sit_command(){wait(50);relay(0);}","beeper":"b",)"
              R"("display":"d"})",
              translator.ToDeviceJson());

    // Without "display": the texts before it are taken, but nothing counts as loaded.
    translator.FromDeviceJson(R"({"out0":"a","out1":"b","out2":"c","beeper":"e"})");
    EXPECT_FALSE(translator.IsLoaded());
    // Relay 0 counted as used after the load before; its script is now "a", and the earlier answer
    // does not linger.
    EXPECT_FALSE(translator.UsesRelay(0));
    EXPECT_FALSE(translator.UsesRelay(2));
    EXPECT_EQ("e", translator.Script(OutputScriptTranslator::kBeeper));
    // This "d" is left from the load before, next to the new "e" of the beeper. After a failed
    // load the scripts can be a mixture of two settings, so IsLoaded has to be asked before they
    // are used.
    EXPECT_EQ("d", translator.Script(OutputScriptTranslator::kDisplay));

    // A failed load is not final: a complete set of settings makes the translator loaded again.
    translator.FromDeviceJson(kDeviceIo);
    EXPECT_TRUE(translator.IsLoaded());
    for (const char* bad : {"", "not json", R"({"out0":1})", "[1,2]"}) {
        // Loaded with good settings on each pass, so the false below must come from the bad text
        // and cannot be left over from the pass before.
        translator.FromDeviceJson(kDeviceIo);
        translator.FromDeviceJson(bad);
        EXPECT_FALSE(translator.IsLoaded()) << bad;
    }
}

}  // namespace
