// The audio, common and handset line records against the running intercom program: its retained
// sections read valid, and the payloads the records build, in the REST API's envelope, are taken
// by the intercom and come back on the get topics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/ApiNotifyAudioSettings.h"
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/HttpTypes.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// One topic for each section under test. SetUp waits for as many messages as there are entries, so
// a topic on which the intercom keeps nothing would make every test here fail.
const std::vector<std::string> kGets = {"settings/audio/get",     "settings/audioapp/get",
                                        "settings/audiortsp/get", "settings/audionotify/get",
                                        "settings/common/get",    "settings/ukd/get"};

// The settings go in as they are, without quoting, so they must already be a JSON object.
std::string Envelope(const std::string& settings) {
    return "{\"username\":\"api\",\"interface\":2,\"settings\":" + settings + "}";
}

class AudioCommonUkdProgramTest : public ::testing::Test {
protected:
    // The order matters: the broker must run before the program connects, and the program must
    // have logged its connection before the subscriber waits for the six sections. A failed
    // assertion here makes googletest skip the test body, so the tests can rely on Latest having
    // something to return.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), kGets);
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(gets_->WaitFor(kGets.size())) << program_.Log();
    }

    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }

    // Publishes the set and returns what the intercom publishes next on the section's get topic.
    std::string SetAndRead(const std::string& section, const std::string& settings) {
        const std::string topic = "settings/" + section + "/get";
        // Counted before the publish, so that an answer arriving at once is not missed. With six
        // messages seen, the first candidate is index 6.
        size_t seen = gets_->Messages().size();
        EXPECT_TRUE(broker_.Publish("settings/" + section + "/set", Envelope(settings)));
        // Messages on other topics are stepped over, because a set can make the intercom publish
        // other sections too. After four messages without a match, or when a wait runs out, the
        // result is empty and the caller has to check for it.
        for (int tries = 0; tries < 4 && gets_->WaitFor(seen + 1, 60000); ++tries) {
            const TestMessage m = gets_->Messages()[seen];
            if (m.topic == topic) {
                return m.payload;
            }
            ++seen;
        }
        return "";
    }

    // The declaration order is needed: the program is built from the root and the broker, so both
    // come first. Destruction runs backwards, ending the subscriber and the program before the
    // broker they use.
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
};

// Reads each section exactly as the intercom published it after its start, with no set before. On
// failure the raw payload is printed, which shows the key that did not fit.
TEST_F(AudioCommonUkdProgramTest, RetainedSectionsReadValid) {
    ApiSystemAudioSettings system;
    system.FromMqttJson(Latest("settings/audio/get"));
    EXPECT_TRUE(system.IsValid()) << Latest("settings/audio/get");
    ApiAudioAppSettings app;
    app.FromMqttJson(Latest("settings/audioapp/get"));
    EXPECT_TRUE(app.IsValid()) << Latest("settings/audioapp/get");
    ApiRtspAudioSettings rtsp;
    rtsp.FromMqttJson(Latest("settings/audiortsp/get"));
    EXPECT_TRUE(rtsp.IsValid()) << Latest("settings/audiortsp/get");
    ApiNotifyAudioSettings notify;
    notify.FromMqttJson(Latest("settings/audionotify/get"));
    EXPECT_TRUE(notify.IsValid()) << Latest("settings/audionotify/get");
    ApiCommonSettings common;
    common.FromMqttJson(Latest("settings/common/get"));
    EXPECT_TRUE(common.IsValid()) << Latest("settings/common/get");
    ApiUkdSettings ukd;
    ukd.FromMqttJson(Latest("settings/ukd/get"));
    EXPECT_TRUE(ukd.IsValid()) << Latest("settings/ukd/get");
}

TEST_F(AudioCommonUkdProgramTest, MergedSystemBlockTakenByBothSections) {
    ApiSystemAudioSettings cached;
    cached.FromMqttJson(Latest("settings/audio/get"));
    ApiAudioAppSettings app;
    app.FromMqttJson(Latest("settings/audioapp/get"));
    ASSERT_TRUE(cached.IsValid() && app.IsValid());
    // Fixed by hand so that the merge has a known other side, whatever level the intercom had
    // stored.
    app.ukdMic = 6;

    // A system block with mic 5 on the SIP route against the analog side's 6.
    ApiSystemAudioSettings body = cached;
    body.mic = 5;
    body.volume = 9;
    // The body is parsed into a fresh record, but the block is merged into the cached one. The
    // REST form has no sample rate, so the cached record is the one that still holds the published
    // rate for the payload.
    ApiSystemAudioSettings fresh;
    SystemAudioBlock block{};
    HttpResponse reply;
    ParseSystemAudioBlock(fresh, body.ToRestJson(), block, reply);
    ASSERT_EQ(204, reply.status) << reply.BodyText() << body.ToRestJson();
    cached.MergeSipMicLevel(block, app);

    const std::string systemPayload = MakeSystemAudioSettingsPayload(cached, reply);
    ASSERT_EQ(204, reply.status) << reply.BodyText();
    const std::string systemBack = SetAndRead("audio", systemPayload);
    ASSERT_FALSE(systemBack.empty()) << program_.Log();
    ApiSystemAudioSettings systemAgain;
    systemAgain.FromMqttJson(systemBack);
    ASSERT_TRUE(systemAgain.IsValid()) << systemBack;
    // The system mic takes the larger of 5 and 6, and the system volume goes to 15. The request's
    // volume of 9 is not lost: it arrives in the application levels checked below.
    EXPECT_EQ(6, systemAgain.mic);
    EXPECT_EQ(15, systemAgain.volume);

    const std::string appPayload = MakeAudioAppSettingsPayload(app, reply);
    ASSERT_EQ(204, reply.status) << reply.BodyText();
    const std::string appBack = SetAndRead("audioapp", appPayload);
    ASSERT_FALSE(appBack.empty()) << program_.Log();
    ApiAudioAppSettings appAgain;
    appAgain.FromMqttJson(appBack);
    ASSERT_TRUE(appAgain.IsValid()) << appBack;
    // The levels are scaled so that the larger side becomes 15: 5 * 15 / 6 is 12.5, cut to 12 for
    // SIP, and 6 * 15 / 6 is 15 for the analog side. WebRTC follows the SIP level.
    EXPECT_EQ(12, appAgain.sipMic);
    EXPECT_EQ(12, appAgain.webrtcMic);
    EXPECT_EQ(15, appAgain.ukdMic);
    EXPECT_EQ(15, appAgain.sipProxyVolume);
    EXPECT_EQ(9, appAgain.sipIncomingVolume);
    EXPECT_EQ(9, appAgain.sipVolume);

    // The RTSP and notification writers too.
    ApiRtspAudioSettings rtsp;
    rtsp.FromMqttJson(Latest("settings/audiortsp/get"));
    ASSERT_TRUE(rtsp.FromRestJson(R"({"mic_sensitivity":13})", reply));
    ApiRtspAudioSettings rtspAgain;
    rtspAgain.FromMqttJson(SetAndRead("audiortsp", rtsp.ToMqttJson()));
    EXPECT_TRUE(rtspAgain.IsValid());
    EXPECT_EQ(13, rtspAgain.mic);
    ApiNotifyAudioSettings notify;
    notify.FromMqttJson(Latest("settings/audionotify/get"));
    notify.volume = 11;
    ApiNotifyAudioSettings notifyAgain;
    notifyAgain.FromMqttJson(SetAndRead("audionotify", notify.ToMqttJson()));
    EXPECT_TRUE(notifyAgain.IsValid());
    EXPECT_EQ(11, notifyAgain.volume);
}

TEST_F(AudioCommonUkdProgramTest, CommonRelaySetTaken) {
    ApiCommonSettings common;
    common.FromMqttJson(Latest("settings/common/get"));
    ASSERT_TRUE(common.IsValid());
    const std::vector<int32_t> relays = {1, 3};
    ASSERT_TRUE(CheckOutputsList(relays));
    // Relay n becomes bit n - 1, so relays 1 and 3 give 1 + 4 = 5, the value expected back at the
    // end.
    common.outputsSet = static_cast<int32_t>(NumberListToMask(relays));
    CommonBlock block{};
    // The conversion to the stored form must succeed before the record is sent, so a failure here
    // points to the record and not to the intercom.
    ASSERT_TRUE(common.ToStruct(block));
    const std::string back = SetAndRead("common", common.ToMqttJson());
    ASSERT_FALSE(back.empty()) << program_.Log();
    ASSERT_TRUE(program_.WaitLog("[I] Common, field: outputsSet")) << program_.Log();
    ApiCommonSettings again;
    again.FromMqttJson(back);
    ASSERT_TRUE(again.IsValid()) << back;
    EXPECT_EQ(5, again.outputsSet);
    EXPECT_EQ(relays, MaskToNumberList(again.outputsSet));
}

TEST_F(AudioCommonUkdProgramTest, RangeFillTakenByTheIntercom) {
    ApiUkdSettings ukd;
    ukd.FromMqttJson(Latest("settings/ukd/get"));
    ASSERT_TRUE(ukd.IsValid());
    // Starts from the published settings in REST form, so the request carries valid scalars and
    // only the fields of interest are replaced. Values are raw JSON text, which is why strings
    // need their own quotes and numbers have none.
    RequestParams form(ukd.ToRestJson(false));
    form.values["mode"] = "\"analog\"";
    form.values["kkmtype"] = "\"km100-7.1\"";
    form.values["first_location_id"] = "1";
    form.values["last_location_id"] = "100";
    ASSERT_TRUE(ukd.FromRestJson(form.ToJson())) << form.ToJson();

    const std::string back = SetAndRead("ukd", ukd.ToMqttJson());
    ASSERT_FALSE(back.empty()) << program_.Log();
    RequestParams sent(back);
    // Checks the start of the raw array. The first ten cells hold the numbers ending in 0, with
    // 100 standing in the place of 0; the next row starts with 1 and 11. So the last digit picks
    // the row and the tens digit the column.
    EXPECT_EQ(0u, sent.values["hundred1"].find("[100,10,20,30,40,50,60,70,80,90,1,11,")) << back;
    std::vector<int32_t> second;
    EXPECT_TRUE(sent.GetIntList("hundred2", second));
    // Locations 1 to 100 fill the first table completely, so the second must come back as 100
    // zeros.
    EXPECT_EQ(std::vector<int32_t>(100, 0), second);
    ApiUkdSettings again;
    again.FromMqttJson(back);
    EXPECT_TRUE(again.IsValid());
    EXPECT_TRUE(again.Equals(ukd));
}

}  // namespace
