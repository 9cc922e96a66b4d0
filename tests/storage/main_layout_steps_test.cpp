// Single layout steps of the main settings record: value conversions and their limits, moved
// and cut texts. Each case starts from the factory record of the step's source layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shared/versions/MainSettingsTable.h"
#include "storage/MainSettingsLayouts.h"
#include "tests/storage/MainLayoutFixtures.h"
#include "tests/storage/MainLayoutTestSupport.h"

using namespace layouts;
using namespace MainBlock;

namespace {

// The table index minus one gives the layout a step starts from: Previous(0x4183) is 0x4182, and
// Previous(0x417C) is 0x4167. The version must be listed in the table and must not be its entry 0,
// which has nothing before it.
uint32_t Previous(uint32_t version) {
    return MainSettingsMigrations.Fixed()[EntryIndex(version) - 1].version;
}

// Offset of a field of a block in a layout.
size_t At(uint32_t version, MainBlock::Id block, size_t field) {
    // The layout is looked up without a null check, so the version must be one the table knows.
    // The field is a byte offset inside the block, and the same block may start elsewhere in the
    // next layout, so offsets must be taken for the layout the record is in.
    return FindMainLayout(version)->Offset(block) + field;
}

// Both directions of a step are named by its newer version. Up takes a record of the layout before
// it, Down takes one of the version itself, and both hand back a new record, so the tests can
// still compare with the source afterwards.
class MainLayoutStep : public ::testing::Test {
protected:
    // The factory record of the layout before `version`.
    Record Before(uint32_t version) { return Defaults(Previous(version)); }
    // The record must have the layout just before the version, as Before(version) builds it.
    Record Up(const Record& prev, uint32_t version) {
        return Walk(prev, Previous(version), version);
    }
    // The version is the layout of the source here, not the target: Down(up, 0x4183) returns a
    // 0x4182 record.
    Record Down(const Record& src, uint32_t version) {
        return Walk(src, version, Previous(version));
    }

    // Has to exist before a test builds its first record: the factory chain takes the keypad
    // password from a file below this root.
    FactoryRoot root_;
};

// Two steps rescale the microphone level, 0x417F and 0x41A6, and both keep the result within
// 0..15. The conversions are not exact inverses: at 0x417F a level of 5 goes up to 8, but 8 comes
// back as 4.
TEST_F(MainLayoutStep, MicrophoneLevelConversionsClampToTheLevelRange) {
    // The version names the step and the flag its direction; the level is written in the source
    // layout and the expected one read in the target layout.
    struct Case {
        uint32_t version;
        bool up;
        int32_t mic;
        int32_t expected;
    };
    // At 0x41A6 a level of 0 stays 0 on the way up but becomes 1 on the way down. The INT32_MAX
    // and INT32_MIN rows make sure that the scaling does not wrap before the limit is applied.
    const Case cases[] = {
        {0x417F, true, 5, 8},          {0x417F, true, 3, 7},         {0x417F, true, 0, 5},
        {0x417F, true, 40, 15},        {0x417F, true, -20, 0},       {0x417F, false, 8, 4},
        {0x417F, false, 7, 2},         {0x417F, false, 0, 0},        {0x417F, false, 15, 15},
        {0x417F, false, 99, 15},       {0x41A6, true, 8, 10},        {0x41A6, true, 7, 8},
        {0x41A6, true, 0, 0},          {0x41A6, true, 20, 15},       {0x41A6, false, 10, 8},
        {0x41A6, false, 0, 1},         {0x41A6, false, -99, 0},      {0x41A6, false, 50, 15},
        {0x41A6, true, INT32_MAX, 15}, {0x417F, true, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.version << std::dec << " up " << c.up << " mic " << c.mic);
        // Going down, the step's own version is the source and the layout before it the target.
        uint32_t from = c.up ? Previous(c.version) : c.version;
        uint32_t to = c.up ? c.version : Previous(c.version);
        Record record = Defaults(from);
        // Both audio blocks get the same level, since each is converted on its own and one could
        // be forgotten. The level is at +4 in either layout, but the blocks themselves may move,
        // hence the separate offsets for reading.
        PutI32(record, At(from, SipAudio, 4), c.mic);
        PutI32(record, At(from, UkdAudio, 4), c.mic);
        Record converted = Walk(record, from, to);
        EXPECT_EQ(I32(converted, At(to, SipAudio, 4)), c.expected);
        EXPECT_EQ(I32(converted, At(to, UkdAudio, 4)), c.expected);
    }

    // A record stored at 0x417C with the same level in both audio blocks.
    for (int32_t mic : {5, 3}) {
        // Crosses both conversions in one walk: 5 becomes 8 and then 10, 3 becomes 7 and then 8.
        // The steps in between must leave the level alone.
        Record record = Defaults(0x417C);
        PutI32(record, At(0x417C, SipAudio, 4), mic);
        PutI32(record, At(0x417C, UkdAudio, 4), mic);
        Record converted = Walk(record, 0x417C, 0x41A6);
        EXPECT_EQ(I32(converted, At(0x41A6, SipAudio, 4)), mic == 5 ? 10 : 8);
        EXPECT_EQ(I32(converted, At(0x41A6, UkdAudio, 4)), mic == 5 ? 10 : 8);
    }
}

// Durations stored in tens of seconds are multiplied by 10 and capped at 1800. The cap loses
// information: 200 tens are 2000 s, stored as 1800, and return as 180.
TEST_F(MainLayoutStep, CallDurationsBecomeSecondsUpTo1800) {
    // There is no lower limit, so -5 becomes -50. INT32_MIN / 2 times ten does not fit 32 bits and
    // must stop at INT32_MIN; dividing that by ten on the way back cannot restore the original
    // value.
    const struct {
        int32_t tens;
        int32_t seconds;
        int32_t back;
    } cases[] = {{12, 120, 12},
                 {200, 1800, 180},
                 {180, 1800, 180},
                 {-5, -50, -5},
                 {INT32_MIN / 2, INT32_MIN, INT32_MIN / 10}};
    for (const auto& c : cases) {
        Record record = Before(0x4183);
        // The two durations sit side by side in the common block and follow the same rule, so one
        // loop sets and checks both.
        for (size_t field : {8, 12}) {
            PutI32(record, At(0x4182, Common, field), c.tens);
        }
        Record up = Up(record, 0x4183);
        Record back = Down(up, 0x4183);
        for (size_t field : {8, 12}) {
            EXPECT_EQ(I32(up, At(0x4183, Common, field)), c.seconds) << c.tens;
            EXPECT_EQ(I32(back, At(0x4182, Common, field)), c.back) << c.tens;
        }
    }
}

TEST_F(MainLayoutStep, DayAndNightStartBecomeSecondsAndBack) {
    Record record = Before(0x418B);
    // Before the step the day start is an hour byte and a minute byte at +432, and the night start
    // the same at +436. Afterwards each place holds a 32-bit count of seconds.
    size_t day = At(0x418A, Common, 432);
    EXPECT_EQ(record[day], 7);  // 07:30 and 21:30 from 0x4188
    EXPECT_EQ(record[day + 1], 30);
    record[day] = 6, record[day + 1] = 5;
    Record up = Up(record, 0x418B);
    // 06:05 gives 21600 + 300 = 21900 seconds.
    EXPECT_EQ(I32(up, At(0x418B, Common, 432)), 6 * 3600 + 5 * 60);
    EXPECT_EQ(I32(up, At(0x418B, Common, 436)), 77400);
    // Whole minutes survive the trip, so the complete record must match and not just the two
    // times.
    EXPECT_EQ(Down(up, 0x418B), record);
}

// The range is shifted by one only if it is exactly 0..99. With 0..98 or 5..99 just one end
// matches, and both numbers must stay as they are.
TEST_F(MainLayoutStep, LocationRangeMovesOnlyFromZeroTo99) {
    const struct {
        uint16_t first, last, newFirst, newLast;
    } cases[] = {{0, 99, 1, 100}, {0, 98, 0, 98}, {5, 99, 5, 99}};
    for (const auto& c : cases) {
        Record record = Before(0x4190);
        // The first and the last line are 16-bit numbers at the odd offsets 1 and 3, behind a
        // single byte.
        PutU16(record, At(0x418F, UkdDevice, 1), c.first);
        PutU16(record, At(0x418F, UkdDevice, 3), c.last);
        Record up = Up(record, 0x4190);
        EXPECT_EQ(U16(up, At(0x4190, UkdDevice, 1)), c.newFirst);
        EXPECT_EQ(U16(up, At(0x4190, UkdDevice, 3)), c.newLast);
    }
}

// The threshold is multiplied by 5 and divided by 60, the mode is inverted and widened from a byte
// to 32 bits, and an exposure window below 5 is raised to 5. The day set starts at +4 of the video
// block and the night set at +60; both must be converted.
TEST_F(MainLayoutStep, InfraredFieldsAreConvertedInBothImageSets) {
    Record record = Before(0x419B);
    size_t day = At(0x419A, Video, 4);
    size_t night = At(0x419A, Video, 60);
    // Set by the earlier steps: irThreshold 500, irExposureWindow 60, irMode 1, irBrightness 10.
    EXPECT_EQ(I32(record, day), 500);
    // The night set gets values different from the day set, so a step that converts one set twice,
    // or mixes them up, is noticed.
    PutI32(record, night, 1200);
    PutI32(record, night + 8, 3);   // irExposureWindow
    record[night + 12] = 0;         // irMode
    PutI32(record, night + 13, 9);  // irBrightness
    record[night + 20] = 1;         // wdrEnabled
    Record up = Up(record, 0x419B);
    size_t newDay = At(0x419B, Video, 4);
    size_t newNight = At(0x419B, Video, 60);
    // 500 * 5 / 60 is 41.67, cut to 41.
    EXPECT_EQ(I32(up, newDay), 41);
    EXPECT_EQ(I32(up, newDay + 12), 0);
    EXPECT_EQ(I32(up, newDay + 16), 10);
    EXPECT_EQ(I32(up, newNight), 100);
    EXPECT_EQ(I32(up, newNight + 8), 5);
    // The wider mode takes +12..+15 and pushes the brightness from +13 to +16. That uses up the
    // three bytes before +20, which is why wdrEnabled does not move.
    EXPECT_EQ(I32(up, newNight + 12), 1);
    EXPECT_EQ(I32(up, newNight + 16), 9);
    EXPECT_EQ(up[newNight + 20], 1);

    Record back = Down(up, 0x419B);
    // 41 * 60 / 5 is 492, not the original 500; the night value 1200 divides evenly and returns
    // unchanged.
    EXPECT_EQ(I32(back, day), 492);
    EXPECT_EQ(back[day + 12], 1);
    EXPECT_EQ(I32(back, night), 1200);
    EXPECT_EQ(back[night + 12], 0);
    EXPECT_EQ(I32(back, night + 13), 9);
    // The raised window is kept on the way down; the original 3 is gone.
    EXPECT_EQ(I32(back, night + 8), 5);

    // The window is compared as unsigned: only 0..4 become 5.
    for (uint32_t window : {0u, 4u, 5u, 0x80000000u}) {
        Record one = record;
        PutI32(one, day + 8, static_cast<int32_t>(window));
        Record converted = Up(one, 0x419B);
        // 0x80000000 is negative as a signed number, and a signed comparison would turn it into 5.
        EXPECT_EQ(static_cast<uint32_t>(I32(converted, newDay + 8)), window <= 4 ? 5u : window);
    }
}

// The step empties the display script only if it is exactly the known unlock script, and the
// downgrade puts that script back. A text that differs is carried both ways as it is.
TEST_F(MainLayoutStep, UnlockDisplayScriptIsEmptiedAndComesBack) {
    size_t display = At(0x41A3, DeviceIo, 6144);
    Record record = Before(0x41A4);
    PutText(record, display, 1536, fixtures::kUnlockDisplayScript);
    Record up = Up(record, 0x41A4);
    EXPECT_EQ(up[At(0x41A4, DeviceIo, 6144)], 0);
    EXPECT_EQ(Down(up, 0x41A4), record);

    std::string other = fixtures::kUnlockDisplayScript;
    // One changed digit is enough to make it a different script; comparing just the beginning
    // would empty a script that was edited.
    other[27] = '4';  // wait(4000)
    PutText(record, display, 1536, other);
    up = Up(record, 0x41A4);
    EXPECT_EQ(Text(up, At(0x41A4, DeviceIo, 6144), 1536), other);
    EXPECT_EQ(Down(up, 0x41A4), record);
}

TEST_F(MainLayoutStep, ChannelThreeGetsSize3AndTheWebrtcFlag) {
    Record record = Before(0x4197);
    // Channel records are 20 bytes long and start at +116, so +156 is the size of the third one.
    // Whatever it held, here 7, the step writes 3.
    PutI32(record, At(0x4196, Video, 156), 7);
    Record up = Up(record, 0x4197);
    EXPECT_EQ(I32(up, At(0x4197, Video, 156)), 3);

    record = Before(0x41A5);
    for (int channel = 0; channel < 3; ++channel) {
        // A value other than zero shows whether the profile really moves: the new flag byte takes
        // its place at +13 and the profile goes to +14.
        PutI32(record, At(0x41A4, Video, 116 + 20 * channel + 13), 2);  // profile
    }
    up = Up(record, 0x41A5);
    for (int channel = 0; channel < 3; ++channel) {
        size_t at = At(0x41A5, Video, 116 + 20 * channel);
        // The third channel alone is given the WebRTC flag; the others start with it off.
        EXPECT_EQ(up[at + 13], channel == 2 ? 1 : 0);
        EXPECT_EQ(I32(up, at + 14), 2);
    }
    EXPECT_EQ(Down(up, 0x41A5), record);
}

TEST_F(MainLayoutStep, TextsMovedIntoOtherWidthsStayTerminated) {
    // Old and new place of one text. Some rows keep their width and only move, as FtpUpdates does
    // from +384 to +576, because the texts in front of it have grown.
    struct Case {
        MainBlock::Id block;
        size_t oldField;
        size_t oldWidth;
        size_t newField;
        size_t newWidth;
    };
    // Fields of 0x4167 and 0x417C (block offsets).
    const Case cases[] = {
        {Sip, 0, 256, 0, 513},   {IotCloud, 1, 128, 1, 256},
        {Syslog, 0, 96, 0, 256}, {FtpUpdates, 384, 64, 576, 64},
        {Ftp, 0, 64, 0, 256},    {FaceDetection, 384, 256, 768, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << int(c.block));
        // Up: a text of the whole old width stays whole.
        Record old = Defaults(0x4167);
        // The longest text the old field can hold beside its terminator.
        std::string full(c.oldWidth - 1, 'x');
        PutText(old, At(0x4167, c.block, c.oldField), c.oldWidth, full);
        Record up = Up(old, 0x417C);
        EXPECT_EQ(Text(up, At(0x417C, c.block, c.newField), c.newWidth), full);
        // Down: a longer text is cut to the old width - 1 characters.
        Record current = Defaults(0x417C);
        // Filled to the new width, so the downgrade has to cut wherever the old field is narrower:
        // the IotCloud text has 255 characters and keeps 127. Where the widths are equal the same
        // check shows that nothing is lost.
        std::string longer(c.newWidth - 1, 'y');
        PutText(current, At(0x417C, c.block, c.newField), c.newWidth, longer);
        Record down = Down(current, 0x417C);
        EXPECT_EQ(Text(down, At(0x4167, c.block, c.oldField), c.oldWidth),
                  std::string(c.oldWidth - 1, 'y'));
    }
}

// Two audio blocks become one shared block plus a level for each line. The shared microphone level
// is the higher of the two; the line that had it gets 15, and the other gets a table value chosen
// by the difference: 15 for 0, 12 for 1, 3 for 6.
TEST_F(MainLayoutStep, AudioBlocksMergeIntoTheSystemBlockAndLevels) {
    // The flag says which block the shared settings come from. In these rows that is A only when
    // echoB is -1 and echoA is not; otherwise B is taken, even if both are -1.
    struct Case {
        int32_t micA, micB, echoA, echoB;
        bool fromA;
        int32_t mic, sipMic, ukdMic;
    };
    const Case cases[] = {
        {10, 4, 0, 0, false, 10, 15, 3},  {4, 10, 0, 0, false, 10, 3, 15},
        {7, 7, 0, 0, false, 7, 15, 15},   {8, 7, 0, -1, true, 8, 15, 12},
        {8, 7, -1, -1, false, 8, 15, 12}, {8, 7, -1, 0, false, 8, 15, 12},
        {20, -5, 0, 0, false, 20, 15, 0},  // outside the level range: the table's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.micA << " " << c.micB << " " << c.echoA << " " << c.echoB);
        Record record = Before(0x10240514);
        size_t a = At(0x10240503, SipAudio, 0);
        size_t b = At(0x10240503, UkdAudio, 0);
        // Volumes and modes differ between the blocks, so each result below can be traced to its
        // source.
        PutI32(record, a, 11), PutI32(record, a + 4, c.micA), PutI32(record, a + 8, 1);
        PutI32(record, a + 12, c.echoA);
        PutI32(record, b, 12), PutI32(record, b + 4, c.micB), PutI32(record, b + 8, 2);
        PutI32(record, b + 12, c.echoB);
        Record up = Up(record, 0x10240514);
        size_t system = At(0x10240514, SystemAudio, 0);
        size_t levels = At(0x10240514, AppAudio, 0);
        // Neither line's volume ends up here: the shared volume is a fixed 15, and the volumes 11
        // and 12 move to the level block.
        EXPECT_EQ(I32(up, system), 15);
        EXPECT_EQ(I32(up, system + 4), c.mic);
        EXPECT_EQ(I32(up, system + 8), c.fromA ? 1 : 2);  // VQEMode tells the copy
        EXPECT_EQ(I32(up, levels), 11);                   // sipVolume
        EXPECT_EQ(I32(up, levels + 4), c.sipMic);
        EXPECT_EQ(I32(up, levels + 8), 12);  // ukdVolume
        EXPECT_EQ(I32(up, levels + 12), c.ukdMic);
        EXPECT_EQ(I32(up, levels + 16), c.sipMic);  // webrtcMic
        EXPECT_EQ(I32(up, levels + 20), 11);        // sipIncomingVolume
        EXPECT_EQ(I32(up, levels + 24), 15);        // sipProxyVolume
    }
}

// Each line's level is taken as fifteenths of the shared level and rounded: with 10 shared, 3
// gives 3 * 10 / 15 = 2 and 12 gives 8. With 1 shared, 8 rounds up to 1 and 7 down to 0.
TEST_F(MainLayoutStep, AudioLevelsAreScaledBackOnDowngrade) {
    struct Case {
        int32_t g, sipMic, ukdMic;
        int32_t micA, micB;
    };
    const Case cases[] = {
        {10, 15, 3, 10, 2}, {10, 3, 15, 2, 10}, {10, 12, 12, 8, 8}, {0, 15, 3, 0, 0},
        {10, 15, 0, 10, 0}, {1, 15, 8, 1, 1},   {1, 15, 7, 1, 0},   {12, 30, 20, 12, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g << " " << c.sipMic << " " << c.ukdMic);
        Record record = Defaults(0x10240514);
        PutI32(record, At(0x10240514, SystemAudio, 4), c.g);
        size_t levels = At(0x10240514, AppAudio, 0);
        PutI32(record, levels, 13), PutI32(record, levels + 4, c.sipMic);
        PutI32(record, levels + 8, 14), PutI32(record, levels + 12, c.ukdMic);
        Record down = Down(record, 0x10240514);
        size_t a = At(0x10240503, SipAudio, 0);
        size_t b = At(0x10240503, UkdAudio, 0);
        EXPECT_EQ(I32(down, a), 13);
        EXPECT_EQ(I32(down, b), 14);
        EXPECT_EQ(I32(down, a + 4), c.micA);
        EXPECT_EQ(I32(down, b + 4), c.micB);
        // Both old blocks are filled from the one shared block, so their 1024-byte text must be
        // identical.
        EXPECT_EQ(Text(down, b + 17, 1024), Text(down, a + 17, 1024));
    }
}

TEST_F(MainLayoutStep, RtspCodecCarriesTheSampleRate) {
    // Codecs 0..2 with a rate other than 8000 become 3..5; at 8000 the number stays, even an
    // unknown 9. Codec 7 at 16000 falls back to 0.
    const struct {
        int32_t codec, rate, newCodec;
    } up[] = {{1, 16000, 4}, {1, 8000, 1},  {7, 16000, 0},
              {0, 16000, 3}, {2, 44100, 5}, {9, 8000, 9}};
    for (const auto& c : up) {
        Record record = Before(0x10240514);
        PutI32(record, At(0x10240503, AudioRtsp, 0), c.codec);
        PutI32(record, At(0x10240503, AudioRtsp, 4), c.rate);
        Record converted = Up(record, 0x10240514);
        EXPECT_EQ(I32(converted, At(0x10240514, AudioRtsp, 0)), c.newCodec)
            << c.codec << " " << c.rate;
        // The place of the sample rate now holds a level that starts at 15, so a rate left behind
        // would be read as that level.
        EXPECT_EQ(I32(converted, At(0x10240514, AudioRtsp, 4)), 15);
    }
    // The rate is rebuilt from the codec: 3..5 return to 0..2 with 16000, the others keep their
    // number with 8000. A rate such as 44100 therefore does not come back.
    const struct {
        int32_t codec, oldCodec, rate;
    } down[] = {{3, 0, 16000}, {4, 1, 16000}, {5, 2, 16000}, {1, 1, 8000}, {6, 6, 8000}};
    for (const auto& c : down) {
        Record record = Defaults(0x10240514);
        PutI32(record, At(0x10240514, AudioRtsp, 0), c.codec);
        Record converted = Down(record, 0x10240514);
        EXPECT_EQ(I32(converted, At(0x10240503, AudioRtsp, 0)), c.oldCodec) << c.codec;
        EXPECT_EQ(I32(converted, At(0x10240503, AudioRtsp, 4)), c.rate) << c.codec;
    }
}

TEST_F(MainLayoutStep, HandsetLineTablesFollowTheSwitchModel) {
    // The switch model decides how many tables of a hundred lines are filled. Models without a
    // rule of their own, such as 8 and 255, get all eight.
    const struct {
        uint8_t kkmtype;
        int tables;
    } models[] = {{0, 8}, {1, 1}, {2, 3}, {3, 5}, {4, 1}, {5, 8}, {6, 1}, {7, 5}, {8, 8}, {255, 8}};
    size_t old = At(0x10240606, UkdDevice, 0);
    size_t ukd = At(0x10240717, UkdDevice, 0);
    for (const auto& model : models) {
        Record record = Before(0x10240717);
        PutU16(record, old + 1, 101);
        PutU16(record, old + 3, 400);
        record[old + 31] = model.kkmtype;
        Record up = Up(record, 0x10240717);
        for (int n = 1; n <= 8; ++n) {
            uint16_t first = U16(up, ukd + 30 + 200 * (n - 1));
            EXPECT_EQ(first, n <= model.tables ? 100 + 100 * n : 0)
                << int(model.kkmtype) << " " << n;
        }
        EXPECT_EQ(up[ukd + 27], model.kkmtype);
        EXPECT_EQ(U16(up, ukd + 1), U16(record, old + 5));  // voltages move to +1
    }

    Record record = Before(0x10240717);
    PutU16(record, old + 1, 101);
    record[old + 31] = 2;
    Record up = Up(record, 0x10240717);
    EXPECT_EQ(U16(up, ukd + 30), 200);         // hundred1 entry 0
    // The entry's last digit counts tens and its first digit ones: entry 1 is 100 + 10, entry 10
    // is 100 + 1.
    EXPECT_EQ(U16(up, ukd + 30 + 2), 110);     // entry 1
    EXPECT_EQ(U16(up, ukd + 30 + 20), 101);    // entry 10
    EXPECT_EQ(U16(up, ukd + 30 + 400), 400);   // hundred3 entry 0
    // Entry 18 is row 1, column 1 of a grid 17 wide. Numbers run down the columns, 15 to each, so
    // it is 100 + 2 + 15 = 117.
    EXPECT_EQ(U16(up, ukd + 1630 + 36), 117);  // digitHandset entry 18
    Record down = Down(up, 0x10240717);
    EXPECT_EQ(U16(down, old + 1), 101);
    EXPECT_EQ(U16(down, old + 3), 400);

    up[ukd] = 2;  // digital line: numbered by the handset addresses
    down = Down(up, 0x10240717);
    EXPECT_EQ(U16(down, old + 1), 101);
    // 255 handset addresses starting at 101 end at 355.
    EXPECT_EQ(U16(down, old + 3), 355);
    up[ukd] = 1;
    // For this unlisted model the downgrade ignores the tables and writes the range 1..100.
    up[ukd + 27] = 9;
    down = Down(up, 0x10240717);
    EXPECT_EQ(U16(down, old + 1), 1);
    EXPECT_EQ(U16(down, old + 3), 100);

    // Line numbers are 16-bit and wrap.
    PutU16(record, old + 1, 65535);
    up = Up(record, 0x10240717);
    // 65534 + 100 is 65634, which leaves 98 after the wrap; entry 1 is 65534 + 10, leaving 8.
    EXPECT_EQ(U16(up, ukd + 30), 98);
    EXPECT_EQ(U16(up, ukd + 30 + 2), 8);
}

// The size is divided by 20 and limited to 90, so 2000 gives 90 instead of 100 and comes back as
// 1800, while 300 gives 15 and returns exactly.
TEST_F(MainLayoutStep, ObjectSizesMoveToMotionDetection) {
    Record record = Before(0x10241007);
    PutI32(record, At(0x10241004, Video, 4 + 50), 2000);
    PutI32(record, At(0x10241004, Video, 60 + 50), 300);
    Record up = Up(record, 0x10241007);
    EXPECT_EQ(up[At(0x10241007, MotionDetection, 0)], 90);
    EXPECT_EQ(up[At(0x10241007, MotionDetection, 1)], 15);
    Record down = Down(up, 0x10241007);
    EXPECT_EQ(I32(down, At(0x10241004, Video, 4 + 50)), 1800);
    EXPECT_EQ(I32(down, At(0x10241004, Video, 60 + 50)), 300);
}

// Repeats a piece of several bytes, which the fill constructor of std::string cannot do. A count
// of zero gives an empty text.
std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The name field grows from 65 to 129 bytes. The way down has two limits, 32 characters and 64
// bytes: 100 times "b" is cut to 32 by the first, 42 euro signs to 21 by the second, as 22 would
// need 66 bytes.
TEST_F(MainLayoutStep, OsdNameKeepsWholeCharacters) {
    const std::string zhe = "\xD0\x96";       // two bytes
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const struct {
        bool up;
        std::string name;
        std::string expected;
    } cases[] = {
        {true, Repeat(zhe, 30), Repeat(zhe, 30)},
        {true, Repeat("a", 64), Repeat("a", 64)},
        {true, Repeat(euro, 21), Repeat(euro, 21)},
        {true,
         "ab\xFF"
         "cd",
         "ab"},                      // not UTF-8: the part before
        {true, "ab\xE2\x82", "ab"},  // incomplete at the end
        {true, "\xC0\x80x", ""},     // overlong
        {false, Repeat(zhe, 40), Repeat(zhe, 32)},
        {false, Repeat(euro, 42), Repeat(euro, 21)},  // 64 bytes would split a character
        {false, Repeat("b", 100), Repeat("b", 32)},
    };
    for (const auto& c : cases) {
        uint32_t from = c.up ? 0x10241004 : 0x10241007;
        uint32_t to = c.up ? 0x10241007 : 0x10241004;
        Record record = Defaults(from);
        PutText(record, At(from, Osd, 2), c.up ? 65 : 129, c.name);
        // The field behind the name moves by the 64 bytes the name has gained; a value here shows
        // that the longer name does not overwrite it.
        PutI32(record, At(from, Osd, c.up ? 76 : 140), 2);  // dateFormat
        Record converted = Walk(record, from, to);
        size_t name = At(to, Osd, 2);
        EXPECT_EQ(Text(converted, name, c.up ? 129 : 65), c.expected) << c.up << " " << c.name;
        EXPECT_EQ(converted[name + (c.up ? 128 : 64)], 0);
        EXPECT_EQ(I32(converted, At(to, Osd, c.up ? 140 : 76)), 2);
    }
}

TEST_F(MainLayoutStep, ConciergeButtonAndDtmfModeAtTheCurrentLayout) {
    // The old layout has no switch for the button, so the step derives it: on if a number is
    // stored, off if the text is empty. The new byte takes +85 and moves the number to +86.
    for (const char* number : {"101", ""}) {
        Record record = Before(0x10250214);
        PutText(record, At(0x10241204, Common, 85), 64, number);
        Record up = Up(record, 0x10250214);
        EXPECT_EQ(up[At(0x10250214, Common, 85)], number[0] != 0 ? 1 : 0);
        EXPECT_EQ(Text(up, At(0x10250214, Common, 86), 64), number);
    }
    // Mode 2 does not exist in the older layout and is written as 1.
    const struct { uint8_t mode, back; } modes[] = {{0, 0}, {1, 1}, {2, 1}};
    for (const auto& m : modes) {
        Record record = Defaults(0x10250214);
        record[At(0x10250214, Common, 491)] = m.mode;
        Record down = Down(record, 0x10250214);
        EXPECT_EQ(down[At(0x10241204, Common, 490)], m.back);
    }
}

TEST_F(MainLayoutStep, DisplayMessageMovesAsATextWithoutThePassword) {
    Record record = Before(0x10230327);
    size_t display = At(0x10230207, Display, 0);
    // The text fills its field to the last byte. The step must stop after 101 bytes instead of
    // reading on towards the password at +108.
    memset(record.data() + display + 1, 'x', 101);  // no terminating zero in its field
    PutText(record, display + 108, 17, "9876");
    Record up = Up(record, 0x10230327);
    size_t message = At(0x10230327, Display, 1);
    EXPECT_EQ(Text(up, message, 201), std::string(101, 'x'));
    EXPECT_EQ(Text(up, At(0x10230327, Display, 208), 17), "9876");

    PutText(up, message, 201, std::string(200, 'z'));
    // 200 characters are cut to 100, since the old field of 101 bytes needs one for the
    // terminator.
    Record down = Down(up, 0x10230327);
    EXPECT_EQ(Text(down, display + 1, 101), std::string(100, 'z'));
    EXPECT_EQ(Text(down, display + 108, 17), "9876");
}

// An empty outgoing code switches the internal code on, any other text switches it off.
TEST_F(MainLayoutStep, InternalDtmfFollowsTheOutgoingCode) {
    for (const char* code : {"", "*1"}) {
        Record record = Before(0x10231221);
        PutText(record, At(0x10231123, Common, 422), 64, code);
        Record up = Up(record, 0x10231221);
        EXPECT_EQ(up[At(0x10231221, Common, 493)], code[0] == 0 ? 1 : 0);
        EXPECT_EQ(up[At(0x10231221, Common, 494)], 1);  // dtmfOutMode moved along
        for (uint8_t internal : {0, 1}) {
            // The flag is overwritten to show that it alone decides on the way down: when set, the
            // outgoing code is emptied even if the record still holds "*1".
            up[At(0x10231221, Common, 493)] = internal;
            Record down = Down(up, 0x10231221);
            EXPECT_EQ(Text(down, At(0x10231123, Common, 422), 64), internal ? "" : code);
        }
    }
}

TEST_F(MainLayoutStep, SmallFieldMovesOfTheDateCodedLayouts) {
    // The audio-notify flag becomes ignoreEarlyMedia, inverted.
    for (uint8_t flag : {0, 1}) {
        Record record = Before(0x10230119);
        record[At(0x10221221, AudioNotify, 4)] = flag;
        Record up = Up(record, 0x10230119);
        EXPECT_EQ(up[At(0x10230119, Common, 428)], flag ? 0 : 1);
        EXPECT_EQ(Down(up, 0x10230119), record);
    }
    // "undef" is no account.
    for (const std::string account : {"undef", "undefined"}) {
        // The whole text has to match; "undefined" merely begins like the marker and stays an
        // account.
        Record record = Before(0x10230419);
        PutText(record, 0, 513, account);
        Record up = Up(record, 0x10230419);
        EXPECT_EQ(Text(up, 0, 513), account == "undef" ? "" : account);
    }
    // One OSD position becomes two; back only when they agree.
    Record record = Before(0x10240226);
    PutI32(record, At(0x10240130, Osd, 68), 2);
    Record up = Up(record, 0x10240226);
    EXPECT_EQ(I32(up, At(0x10240226, Osd, 68)), 2);
    EXPECT_EQ(I32(up, At(0x10240226, Osd, 72)), 2);
    EXPECT_EQ(Down(up, 0x10240226), record);
    // Once the two positions differ the older layout cannot express them, and its single value
    // falls back to 0.
    PutI32(up, At(0x10240226, Osd, 72), 3);
    EXPECT_EQ(I32(Down(up, 0x10240226), At(0x10240130, Osd, 68)), 0);
}

}  // namespace
