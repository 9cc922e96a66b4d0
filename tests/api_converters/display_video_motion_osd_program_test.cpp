// The display, video, motion detection, OSD and Wiegand records against the running intercom
// program: its retained sections read valid, and the sets the records write, in the REST API's
// envelope, are taken by the intercom and come back on the get topics.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/converters/ApiDisplaySettings.h"
#include "api/converters/ApiMotionDetectionSettings.h"
#include "api/converters/ApiOsdSettings.h"
#include "api/converters/ApiVideoSettings.h"
#include "api/converters/ApiWiegandReaderSettings.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Each test runs its own broker and intercom program, with a subscriber that collects what arrives
// on the get topics. A test parses a section with a record's FromMqttJson, changes it directly or
// through the REST form, and passes ToMqttJson to SetAndRead. That helper wraps the text with
// Envelope, publishes it and returns the next message, which a second record parses for
// comparison. Order matters: broker, program, connection log line, then subscriber. Sets go one at
// a time, because a reply is matched to its set only by message count.
const std::vector<std::string> kGets = {"settings/display/get", "settings/video/get",
                                        "settings/motiondetection/get", "settings/osd/get",
                                        "settings/wiegandreader/get"};

// The settings text is inserted as it is, so it must already be a complete JSON value. The user
// name "api" is what the last test looks for in the program's log.
std::string Envelope(const std::string& settings) {
    return "{\"username\":\"api\",\"interface\":2,\"settings\":" + settings + "}";
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

class MediaRecordsProgramTest : public ::testing::Test {
protected:
    // The broker has to be up before the two clients that use it. Waiting for the program's
    // connect line before subscribing keeps a failed start apart from a missing section.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        // Built here and not as a plain member, because it takes the broker's port and is created
        // after the broker has started.
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), kGets);
        ASSERT_TRUE(gets_->Start());
        // One message per topic, five in all. SetAndRead counts on from here, so a section still
        // on its way would be taken for the reply to a set.
        ASSERT_TRUE(gets_->WaitFor(kGets.size())) << program_.Log();
    }

    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }

    // Publishes the set and returns the section the intercom publishes next on the get topic;
    // empty when none comes.
    std::string SetAndRead(const std::string& section, const std::string& settings) {
        // Must be read before publishing: the old count is the index of the next message. After
        // SetUp it is 5, so the first set is answered by Messages()[5].
        const size_t seen = gets_->Messages().size();
        EXPECT_TRUE(broker_.Publish("settings/" + section + "/set", Envelope(settings)));
        // On a timeout the empty string lets the caller stop at its own ASSERT and print the
        // program log.
        if (!gets_->WaitFor(seen + 1, 60000)) {
            return "";
        }
        const TestMessage m = gets_->Messages()[seen];
        // A message from another topic marks the test as failed, but its payload is still
        // returned.
        EXPECT_EQ("settings/" + section + "/get", m.topic);
        return m.payload;
    }

    // Declaration order counts: program_ is built from root_ and broker_, so both must come before
    // it. Destruction runs in reverse, so the subscriber goes first and the program goes before
    // its broker and root.
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
};

TEST_F(MediaRecordsProgramTest, RetainedSectionsReadValid) {
    ApiDisplaySettings display;
    EXPECT_TRUE(display.FromMqttJson(Latest("settings/display/get")))
        << Latest("settings/display/get");
    ApiMotionDetectionSettings motion;
    EXPECT_TRUE(motion.FromMqttJson(Latest("settings/motiondetection/get")));
    // The closing brace in the pattern makes row_12 the last row, and its 21 ones show an active
    // bottom line.
    EXPECT_NE(std::string::npos,
              motion.ToRestJson().find("\"row_12\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}"));
    ApiOsdSettings osd;
    EXPECT_TRUE(osd.FromMqttJson(Latest("settings/osd/get"))) << Latest("settings/osd/get");
    ApiWiegandReaderSettings wiegand;
    EXPECT_TRUE(wiegand.FromMqttJson(Latest("settings/wiegandreader/get")));
    EXPECT_TRUE(wiegand.Validate());

    ApiVideoSettings video;
    ASSERT_TRUE(video.FromMqttJson(Latest("settings/video/get")));
    const std::string rest = video.ToRestJson();
    // Position 0 means the REST text must begin with this, so the key order is checked along with
    // the values.
    EXPECT_EQ(0u, rest.find("{\"bitrate_type\":\"avbr\",\"channel1\":{\"fps\":\"15fps\","
                            "\"bitrate\":\"5Mbps\",\"resolution\":\"1920x1080\","))
        << rest;
    EXPECT_NE(std::string::npos, rest.find("\"use_for_sip\":\"channel3\"")) << rest;
    EXPECT_NE(std::string::npos, rest.find("\"snapshot_size\":\"640x480\"")) << rest;
}

TEST_F(MediaRecordsProgramTest, VideoChannelTwoFromRest) {
    ApiVideoSettings video;
    ASSERT_TRUE(video.FromMqttJson(Latest("settings/video/get")));
    // The REST form sent back with channel 2 made smaller.
    std::string body = video.ToRestJson();
    // find takes the first match. Channel 1 is expected at 1920x1080, and the log line awaited
    // below confirms that it was channel 2 that changed.
    const std::string from = "\"resolution\":\"1280x720\"";
    ASSERT_NE(std::string::npos, body.find(from)) << body;
    body.replace(body.find(from), from.size(), "\"resolution\":\"720x576\"");
    ASSERT_TRUE(video.FromRestJson(body)) << body;

    const std::string published = SetAndRead("video", video.ToMqttJson());
    ASSERT_FALSE(published.empty()) << program_.Log();
    ASSERT_TRUE(program_.WaitLog(
        "[I] Video, Channel 2, field: size, old value:1280x720, new value:720x576"))
        << program_.Log();
    ApiVideoSettings again;
    ASSERT_TRUE(again.FromMqttJson(published));
    // 5 is the code that the size name 720x576 is read into, and index 2 is the channel the log
    // calls Channel 2.
    EXPECT_EQ(5, again.channels[2].size);
    // Full circle: the edited REST text went through a record, the intercom and a second record,
    // and must come out equal character for character.
    EXPECT_EQ(body, again.ToRestJson());
}

// Each part starts from the section the intercom holds now, so fields the test leaves alone are
// sent back with their current values.
TEST_F(MediaRecordsProgramTest, DisplayMotionOsdWiegandSetsTaken) {
    ApiDisplaySettings display;
    ASSERT_TRUE(display.FromMqttJson(Latest("settings/display/get")));
    display.welcomeDisplay = 5;
    display.text1 = "A";
    display.text2 = "B";
    display.text3 = "C";
    display.changeLineTimeout = 2000;
    ASSERT_TRUE(display.ValidateTimeouts() && display.ValidateTexts());
    std::string published = SetAndRead("display", display.ToMqttJson());
    ASSERT_FALSE(published.empty()) << program_.Log();
    ApiDisplaySettings displayAgain;
    ASSERT_TRUE(displayAgain.FromMqttJson(published)) << published;
    EXPECT_EQ("C", displayAgain.text3);
    // The payload is searched as raw JSON, so the line breaks appear as a backslash and n. The
    // three texts are joined with a break after each one, the last included.
    EXPECT_NE(std::string::npos, published.find("\"displayMessage\":\"A\\nB\\nC\\n\""));

    // The first of 12 rows of 21 all active.
    ApiMotionDetectionSettings motion;
    ASSERT_TRUE(motion.FromMqttJson(Latest("settings/motiondetection/get")));
    std::string area = "{\"row_1\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]";
    for (int r = 2; r <= 12; ++r) {
        area += ",\"row_" + std::to_string(r) + "\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
    }
    std::string error;
    ASSERT_TRUE(motion.FromRestJson(
        "{\"minimal_size_of_object_daytime\":25,\"minimal_size_of_object_nighttime\":30,"
        "\"daytime_sensitivity\":7,\"nighttime_sensitivity\":8,\"motion_area\":" +
            area + "}}",
        error))
        << error;
    published = SetAndRead("motiondetection", motion.ToMqttJson());
    ASSERT_FALSE(published.empty()) << program_.Log();
    // Cells are packed eight to a number, lowest bit first. The 21 active cells of row 1 fill 8 +
    // 8 + 5 bits, giving 255, 255 and 31; row 2 starts at the sixth bit of the third number and is
    // all 0.
    EXPECT_NE(std::string::npos,
              published.find("\"areaWidth\":21,\"areaHeight\":12,\"areaBitmask\":[255,255,31,0"))
        << published;
    ApiMotionDetectionSettings motionAgain;
    ASSERT_TRUE(motionAgain.FromMqttJson(published));
    EXPECT_EQ(motion.areaBitmask, motionAgain.areaBitmask);
    EXPECT_EQ(25, motionAgain.minObjSizeDay);

    // One position for both texts, a name of 64 Cyrillic letters.
    ApiOsdSettings osd;
    ASSERT_TRUE(osd.FromMqttJson(Latest("settings/osd/get")));
    // 64 letters of two bytes each make 128 bytes, so a limit counted in bytes at any step would
    // show up here.
    const std::string name = Repeat("\xD0\x96", 64);
    ASSERT_TRUE(osd.FromRestJson(
        "{\"show_name\":true,\"name\":\"" + name +
        "\",\"osd_position\":\"bottom_left\",\"show_datetime\":true,"
        "\"date_format\":\"YYYY.MM.DD\",\"use_24h_clock\":true,\"weekdays\":false}"));
    published = SetAndRead("osd", osd.ToMqttJson());
    ASSERT_FALSE(published.empty()) << program_.Log();
    ApiOsdSettings osdAgain;
    ASSERT_TRUE(osdAgain.FromMqttJson(published)) << published;
    EXPECT_TRUE(osdAgain == osd) << published;

    ApiWiegandReaderSettings wiegand;
    ASSERT_TRUE(wiegand.FromMqttJson(Latest("settings/wiegandreader/get")));
    // Picks whichever of the two values is not in use, so the set is a real change whatever the
    // program started with.
    wiegand.typeWiegand = wiegand.typeWiegand == 64 ? 26 : 64;
    wiegand.ledMode = 2;
    ASSERT_TRUE(wiegand.Validate());
    published = SetAndRead("wiegandreader", wiegand.ToMqttJson());
    ASSERT_FALSE(published.empty()) << program_.Log();
    ApiWiegandReaderSettings wiegandAgain;
    ASSERT_TRUE(wiegandAgain.FromMqttJson(published));
    // Comparing the written text covers every field the broker form carries.
    EXPECT_EQ(wiegand.ToMqttJson(), wiegandAgain.ToMqttJson());

    // One line for each of the four sets above. The count is exact, so a set logged twice fails as
    // well as one not logged.
    EXPECT_EQ(4, CountOf(program_.Log(), "[I] Settings changed. Username:api")) << program_.Log();
}

}  // namespace
