/*
 * Exercises the video section's model and its channel list directly, with no broker or running
 * program. Values travel between three forms, JSON text, the packed binary block and the model's
 * fields, and the tests compare what comes out at the far end. Most JSON cases start from one
 * default section and replace a single fragment, while block cases write bytes at fixed offsets
 * instead of going through the struct's fields. Rule checks, refused parses and change lines are
 * observed through return values and captured log lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/VideoSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Spelled exactly as the model writes it, in member order and without spaces, because the results
// are compared as strings. Each key occurs once here, which lets Replaced alter a single image
// field.
const std::string kImage =
    "{\"irThreshold\":0,\"irHystWidth\":0,\"irExposureWindow\":60,\"irMode\":0,\"irBrightness\":0,"
    "\"wdrEnabled\":false,\"wdrLevel\":0,\"lightCompensationMode\":0,\"lightCompensationValue\":0,"
    "\"hue\":0,\"luma\":0,\"contrast\":0,\"saturation\":0,\"noiseReduction2D\":0,"
    "\"noiseReduction3D\":0,\"gammaMode\":0}";
// The codes here are the ones the change lines below name: size 7 is 1920x1080, fps 2 is 15 fps
// and bitrate 10 is 5 Mbps.
const std::string kChannel1 =
    "{\"id\":1,\"size\":7,\"fps\":2,\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":0}";
const std::string kChannel2 =
    "{\"id\":2,\"size\":6,\"fps\":2,\"bitrate\":6,\"sip\":false,\"webrtc\":false,\"profile\":0}";
// The one default channel with both stream flags on. They belong to the section's defaults; a list
// built alone has them off.
const std::string kChannel3 =
    "{\"id\":3,\"size\":3,\"fps\":2,\"bitrate\":2,\"sip\":true,\"webrtc\":true,\"profile\":0}";

// The channels text is placed between the brackets as it is, so callers join items with commas
// themselves and pass an empty string for an empty array.
std::string SectionJson(const std::string& channels, const std::string& day = kImage,
                        const std::string& night = kImage) {
    return "{\"brc\":1,\"channels\":[" + channels +
           "],\"snapshotChannel\":{\"size\":3},\"dayTime\":" + day + ",\"nightTime\":" + night +
           ",\"use5m\":false,\"allMediaRotate\":false}";
}

// Built from the strings above during static initialisation, which runs top to bottom within a
// source file, so it has to stay below them.
const std::string kDefaults = SectionJson(kChannel1 + "," + kChannel2 + "," + kChannel3);

// text with its one occurrence of from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A second match would make the edit ambiguous, so it fails the test. If from is missing, at +
    // 1 wraps round to 0 and this search finds nothing either, leaving the check above as the one
    // that reports it.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    // Calling replace at npos would throw out_of_range, so the text is returned unchanged once the
    // failure has been recorded.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The video block written byte by byte from the section's layout table (little-endian, packed),
// with every reserved byte 0xCD.
struct BlockBytes {
    // The layout adds up as 4 bytes of brc, two images of 52, three channels of 20, 4 for the
    // snapshot size, two flag bytes and two reserved bytes: 4 + 104 + 60 + 4 + 2 + 2 = 176.
    uint8_t bytes[176];

    BlockBytes() { std::memset(bytes, 0, sizeof bytes); }
    // Shifting the value out byte by byte gives the same result on any host and works at unaligned
    // offsets. For example, 0x01020304 is stored as 04 03 02 01.
    void Put32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    // Numeric fields get different values derived from base, so a field read from the wrong offset
    // shows up. With base 10 they run from 11 to 21. Fields holding a mode or level get small
    // fixed codes instead. One image takes 52 bytes, and base + 11 must stay below 256 because it
    // lands in a single byte.
    void PutImage(size_t at, uint32_t base) {
        Put32(at + 0, base + 1);                           // irThreshold
        Put32(at + 4, base + 2);                           // irHystWidth
        Put32(at + 8, base + 3);                           // irExposureWindow
        Put32(at + 12, 2);                                 // irMode
        Put32(at + 16, base + 4);                          // irBrightness
        bytes[at + 20] = 1;                                // wdrEnabled
        // Follows a one-byte flag, so this four-byte value sits at an unaligned offset. A struct
        // with ordinary padding would read it from the wrong place.
        Put32(at + 21, base + 5);                          // wdrLevel
        std::memset(bytes + at + 25, 0xCD, 4);             // reserved
        bytes[at + 29] = static_cast<uint8_t>(base + 6);   // hue
        bytes[at + 30] = static_cast<uint8_t>(base + 7);   // luma
        bytes[at + 31] = static_cast<uint8_t>(base + 8);   // contrast
        bytes[at + 32] = static_cast<uint8_t>(base + 9);   // saturation
        Put32(at + 33, 4);                                 // gammaMode
        bytes[at + 37] = static_cast<uint8_t>(base + 10);  // noiseReduction2D
        Put32(at + 38, 3);                                 // noiseReduction3D
        Put32(at + 42, 1);                                 // lightCompensationMode
        bytes[at + 46] = static_cast<uint8_t>(base + 11);  // lightCompensationValue
        std::memset(bytes + at + 47, 0xCD, 5);             // reserved
    }
    // One channel takes 20 bytes: three codes, two flag bytes, the profile at offset 14 and two
    // reserved bytes. There is no id in the block; the list gives it by position.
    void PutChannel(size_t at, int size, int fps, int bitrate, bool sip, bool webrtc, int profile) {
        Put32(at + 0, size);
        Put32(at + 4, fps);
        Put32(at + 8, bitrate);
        bytes[at + 12] = sip;
        bytes[at + 13] = webrtc;
        Put32(at + 14, profile);
        bytes[at + 18] = bytes[at + 19] = 0xCD;
    }
    // The pointer refers to bytes inside this object, so it must not outlive the BlockBytes it
    // came from.
    const VideoBlock* Block() const { return reinterpret_cast<const VideoBlock*>(bytes); }
};

// Offsets follow from the part sizes: images at 4 and 56, channels at 108, 128 and 148, the
// snapshot at 168. The two images use bases 10 and 100, so day and night cannot be mistaken for
// each other. use5m and allMediaRotate differ for the same reason.
BlockBytes FilledBlock() {
    BlockBytes b;
    b.Put32(0, 5);  // brc
    b.PutImage(4, 10);
    b.PutImage(56, 100);
    b.PutChannel(108, 9, 7, 16, false, true, 2);
    b.PutChannel(128, 5, 1, 1, true, false, 1);
    b.PutChannel(148, 3, 4, 8, false, false, 0);
    b.Put32(168, 8);   // snapshot size
    b.bytes[172] = 1;  // use5m
    b.bytes[173] = 0;  // allMediaRotate
    b.bytes[174] = b.bytes[175] = 0xCD;
    return b;
}

TEST(VideoSettingsModel, DefaultsWriteTheSectionJsonAndValidate) {
    // Ties the struct to the 176 bytes of the hand-written layout, so a change of its size stops
    // the build.
    static_assert(sizeof(VideoBlock) == 176);
    // A null block must give the same defaults as the constructor without arguments.
    VideoSettingsModel fromNull(nullptr);
    VideoSettingsModel plain;
    EXPECT_EQ(kDefaults, JsonText(fromNull));
    EXPECT_EQ(kDefaults, JsonText(plain));
    // Created after the models are built, so the empty capture below speaks for the rule check
    // alone.
    LogCapture capture;
    EXPECT_TRUE(CheckModelRules(plain));
    EXPECT_TRUE(capture.Lines().empty());

    // The list on its own offers no channel to SIP or WebRTC.
    VideoChannelsList list;
    const std::string noFlags =
        Replaced(kChannel3, "\"sip\":true,\"webrtc\":true", "\"sip\":false,\"webrtc\":false");
    char text[512];
    list.ToJsonString(text, sizeof text);
    EXPECT_EQ("[" + kChannel1 + "," + kChannel2 + "," + noFlags + "]", text);
}

TEST(VideoSettingsModel, BlockIsReadAndWrittenAtItsOffsetsLeavingReservedBytes) {
    const BlockBytes source = FilledBlock();
    VideoSettingsModel model(source.Block());
    // The JSON order differs from the block order: light compensation comes before hue in the text
    // but after noise reduction in the block. For base 10 its value is 21, which sits at offset 46
    // of the image.
    const auto image = [](unsigned base) {
        return "{\"irThreshold\":" + std::to_string(base + 1) +
               ",\"irHystWidth\":" + std::to_string(base + 2) +
               ",\"irExposureWindow\":" + std::to_string(base + 3) +
               ",\"irMode\":2,\"irBrightness\":" + std::to_string(base + 4) +
               ",\"wdrEnabled\":true,\"wdrLevel\":" + std::to_string(base + 5) +
               ",\"lightCompensationMode\":1,\"lightCompensationValue\":" +
               std::to_string(base + 11) + ",\"hue\":" + std::to_string(base + 6) +
               ",\"luma\":" + std::to_string(base + 7) +
               ",\"contrast\":" + std::to_string(base + 8) +
               ",\"saturation\":" + std::to_string(base + 9) +
               ",\"noiseReduction2D\":" + std::to_string(base + 10) +
               ",\"noiseReduction3D\":3,\"gammaMode\":4}";
    };
    const std::string expected =
        "{\"brc\":5,\"channels\":["
        "{\"id\":1,\"size\":9,\"fps\":7,\"bitrate\":16,\"sip\":false,\"webrtc\":true,\"profile\":2}"
        ","
        "{\"id\":2,\"size\":5,\"fps\":1,\"bitrate\":1,\"sip\":true,\"webrtc\":false,\"profile\":1},"
        "{\"id\":3,\"size\":3,\"fps\":4,\"bitrate\":8,\"sip\":false,\"webrtc\":false,\"profile\":0}"
        "],\"snapshotChannel\":{\"size\":8},\"dayTime\":" +
        image(10) + ",\"nightTime\":" + image(100) + ",\"use5m\":true,\"allMediaRotate\":false}";
    EXPECT_EQ(expected, JsonText(model));

    // Written into a block of 0xCD: every byte but the reserved ones comes from the model.
    BlockBytes written;
    std::memset(written.bytes, 0xCD, sizeof written.bytes);
    ASSERT_TRUE(model.CloneTo(reinterpret_cast<VideoBlock*>(written.bytes)));
    // Reserved bytes are 0xCD on both sides, so they match if CloneTo leaves them alone. No field
    // byte in the source is 0xCD, so a field that CloneTo skipped would differ. Comparing byte by
    // byte also names the offset that failed.
    for (size_t i = 0; i < sizeof written.bytes; ++i) {
        EXPECT_EQ(source.bytes[i], written.bytes[i]) << "byte " << i;
    }

    // Codes out of range in the block read as 0; the snapshot and brc are read as they stand.
    BlockBytes odd = FilledBlock();
    // Size 10, fps 8 and bitrate 17 are each one past the last valid code, 9, 7 and 16.
    odd.PutChannel(128, 10, 8, 17, false, false, 7);
    odd.Put32(0, 9);
    odd.Put32(168, 12);
    VideoSettingsModel oddModel(odd.Block());
    EXPECT_EQ(0, oddModel.channelList->second->size->value);
    EXPECT_EQ(0, oddModel.channelList->second->fps->value);
    EXPECT_EQ(0, oddModel.channelList->second->bitrate->value);
    // Unlike the three codes above, an unknown profile keeps its number when read from a block.
    EXPECT_EQ(7, oddModel.channelList->second->profile->value);
    EXPECT_EQ(9, oddModel.brc->value);
    EXPECT_EQ(12, oddModel.snapshot->size->value);
    EXPECT_FALSE(CheckModelRules(oddModel));
}

TEST(VideoSettingsModel, ValidationTable) {
    // Each from text must occur exactly once in the default section. A bare fps of 2 appears in
    // all three channels, so these cases include the neighbouring bitrate 6, which picks channel
    // 2. The profile cases start at bitrate 10 to pick channel 1.
    const struct {
        const char* what;
        std::string from;
        std::string to;
        bool valid;
    } cases[] = {
        {"brc 6", "\"brc\":1", "\"brc\":6", true},
        {"brc 7", "\"brc\":1", "\"brc\":7", false},
        {"brc 0", "\"brc\":1", "\"brc\":0", false},
        {"brc -1", "\"brc\":1", "\"brc\":-1", false},
        {"snapshot 9", "{\"size\":3}", "{\"size\":9}", true},
        {"snapshot 10", "{\"size\":3}", "{\"size\":10}", false},
        {"snapshot 0", "{\"size\":3}", "{\"size\":0}", false},
        {"third channel 1280x720", "\"id\":3,\"size\":3", "\"id\":3,\"size\":6", false},
        {"first channel 640x480", "\"id\":1,\"size\":7", "\"id\":1,\"size\":3", true},
        {"second channel 2560x1440", "\"id\":2,\"size\":6", "\"id\":2,\"size\":9", true},
        {"size 10", "\"id\":2,\"size\":6", "\"id\":2,\"size\":10", false},
        {"fps 7", "\"fps\":2,\"bitrate\":6", "\"fps\":7,\"bitrate\":6", true},
        {"fps 8", "\"fps\":2,\"bitrate\":6", "\"fps\":8,\"bitrate\":6", false},
        {"fps 0", "\"fps\":2,\"bitrate\":6", "\"fps\":0,\"bitrate\":6", false},
        {"bitrate 16", "\"bitrate\":10", "\"bitrate\":16", true},
        {"bitrate 17", "\"bitrate\":10", "\"bitrate\":17", false},
        // Profiles are the codes REST names: baseline, main, high.
        {"profile 2", "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":0",
         "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":2", true},
        {"profile 3", "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":0",
         "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":3", false},
        {"profile 9", "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":0",
         "\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":9", false},
        // The stream flags are the list's own check, not the section's.
        {"sip on two channels", "\"bitrate\":10,\"sip\":false", "\"bitrate\":10,\"sip\":true",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoSettingsModel model;
        // Parsing has to succeed even for the invalid rows: a value outside its range is not a
        // parse error and is left for CheckModelRules to refuse.
        ASSERT_TRUE(model.FromJsonString(Replaced(kDefaults, c.from, c.to).c_str(), -1));
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        EXPECT_TRUE(capture.Lines().empty());
    }

    // Here key carries both the field and its default, and value takes the place of the number.
    // The rows sit on both sides of each limit, such as 180 accepted and 181 refused.
    const struct {
        const char* what;
        const char* key;
        unsigned value;
        bool valid;
    } images[] = {
        {"exposure 4", "\"irExposureWindow\":60", 4, false},
        {"exposure 5", "\"irExposureWindow\":60", 5, true},
        {"exposure 180", "\"irExposureWindow\":60", 180, true},
        {"exposure 181", "\"irExposureWindow\":60", 181, false},
        {"brightness 10", "\"irBrightness\":0", 10, true},
        {"brightness 11", "\"irBrightness\":0", 11, false},
        // The modes are the codes of their name tables.
        {"ir mode 2", "\"irMode\":0", 2, true},
        {"ir mode 3", "\"irMode\":0", 3, false},
        {"light compensation HLC", "\"lightCompensationMode\":0", 2, true},
        {"light compensation 3", "\"lightCompensationMode\":0", 3, false},
        {"3D noise reduction 4", "\"noiseReduction3D\":0", 4, true},
        {"3D noise reduction 5", "\"noiseReduction3D\":0", 5, false},
        {"gamma 4", "\"gammaMode\":0", 4, true},
        {"gamma 5", "\"gammaMode\":0", 5, false},
    };
    for (const auto& c : images) {
        // Day and night are separate objects, so each row runs once for each of them while the
        // other keeps its defaults.
        for (bool night : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (night ? " at night" : " by day"));
            std::string key = c.key;
            // Cuts the key just after the colon and appends the new number, so an irExposureWindow
            // of 60 becomes 4 in the first row. The edit is made on the single image because the
            // full section holds every image key twice.
            const std::string image =
                Replaced(kImage, key, key.substr(0, key.find(':') + 1) + std::to_string(c.value));
            VideoSettingsModel model;
            const std::string json = SectionJson(kChannel1 + "," + kChannel2 + "," + kChannel3,
                                                 night ? kImage : image, night ? image : kImage);
            ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
            EXPECT_EQ(c.valid, CheckModelRules(model));
        }
    }
}

TEST(VideoSettingsModel, OutOfRangeCodesReadAsZero) {
    VideoSettingsModel model;
    // Both values are parsed out of range, 7 for brc and -2 for the snapshot size, and both become
    // 0. Loading from a block differs: there these two fields keep the number they find.
    ASSERT_TRUE(model.FromJsonString(
        Replaced(Replaced(kDefaults, "\"brc\":1", "\"brc\":7"), "{\"size\":3}", "{\"size\":-2}")
            .c_str(),
        -1));
    EXPECT_EQ(0, model.brc->value);
    EXPECT_EQ(0, model.snapshot->size->value);

    // A copy is normalised like a parse.
    VideoBlock block = {};
    block.brc = 9;
    block.channels[0].size = 11;
    block.channels[0].fps = 2;
    block.channels[0].bitrate = 2;
    VideoSettingsModel stored(&block);
    // Confirms that the source really holds 9, so the 0 seen in the copy must come from CloneFrom.
    ASSERT_EQ(9, stored.brc->value);
    // Writing to value directly skips any normalising, which leaves out-of-range numbers in the
    // source for CloneFrom to deal with.
    stored.snapshot->size->value = 42;
    stored.channelList->first->size->value = 11;
    VideoSettingsModel copy;
    // Taken before the copy to show that CloneFrom fills the existing channel objects instead of
    // replacing them, so pointers into the list stay valid.
    VideoChannel* const firstChannel = copy.channelList->first;
    copy.CloneFrom(&stored);
    EXPECT_EQ(0, copy.brc->value);
    EXPECT_EQ(0, copy.snapshot->size->value);
    EXPECT_EQ(firstChannel, copy.channelList->first);
    EXPECT_EQ(0, copy.channelList->first->size->value);
    // A valid code passes through the copy unchanged next to a size that was reset to 0.
    EXPECT_EQ(2, copy.channelList->first->fps->value);
    // Zero is no valid code for brc or the sizes, so a normalised value is still refused by the
    // rules.
    EXPECT_FALSE(CheckModelRules(copy));
}

TEST(VideoChannelsList, ParsedChannelsUpdateTheirNamesakesOnly) {
    const std::string changed2 =
        "{\"id\":2,\"size\":5,\"fps\":4,\"bitrate\":3,\"sip\":false,\"webrtc\":false,"
        "\"profile\":1}";
    const std::string unknown4 =
        "{\"id\":4,\"size\":1,\"fps\":1,\"bitrate\":1,\"sip\":true,\"webrtc\":true,\"profile\":2}";
    VideoSettingsModel model;
    // Remembered so that the check after the parse can tell an update in place from a list rebuilt
    // with new objects.
    VideoChannel* const channels[] = {model.channelList->first, model.channelList->second,
                                      model.channelList->third};
    LogCapture capture;
    // The array holds ids 2 and 4. Items are matched by id and not by position, so the first one
    // updates the second channel, and id 4 matches nothing and is dropped without a log line.
    ASSERT_TRUE(model.FromJsonString(SectionJson(changed2 + "," + unknown4).c_str(), -1));
    EXPECT_TRUE(capture.Lines().empty());
    // Channels 1 and 3 were not in the array, yet they keep their defaults: a missing channel is
    // neither removed nor reset.
    EXPECT_EQ(Replaced(kDefaults, kChannel2, changed2), JsonText(model));
    ASSERT_EQ(3u, model.channelList->items.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(channels[i], model.channelList->items[i]);
    }
    EXPECT_TRUE(CheckModelRules(model));

    // An empty array changes nothing; an item that is not a whole channel fails the parse.
    VideoSettingsModel empty;
    ASSERT_TRUE(empty.FromJsonString(SectionJson("").c_str(), -1));
    EXPECT_EQ(kDefaults, JsonText(empty));
    // Four ways for an item to fail: a string, a channel with members missing, an array, and a
    // full channel whose fps is text instead of a number.
    for (const std::string& bad :
         {std::string("\"x\""), std::string("{\"id\":2,\"size\":5}"), std::string("[1]"),
          Replaced(changed2, "\"fps\":4", "\"fps\":\"4\"")}) {
        SCOPED_TRACE(bad);
        VideoSettingsModel refused;
        // The capture is shared by the whole loop, so it is emptied first; otherwise an error from
        // the previous item would satisfy the check below.
        capture.Clear();
        EXPECT_FALSE(refused.FromJsonString(SectionJson(bad).c_str(), -1));
        EXPECT_TRUE(capture.Contains("[E] VideoChannelsList. ProcessParsedItem error"));
        // Even a refused parse leaves the list with its three channels.
        EXPECT_EQ(3u, refused.channelList->items.size());
    }
}

TEST(VideoChannelsList, HoldsThreeChannelsAndOneStreamOfEachKind) {
    VideoChannelsList list;
    VideoChannel extra;
    // The list is full from construction. ValidateCount is false in that state, and Add refuses a
    // fourth channel.
    EXPECT_FALSE(list.ValidateCount());
    EXPECT_FALSE(list.Add(&extra));
    // Remove reports success, yet the count stays at three, so its result does not mean that the
    // channel has gone.
    EXPECT_TRUE(list.Remove(list.second));
    EXPECT_EQ(3u, list.items.size());
    // A channel created outside a list has id -1, and the refused Add has not given it another.
    EXPECT_EQ(-1, extra.id->value);

    // Array index 0 stands for channel 1. A stream kind may be on for at most one channel; SIP and
    // WebRTC are judged separately, so they may share a channel or use different ones.
    const struct {
        const char* what;
        bool sip[3];
        bool webrtc[3];
        bool valid;
    } cases[] = {
        {"none", {false, false, false}, {false, false, false}, true},
        {"both on channel 2", {false, true, false}, {false, true, false}, true},
        {"sip on 1 and 3", {true, false, true}, {false, false, false}, false},
        {"webrtc on 1 and 2", {false, false, false}, {true, true, false}, false},
        {"sip on 1, webrtc on 3", {true, false, false}, {false, false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoChannel* channels[] = {list.first, list.second, list.third};
        // The same list serves every row, so both flags of all three channels are rewritten to
        // clear what the previous row left.
        for (int i = 0; i < 3; ++i) {
            channels[i]->sip->value = c.sip[i];
            channels[i]->webrtc->value = c.webrtc[i];
        }
        EXPECT_EQ(c.valid, list.Validate());
        list.ClearSipFlags();
        for (VideoChannel* channel : channels) {
            EXPECT_FALSE(channel->sip->value);
        }
    }
    // After the last row SIP is cleared and WebRTC is on for channel 3 alone, a valid combination.
    // The failure below therefore comes from size 7, which the third channel may not have.
    list.third->size->value = 7;
    EXPECT_FALSE(list.Validate());

    // A list read from blocks needs all three; a missing one gives the defaults.
    VideoChannelBlock block = {};
    block.size = 1;
    block.fps = 1;
    block.bitrate = 1;
    // Size 7 below is the default of channel 1, where the given block holds 1, so the two blocks
    // that were passed are ignored as well.
    VideoChannelsList partial(&block, &block, nullptr);
    EXPECT_EQ(7, partial.first->size->value);
    VideoChannelsList whole(&block, &block, &block);
    EXPECT_EQ(1, whole.first->size->value);
    // All three channels are read from the same block, so an id of 3 can only come from the
    // position in the list.
    EXPECT_EQ(3, whole.third->id->value);
    EXPECT_FALSE(whole.Validate());  // channel 3 at 352x288
}

TEST(VideoSettingsModel, ChangeLinesNameCodesAndCarryBothTitles) {
    // Stays at the defaults throughout, so the old value in every expected line is a default one.
    VideoSettingsModel old;
    const struct {
        const char* what;
        void (*change)(VideoSettingsModel&);
        // Compared as a whole vector, so a missing, extra or misplaced line fails the case.
        std::vector<std::string> lines;
    } cases[] = {
        {"channel 2 size",
         [](VideoSettingsModel& m) { m.channelList->second->size->value = 5; },
         {"[I] Video, Channel 2, field: size, old value:1280x720, new value:720x576"}},
        {"size out of the table",
         [](VideoSettingsModel& m) { m.channelList->first->size->value = 0; },
         {"[I] Video, Channel 1, field: size, old value:1920x1080, new value:(?x?)"}},
        {"bitrate and fps ends",
         [](VideoSettingsModel& m) {
             // Codes are logged by name: bitrate goes from 2, 1 Mbps, to 16, 8 Mbps, and fps from
             // 2, 15 fps, to 7, 5 fps.
             m.channelList->third->bitrate->value = 16;
             m.channelList->third->fps->value = 7;
         },
         {"[I] Video, Channel 3, field: bitrate, old value:1 Mbps, new value:8 Mbps",
          "[I] Video, Channel 3, field: fps, old value:15 fps, new value:5 fps"}},
        {"channel fields in their order",
         [](VideoSettingsModel& m) {
             // The fields are assigned in a different order from the expected lines, so the log
             // order must come from the model. Fps 0 and profile 3 have no name and are printed as
             // question marks.
             VideoChannel& c = *m.channelList->first;
             c.fps->value = 0;
             c.bitrate->value = 1;
             c.webrtc->value = true;
             c.sip->value = true;
             c.profile->value = 3;
             c.size->value = 9;
             // The lines still say Channel 1 although the id is now 5, so the title does not
             // follow the new id.
             c.id->value = 5;
         },
         {"[I] Video, Channel 1, field: id, old value:1, new value:5",
          "[I] Video, Channel 1, field: size, old value:1920x1080, new value:2560x1440",
          "[I] Video, Channel 1, field: profile, old value:Baseline, new value:??",
          "[I] Video, Channel 1, field: sip, old value:false, new value:true",
          "[I] Video, Channel 1, field: webrtc, old value:false, new value:true",
          "[I] Video, Channel 1, field: bitrate, old value:5 Mbps, new value:0.5 Mbps",
          "[I] Video, Channel 1, field: fps, old value:15 fps, new value:??"}},
        {"night irMode",
         [](VideoSettingsModel& m) { m.night->irMode->value = 2; },
         {"[I] Video, Night time, field: irMode, old value:Auto, new value:Off"}},
        {"image fields in their order",
         [](VideoSettingsModel& m) {
             // Assigned in exactly the reverse of the expected lines, which run alphabetically by
             // field name from contrast to wdrLevel.
             VideoImageSettingsModel& d = *m.day;
             d.wdrLevel->value = 16;
             d.wdrEnabled->value = true;
             d.saturation->value = 15;
             // One past the last valid level, 4, so the new value has no name, while the old code
             // 0 is shown as Low.
             d.noiseReduction3D->value = 5;
             d.noiseReduction2D->value = 14;
             d.luma->value = 13;
             d.lightCompensationValue->value = 12;
             d.lightCompensationMode->value = 2;
             d.irThreshold->value = 11;
             d.irMode->value = 1;
             d.irHystWidth->value = 10;
             d.irExposureWindow->value = 9;
             d.irBrightness->value = 8;
             d.hue->value = 7;
             d.gammaMode->value = 4;
             d.contrast->value = 255;
         },
         {"[I] Video, Day time, field: contrast, old value:0, new value:255",
          "[I] Video, Day time, field: gammaMode, old value:Default, new value:Gamma 4",
          "[I] Video, Day time, field: hue, old value:0, new value:7",
          "[I] Video, Day time, field: irBrightness, old value:0, new value:8",
          "[I] Video, Day time, field: irExposureWindow, old value:60, new value:9",
          "[I] Video, Day time, field: irHystWidth, old value:0, new value:10",
          "[I] Video, Day time, field: irMode, old value:Auto, new value:On",
          "[I] Video, Day time, field: irThreshold, old value:0, new value:11",
          "[I] Video, Day time, field: lightCompensationMode, old value:Disabled, new value:HLC",
          "[I] Video, Day time, field: lightCompensationValue, old value:0, new value:12",
          "[I] Video, Day time, field: luma, old value:0, new value:13",
          "[I] Video, Day time, field: noiseReduction2D, old value:0, new value:14",
          "[I] Video, Day time, field: noiseReduction3D, old value:Low, new value:??",
          "[I] Video, Day time, field: saturation, old value:0, new value:15",
          "[I] Video, Day time, field: wdrEnabled, old value:false, new value:true",
          "[I] Video, Day time, field: wdrLevel, old value:0, new value:16"}},
        {"sections in their order",
         [](VideoSettingsModel& m) {
             // Again assigned backwards. The log gives the section's own fields first, then the
             // channels by number, the snapshot, day and night. The snapshot's line carries its
             // own title without the Video prefix.
             m.night->gammaMode->value = 1;
             m.day->gammaMode->value = 2;
             m.snapshot->size->value = 9;
             m.channelList->third->profile->value = 2;
             m.channelList->second->profile->value = 1;
             m.use5m->value = true;
             m.brc->value = 0;
             m.allMediaRotate->value = true;
         },
         {"[I] Video, field: allMediaRotate, old value:false, new value:true",
          "[I] Video, field: brc, old value:CBR, new value:??",
          "[I] Video, field: use5m, old value:false, new value:true",
          "[I] Video, Channel 2, field: profile, old value:Baseline, new value:MainProfile",
          "[I] Video, Channel 3, field: profile, old value:Baseline, new value:HiProfile",
          "[I] Snapshot, field: size, old value:640x480, new value:2560x1440",
          "[I] Video, Day time, field: gammaMode, old value:Default, new value:Gamma 2",
          "[I] Video, Night time, field: gammaMode, old value:Default, new value:Gamma 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each row keeps the changes of one case out of the next.
        VideoSettingsModel now;
        c.change(now);
        EXPECT_FALSE(now.Equals(&old));
        LogCapture capture;
        // Called on the new state with the old one as argument; swapping them would exchange the
        // old and new values in every line.
        now.LogChanges(old);
        EXPECT_EQ(c.lines, capture.Lines());
    }
    // Two default models are equal, and comparing equal sections must write nothing.
    VideoSettingsModel same;
    EXPECT_TRUE(same.Equals(&old));
    LogCapture capture;
    same.LogChanges(old);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
