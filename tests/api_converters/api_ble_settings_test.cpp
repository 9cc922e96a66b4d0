/*
 * Checks the BLE settings record as it moves between the broker's JSON, which carries the trigger
 * level in dBm, and the REST JSON, which carries it in percent. One field, triggeredRssi, serves
 * both units: it holds dBm after FromMqttJson and percent once Patch has converted it, and
 * ToMqttJson turns percent back into dBm. Get builds the broker payload and Patch runs the update
 * steps in order, so the later cases can compare what would finally be sent.
 */
#include "api/converters/ApiBleSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "api/server/RequestParams.h"

namespace {

// The flags text lands between two members, so when it is not empty it must end with its own comma
// or the payload is no longer JSON.
std::string Get(int rssi, const char* flags = "") {
    return std::string(R"({"enable":true,"button_enable":false,)") + flags +
           R"("distance":{"enable":true,"triggered_rssi":)" + std::to_string(rssi) + "}}";
}

// What a PATCH does with a cached record: dBm to percent, the body, then the level check.
bool Patch(ApiBleSettings& settings, const std::string& body) {
    // The conversion has to come before the body is read: a level in the body is already percent
    // and replaces this one, while a body without a level leaves the cached one for the check. The
    // field changes unit here, so a second call on the same record would treat a percentage as
    // dBm.
    settings.triggeredRssi = BleDistanceFromRssi(settings.triggeredRssi);
    RequestParams params;
    return params.Parse(body) && settings.FromRestJson(params) && IsBleDistanceValid(settings);
}

TEST(ApiBleSettingsTest, PercentFromRssi) {
    // Results are multiples of five, so neighbouring readings share a level: -63 and -64 both give
    // 50. Nothing is cut to 0..100 at this point, as -92 gives 105 and -30 gives -10; the two
    // extreme inputs stop at 100000000 either way.
    const std::pair<int32_t, int32_t> cases[] = {
        {-36, 0},
        {-90, 100},
        {-63, 50},
        {-40, 10},
        {-91, 100},
        {-92, 105},
        {-48, 25},
        {-64, 50},
        {-50, 25},
        {-30, -10},
        {-37, 0},
        {0, -65},
        {INT32_MIN, 100000000},
        {INT32_MAX, -100000000},
    };
    for (const auto& [rssi, percent] : cases) {
        EXPECT_EQ(BleDistanceFromRssi(rssi), percent) << rssi;
    }
}

TEST(ApiBleSettingsTest, RssiFromPercent) {
    // The pairs fit -36 - 0.54 * percent with the fraction dropped: 25 gives -49.5 and is sent as
    // -49.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, -36}, {5, -38}, {50, -63}, {100, -90}, {25, -49}, {105, -92},
    };
    for (const auto& [percent, rssi] : cases) {
        EXPECT_EQ(BleRssiFromDistance(percent), rssi) << percent;
    }
    // Far out of range, still defined.
    EXPECT_EQ(BleRssiFromDistance(INT32_MAX), -1159641205);
    EXPECT_EQ(BleRssiFromDistance(INT32_MIN), 1159641133);
}

TEST(ApiBleSettingsTest, DistanceLevelsInStepsOfFive) {
    ApiBleSettings s;
    for (int32_t ok : {0, 5, 50, 100}) {
        s.triggeredRssi = ok;
        EXPECT_TRUE(IsBleDistanceValid(s)) << ok;
    }
    // 7 and 101 are off the steps of five, while 105 and -5 are on them but outside 0 to 100.
    for (int32_t bad : {7, 105, -5, 101, INT32_MIN}) {
        s.triggeredRssi = bad;
        EXPECT_FALSE(IsBleDistanceValid(s)) << bad;
    }
}

TEST(ApiBleSettingsTest, NewRecordIsNotValid) {
    ApiBleSettings s;
    EXPECT_FALSE(s.IsValid());
    // The default is a percentage, which is why the payload below carries -63.
    EXPECT_EQ(s.triggeredRssi, 50);
    EXPECT_EQ(s.ToMqttJson(),
              R"({"enable":false,"button_enable":false,"app_enable":false,)"
              R"("distance":{"enable":false,"triggered_rssi":-63},"translate_only_uid":false,)"
              R"("reverse_data_order_uid":false})");
}

TEST(ApiBleSettingsTest, GetShowsTheLevelInPercent) {
    ApiBleSettings s;
    s.FromMqttJson(Get(-63));
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(
        s.ToRestJson(),
        R"({"enable":true,"button_enable":false,"distance_enable":true,"triggered_rssi":50})");
}

TEST(ApiBleSettingsTest, BrokerReadNeedsTheFiveMembers) {
    // The last number is 2^32 - 63, which would pass for -63 if it were cut to 32 bits.
    const char* const broken[] = {
        R"({"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})",
        R"({"enable":true,"button_enable":0,"distance":{"enable":true,"triggered_rssi":-63}})",
        R"({"enable":true,"button_enable":false})",
        R"({"enable":true,"button_enable":false,"distance":[]})",
        R"({"enable":true,"button_enable":false,"distance":"x"})",
        R"({"enable":true,"button_enable":false,"distance":{"triggered_rssi":-63}})",
        R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-6.3}})",
        R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":4294967233}})",
    };
    for (const char* payload : broken) {
        ApiBleSettings s;
        // A good read comes first, so a false IsValid afterwards means the failed read cleared it,
        // not that the record was new.
        s.FromMqttJson(Get(-63));
        ASSERT_TRUE(s.IsValid());
        s.FromMqttJson(payload);
        EXPECT_FALSE(s.IsValid()) << payload;
    }
}

// The intercom's app and uid flags go back as they came, so a PATCH never switches them off.
TEST(ApiBleSettingsTest, AppAndUidFlagsGoBackAsRead) {
    ApiBleSettings s;
    s.FromMqttJson(
        Get(-63, R"("app_enable":true,"translate_only_uid":true,"reverse_data_order_uid":true,)"));
    ASSERT_TRUE(s.IsValid());
    ASSERT_TRUE(Patch(s, R"({"button_enable":true})"));
    EXPECT_EQ(s.ToMqttJson(),
              R"({"enable":true,"button_enable":true,"app_enable":true,)"
              R"("distance":{"enable":true,"triggered_rssi":-63},"translate_only_uid":true,)"
              R"("reverse_data_order_uid":true})");

    // Absent or of another type: still valid, the flags as they were.
    s.FromMqttJson(Get(-63, R"("app_enable":1,"translate_only_uid":false,)"));
    EXPECT_TRUE(s.IsValid());
    EXPECT_TRUE(s.appEnable);
    EXPECT_FALSE(s.translateOnlyUid);
    EXPECT_TRUE(s.reverseDataOrderUid);
}

TEST(ApiBleSettingsTest, PatchChain) {
    struct Case {
        int cachedRssi;
        const char* body;
        bool ok;
        int sentRssi;
    };
    // Even an empty body can shift the level sent, because it passes through percent: -64 becomes
    // 50 and leaves as -63. A cached -92 becomes 105 and is refused unless the body brings a good
    // level. sentRssi is not looked at when ok is false.
    const Case cases[] = {
        {-63, "{}", true, -63},
        {-64, "{}", true, -63},
        {-50, "{}", true, -49},
        {-91, "{}", true, -90},
        {-92, "{}", false, 0},
        {-92, R"({"triggered_rssi":100})", true, -90},
        {-63, R"({"triggered_rssi":5})", true, -38},
        {-63, R"({"triggered_rssi":7})", false, 0},
        {-63, R"({"triggered_rssi":105})", false, 0},
        {-63, R"({"triggered_rssi":-5})", false, 0},
        {-63, R"({"triggered_rssi":"5"})", false, 0},
        {-63, R"({"triggered_rssi":4294967301})", false, 0},
        {-63, R"({"enable":1})", false, 0},
        {-63, R"({"button_enable":"true"})", false, 0},
        {-63, R"({"distance_enable":null})", false, 0},
    };
    for (const Case& c : cases) {
        ApiBleSettings s;
        s.FromMqttJson(Get(c.cachedRssi));
        ASSERT_TRUE(s.IsValid());
        EXPECT_EQ(Patch(s, c.body), c.ok) << c.cachedRssi << " " << c.body;
        if (c.ok) {
            // The closing brace ends the number, so a longer one cannot match by its first digits.
            // It relies on triggered_rssi being the last member of "distance".
            EXPECT_NE(s.ToMqttJson().find("\"triggered_rssi\":" + std::to_string(c.sentRssi) + "}"),
                      std::string::npos)
                << c.cachedRssi << " " << c.body << " " << s.ToMqttJson();
        }
    }
}

TEST(ApiBleSettingsTest, RestBodyChangesOnlyWhatItHolds) {
    ApiBleSettings s;
    s.FromMqttJson(Get(-63));
    ASSERT_TRUE(Patch(s, R"({"enable":false,"distance_enable":false,"unknown":3})"));
    EXPECT_FALSE(s.enable);
    EXPECT_FALSE(s.distanceEnable);
    EXPECT_FALSE(s.buttonEnable);
    EXPECT_EQ(s.triggeredRssi, 50);
}

}  // namespace
