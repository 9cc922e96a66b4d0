// The free passage, BLE and face detection records against the running intercom: its retained
// gets read as valid, and what the REST side will publish is taken, logged and republished.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/converters/ApiBleSettings.h"
#include "api/converters/ApiFaceDetectionSettings.h"
#include "api/converters/ApiFreePassageSettings.h"
#include "api/server/RequestParams.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Drives the real intercom program through a test broker and checks the settings records against
// what it publishes. The fixture starts the broker, then the program, then a subscriber on these
// three topics, and holds each test back until three messages have come in. A test reads the
// latest get into a record, changes it, sends it with SetAndRead and compares the republished get
// and the log with what was sent.
const char kBleGet[] = "settings/ble/get";
const char kFaceGet[] = "settings/facedetection/get";
const char kPassageGet[] = "settings/mode/freepassage/get";

// The settings-change envelope the REST side sends.
std::string FromApi(const std::string& settings) {
    // The settings are inserted unquoted as a nested JSON value, so the argument has to be
    // complete JSON text already. The username given here is the one the awaited log lines name.
    return R"({"username":"api","interface":2,"settings":)" + settings + "}";
}

class AccountModeBleFaceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The broker has to be up before the program, which connects to it. A failed ASSERT in
        // SetUp also keeps the test body from running against a half-started setup.
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        gets_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{kBleGet, kFaceGet, kPassageGet});
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(gets_->WaitFor(3)) << program_.Log();
    }

    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }

    // Publishes a set and waits for the get it republishes.
    std::string SetAndRead(const char* setTopic, const std::string& settings,
                           const char* getTopic) {
        // Counted before publishing: a quick answer would otherwise already be in the count, and
        // the wait would ask for one message too many. The count covers all three topics together.
        const size_t seen = gets_->Messages().size();
        EXPECT_TRUE(broker_.Publish(setTopic, FromApi(settings)));
        EXPECT_TRUE(gets_->WaitFor(seen + 1, 60000)) << program_.Log();
        // The expected number of log lines grows with each call, so the second set waits for a
        // second line and is not satisfied by the first. The checks are EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(program_.WaitLog("[I] Settings changed. Username:api, From:Api", ++changes_))
            << program_.Log();
        return Latest(getTopic);
    }

    // The declaration order matters: program_ is built from root_ and broker_, so both must come
    // before it, and they are destroyed after it.
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
    // Counts the sets made through SetAndRead. A set published directly on the broker is not
    // counted here, which fits only one that the intercom drops.
    int changes_ = 0;
};

TEST_F(AccountModeBleFaceProgramTest, FreePassageStartsFromTheApi) {
    ApiFreePassageSettings passage;
    passage.FromMqttJson(Latest(kPassageGet));
    ASSERT_TRUE(passage.IsValid()) << Latest(kPassageGet);

    const std::string after =
        SetAndRead("settings/mode/freepassage/set", passage.ToMqttJson(1), kPassageGet);
    EXPECT_TRUE(program_.WaitLog("[N] On free passage mode. Username:api, From:Api"))
        << program_.Log();
    EXPECT_NE(after.find("\"active\":true"), std::string::npos) << after;
    ApiFreePassageSettings back;
    back.FromMqttJson(after);
    ASSERT_TRUE(back.IsValid()) << after;
    // Both records are written with the same flag, so the comparison covers the remaining fields
    // and not the active state.
    EXPECT_EQ(back.ToMqttJson(1), passage.ToMqttJson(1));

    // A REST body applied to the cached copy, checked and sent with the flag cleared.
    ApiFreePassageSettings change = back;
    ASSERT_EQ(change.FromRestJson(
                  R"({"door_access":[1,3],"mon":true,"tue":false,"wed":true,"thu":false,)"
                  R"("fri":false,"sat":false,"sun":false,"selectDate":false,"selectTime":true,)"
                  R"("startTime":"7:05","endTime":"18:00"})"),
              1);
    ASSERT_TRUE(change.Validate());
    const std::string stopped =
        SetAndRead("settings/mode/freepassage/set", change.ToMqttJson(0), kPassageGet);
    EXPECT_TRUE(program_.WaitLog("[N] Off free passage mode. Username:api, From:Api"))
        << program_.Log();
    EXPECT_NE(stopped.find("\"active\":false"), std::string::npos) << stopped;
    back.FromMqttJson(stopped);
    ASSERT_TRUE(back.IsValid()) << stopped;
    EXPECT_EQ(back.doors, (std::vector<int32_t>{1, 3}));
    // Times of day are held in seconds: "7:05" is 7 * 3600 + 5 * 60 = 25500, and "18:00" is 18 *
    // 3600 = 64800.
    EXPECT_EQ(back.startTime, 25500u);
    EXPECT_EQ(back.endTime, 64800u);
    EXPECT_TRUE(back.selectTime);
}

TEST_F(AccountModeBleFaceProgramTest, BleLevelTravelsInPercent) {
    ApiBleSettings ble;
    ble.FromMqttJson(Latest(kBleGet));
    ASSERT_TRUE(ble.IsValid()) << Latest(kBleGet);
    // A fresh record holds -76 dBm.
    EXPECT_EQ(ble.triggeredRssi, -76) << Latest(kBleGet);
    // The record read from the broker holds dBm while the REST text shows percent, and a weaker
    // signal gives a higher percent: -76 is 75, -48 is 25.
    EXPECT_NE(ble.ToRestJson().find("\"triggered_rssi\":75}"), std::string::npos)
        << ble.ToRestJson();

    // -48 dBm, which no percent gives back exactly, shows as 25.
    std::string web = Latest(kBleGet);
    // Editing the broker text directly puts in a dBm value that the percent form could not
    // produce. Both numbers are three characters long, and the check above has shown that -76 is
    // the stored level.
    web.replace(web.find("-76"), 3, "-48");
    SetAndRead("settings/ble/set", web, kBleGet);
    ble.FromMqttJson(Latest(kBleGet));
    ASSERT_TRUE(ble.IsValid()) << Latest(kBleGet);
    EXPECT_NE(ble.ToRestJson().find("\"triggered_rssi\":25}"), std::string::npos)
        << ble.ToRestJson();

    // The same field carries dBm after a broker read and percent for the REST reader, so it is
    // converted before the body is applied. The 5 from the body ends up as -38 dBm in the
    // republished record.
    ble.triggeredRssi = BleDistanceFromRssi(ble.triggeredRssi);
    ASSERT_TRUE(ble.FromRestJson(RequestParams(R"({"triggered_rssi":5})")));
    ASSERT_TRUE(IsBleDistanceValid(ble));
    const std::string after = SetAndRead("settings/ble/set", ble.ToMqttJson(), kBleGet);
    EXPECT_TRUE(
        program_.WaitLog("Ble, distance, field: triggered_rssi, old value:-48, new value:-38"))
        << program_.Log();
    ApiBleSettings back;
    back.FromMqttJson(after);
    ASSERT_TRUE(back.IsValid()) << after;
    EXPECT_EQ(back.triggeredRssi, -38);
}

// The app and uid flags the intercom holds survive a change made through the REST form.
TEST_F(AccountModeBleFaceProgramTest, BleFlagsTheRestFormLacksSurviveAChange) {
    ApiBleSettings ble;
    ble.FromMqttJson(Latest(kBleGet));
    ASSERT_TRUE(ble.IsValid());
    ble.appEnable = true;
    ble.reverseDataOrderUid = true;
    ble.triggeredRssi = BleDistanceFromRssi(ble.triggeredRssi);
    SetAndRead("settings/ble/set", ble.ToMqttJson(), kBleGet);

    // Read afresh from the republished get, so the flags checked at the end have passed through
    // the intercom and are not left over from the record above.
    ApiBleSettings cached;
    cached.FromMqttJson(Latest(kBleGet));
    ASSERT_TRUE(cached.IsValid());
    cached.triggeredRssi = BleDistanceFromRssi(cached.triggeredRssi);
    ASSERT_TRUE(cached.FromRestJson(RequestParams(R"({"enable":true})")));
    const std::string after = SetAndRead("settings/ble/set", cached.ToMqttJson(), kBleGet);
    EXPECT_NE(after.find("\"app_enable\":true"), std::string::npos) << after;
    EXPECT_NE(after.find("\"reverse_data_order_uid\":true"), std::string::npos) << after;
    // The leading brace ties the match to an "enable" that opens an object, so one placed later
    // among the members does not count.
    EXPECT_NE(after.find("{\"enable\":true"), std::string::npos) << after;
}

TEST_F(AccountModeBleFaceProgramTest, FaceDetectionWithoutRequestIsTaken) {
    ApiFaceDetectionSettings cached;
    cached.FromMqttJson(Latest(kFaceGet));
    ASSERT_TRUE(cached.IsValid()) << Latest(kFaceGet);

    // What the REST side sends: an empty record, the token seeded from the cache, the body.
    ApiFaceDetectionSettings change;
    // The body carries only a masked token, "****". The reader has to keep the seeded one, which
    // the last check of this test confirms.
    change.token = cached.token;
    ASSERT_TRUE(change.FromRestJson(
        R"({"address":"10.0.0.5:8080","reserved_address":"","token":"****","threshold":95,)"
        R"("outMargin":10,"max_dimension":640,"min_dimension":100,"rec_area_top":45,)"
        R"("rec_area_bottom":50,"rec_area_left":0,"rec_area_right":0,"face_presence_time":2,)"
        R"("liveness_frame_num":3,"frame_interval":5000,"detection_mode":1,)"
        R"("rect_image_format":1})"));
    ASSERT_TRUE(change.Validate());
    const std::string sent = change.ToMqttJson();
    ASSERT_NE(sent.find("\"request\":\"\""), std::string::npos) << sent;

    // Margins above 95 together, which the REST check refuses, the intercom drops as well: only
    // the set after it is republished.
    ApiFaceDetectionSettings wide = change;
    // The top margin is 45, so the good record reaches 45 + 50 = 95 and passes, while 45 + 51 = 96
    // is refused.
    wide.recAreaBottom = 51;
    ASSERT_FALSE(wide.Validate());
    const size_t seen = gets_->Messages().size();
    ASSERT_TRUE(broker_.Publish("settings/facedetection/set", FromApi(wide.ToMqttJson())));
    const std::string after = SetAndRead("settings/facedetection/set", sent, kFaceGet);
    // Two sets were published since the count was taken, but one message arrived: the wide one
    // caused no get. Had it been taken, its get would have been counted too.
    EXPECT_EQ(gets_->Messages().size(), seen + 1);
    ApiFaceDetectionSettings back;
    back.FromMqttJson(after);
    ASSERT_TRUE(back.IsValid()) << after;
    EXPECT_EQ(back.ToMqttJson(), sent);
    EXPECT_EQ(back.token, cached.token);
}

}  // namespace
