/*
 * Checks the face detection settings record in its two JSON spellings, the broker's and the REST
 * API's, and the limits that Validate sets on it. Reading and range checking are separate steps:
 * FromRestJson and FromMqttJson look at presence and type, and Validate then judges the values.
 * Both reads go member by member and stop at the first bad one, so a failed read can leave a
 * partly updated record. Most REST cases start from one complete body, which RestWith changes in a
 * single member.
 */
#include "api/converters/ApiFaceDetectionSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kBrokerForm[] =
    R"({"address":"10.0.0.5:8080","reservedAddress":"10.0.0.6:8080","request":"/detect",)"
    R"("token":"t0k","threshold":80,"outMargin":10,"maxDimension":640,"minDimension":100,)"
    R"("recAreaTop":10,"recAreaBottom":20,"recAreaLeft":30,"recAreaRight":40,)"
    R"("facePresenceTime":2,"livenessFrameNum":3,"frameInterval":500,"detectionMode":1,)"
    R"("rectImageFormat":0})";

// Member order matters here as well as in the broker form, since the output is compared as whole
// text. outMargin is spelled the same in both forms.
const char kRestForm[] =
    R"({"address":"10.0.0.5:8080","reserved_address":"10.0.0.6:8080","request":"/detect",)"
    R"("token":"t0k","threshold":80,"outMargin":10,"max_dimension":640,"min_dimension":100,)"
    R"("rec_area_top":10,"rec_area_bottom":20,"rec_area_left":30,"rec_area_right":40,)"
    R"("face_presence_time":2,"liveness_frame_num":3,"frame_interval":500,"detection_mode":1,)"
    R"("rect_image_format":0})";

// The REST form with one member's value replaced, or the member left out when value is null.
std::string RestWith(const std::string& key, const char* value) {
    std::string body = kRestForm;
    // The opening quote is part of the search, so "address" does not match inside
    // "reserved_address". The key must be present in kRestForm, because the positions below are
    // counted from where it was found.
    const size_t start = body.find("\"" + key + "\":");
    size_t end = body.find_first_of(",}", body.find(':', start) + 1);
    // The value begins key.size() + 3 characters after start, past two quotes and the colon. A
    // quoted value runs to its closing quote, so a comma or brace inside it would not cut it
    // short.
    if (body[start + key.size() + 3] == '"') {
        end = body.find('"', start + key.size() + 4) + 1;
    }
    if (value != nullptr) {
        return body.replace(start, end - start, "\"" + key + "\":" + value);
    }
    // A member followed by another takes its trailing comma with it, which keeps the rest valid
    // JSON.
    if (body[end] == ',') {
        return body.erase(start, end - start + 1);
    }
    return body.erase(start - 1, end - start + 1);  // the last member, with the comma before it
}

TEST(ApiFaceDetectionSettingsTest, BrokerFormReadsAndWritesBackTheSame) {
    ApiFaceDetectionSettings s;
    EXPECT_FALSE(s.IsValid());
    s.FromMqttJson(kBrokerForm);
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.ToMqttJson(), kBrokerForm);
    EXPECT_EQ(s.token, "t0k");
    EXPECT_EQ(s.recAreaRight, 40);
    EXPECT_EQ(s.frameInterval, 500);
}

TEST(ApiFaceDetectionSettingsTest, RestFormMasksTheToken) {
    ApiFaceDetectionSettings s;
    s.FromMqttJson(kBrokerForm);
    std::string expected = kRestForm;
    expected.replace(expected.find("t0k"), 3, "****");
    EXPECT_EQ(s.ToRestJson(), expected);
    // An empty token is shown as empty rather than masked, so a reader can tell that none is set.
    s.token.clear();
    EXPECT_NE(s.ToRestJson().find(R"("token":"",)"), std::string::npos);
}

TEST(ApiFaceDetectionSettingsTest, MaskedTokenSentBackKeepsTheHeldOne) {
    ApiFaceDetectionSettings s;
    s.token = "held";
    // Four asterisks stand for "unchanged", so a client can send back what it was given without
    // overwriting the held token. An empty string is a real value and clears it.
    ASSERT_TRUE(s.FromRestJson(RestWith("token", R"("****")")));
    EXPECT_EQ(s.token, "held");
    ASSERT_TRUE(s.FromRestJson(RestWith("token", R"("new")")));
    EXPECT_EQ(s.token, "new");
    ASSERT_TRUE(s.FromRestJson(RestWith("token", R"("")")));
    EXPECT_EQ(s.token, "");
}

TEST(ApiFaceDetectionSettingsTest, RestReadNeedsEveryMemberButRequest) {
    struct Case {
        const char* key;
        const char* value;  // null: left out
        bool ok;
    };
    // Only presence and type count while reading, which is why an outMargin of -1 is accepted
    // here. 4294967296 is 2^32 and would become 0 if it were cut to 32 bits.
    const Case cases[] = {
        {"request", nullptr, true},
        {"request", "5", false},  // optional, but never of another type
        {"token", nullptr, false},
        {"address", nullptr, false},
        {"reserved_address", "null", false},
        {"threshold", "50.5", false},
        {"threshold", "\"50\"", false},
        {"threshold", "4294967296", false},
        {"rect_image_format", nullptr, false},
        {"frame_interval", "true", false},
        {"outMargin", "-1", true},
    };
    for (const Case& c : cases) {
        ApiFaceDetectionSettings s;
        EXPECT_EQ(s.FromRestJson(RestWith(c.key, c.value)), c.ok)
            << c.key << " " << (c.value ? c.value : "absent");
    }
    ApiFaceDetectionSettings s;
    // The broker's spelling of a name does not stand in for the REST one.
    EXPECT_FALSE(s.FromRestJson(R"({"reservedAddress":"a"})"));
    // The members before the failing one are taken, those after it are not.
    EXPECT_FALSE(s.FromRestJson(RestWith("min_dimension", "\"x\"")));
    EXPECT_EQ(s.maxDimension, 640);
    EXPECT_EQ(s.recAreaTop, 0);
}

TEST(ApiFaceDetectionSettingsTest, BodyWithoutRequestSendsAnEmptyRequest) {
    ApiFaceDetectionSettings s;
    ASSERT_TRUE(s.FromRestJson(RestWith("request", nullptr)));
    EXPECT_TRUE(s.Validate());
    EXPECT_EQ(s.ToMqttJson(),
              R"({"address":"10.0.0.5:8080","reservedAddress":"10.0.0.6:8080","request":"",)"
              R"("token":"t0k","threshold":80,"outMargin":10,"maxDimension":640,)"
              R"("minDimension":100,"recAreaTop":10,"recAreaBottom":20,"recAreaLeft":30,)"
              R"("recAreaRight":40,"facePresenceTime":2,"livenessFrameNum":3,)"
              R"("frameInterval":500,"detectionMode":1,"rectImageFormat":0})");
}

TEST(ApiFaceDetectionSettingsTest, Bounds) {
    struct Case {
        const char* key;
        std::string value;
        bool ok;
    };
    // The other members keep their kRestForm values, which decides the paired limits: with a top
    // margin of 10, a bottom of 85 makes 95 and passes, and 86 makes 96. With a left margin of 30,
    // the right one may reach 65.
    const Case cases[] = {
        {"threshold", "95", true},
        {"threshold", "96", false},
        {"threshold", "-1", false},
        {"outMargin", "100", true},
        {"outMargin", "101", false},
        {"max_dimension", "640", true},
        {"max_dimension", "641", false},
        {"min_dimension", "450", true},
        {"min_dimension", "451", false},
        {"face_presence_time", "11", false},
        {"liveness_frame_num", "4", false},
        {"detection_mode", "3", true},
        {"detection_mode", "4", false},
        {"rect_image_format", "1", true},
        {"rect_image_format", "2", false},
        {"frame_interval", "5000", true},
        // The intercom refuses a negative interval, so the REST API does too.
        {"frame_interval", "-1", false},
        {"rec_area_top", "96", false},
        {"rec_area_left", "-2147483648", false},
        // Opposite margins together: the intercom refuses more than 95.
        {"rec_area_bottom", "85", true},
        {"rec_area_bottom", "86", false},
        {"rec_area_right", "65", true},
        {"rec_area_right", "66", false},
        {"request", "\"" + std::string(500, 'r') + "\"", true},
        {"request", "\"" + std::string(501, 'r') + "\"", false},
    };
    for (const Case& c : cases) {
        ApiFaceDetectionSettings s;
        // The read must succeed even for values out of bounds, so that a refusal can only come
        // from Validate.
        ASSERT_TRUE(s.FromRestJson(RestWith(c.key, c.value.c_str()))) << c.key;
        // The value is shortened to keep the 500-character requests out of the failure message.
        EXPECT_EQ(s.Validate(), c.ok) << c.key << " " << c.value.substr(0, 20);
    }
}

TEST(ApiFaceDetectionSettingsTest, BrokerReadStopsAtTheFirstBadMember) {
    ApiFaceDetectionSettings s;
    s.FromMqttJson(kBrokerForm);
    std::string payload = kBrokerForm;
    // Swapping the first letter renames the key to "xecAreaTop", so recAreaTop counts as absent.
    // The threshold is read before it and the new 81 is therefore taken.
    payload.replace(payload.find("\"recAreaTop\""), 2, "\"x");
    payload.replace(payload.find("\"threshold\":80"), 14, "\"threshold\":81");
    s.FromMqttJson(payload);
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(s.threshold, 81);
    EXPECT_EQ(s.recAreaBottom, 20);
    // Without "request" the broker form is still whole.
    s.request = "kept";
    std::string noRequest = kBrokerForm;
    // The erased length covers the member and its trailing comma, so the payload stays well formed
    // and the held request is left alone.
    noRequest.erase(noRequest.find("\"request\""), std::string(R"("request":"/detect",)").size());
    s.FromMqttJson(noRequest);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.request, "kept");
}

}  // namespace
