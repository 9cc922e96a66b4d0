// Single places of the older layouts' records: what a model reads there and writes back, and how
// values are narrowed to their record widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shared_versions/OlderLayouts.h"

using namespace older_layouts;

namespace {

// A value put into a zero record at a place is what the model shows under its key, and the model
// writes it back to that place over 0xAA.
TEST(OlderSettingsPlaces, KeysLieAtTheirLayoutsPlaces) {
    struct Case {
        uint32_t version;
        const char* pointer;
        int offset;
        std::vector<uint8_t> bytes;
        const char* value;
    };
    const Case cases[] = {
        {0x10241204, "/common/conciergeNumber", 10025, {'1', '0', '1', 0}, "\"101\""},
        {0x10241204, "/nfc_reader/periodReadingMs", 10832, {0x10, 0x27, 0, 0}, "10000"},
        {0x10241204, "/ble_settings/enable", 19096, {1}, "true"},
        {0x10241204,
         "/ble_settings/distance/triggered_rssi",
         19100,
         {0xB4, 0xFF, 0xFF, 0xFF},
         "-76"},
        {0x10241204, "/ble_settings/reverse_data_order_uid", 19108, {1}, "true"},
        {0x10241007, "/face_detection/token", 14452, {'t', 0}, "\"t\""},
        {0x10241004, "/video/dayTime/minRectSize", 2138, {0x2C, 0x01, 0, 0}, "300"},
        {0x10241004, "/video/nightTime/minRectSize", 2194, {0x58, 0x02, 0, 0}, "600"},
        {0x10240717, "/incoming_call/proxyToUkd", 17308, {1}, "true"},
        {0x10240514, "/web_rtc/stunPassword", 15548, {'p', 'w', 0}, "\"pw\""},
        {0x10240503, "/ukd_audio/EchoParamLine", 15033, {'e', 0}, "\"e\""},
        {0x10240226, "/ukd_audio/EchoParamLine", 15029, {'e', 0}, "\"e\""},
        {0x10240130, "/ukd_audio/EchoParamLine", 15025, {'e', 0}, "\"e\""},
        {0x10240503, "/audio_rtsp/sampleRate", 16164, {0x40, 0x1F, 0, 0}, "8000"},
        {0x10240226, "/device_io/out0", 2264, {'o', 0}, "\"o\""},
        {0x10240130, "/osd/osdPosition", 16132, {2, 0, 0, 0}, "2"},
        {0x10231221, "/common/sosBacklightFlashPeriodSecs", 9964, {30, 0, 0, 0}, "30"},
        {0x10231221, "/common/sosButtonEnable", 9968, {1}, "true"},
        {0x10231221, "/audio_notify/volume", 16060, {7, 0, 0, 0}, "7"},
        {0x10231123, "/common/dtmfOutMode", 10437, {1}, "1"},
        {0x10231123, "/common/conferenceType", 10439, {2}, "2"},
        {0x10231123, "/security/pwdComplexity", 14988, {1}, "true"},
        {0x10231123, "/web_rtc/stunPassword", 16540, {'s', 0}, "\"s\""},
    };
    for (const Case& c : cases) {
        const Layout& layout = LayoutByVersion(c.version);
        SCOPED_TRACE(Hex(c.version) + " " + c.pointer);
        Record record(layout.size, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), record.begin() + c.offset);
        auto model = Built(layout, record);
        rapidjson::Document doc = Document(*model);
        const rapidjson::Value* value = rapidjson::Pointer(c.pointer).Get(doc);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(Text(*value), c.value);

        const Record out = Written(layout, *model);
        EXPECT_EQ(Record(out.begin() + c.offset, out.begin() + c.offset + c.bytes.size()), c.bytes);
    }

    // The last field of 0x10240514 and 0x10231123 ends with the record.
    for (uint32_t version : {0x10240514u, 0x10231123u}) {
        const Layout& layout = LayoutByVersion(version);
        const Row* row = RowOf(layout, "/web_rtc/stunPassword");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->offset + row->width, static_cast<int>(layout.size)) << Hex(version);
    }
}

// A backup's value changed from the created document, written over 0xAA.
TEST(OlderSettingsPlaces, ValuesAreNarrowedToTheirRecordWidths) {
    struct Case {
        uint32_t version;
        const char* pointer;
        int value;
        int offset;
        std::vector<uint8_t> bytes;  // what the record holds from offset on
    };
    const Case cases[] = {
        {0x10240717, "/app_audio/ukdEchoCompensation", 63, 15045, {63, 0, 0, 0, kFill}},
        {0x10240606, "/ukd_device/lastLocationId", 65636, 15155, {100, 0, 0}},
        {0x10240606, "/ukd_device/ringType", 257, 15185, {1, kFill}},
        {0x10240514, "/ukd_device/lastLocationId", 65636, 15151, {100, 0, 0}},
        {0x10240514, "/ukd_device/ringType", 257, 15181, {1, kFill}},
        {0x10231221, "/ukd_device/ringVolume", 262, 16184, {6, kFill}},
        {0x10240606, "/ports/rtspPort", 65600, 15584, {64, 0, kFill}},
        {0x10240130, "/nfc_reader/codeLength", 260, 10841, {4, 0}},
        {0x10231123, "/display/welcomeDisplay", 513, 14760, {1, 0}},
    };
    for (const Case& c : cases) {
        const Layout& layout = LayoutByVersion(c.version);
        SCOPED_TRACE(Hex(c.version) + " " + c.pointer);
        auto model = Created(layout);
        rapidjson::Document doc = Document(*model);
        rapidjson::Pointer(c.pointer).Set(doc, c.value);
        ASSERT_TRUE(model->FromJsonString(Text(doc).c_str(), -1));
        const Record out = Written(layout, *model);
        EXPECT_EQ(Record(out.begin() + c.offset, out.begin() + c.offset + c.bytes.size()), c.bytes);
    }
}

// The 65-byte "osd" name of 0x10241004 and older keeps 64 bytes of text.
TEST(OlderSettingsPlaces, ShortOsdNameIsCutToItsField) {
    const Layout& layout = LayoutByVersion(0x10241004);
    auto model = Created(layout);
    rapidjson::Document doc = Document(*model);
    const std::string name(100, 'n');
    rapidjson::Pointer("/osd/name").Set(doc, name.c_str());
    ASSERT_TRUE(model->FromJsonString(Text(doc).c_str(), -1));
    EXPECT_EQ(Document(*model)["osd"]["name"].GetStringLength(), 64u);
    const Record out = Written(layout, *model);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(&out[15062]), 65), 64u);
    EXPECT_EQ(out[15126], 0);
    EXPECT_EQ(out[15127], kFill);
}

// The flat handset line section of a zero record writes zeros over its 34 keyed bytes only.
TEST(OlderSettingsPlaces, ZeroFlatHandsetLineIsWrittenAsZeros) {
    const Layout& layout = LayoutByVersion(0x10240606);
    auto model = Created(layout);
    const Record out = Written(layout, *model);
    EXPECT_EQ(std::count(&out[15152], &out[15186], 0), 34);
    EXPECT_EQ(out[15186], kFill);
    EXPECT_EQ(out[15187], kFill);
    EXPECT_EQ(out[15584], 0);
    EXPECT_EQ(out[15585], 0);
}

}  // namespace
