// The OSD record: broker form both ways, the two REST input forms and their checks, the REST form
// with names for codes.
#include <gtest/gtest.h>

#include <string>

#include "api/converters/ApiOsdSettings.h"

namespace {

// Checks that a REST body is accepted in exactly one of two shapes, a single shared position or
// separate positions with a priority row, and that mixing them is refused. Common holds the shared
// keys, and OnePosition and TwoPositions each close it into a full body. The stored codes are then
// checked in the fields and in both written forms. Broker payloads are checked for types but not
// for known codes.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The keys both forms share, with name and date format as given.
std::string Common(const std::string& name = "Gate", const std::string& format = "YYYY.MM.DD") {
    // Only a fragment, without braces or position keys. The name goes in byte for byte, which lets
    // the cases send broken UTF-8.
    return "\"show_name\":true,\"name\":\"" + name +
           "\",\"show_datetime\":false,\"date_format\":\"" + format +
           "\",\"use_24h_clock\":true,\"weekdays\":false";
}

// extra follows the last key, so it has to begin with a comma.
std::string OnePosition(const std::string& extra = "", const std::string& name = "Gate",
                        const std::string& format = "YYYY.MM.DD") {
    return "{" + Common(name, format) + ",\"osd_position\":\"bottom_left\"" + extra + "}";
}

// row is placed without quotes, so a text such as "1.5" reaches the record as a JSON number.
std::string TwoPositions(const std::string& row, const std::string& extra = "",
                         const std::string& name = "Gate") {
    return "{" + Common(name) +
           ",\"datetime_position\":\"top_left\",\"name_position\":\"top_right\","
           "\"priority_row\":" +
           row + extra + "}";
}

TEST(ApiOsdSettingsTest, RestForms) {
    struct Case {
        std::string body;
        bool ok;
    };
    // The name limit is 64 characters, not bytes: 64 of these letters take 128 bytes and pass, 65
    // fail.
    const std::string cyrillic = "\xD0\x96";  // Ж, two bytes
    // 4294967297 is 2 to the 32nd plus 1 and would turn into a valid 1 if cut to 32 bits. Of the
    // names, FF never occurs in UTF-8, D0 lacks its second byte, C0 80 is an overlong form and ED
    // A0 80 is a surrogate. The four-byte character is well formed. Position names are
    // case-sensitive.
    const Case cases[] = {
        {OnePosition(), true},
        {OnePosition(",\"priority_row\":1"), false},
        {OnePosition(",\"priority_row\":\"1\""), false},  // of another type: refused, not dropped
        {OnePosition(",\"name_position\":\"top_left\""), false},
        {TwoPositions("1"), true},
        {TwoPositions("0"), true},
        {TwoPositions("2"), false},
        {TwoPositions("-1"), false},
        {TwoPositions("1", ",\"osd_position\":\"top_left\""), false},
        {TwoPositions("1.5"), false},
        {TwoPositions("4294967297"), false},
        {OnePosition("", "Gate", "dd.mm.yyyy"), false},
        {OnePosition("", Repeat(cyrillic, 64)), true},
        {OnePosition("", Repeat(cyrillic, 65)), false},
        {TwoPositions("0", "", Repeat(cyrillic, 64)), true},
        {TwoPositions("0", "", Repeat("a", 65)), false},
        {OnePosition("", "\xFF"), false},
        {OnePosition("", "\xD0"), false},
        {OnePosition("", "\xC0\x80"), false},
        {OnePosition("", "\xED\xA0\x80"), false},
        {OnePosition("", "\xF0\x9F\x98\x80"), true},
        {"{" + Common() + ",\"osd_position\":\"Bottom_left\"}", false},
        {"{" + Common() + "}", false},
        {"[]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        ApiOsdSettings record;
        EXPECT_EQ(c.ok, record.FromRestJson(c.body)) << c.body;
    }
}

TEST(ApiOsdSettingsTest, RestValuesStored) {
    ApiOsdSettings record;
    // Set beforehand so that the 0 expected below proves the one-position form resets the row.
    record.priorityRow = 1;
    ASSERT_TRUE(record.FromRestJson(OnePosition()));
    // The single "bottom_left" is stored in both position fields.
    EXPECT_EQ(2, record.dateTimePosition);
    EXPECT_EQ(2, record.namePosition);
    EXPECT_EQ(2, record.dateFormat);
    EXPECT_EQ(0, record.priorityRow);
    EXPECT_TRUE(record.showName);
    EXPECT_EQ("Gate", record.name);
    EXPECT_TRUE(record.use24hClock);

    ASSERT_TRUE(record.FromRestJson(TwoPositions("1")));
    EXPECT_EQ(0, record.dateTimePosition);
    EXPECT_EQ(1, record.namePosition);
    EXPECT_EQ(1, record.priorityRow);
}

TEST(ApiOsdSettingsTest, BrokerAndRestForms) {
    const std::string payload =
        "{\"showName\":true,\"name\":\"Porch \\\"A\\\"\",\"dateTimePosition\":3,"
        "\"namePosition\":0,\"showDateTime\":true,\"dateFormat\":1,\"use24hClock\":false,"
        "\"weekdays\":true,\"priorityRow\":1}";
    ApiOsdSettings record;
    EXPECT_FALSE(record.IsValid());
    ASSERT_TRUE(record.FromMqttJson(payload));
    EXPECT_EQ(payload, record.ToMqttJson());
    // The REST form is written with two positions and a priority row. Here code 3 becomes
    // "bottom_right", 0 "top_left" and date format 1 "MM.DD.YYYY".
    EXPECT_EQ(
        "{\"show_name\":true,\"name\":\"Porch \\\"A\\\"\",\"datetime_position\":\"bottom_right\","
        "\"name_position\":\"top_left\",\"show_datetime\":true,\"date_format\":\"MM.DD.YYYY\","
        "\"use_24h_clock\":false,\"weekdays\":true,\"priority_row\":1}",
        record.ToRestJson());

    ApiOsdSettings copy = record;
    EXPECT_TRUE(copy == record);
    copy.weekdays = false;
    EXPECT_TRUE(copy != record);

    // Codes are taken as they come; a code without a name is written "".
    std::string odd = payload;
    // 14 is the length of the text being replaced, value included.
    odd.replace(odd.find("\"dateFormat\":1"), 14, "\"dateFormat\":9");
    ASSERT_TRUE(record.FromMqttJson(odd));
    EXPECT_NE(std::string::npos, record.ToRestJson().find("\"date_format\":\"\""));

    // A number is not taken for a boolean. The unknown date format is still in the text, but it
    // was accepted just above, so only this change causes the refusal.
    odd.replace(odd.find("\"weekdays\":true"), 15, "\"weekdays\":1");
    EXPECT_FALSE(record.FromMqttJson(odd));
    // The record was valid after the previous read, so a failed one takes that back.
    EXPECT_FALSE(record.IsValid());
}

}  // namespace
