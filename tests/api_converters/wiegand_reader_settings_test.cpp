// The Wiegand reader record: its check and its broker form both ways.
#include <gtest/gtest.h>

#include <string>

#include "api/converters/ApiWiegandReaderSettings.h"

namespace {

TEST(ApiWiegandReaderSettingsTest, Validate) {
    struct Case {
        int type;
        int led;
        bool ok;
    };
    // Each refused row has a single bad value, so a failure points to one check: 36 fails on type
    // alone, since mode 0 passes with 26.
    const Case cases[] = {{26, 0, true},  {64, 2, true},   {32, 1, true},
                          {58, 0, true},  {36, 0, false},  {0, 0, false},
                          {26, 3, false}, {26, -1, false}, {-26, 0, false}};
    for (const Case& c : cases) {
        ApiWiegandReaderSettings record;
        record.typeWiegand = c.type;
        record.ledMode = c.led;
        EXPECT_EQ(c.ok, record.Validate()) << c.type << " " << c.led;
    }
}

TEST(ApiWiegandReaderSettingsTest, BrokerForm) {
    // Key order and the lack of spaces matter here, because the written form is compared with this
    // text character by character.
    const std::string payload =
        "{\"typeWiegand\":34,\"muteNotifications\":true,\"reverseDataOrder\":false,"
        "\"enableSupply\":true,\"ledMode\":2}";
    ApiWiegandReaderSettings record;
    ASSERT_TRUE(record.FromMqttJson(payload));
    EXPECT_EQ(payload, record.ToMqttJson());
    EXPECT_FALSE(record.FromMqttJson("{\"typeWiegand\":26,\"muteNotifications\":0}"));
    // A false return does not mean an untouched record: typeWiegand has already gone from 34 to
    // 26.
    EXPECT_EQ(26, record.typeWiegand);
}

}  // namespace
