/*
 * Checks two audio settings models along the path each setting travels: JSON text is parsed into a
 * model, CheckModelRules judges its ranges, CloneTo writes it to a plain block, and a model built
 * from that block must print the same JSON. A second kind of test passes an older model to
 * LogChanges and compares the captured log exactly, so the order and number of lines count as well
 * as their wording.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/AudioNotifySettingsModel.h"
#include "shared/settings/AudioRtspSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(AudioNotifySettingsModel, DefaultsBlockRoundTripAndChecks) {
    const char* const defaults = "{\"volume\":15,\"enableEndConversationSound\":false}";
    // A null block is accepted and must give the same defaults as the constructor without
    // arguments.
    AudioNotifySettingsModel fromNull(nullptr);
    AudioNotifySettingsModel plain;
    EXPECT_EQ(defaults, JsonText(fromNull));
    EXPECT_EQ(defaults, JsonText(plain));

    // Both values differ from the defaults (15 and false), so a field lost on the way through the
    // block would show up in the reread text.
    const char* const set = "{\"volume\":0,\"enableEndConversationSound\":true}";
    AudioNotifySettingsModel model;
    ASSERT_TRUE(model.FromJsonString(set, -1));
    ASSERT_TRUE(CheckModelRules(model));
    AudioNotifyBlock block;
    // The 0xAB fill marks bytes that CloneTo does not write: the reserved bytes must still hold it
    // afterwards.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // Unary plus promotes a narrow integer to int, so a failure prints a number and not a
    // character.
    EXPECT_EQ(0, +block.volume);
    EXPECT_EQ(1, block.enableEndConversationSound);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xAB, byte);
    }
    AudioNotifySettingsModel reread(&block);
    EXPECT_EQ(set, JsonText(reread));

    // The volume range is 0 to 15 with both ends included; 16 and -1 are the nearest values
    // outside.
    const struct {
        int volume;
        bool valid;
    } cases[] = {{0, true}, {15, true}, {16, false}, {-1, false}};
    for (const auto& c : cases) {
        AudioNotifySettingsModel m;
        m.volume->value = c.volume;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(m)) << c.volume;
        // A refused value is reported through the return value alone; the check writes no log
        // line.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(AudioNotifySettingsModel, ChangeLines) {
    AudioNotifySettingsModel old;
    AudioNotifySettingsModel now;
    now.volume->value = 3;
    now.enableEndConversationSound->value = true;
    LogCapture capture;
    // Called on the new model with the old one as the argument; swapping them would swap the two
    // values in every line. The enable flag is reported before volume, although the JSON writes
    // volume first.
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Audio notify, field: enableEndConversationSound, old value:false, new "
                  "value:true",
                  "[I] Audio notify, field: volume, old value:15, new value:3"}),
              capture.Lines());
}

TEST(AudioRtspSettingsModel, DefaultsBlockRoundTripAndChecks) {
    const char* const defaults = "{\"codec\":0,\"mic\":0}";
    AudioRtspSettingsModel fromNull(nullptr);
    AudioRtspSettingsModel plain;
    EXPECT_EQ(defaults, JsonText(fromNull));
    EXPECT_EQ(defaults, JsonText(plain));

    // Both numbers are the highest their rules allow.
    const char* const set = "{\"codec\":5,\"mic\":15}";
    AudioRtspSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(set, -1));
    ASSERT_TRUE(CheckModelRules(model));
    AudioRtspBlock block{};
    ASSERT_TRUE(model.CloneTo(&block));
    EXPECT_EQ(5, +block.codec);
    EXPECT_EQ(15, +block.mic);
    AudioRtspSettingsModel reread(&block);
    EXPECT_EQ(set, JsonText(reread));

    // Codec may be 0 to 5 and mic 0 to 15. Each refused case breaks just one of the two, so
    // neither rule can hide behind the other.
    const struct {
        int codec;
        int mic;
        bool valid;
    } cases[] = {{0, 0, true},   {5, 15, true},  {6, 0, false},
                 {-1, 0, false}, {0, 16, false}, {0, -1, false}};
    for (const auto& c : cases) {
        AudioRtspSettingsModel m;
        m.codec->value = c.codec;
        m.mic->value = c.mic;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(m)) << c.codec << " " << c.mic;
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(AudioRtspSettingsModel, ChangeLinesNameTheCodec) {
    const struct {
        int oldCodec;
        int newCodec;
        const char* line;
    } cases[] = {
        {0, 3, "[I] Audio rtsp, field: codec, old value:PCM 16bit, new value:16 KHz (PCM 16bit)"},
        {1, 2, "[I] Audio rtsp, field: codec, old value:G711a, new value:G711u"},
        {4, 5, "[I] Audio rtsp, field: codec, old value:16 KHz (G711a), new value:16 KHz (G711u)"},
        {6, 0, "[I] Audio rtsp, field: codec, old value:??, new value:PCM 16bit"},
    };
    for (const auto& c : cases) {
        AudioRtspSettingsModel old;
        AudioRtspSettingsModel now;
        old.codec->value = c.oldCodec;
        now.codec->value = c.newCodec;
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_EQ(std::vector<std::string>{c.line}, capture.Lines());
    }
    AudioRtspSettingsModel old;
    AudioRtspSettingsModel now;
    // With both fields changed, mic is reported first and as a plain number, the reverse of the
    // JSON order.
    now.mic->value = 7;
    now.codec->value = 1;
    LogCapture capture;
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Audio rtsp, field: mic, old value:0, new value:7",
                  "[I] Audio rtsp, field: codec, old value:PCM 16bit, new value:G711a"}),
              capture.Lines());
}

}  // namespace
