/*
 * Checks the audio section together with the echo parameter set, which the section carries as JSON
 * text inside one of its string fields. ValidateAudioSettings parses that text into the parameter
 * model, so a fault in the inner text surfaces as log lines and a refusal of the outer section.
 * The tests first settle the ranges of the inner model alone, then the rules of the section, then
 * the way to the block and back, and last the change lines. Default models are the starting point,
 * with one deviation per case in the tables of rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/ParametersModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Serves both as the expected output of a default model and as valid input for the section tests,
// so member order and the absence of spaces matter.
const char* const kDefaultParams =
    "{\"s8CngMode\":1,\"s8NearAllPassEnergy\":1,\"s8NearCleanSupEnergy\":1,"
    "\"s16DTHnlSortQTh\":16384,\"s16EchoBandLow\":10,\"s16EchoBandHigh\":41,"
    "\"s16EchoBandLow2\":47,\"s16EchoBandHigh2\":63,\"s16ERLBand\":[4,6,36,49,50,51],"
    "\"s16ERL\":[7,10,16,10,18,18,18],\"s16VioceProtectFreqL\":3,\"s16VioceProtectFreqL1\":6}";

const char* const kInvalidParamsLine = "[I] ParametersModel. Invalid parameters!";
const char* const kParseFailedLine = "[E] ValidateAudioSettings. parse params line failed!";
// The JSON reader names the first member missing from "{}".
const char* const kMissingFirstLine = "[E] JsonObject::TryParse. error in field 's8CngMode'";

TEST(ParametersModel, DefaultsWriteTheParameterSetAndPass) {
    ParametersModel model;
    EXPECT_EQ(kDefaultParams, JsonText(model));
    LogCapture capture;
    EXPECT_TRUE(model.Validate());
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ParametersModel, ValidateRanges) {
    // Each case changes a model that is valid by default, so a refusal can be put down to that
    // change. The pairs sit on the limits: 32767 passes and 32768 fails, 127 passes and 128 fails.
    const struct {
        const char* name;
        std::function<void(ParametersModel&)> change;
        bool valid;
    } cases[] = {
        {"five band entries", [](ParametersModel& m) { m.s16ERLBand->value->items.pop_back(); },
         false},
        {"eight erl entries", [](ParametersModel& m) { m.s16ERL->value->items.push_back(1); },
         false},
        {"array values unlimited",
         [](ParametersModel& m) {
             // Arrays are checked for their length, six bands and seven ERL entries, and not for
             // their contents, so even numbers beyond 16 bits pass.
             m.s16ERLBand->value->items[0] = -100000;
             m.s16ERL->value->items[6] = 100000;
         },
         true},
        {"cng -1", [](ParametersModel& m) { m.s8CngMode->value = -1; }, true},
        {"cng -2", [](ParametersModel& m) { m.s8CngMode->value = -2; }, false},
        {"cng 3", [](ParametersModel& m) { m.s8CngMode->value = 3; }, false},
        {"all pass -1", [](ParametersModel& m) { m.s8NearAllPassEnergy->value = -1; }, false},
        {"clean sup 3", [](ParametersModel& m) { m.s8NearCleanSupEnergy->value = 3; }, false},
        {"sort 32767", [](ParametersModel& m) { m.s16DTHnlSortQTh->value = 32767; }, true},
        {"sort 32768", [](ParametersModel& m) { m.s16DTHnlSortQTh->value = 32768; }, false},
        {"sort -1", [](ParametersModel& m) { m.s16DTHnlSortQTh->value = -1; }, false},
        {"band low 0", [](ParametersModel& m) { m.s16EchoBandLow->value = 0; }, false},
        {"band high 128", [](ParametersModel& m) { m.s16EchoBandHigh->value = 128; }, false},
        {"band high 127", [](ParametersModel& m) { m.s16EchoBandHigh->value = 127; }, true},
        {"band 2 no upper limit",
         [](ParametersModel& m) {
             // The second band needs values above zero but has no top, unlike s16EchoBandHigh,
             // which is refused from 128 on.
             m.s16EchoBandLow2->value = 1;
             m.s16EchoBandHigh2->value = 100000;
         },
         true},
        {"band low 2 zero", [](ParametersModel& m) { m.s16EchoBandLow2->value = 0; }, false},
        {"band high 2 zero", [](ParametersModel& m) { m.s16EchoBandHigh2->value = 0; }, false},
        {"protect 0", [](ParametersModel& m) { m.s16VioceProtectFreqL->value = 0; }, false},
        {"protect 1 128", [](ParametersModel& m) { m.s16VioceProtectFreqL1->value = 128; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParametersModel model;
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, model.Validate());
        // A refusal logs one line that does not tell which field failed; a valid set logs nothing.
        std::vector<std::string> expected;
        if (!c.valid) {
            expected.push_back(kInvalidParamsLine);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(ParametersModel, EveryMemberIsRequired) {
    std::string text = kDefaultParams;
    // The key includes its trailing comma, so the text left after the erase is still well-formed
    // JSON and the failure can come from the missing member alone.
    const std::string key = "\"s16ERL\":[7,10,16,10,18,18,18],";
    text.erase(text.find(key), key.size());
    ParametersModel model;
    LogCapture capture;
    EXPECT_FALSE(model.FromJsonString(text.c_str(), -1));
}

// EchoParamLine is "{}" here, which lacks the parameters, so a default section writes this text
// but does not pass its own rules.
const char* const kDefaultJson =
    "{\"volume\":15,\"mic\":4,\"VQEMode\":0,\"EchoMode\":0,\"AutoMicGain\":true,"
    "\"EchoParamLine\":\"{}\",\"SampleRate\":8000,\"anr\":true}";

TEST(SystemAudioSettingsModel, DefaultsWriteTheSectionJson) {
    SystemAudioSettingsModel fromNull(nullptr);
    SystemAudioSettingsModel plain;
    EXPECT_EQ(kDefaultJson, JsonText(fromNull));
    EXPECT_EQ(kDefaultJson, JsonText(plain));
}

// A valid section with the parameter text of the defaults.
void MakeValid(SystemAudioSettingsModel& model) {
    // Without this step the rule cases would fail on the default "{}" before showing anything
    // about the field they change.
    model.EchoParamLine->SetValue(kDefaultParams);
}

TEST(SystemAudioSettingsModel, ValidateRules) {
    // Bad numbers are refused silently, while bad parameter text logs two lines: the cause, then
    // the line of ValidateAudioSettings. Sample rates are not a plain range: 44100 and 65500 pass,
    // while 48000 between them is refused.
    const struct {
        const char* name;
        std::function<void(SystemAudioSettingsModel&)> change;
        bool valid;
        std::vector<std::string> lines;
    } cases[] = {
        {"valid", [](SystemAudioSettingsModel&) {}, true, {}},
        {"default text {} misses every parameter",
         [](SystemAudioSettingsModel& m) { m.EchoParamLine->SetValue("{}"); },
         false,
         {kMissingFirstLine, kParseFailedLine}},
        {"echo mode 3 silent",
         [](SystemAudioSettingsModel& m) {
             // Both fields are wrong here. That no line is logged shows that the echo mode is
             // checked before the text is parsed; the other order would log two lines.
             m.EchoMode->value = 3;
             m.EchoParamLine->SetValue("{}");
         },
         false,
         {}},
        {"echo mode -2", [](SystemAudioSettingsModel& m) { m.EchoMode->value = -2; }, false, {}},
        {"echo mode -1 passes",
         [](SystemAudioSettingsModel& m) { m.EchoMode->value = -1; },
         true,
         {}},
        {"echo mode -1 still needs the text",
         [](SystemAudioSettingsModel& m) {
             // Mode -1 is logged as Disabled, yet it does not excuse the section from carrying a
             // complete parameter text.
             m.EchoMode->value = -1;
             m.EchoParamLine->SetValue("{}");
         },
         false,
         {kMissingFirstLine, kParseFailedLine}},
        {"five band entries",
         [](SystemAudioSettingsModel& m) {
             std::string text = kDefaultParams;
             const std::string from = "[4,6,36,49,50,51]";
             // The text still parses with five bands, so the first line comes from the range check
             // of the parameters and not from the JSON reader.
             text.replace(text.find(from), from.size(), "[4,6,36,49,50]");
             m.EchoParamLine->SetValue(text.c_str());
         },
         false,
         {kInvalidParamsLine, kParseFailedLine}},
        {"vqe 2", [](SystemAudioSettingsModel& m) { m.VQEMode->value = 2; }, true, {}},
        {"vqe 3", [](SystemAudioSettingsModel& m) { m.VQEMode->value = 3; }, false, {}},
        {"vqe -1", [](SystemAudioSettingsModel& m) { m.VQEMode->value = -1; }, false, {}},
        {"volume 16", [](SystemAudioSettingsModel& m) { m.volume->value = 16; }, false, {}},
        {"volume -1", [](SystemAudioSettingsModel& m) { m.volume->value = -1; }, false, {}},
        {"mic 0", [](SystemAudioSettingsModel& m) { m.mic->value = 0; }, true, {}},
        {"mic -1", [](SystemAudioSettingsModel& m) { m.mic->value = -1; }, false, {}},
        {"rate 48000", [](SystemAudioSettingsModel& m) { m.SampleRate->value = 48000; }, false, {}},
        {"rate 65500", [](SystemAudioSettingsModel& m) { m.SampleRate->value = 65500; }, true, {}},
        {"rate 11025", [](SystemAudioSettingsModel& m) { m.SampleRate->value = 11025; }, true, {}},
        {"rate 44100", [](SystemAudioSettingsModel& m) { m.SampleRate->value = 44100; }, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemAudioSettingsModel model;
        MakeValid(model);
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // Comparing the whole vector fixes the order too, cause before consequence, and rules out
        // extra lines.
        EXPECT_EQ(c.lines, capture.Lines());
    }
}

TEST(SystemAudioSettingsModel, ParameterTextThatIsNotJsonFails) {
    SystemAudioSettingsModel model;
    model.EchoParamLine->SetValue("{\"s8CngMode\":");
    LogCapture capture;
    EXPECT_FALSE(ValidateAudioSettings(model));
    ASSERT_FALSE(capture.Lines().empty());
    // Just the last line is compared, which leaves the reader free in what it reports about broken
    // JSON before it.
    EXPECT_EQ(kParseFailedLine, capture.Lines().back());
}

// The quotes carry a backslash because this text is placed inside a JSON string. Its numbers
// include accepted limits, such as -1 for s8CngMode and 127 for s16EchoBandHigh.
const char* const kSetParams =
    "{\\\"s8CngMode\\\":-1,\\\"s8NearAllPassEnergy\\\":0,\\\"s8NearCleanSupEnergy\\\":2,"
    "\\\"s16DTHnlSortQTh\\\":100,\\\"s16EchoBandLow\\\":1,\\\"s16EchoBandHigh\\\":127,"
    "\\\"s16EchoBandLow2\\\":2,\\\"s16EchoBandHigh2\\\":90,"
    "\\\"s16ERLBand\\\":[1,2,3,4,5,6],\\\"s16ERL\\\":[1,2,3,4,5,6,7],"
    "\\\"s16VioceProtectFreqL\\\":9,\\\"s16VioceProtectFreqL1\\\":10}";

// Members stand in the order the model writes them, without spaces, so the same text can be parsed
// first and later compared with the output.
std::string SetJson() {
    return std::string(
               "{\"volume\":9,\"mic\":15,\"VQEMode\":2,\"EchoMode\":-1,"
               "\"AutoMicGain\":false,\"EchoParamLine\":\"") +
           kSetParams + "\",\"SampleRate\":65500,\"anr\":false}";
}

TEST(SystemAudioSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    SystemAudioSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(SetJson().c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    SystemAudioBlock block;
    // Bytes that the write skips keep 0xAB, which the reserved bytes are checked for below.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    // The unary plus yields a promoted temporary, so a byte-wide field is compared and printed as
    // a number.
    EXPECT_EQ(9, +block.volume);
    EXPECT_EQ(15, +block.mic);
    EXPECT_EQ(2, +block.VQEMode);
    EXPECT_EQ(-1, +block.EchoMode);
    EXPECT_EQ(0, block.AutoMicGain);
    // The block holds the decoded text, without the backslashes of the JSON string.
    EXPECT_STREQ(model.EchoParamLine->value, block.EchoParamLine);
    EXPECT_EQ('{', block.EchoParamLine[0]);
    // 65500 does not fit a signed 16-bit number, so it would come back negative if the field were
    // read as one.
    EXPECT_EQ(65500, +block.SampleRate);
    EXPECT_EQ(0, block.anr);
    // Bytes 1046 and 1047 are reserved.
    EXPECT_EQ(0xAB, block.reserved[0]);
    EXPECT_EQ(0xAB, block.reserved[1]);

    SystemAudioSettingsModel reread(&block);
    // Equality with the input shows that writing puts the backslashes back before the inner
    // quotes.
    EXPECT_EQ(SetJson(), JsonText(reread));
    SystemAudioBlock copy;
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(SystemAudioSettingsModel, FullParameterTextAlwaysFitsAndUnterminatedBlockIsCut) {
    SystemAudioSettingsModel model;
    model.EchoParamLine->SetValue(std::string(2000, 'x').c_str());
    // SetValue cuts the 2000 characters to 1023, which leaves room for the terminator, so the
    // length cannot make the write below fail.
    EXPECT_EQ(1023u, std::strlen(model.EchoParamLine->value));
    SystemAudioBlock block{};
    // A row of x is no JSON, yet the write succeeds: storing does not validate, so callers have to
    // run CheckModelRules first.
    EXPECT_TRUE(WriteModelBlock(model, &block));

    // Filling the full field leaves no terminator in it. The model has to stop at 1023 characters
    // by itself and must not read on into the bytes behind.
    std::memset(block.EchoParamLine, 'y', sizeof(block.EchoParamLine));
    SystemAudioSettingsModel fromBlock(&block);
    EXPECT_EQ(std::string(1023, 'y'), fromBlock.EchoParamLine->value);
}

TEST(SystemAudioSettingsModel, ChangeLinesInOrderWithNames) {
    SystemAudioSettingsModel old;
    SystemAudioSettingsModel now;
    {
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_TRUE(capture.Lines().empty());
    }
    old.EchoMode->value = 7;
    now.AutoMicGain->value = false;
    now.anr->value = false;
    now.EchoMode->value = 2;
    now.mic->value = 0;
    now.EchoParamLine->SetValue("{\"a\":1}");
    now.SampleRate->value = 16000;
    now.volume->value = 3;
    now.VQEMode->value = 9;
    LogCapture capture;
    now.LogChanges(old);
    // The log has its own order, not that of the JSON: volume comes first in the section text but
    // seventh here.
    const std::vector<std::string> expected = {
        "[I] System audio, field: AutoMicGain, old value:true, new value:false",
        "[I] System audio, field: anr, old value:true, new value:false",
        "[I] System audio, field: EchoMode, old value:??, new value:Strong",
        "[I] System audio, field: mic, old value:4, new value:0",
        "[I] System audio, field: EchoParamLine, old value:{}, new value:{\"a\":1}",
        "[I] System audio, field: SampleRate, old value:8000, new value:16000",
        "[I] System audio, field: volume, old value:15, new value:3",
        "[I] System audio, field: VQEMode, old value:Common, new value:??",
    };
    EXPECT_EQ(expected, capture.Lines());

    SystemAudioSettingsModel disabled;
    disabled.EchoMode->value = -1;
    disabled.VQEMode->value = 1;
    // The capture is still running and holds the eight lines from above, so it is emptied before
    // the next comparison.
    capture.Clear();
    disabled.LogChanges(SystemAudioSettingsModel());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<std::string>{
                  "[I] System audio, field: EchoMode, old value:Auto, new value:Disabled",
                  "[I] System audio, field: VQEMode, old value:Common, new value:Music"}),
              capture.Lines());
}

}  // namespace
