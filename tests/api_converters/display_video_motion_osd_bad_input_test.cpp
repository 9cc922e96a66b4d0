// Every reader of the display, video, motion detection, OSD and Wiegand records over one table of
// bad input: texts that are no JSON object, deep nesting, huge numbers, wrong types, invalid UTF-8
// and very long lists. Nothing may crash (the suite runs under the sanitizers), and the writers
// must still give JSON afterwards.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string>
#include <vector>

#include "api/converters/ApiDisplaySettings.h"
#include "api/converters/ApiMotionDetectionSettings.h"
#include "api/converters/ApiOsdSettings.h"
#include "api/converters/ApiVideoSettings.h"
#include "api/converters/ApiWiegandReaderSettings.h"
#include "api/converters/DisplayFont.h"
#include "api/server/RequestParams.h"
#include "tests/api_converters/BadInputTexts.h"

namespace {

using namespace bad_input;
using rapidjson::Document;
using rapidjson::Value;

// One entry of the table: a name for the failure trace, a well-formed text from which broken
// variants are made, and a function that runs the reader and then the writers. The expectations
// sit inside that function, as each record promises something different.
struct Reader {
    const char* name;
    std::string good;
    std::function<void(const std::string&)> read;
};

// One well-formed channel of the broker form. Only the id changes, so the same text serves for the
// two normal channels and for the list of 10000.
std::string Channel(int id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"size\":7,\"fps\":2,\"bitrate\":10,\"sip\":false,\"webrtc\":false,\"profile\":0}";
}

const char kImageMqtt[] =
    "{\"irThreshold\":500,\"irHystWidth\":85,\"irExposureWindow\":60,\"irMode\":1,"
    "\"irBrightness\":10,\"wdrEnabled\":true,\"wdrLevel\":3,\"lightCompensationMode\":1,"
    "\"lightCompensationValue\":9,\"hue\":50,\"luma\":51,\"contrast\":52,\"saturation\":53,"
    "\"noiseReduction2D\":4,\"noiseReduction3D\":2,\"gammaMode\":1}";

// Carries the same values as kImageMqtt under the REST names; the infrared mode is the word "on"
// here and the number 1 there.
const char kImageRest[] =
    "{\"ir_threshold\":500,\"ir_hyst_width\":85,\"ir_exposure_window\":60,\"ir_mode\":\"on\","
    "\"ir_brightness\":10,\"wdr_enabled\":true,\"wdr_level\":3,\"light_compensation_mode\":1,"
    "\"light_compensation_value\":9,\"hue\":50,\"luma\":51,\"contrast\":52,\"saturation\":53,"
    "\"noise_reduction_2dnr\":4,\"noise_reduction_3dnr\":2,\"gamma_mode\":1}";

// Builds {"row_1":[...],"row_2":[...]} with rows counted from 1. 12 rows of 21 cells match the
// areaHeight and areaWidth of the well-formed broker text; other sizes serve as bad input.
std::string MotionArea(size_t rows, size_t cells) {
    std::string out = "{";
    for (size_t r = 1; r <= rows; ++r) {
        out += (r > 1 ? ",\"row_" : "\"row_") + std::to_string(r) + "\":" + LongArray(cells, "1");
    }
    return out + "}";
}

// Builds the table anew on each call. The test parameter is an index into it, so the order must be
// the same every time. Each function makes its own record, which keeps one bad text from affecting
// the next.
std::vector<Reader> Readers() {
    // Contains both image sections and all three channels, so that the variants made from it can
    // break nested objects as well as top-level keys.
    const std::string videoRest =
        "{\"bitrate_type\":\"cbr\",\"use_for_sip\":\"channel1\",\"use_for_webrtc\":\"channel2\","
        "\"channel1\":{\"fps\":\"25fps\",\"bitrate\":\"2Mbps\",\"resolution\":\"1920x1080\","
        "\"profile\":\"main\"},\"channel2\":{\"fps\":\"2fps\",\"bitrate\":\"1Mbps\","
        "\"resolution\":\"720x576\"},\"channel3\":{\"fps\":\"5fps\",\"bitrate\":\"1Mbps\","
        "\"resolution\":\"640x480\"},\"day_time\":" +
        std::string(kImageRest) + ",\"night_time\":" + kImageRest +
        ",\"snapshot_size\":\"640x480\",\"5mpx_mode\":true,\"hallway_mode\":false}";
    return {
        {"display broker",
         "{\"welcomeDisplay\":5,\"displayMessage\":\"A\\nB\\nC\\n\",\"language\":1,"
         "\"adminPassword\":\"1\",\"changeLineTimeout\":1500,\"changeSymbolTimeout\":5}",
         [](const std::string& text) {
             ApiDisplaySettings record;
             record.FromMqttJson(text);
             record.ValidateTimeouts();
             record.ValidateTexts();
             // The REST text is only parsed here, with no demand on the result, while the broker
             // form on the next line must be valid JSON after any input.
             Document().Parse(record.ToRestJson().c_str());
             EXPECT_FALSE(Document().Parse(record.ToMqttJson().c_str()).HasParseError());
         }},
        {"display text width", "{\"t\":\"WW\"}",
         [](const std::string& text) {
             // The raw text is measured as it is, not read as JSON, so broken UTF-8 reaches the
             // decoder directly.
             DisplayFont::Large().GetTextWidth(text);
             DisplayFont::Small().GetTextWidth(text);
         }},
        {"video broker",
         "{\"brc\":4,\"channels\":[" + Channel(1) + "," + Channel(2) +
             "],\"snapshotChannel\":{\"size\":3},\"dayTime\":" + kImageMqtt +
             ",\"nightTime\":" + kImageMqtt + ",\"use5m\":false,\"allMediaRotate\":true}",
         [](const std::string& text) {
             ApiVideoSettings record;
             record.FromMqttJson(text);
             const std::string rest = record.ToRestJson();
             // After a refused broker read the REST form may be empty. That case has to be let
             // through separately, because rapidjson reports an empty text as a parse error.
             EXPECT_TRUE(rest.empty() || !Document().Parse(rest.c_str()).HasParseError()) << rest;
             EXPECT_FALSE(Document().Parse(record.ToMqttJson().c_str()).HasParseError());
         }},
        {"video REST", videoRest,
         [](const std::string& text) {
             ApiVideoSettings record;
             // The record is marked valid without a broker read before it. In contrast to the
             // entry above, an empty REST form is not accepted here: the output must parse even if
             // FromRestJson refused the text.
             record.valid = true;
             record.FromRestJson(text);
             EXPECT_FALSE(Document().Parse(record.ToRestJson().c_str()).HasParseError());
             // Both readers run on the same object, so the second one starts from whatever the
             // first left behind, including a partly filled set.
             ImageParameterSet set;
             set.FromRestJson(RequestParams(text));
             set.FromMqttJson(RequestParams(text));
         }},
        {"motion broker",
         "{\"minObjSizeDay\":1,\"minObjSizeNight\":2,\"sensitivityDay\":3,\"sensitivityNight\":4,"
         "\"areaWidth\":21,\"areaHeight\":12,\"areaBitmask\":[1,2,3]}",
         [](const std::string& text) {
             ApiMotionDetectionSettings record;
             record.FromMqttJson(text);
             EXPECT_FALSE(Document().Parse(record.ToRestJson().c_str()).HasParseError());
             EXPECT_FALSE(Document().Parse(record.ToMqttJson().c_str()).HasParseError());
         }},
        {"motion REST",
         "{\"minimal_size_of_object_daytime\":1,\"minimal_size_of_object_nighttime\":2,"
         "\"daytime_sensitivity\":3,\"nighttime_sensitivity\":4,\"motion_area\":" +
             MotionArea(12, 21) + "}",
         [](const std::string& text) {
             ApiMotionDetectionSettings record;
             // Passed to FromRestJson along with the text. Its content afterwards is not checked;
             // the test asks only that the record can still be written as JSON.
             std::string error = "parse error";
             record.FromRestJson(text, error);
             EXPECT_FALSE(Document().Parse(record.ToRestJson().c_str()).HasParseError());
         }},
        {"OSD broker",
         "{\"showName\":true,\"name\":\"n\",\"dateTimePosition\":3,\"namePosition\":0,"
         "\"showDateTime\":true,\"dateFormat\":1,\"use24hClock\":false,\"weekdays\":true,"
         "\"priorityRow\":1}",
         [](const std::string& text) {
             ApiOsdSettings record;
             record.FromMqttJson(text);
             EXPECT_FALSE(Document().Parse(record.ToRestJson().c_str()).HasParseError());
             EXPECT_FALSE(Document().Parse(record.ToMqttJson().c_str()).HasParseError());
         }},
        {"OSD REST",
         "{\"show_name\":true,\"name\":\"n\",\"datetime_position\":\"top_left\","
         "\"name_position\":\"top_right\",\"show_datetime\":true,\"date_format\":\"DD.MM.YYYY\","
         "\"use_24h_clock\":false,\"weekdays\":true,\"priority_row\":1,"
         "\"osd_position\":\"top_left\"}",
         [](const std::string& text) {
             ApiOsdSettings record;
             record.FromRestJson(text);
             // Called only to see that it survives the bad input; its output is not examined. The
             // same holds for the Wiegand calls below.
             record.ToRestJson();
         }},
        {"Wiegand broker",
         "{\"typeWiegand\":34,\"muteNotifications\":true,\"reverseDataOrder\":false,"
         "\"enableSupply\":true,\"ledMode\":2}",
         [](const std::string& text) {
             ApiWiegandReaderSettings record;
             record.FromMqttJson(text);
             record.Validate();
             record.ToMqttJson();
         }},
    };
}

// Every reader gets every row, including those shaped for another record, so each one also meets
// long and nested objects whose keys it does not know.
std::vector<std::string> BadTable() {
    std::vector<std::string> table = GenericBadTexts("welcomeDisplay");
    // Long lists where a record takes lists: 10000 rows, cells, mask bytes and channels.
    table.push_back(
        "{\"minimal_size_of_object_daytime\":1,\"minimal_size_of_object_nighttime\":2,"
        "\"daytime_sensitivity\":3,\"nighttime_sensitivity\":4,\"motion_area\":" +
        MotionArea(10000, 21) + "}");
    // A single row with 10000 cells in place of 21, for code that might copy a row by the length
    // of its list.
    table.push_back(
        "{\"minimal_size_of_object_daytime\":1,\"minimal_size_of_object_nighttime\":2,"
        "\"daytime_sensitivity\":3,\"nighttime_sensitivity\":4,\"motion_area\":" +
        MotionArea(1, 10000) + "}");
    // The product of these two sizes does not fit 32 bits, and the mask has 10000 entries, all
    // negative. A reader must not take its buffer size or loop limit from such values unchecked.
    table.push_back(
        "{\"minObjSizeDay\":1,\"minObjSizeNight\":2,\"sensitivityDay\":3,"
        "\"sensitivityNight\":4,\"areaWidth\":2147483647,\"areaHeight\":2147483647,"
        "\"areaBitmask\":" +
        LongArray(10000, "-1") + "}");
    // The opposite end: no width, an empty mask and the smallest int32_t, whose negation does not
    // fit the type.
    table.push_back(
        "{\"minObjSizeDay\":1,\"minObjSizeNight\":2,\"sensitivityDay\":3,"
        "\"sensitivityNight\":4,\"areaWidth\":0,\"areaHeight\":-2147483648,"
        "\"areaBitmask\":[]}");
    // Ids run from 1 to 10000, where the well-formed text has two channels. Each element is valid
    // by itself, so the length of the list is the only thing wrong.
    std::string channels;
    for (int id = 1; id <= 10000; ++id) {
        channels += (id > 1 ? "," : "") + Channel(id);
    }
    table.push_back("{\"brc\":4,\"channels\":[" + channels +
                    "],\"snapshotChannel\":{\"size\":3},\"dayTime\":" + kImageMqtt +
                    ",\"nightTime\":" + kImageMqtt + ",\"use5m\":false,\"allMediaRotate\":true}");
    // The parser turns these escapes into characters of two, three and four bytes and a plain 'x':
    // 10 bytes a round, 100000 in all. The four-byte one is written as a surrogate pair.
    table.push_back("{\"displayMessage\":\"" + Repeat("\\u00e9\\u20ac\\ud83d\\ude00x", 10000) +
                    "\"}");
    // The same idea with raw UTF-8 bytes: 10000 two-byte letters make a name of 20000 bytes.
    table.push_back("{\"name\":\"" + Repeat("\xD0\x96", 10000) + "\"}");
    return table;
}

class MediaRecordsBadInputTest : public ::testing::TestWithParam<size_t> {};

// Runs one reader over the common table and then over the variants of its own well-formed text,
// which get further into the reader because most of their shape is right.
TEST_P(MediaRecordsBadInputTest, ReaderOverTheTable) {
    // Must be a copy: the vector returned by Readers() is gone at the end of this statement, and a
    // reference to its element would dangle.
    const Reader reader = Readers()[GetParam()];
    std::vector<std::string> texts = BadTable();
    for (std::string& v : Variants(reader.good)) {
        texts.push_back(std::move(v));
    }
    for (const std::string& text : texts) {
        // Cut to 200 characters, as some texts are many thousands of bytes long and would flood
        // the output on a failure.
        SCOPED_TRACE(std::string(reader.name) + ": " + text.substr(0, 200));
        reader.read(text);
    }
}

// The end of the range is exclusive, so the indexes are 0 to size - 1, and an entry added to
// Readers() gets its own test without a change here. Readers() already runs while the tests are
// being registered, before main, so it may depend only on data that is ready by then.
INSTANTIATE_TEST_SUITE_P(Readers, MediaRecordsBadInputTest,
                         ::testing::Range<size_t>(0, Readers().size()));

TEST(MediaRecordsBadInputDecoderTest, RawBytes) {
    // Raw bytes straight into the decoder, the text width's first step.
    for (const char* raw : {"\xC3", "\xE2\x82", "\xF0", "\x80\x80\x80", "\xFF\xFF", "\xDF\n\xBF"}) {
        // Exactly as long as the limit passed on, with no spare element, so that a write beyond
        // the limit would show under the sanitizers.
        uint16_t out[DisplayFont::kMaxCodePoints];
        // Broken sequences may give a question mark or nothing, but never more than two code
        // points here. In the last text the newline stops decoding before the final byte.
        EXPECT_LE(Utf8DecodeToCodePoints(raw, out, DisplayFont::kMaxCodePoints), 2u);
        DisplayFont::Large().GetTextWidth(raw);
    }
}

}  // namespace
