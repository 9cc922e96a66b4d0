// The video record: broker form both ways, the REST form with names for codes, the REST body's
// checks and channel limits, and the photo event codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiVideoSettings.h"
#include "api/server/RequestParams.h"

namespace {

// The broker side of a pair with kImageRest: both hold the same values, so turning one form into
// the other can be checked as exact text. When a number changes here it must change there too.
const char kImageMqtt[] =
    "{\"irThreshold\":500,\"irHystWidth\":85,\"irExposureWindow\":60,\"irMode\":1,"
    "\"irBrightness\":10,\"wdrEnabled\":true,\"wdrLevel\":3,\"lightCompensationMode\":1,"
    "\"lightCompensationValue\":9,\"hue\":50,\"luma\":51,\"contrast\":52,\"saturation\":53,"
    "\"noiseReduction2D\":4,\"noiseReduction3D\":2,\"gammaMode\":1}";

// The keys are in the order in which ToRestJson writes them, because the text is compared as a
// whole. irMode 1 appears here under its name "on".
const char kImageRest[] =
    "{\"ir_threshold\":500,\"ir_hyst_width\":85,\"ir_exposure_window\":60,\"ir_mode\":\"on\","
    "\"ir_brightness\":10,\"wdr_enabled\":true,\"wdr_level\":3,\"light_compensation_mode\":1,"
    "\"light_compensation_value\":9,\"hue\":50,\"luma\":51,\"contrast\":52,\"saturation\":53,"
    "\"noise_reduction_2dnr\":4,\"noise_reduction_3dnr\":2,\"gamma_mode\":1}";

// Builds one channel in broker codes. The profile is fixed at 0, so any other profile seen in a
// test came from a REST body.
std::string Channel(int id, int size, int fps, int bitrate, bool sip, bool webrtc) {
    return "{\"id\":" + std::to_string(id) + ",\"size\":" + std::to_string(size) +
           ",\"fps\":" + std::to_string(fps) + ",\"bitrate\":" + std::to_string(bitrate) +
           ",\"sip\":" + (sip ? "true" : "false") + ",\"webrtc\":" + (webrtc ? "true" : "false") +
           ",\"profile\":0}";
}

// A get payload as the intercom publishes it on a fresh root.
std::string FreshGet(const std::string& channels = "") {
    // Empty text selects the three standard channels, so a payload without channels has to be
    // asked for as "[]". The standard set gives SIP to channel 3 and WebRTC to channel 2, and uses
    // the same image values for day and night.
    return std::string("{\"brc\":4,\"channels\":") +
           (channels.empty() ? "[" + Channel(1, 7, 2, 10, false, false) + "," +
                                   Channel(2, 6, 2, 4, false, true) + "," +
                                   Channel(3, 3, 2, 2, true, false) + "]"
                             : channels) +
           ",\"snapshotChannel\":{\"size\":3},\"dayTime\":" + kImageMqtt +
           ",\"nightTime\":" + kImageMqtt + ",\"use5m\":false,\"allMediaRotate\":true}";
}

// The frame rate and bitrate stay fixed so that a case varies the resolution alone. The extra text
// must begin with a comma, since it follows the last member.
std::string RestChannel(const std::string& resolution, const std::string& extra = "") {
    return "{\"fps\":\"25fps\",\"bitrate\":\"2Mbps\",\"resolution\":\"" + resolution + "\"" +
           extra + "}";
}

// The channels are passed as raw JSON, which lets a case put a string or a broken object in place
// of one. rest must be empty or begin with a comma. WebRTC is always given to channel2.
std::string Body(const std::string& first, const std::string& second, const std::string& third,
                 const std::string& sip = "channel1", const std::string& rest = "") {
    return "{\"bitrate_type\":\"cbr\",\"use_for_sip\":\"" + sip +
           "\",\"use_for_webrtc\":\"channel2\",\"channel1\":" + first + ",\"channel2\":" + second +
           ",\"channel3\":" + third + rest + "}";
}

// For cases about how the resolutions combine; the small third channel is accepted beside the
// first two unless a case replaces it.
std::string Body3(const std::string& r1, const std::string& r2, const std::string& r3 = "640x480") {
    return Body(RestChannel(r1), RestChannel(r2), RestChannel(r3));
}

TEST(ApiVideoSettingsTest, FreshGetToRestAndBack) {
    ApiVideoSettings record;
    ASSERT_TRUE(record.FromMqttJson(FreshGet()));
    ASSERT_EQ(3u, record.channels.size());
    const std::string rest = record.ToRestJson();
    // A find result of 0 ties the expected text to the very start of the output, so the key order
    // is checked along with the names. Codes turn into names here: brc 4 is "avbr", fps 2 is
    // "15fps", bitrate 10 is "5Mbps" and size 7 is "1920x1080".
    EXPECT_EQ(0u, rest.find("{\"bitrate_type\":\"avbr\",\"channel1\":{\"fps\":\"15fps\","
                            "\"bitrate\":\"5Mbps\",\"resolution\":\"1920x1080\","
                            "\"profile\":\"baseline\"},"))
        << rest;
    // The SIP and WebRTC flags sit on the channels in the broker form but become two names at the
    // top level here. allMediaRotate is shown as "hallway_mode" and use5m as "5mpx_mode".
    EXPECT_NE(std::string::npos,
              rest.find("\"use_for_sip\":\"channel3\",\"use_for_webrtc\":\"channel2\","
                        "\"day_time\":" +
                        std::string(kImageRest) + ",\"night_time\":" + kImageRest +
                        ",\"snapshot_size\":\"640x480\",\"5mpx_mode\":false,"
                        "\"hallway_mode\":true}"))
        << rest;

    // The broker form comes back key for key.
    ApiVideoSettings again;
    ASSERT_TRUE(again.FromMqttJson(record.ToMqttJson())) << record.ToMqttJson();
    EXPECT_EQ(rest, again.ToRestJson());
    EXPECT_EQ(0u,
              record.ToMqttJson().find("{\"brc\":4,\"channels\":[{\"id\":1,\"size\":7,\"fps\":2,"
                                       "\"bitrate\":10,\"sip\":false,\"webrtc\":false,"
                                       "\"profile\":0},"));

    // Both flagged: the last names the stream; no name for a code gives "".
    record.channels[2].sip = true;
    // 99 and the 0 below are codes without a name.
    record.channels[1].fps = 99;
    record.bitrateControl = 0;
    const std::string odd = record.ToRestJson();
    EXPECT_NE(std::string::npos, odd.find("\"use_for_sip\":\"channel3\"")) << odd;
    EXPECT_EQ(0u, odd.find("{\"bitrate_type\":\"\",\"channel1\":{\"fps\":\"\",")) << odd;
    // Channel 2 was flagged as well, so it takes over the SIP name once channel 3 gives it up.
    record.channels[3].sip = false;
    EXPECT_NE(std::string::npos, record.ToRestJson().find("\"use_for_sip\":\"channel2\""));
}

TEST(ApiVideoSettingsTest, BrokerFormValidFlag) {
    ApiVideoSettings record;
    // A record that has read nothing yet answers with empty text, not with an empty object.
    EXPECT_EQ("", record.ToRestJson());
    // No channel item read: the flag keeps what it was.
    EXPECT_FALSE(record.FromMqttJson(FreshGet("[]")));
    // With the flag now true, the same payload without channels returns true, although it empties
    // the channel list. The result therefore depends on what was read before, and true does not
    // promise that there are channels.
    ASSERT_TRUE(record.FromMqttJson(FreshGet()));
    EXPECT_TRUE(record.FromMqttJson(FreshGet("[]")));
    EXPECT_TRUE(record.channels.empty());
    // A broken item ends the parse; the items before it stay.
    EXPECT_FALSE(record.FromMqttJson(
        FreshGet("[" + Channel(1, 7, 2, 10, false, false) + ",{\"id\":2,\"size\":6}]")));
    // The list has already been replaced when the parse stops, so a failed read leaves one channel
    // and not the earlier three. Callers have to look at the flag before they use the record.
    EXPECT_EQ(1u, record.channels.size());
    EXPECT_FALSE(record.IsValid());
    // A good read puts the flag back to true, so the refusal of the next payload is caused by its
    // missing "dayTime".
    ASSERT_TRUE(record.FromMqttJson(FreshGet()));
    std::string noDay = FreshGet();
    noDay.replace(noDay.find("\"dayTime\""), 9, "\"dayTimeX\"");
    EXPECT_FALSE(record.FromMqttJson(noDay));
    std::string wdrNumber = FreshGet();
    // The first match lies in the day set. The flag has to be a JSON boolean, and 1 does not pass
    // for true.
    wdrNumber.replace(wdrNumber.find("\"wdrEnabled\":true"), 17, "\"wdrEnabled\":1");
    EXPECT_FALSE(record.FromMqttJson(wdrNumber));
}

TEST(ApiVideoSettingsTest, RestBodyChecks) {
    struct Case {
        std::string body;
        bool ok;
    };
    // Channel 1 at 2560x1440 leaves the second channel 720x576 or less: 1280x720 is refused there
    // but accepted beside 1920x1080. The second channel cannot take 2560x1440, nor the third
    // 1920x1080 or 2560x1440. Equal sizes are not refused as such, since channels 2 and 3 share
    // 640x480 in an accepted row. Names must match in case, all three channels must be objects,
    // and text after the closing brace spoils the body. Offset 17 is where the value of
    // bitrate_type starts.
    const Case cases[] = {
        {Body3("1920x1080", "1280x720"), true},
        {Body3("2560x1440", "1280x720"), false},
        {Body3("1920x1080", "2560x1440"), false},
        {Body3("1920x1080", "720x576", "1920x1080"), false},
        {Body3("1920x1080", "720x576", "2560x1440"), false},
        {Body3("1280x720", "1280x720"), false},
        {Body3("2560x1440", "720x576"), true},
        {Body3("2560x1440", "720x480"), true},
        {Body3("2560x1440", "704x576"), true},
        {Body3("2560x1440", "640x480"), true},
        {Body3("2560x1440", "1280x720"), false},
        {Body3("2560x1440", "1920x1080"), false},
        {Body3("1920x1080", "Auto"), false},
        {Body(RestChannel("1920x1080"),
              "{\"fps\":\"25FPS\",\"bitrate\":\"2Mbps\","
              "\"resolution\":\"720x576\"}",
              RestChannel("640x480")),
         false},
        {Body(RestChannel("1920x1080", ",\"profile\":\"High\""), RestChannel("720x576"),
              RestChannel("640x480")),
         false},
        {Body(RestChannel("1920x1080", ",\"profile\":2"), RestChannel("720x576"),
              RestChannel("640x480")),
         false},
        {Body(RestChannel("1920x1080"), RestChannel("720x576"), "\"none\""), false},
        {"{\"bitrate_type\":\"cbr\",\"use_for_sip\":\"\",\"use_for_webrtc\":\"\","
         "\"channel1\":" +
             RestChannel("1920x1080") + ",\"channel2\":" + RestChannel("720x576") + "}",
         false},
        {Body3("1920x1080", "720x576").replace(17, 3, "CBR"), false},
        {Body3("1920x1080", "720x576", "640x480") + "x", false},
        {Body(RestChannel("1920x1080"), RestChannel("720x576"), RestChannel("640x480"), "",
              ",\"5mpx_mode\":1"),
         false},
        {Body(RestChannel("1920x1080"), RestChannel("720x576"), RestChannel("640x480"), "",
              ",\"snapshot_size\":\"800x600\""),
         false},
        {Body(RestChannel("1920x1080"), RestChannel("720x576"), RestChannel("640x480"), "",
              ",\"day_time\":" + std::string(kImageRest) + ",\"night_time\":{}"),
         false},
    };
    for (const Case& c : cases) {
        // Each body is applied on top of a freshly read valid record, so a false result comes from
        // the body.
        ApiVideoSettings record;
        ASSERT_TRUE(record.FromMqttJson(FreshGet()));
        EXPECT_EQ(c.ok, record.FromRestJson(c.body)) << c.body;
    }
}

TEST(ApiVideoSettingsTest, RestBodyValues) {
    ApiVideoSettings record;
    ASSERT_TRUE(record.FromMqttJson(FreshGet()));
    // Kept as a copy, to compare with after the body has been applied.
    const ImageParameterSet day = record.dayTime;
    ASSERT_TRUE(record.FromRestJson(
        Body(RestChannel("720x576", ",\"profile\":\"high\""),
             "{\"fps\":\"2fps\",\"bitrate\":\"8Mbps\",\"resolution\":\"640x480\"}",
             RestChannel("352x288"), "channel2",
             ",\"day_time\":{\"ir_mode\":\"off\"},\"5mpx_mode\":true")));
    // "cbr" is code 1 and replaces the 4 that the broker payload brought.
    EXPECT_EQ(1, record.bitrateControl);
    const ApiVideoChannel& first = record.channels[1];
    // 25fps is code 4. The bitrate codes seen here are twice the megabits: 2Mbps is 4 and 8Mbps is
    // 16.
    EXPECT_EQ(4, first.fps);
    EXPECT_EQ(4, first.bitrate);
    EXPECT_EQ(5, first.size);
    EXPECT_EQ(2, first.profile);
    EXPECT_EQ(6, record.channels[2].fps);
    EXPECT_EQ(16, record.channels[2].bitrate);
    EXPECT_EQ(0, record.channels[2].profile);
    // "channel2" sets that flag and also clears the one that channel 3 had from the broker.
    // Comparing all three at once catches a flag left behind.
    EXPECT_EQ((std::vector<bool>{false, true, false}),
              (std::vector<bool>{first.sip, record.channels[2].sip, record.channels[3].sip}));
    EXPECT_TRUE(record.channels[2].webrtc);
    // "day_time" without "night_time" changes neither; absent keys keep the cached values.
    EXPECT_TRUE(record.dayTime == day);
    // The body had no "snapshot_size", so the 3 from the broker stays, and so does allMediaRotate;
    // use5m did come from the body.
    EXPECT_EQ(3, record.snapshotSize);
    EXPECT_TRUE(record.use5m);
    EXPECT_TRUE(record.allMediaRotate);

    // A name that fits no channel is not an error, unlike a wrong bitrate_type: the body is
    // accepted and SIP ends up on none of the three. "Channel2" shows that the match depends on
    // case.
    for (const char* sip : {"", "channel9", "Channel2"}) {
        ASSERT_TRUE(record.FromRestJson(
            Body(RestChannel("1920x1080"), RestChannel("720x576"), RestChannel("640x480"), sip)));
        EXPECT_FALSE(record.channels[1].sip || record.channels[2].sip || record.channels[3].sip)
            << sip;
    }

    // Both image sets, and a channel 4 the body cannot reach.
    record.channels[4] = ApiVideoChannel{7, 7, true, true, 7, 1};
    // The night set gets gamma mode 4, the highest value the bounds test leaves open, so that it
    // differs from the day set and a mix-up of the two would show.
    std::string night = kImageRest;
    night.replace(night.find("\"gamma_mode\":1"), 14, "\"gamma_mode\":4");
    ASSERT_TRUE(record.FromRestJson(
        Body(RestChannel("1920x1080"), RestChannel("720x576"), RestChannel("640x480"), "channel3",
             ",\"day_time\":" + std::string(kImageRest) + ",\"night_time\":" + night +
                 ",\"snapshot_size\":\"704x576\"")));
    EXPECT_EQ(1, record.dayTime.irMode);
    EXPECT_EQ(4, record.nightTime.gammaMode);
    EXPECT_EQ(8, record.snapshotSize);
    // Choosing channel3 clears the flag on the other channels that the body describes, but channel
    // 4 keeps its own. Two channels can thus be flagged at once, and ToRestJson then names the
    // last.
    EXPECT_TRUE(record.channels[4].sip);
    EXPECT_TRUE(record.channels[3].sip);
}

TEST(ImageParameterSetTest, RestBounds) {
    struct Case {
        const char* from;
        const char* to;
        bool ok;
    };
    // Each case swaps one piece of kImageRest. The light compensation mode stops at 2 and its
    // value at 255, while the 2D noise reduction takes even 1000. 4294967296 is 2 to the power 32
    // and is refused, not wrapped to 0. The case that removes "hue" takes its comma along, so the
    // text stays valid JSON and fails for the missing key.
    const Case cases[] = {
        {"\"light_compensation_mode\":1", "\"light_compensation_mode\":3", false},
        {"\"light_compensation_mode\":1", "\"light_compensation_mode\":-1", false},
        {"\"light_compensation_value\":9", "\"light_compensation_value\":256", false},
        {"\"light_compensation_value\":9", "\"light_compensation_value\":255", true},
        {"\"noise_reduction_3dnr\":2", "\"noise_reduction_3dnr\":5", false},
        {"\"gamma_mode\":1", "\"gamma_mode\":5", false},
        {"\"noise_reduction_2dnr\":4", "\"noise_reduction_2dnr\":1000", true},
        {"\"ir_mode\":\"on\"", "\"ir_mode\":\"Auto\"", false},
        {"\"ir_mode\":\"on\"", "\"ir_mode\":0", false},
        {"\"wdr_enabled\":true", "\"wdr_enabled\":1", false},
        {"\"hue\":50,", "", false},
        {"\"hue\":50", "\"hue\":4294967296", false},
    };
    for (const Case& c : cases) {
        std::string text = kImageRest;
        // from must occur word for word in kImageRest; if that constant changes, find returns npos
        // and replace throws.
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        ImageParameterSet set;
        EXPECT_EQ(c.ok, set.FromRestJson(RequestParams(text))) << text;
    }
    ImageParameterSet set;
    EXPECT_FALSE(set.FromRestJson(RequestParams(
        std::string(kImageRest).replace(std::string(kImageRest).find("\"on\""), 4, "\"x\""))));
    // The unknown name has already been stored as -1 when the call fails, so a refused set is not
    // left as it was. A caller that needs the old values has to keep them itself.
    EXPECT_EQ(-1, set.irMode);
}

TEST(ApiVideoSettingsTest, PhotoEventCodes) {
    // An empty list passes, and repeats and order do not matter. The codes are a set with gaps and
    // not one range: 107 is refused beside 108, and 500 between 401 and 600. One bad code fails
    // the whole list, and the sign counts, so -100 is not taken for 100.
    EXPECT_TRUE(ValidatePhotoEventCodes({}));
    EXPECT_TRUE(ValidatePhotoEventCodes({100, 705, 100}));
    EXPECT_TRUE(ValidatePhotoEventCodes({108, 401, 600}));
    EXPECT_FALSE(ValidatePhotoEventCodes({107}));
    EXPECT_FALSE(ValidatePhotoEventCodes({500}));
    EXPECT_FALSE(ValidatePhotoEventCodes({100, -100}));
}

}  // namespace
