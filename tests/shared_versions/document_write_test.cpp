// Writing a parsed current settings document into its record: values narrowed to their record
// widths, lists cut or filled to their record counts, and the photo events text that must fit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/shared_versions/CurrentLayout.h"
#include "tests/support/LogCapture.h"

using namespace current_layout;

namespace {

// A model that parsed the created document with one change.
std::unique_ptr<SettingsModelV10250214> ParsedWith(
    const std::function<void(rapidjson::Document&)>& change) {
    // One model supplies the document and a second, fresh one parses it, so the change reaches the
    // result only through the JSON text. The parse is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    auto source = Created();
    rapidjson::Document doc = Document(*source);
    change(doc);
    auto model = Created();
    const std::string text = Text(doc);
    EXPECT_TRUE(model->FromJsonString(text.c_str(), -1));
    return model;
}

// Numbers in the pointer are array indexes, so "/video/channels/2" is the third channel. Set moves
// the value into the document, and a text must therefore have been made with the allocator of doc.
void Set(rapidjson::Document& doc, const char* pointer, rapidjson::Value value) {
    rapidjson::Pointer(pointer).Set(doc, value);
}

// No values give an empty array, not null, which matters because null would keep the model's old
// value.
rapidjson::Value Ints(rapidjson::Document& doc, std::vector<int> values) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (int v : values) {
        array.PushBack(v, doc.GetAllocator());
    }
    return array;
}

TEST(CurrentSettingsWrite, ValuesAreNarrowedToTheirRecordWidths) {
    struct Case {
        const char* what;
        std::function<void(rapidjson::Document&)> change;
        int offset;
        std::vector<uint8_t> bytes;  // what the record holds from offset on
    };
    const std::string message(230, 'm');
    const std::string account(600, 'a');
    const Case cases[] = {
        {"text cut to its field",
         [&](rapidjson::Document& d) {
             // The field starts at 15285 and takes 200 characters and a terminator. Offset 15484
             // is its last character, 15485 the terminator, and the two bytes behind it belong to
             // no value and stay as the buffer had them.
             Set(d, "/display/displayMessage", rapidjson::Value(message.c_str(), d.GetAllocator()));
         },
         15484,
         {'m', 0, kFill, kFill}},
        {"16-bit port",
         [](rapidjson::Document& d) { Set(d, "/ports/rtspPort", rapidjson::Value(65600)); },
         18312,
         {64, 0, 0, 0}},
        {"byte widened to 32 bits",
         [](rapidjson::Document& d) {
             // The value starts at 15561, one byte into the compared range. 200 is above 127, so a
             // signed byte would be widened with 0xFF bytes instead of zeros.
             Set(d, "/app_audio/ukdEchoCompensation", rapidjson::Value(200));
         },
         15560,
         {0, 200, 0, 0, 0, kFill}},
        {"unsigned kept in one byte",
         [](rapidjson::Document& d) { Set(d, "/display/welcomeDisplay", rapidjson::Value(258)); },
         15284,
         {2, 0}},
        {"signed kept in one byte",
         [](rapidjson::Document& d) {
             Set(d, "/wiegand_reader/typeWiegand", rapidjson::Value(-1));
         },
         10832,
         {0xFF, 0}},
        {"negative 32 bits",
         [](rapidjson::Document& d) {
             // -70 is 0xFFFFFFBA, stored from 19108 with its lowest byte first. The neighbours on
             // both sides are compared to show that exactly four bytes are written.
             Set(d, "/ble_settings/distance/triggered_rssi", rapidjson::Value(-70));
         },
         19107,
         {0, 0xBA, 0xFF, 0xFF, 0xFF, kFill}},
        {"16-bit table element",
         [](rapidjson::Document& d) {
             // 0x12345 loses its top digit and becomes 0x2345, stored as 0x45, 0x23. Two elements
             // are compared to show that they lie 2 bytes apart.
             Set(d, "/ukd_device/hundred1", Ints(d, std::vector<int>(100, 0x12345)));
         },
         15766,
         {0x45, 0x23, 0x45, 0x23}},
        {"bitmask elements as bytes, the rest zero",
         [](rapidjson::Document& d) {
             // 300 is 256 + 44, so the third byte is 44. The list has no fourth element, and its
             // byte is written as 0.
             Set(d, "/motion_detection/areaBitmask", Ints(d, {1, 2, 300}));
         },
         18326,
         {1, 2, 44, 0}},
        {"channel value through its own block",
         [](rapidjson::Document& d) {
             // Index 2 is the channel with id 3, whose block starts at 2232; its profile lies 14
             // bytes in, at 2246. The last two bytes of the 20-byte block are not written.
             Set(d, "/video/channels/2/profile", rapidjson::Value(0x01020304));
         },
         2246,
         {4, 3, 2, 1, kFill, kFill}},
        {"account text at its limit",
         [&](rapidjson::Document& d) {
             // The field starts at 0 and takes 512 characters and a terminator: 511 is the last
             // character, 512 the terminator and 513 the start of what follows.
             Set(d, "/sip/account0", rapidjson::Value(account.c_str(), d.GetAllocator()));
         },
         511,
         {'a', 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = ParsedWith(c.change);
        bool ok = false;
        const Record out = Written(*model, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Record(out.begin() + c.offset, out.begin() + c.offset + c.bytes.size()), c.bytes);
    }
}

// The two texts are cut at different moments: displayMessage keeps all 230 characters in the model
// and is cut by the write, while account0 is already down to 512 once it is parsed.
TEST(CurrentSettingsWrite, LongTextsKeepTheirDocumentLengthUntilWritten) {
    const std::string message(230, 'm');
    const std::string account(600, 'a');
    auto model = ParsedWith([&](rapidjson::Document& d) {
        Set(d, "/display/displayMessage", rapidjson::Value(message.c_str(), d.GetAllocator()));
        Set(d, "/sip/account0", rapidjson::Value(account.c_str(), d.GetAllocator()));
    });
    rapidjson::Document doc = Document(*model);
    EXPECT_EQ(doc["display"]["displayMessage"].GetStringLength(), 230u);
    EXPECT_EQ(doc["sip"]["account0"].GetStringLength(), 512u);

    const Record out = Written(*model);
    // The limit of 201 is the field's size, so the search cannot run past it even if the
    // terminator were not there.
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(&out[15285]), 201), 200u);
    EXPECT_EQ(out[15485], 0);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(&out[0]), 513), 512u);
}

TEST(CurrentSettingsWrite, BitmaskIsCappedAtItsRecordBytes) {
    std::vector<int> values(100);
    for (int i = 0; i < 100; ++i) {
        values[i] = i + 1;
    }
    auto model = ParsedWith(
        [&](rapidjson::Document& d) { Set(d, "/motion_detection/areaBitmask", Ints(d, values)); });
    // The model keeps all 100 values; only the write stops at 96. The last byte, 18326 + 95 =
    // 18421, holds the 96th value, and the one behind it is untouched.
    EXPECT_EQ(Document(*model)["motion_detection"]["areaBitmask"].Size(), 100u);
    const Record out = Written(*model);
    EXPECT_EQ(out[18326], 1);
    EXPECT_EQ(out[18421], 96);
    EXPECT_EQ(out[18422], kFill);
}

// The record has room for a table's count of values and no count: values the document lacks are
// written as 0, not left as the buffer held them.
TEST(CurrentSettingsWrite, ShortTableIsFilledWithZeros) {
    auto model = ParsedWith([](rapidjson::Document& d) {
        Set(d, "/ukd_device/hundred2", Ints(d, {7, 8, 9}));
        Set(d, "/ukd_device/digitHandset", Ints(d, {}));
    });
    const Record out = Written(*model);
    // Three 16-bit values fill 6 bytes from 15966. The table ends at 16166, so the other 97 of its
    // 100 values are the zeros counted next. The empty digitHandset list gives 510 zeros and
    // nothing beyond.
    EXPECT_EQ(Record(&out[15966], &out[15972]), (Record{7, 0, 8, 0, 9, 0}));
    EXPECT_EQ(std::count(&out[15972], &out[16166], 0), 16166 - 15972);
    EXPECT_EQ(std::count(&out[17366], &out[17876], 0), 510);
    EXPECT_EQ(out[17876], kFill);
}

// The photo events text of the longest codes list that still fits: 1023 characters.
std::vector<int> CodesOfText1023() {
    // The opening {"photoEvents":[ is 16 characters, 200 codes with their commas are 1000, the
    // last code is 5 and the closing ]} is 2: 1023 together, which with the terminator fills the
    // 1024 bytes.
    std::vector<int> codes(200, 1234);
    codes.push_back(12345);
    return codes;
}

TEST(CurrentSettingsWrite, PhotoEventsTextThatFitsIsWrittenWhole) {
    auto model = ParsedWith([](rapidjson::Document& d) {
        Set(d, "/photo_events/photoEvents", Ints(d, CodesOfText1023()));
    });
    bool ok = false;
    const Record out = Written(*model, &ok);
    ASSERT_TRUE(ok);
    const std::string text(reinterpret_cast<const char*>(&out[11428]));
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(out[12451], 0);
    rapidjson::Document parsed;
    parsed.Parse(text.c_str());
    ASSERT_FALSE(parsed.HasParseError());
    EXPECT_EQ(parsed["photoEvents"].Size(), 201u);
}

// A cut text would be stored as invalid JSON and every event lost on the next read, while the
// write reported success: the write fails instead.
TEST(CurrentSettingsWrite, PhotoEventsTextTooLongFailsTheWrite) {
    std::vector<int> codes = CodesOfText1023();
    // One digit more makes 1024 characters, which leaves no room for the terminator.
    codes.back() = 123456;
    auto model = ParsedWith(
        [&](rapidjson::Document& d) { Set(d, "/photo_events/photoEvents", Ints(d, codes)); });
    LogCapture capture;
    // Starts as true, so the false checked below must have been set by the write.
    bool ok = true;
    const Record out = Written(*model, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.Contains("[E] Photo events do not fit the record"));
    // The failing write leaves all 1024 bytes of the field alone; no part of the text is stored.
    EXPECT_EQ(std::count(&out[11428], &out[12452], kFill), 1024);
}

}  // namespace
