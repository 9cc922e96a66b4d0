// Quenta beside the real intercom program when a broker peer sends broken copies of what the
// intercom publishes: the settings sections and the account list. Each is refused with its line
// and the last good copy keeps answering over REST. curl is the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// Three kinds of bad payload: text that does not parse ("{", "not json"), valid JSON that is not
// an object (null, 123, []), and an object without the expected members. Each section topic gets
// all six in this order.
const char* const kBroken[] = {"{", "not json", "null", "123", R"({"a":1})", "[]"};

class BrokenGetsIntercomTest : public IntercomQuentaTest {
protected:
    BrokenGetsIntercomTest() : IntercomQuentaTest("bgi") {}

    void SetUp() override {
        // A fatal failure inside a helper returns only from that helper, so each step is wrapped
        // to stop SetUp there.
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
    }
};

TEST_F(BrokenGetsIntercomTest, BrokenSectionsLeaveTheLastGoodCopyServed) {
    const struct {
        const char* topic;
        const char* route;
        const char* warning;
    } cases[] = {
        {"settings/video/get", "/v1/settings/video", "[W] error while parsing video settings"},
        {"settings/osd/get", "/v1/settings/osd", "[W] error while parsing osd settings"},
        {"settings/lan/get", "/v1/main_network", "[W] error while parsing lan settings"},
        {"settings/ports/get", "/v1/ports", "[W] ports settings parse failed"},
        {"settings/sip/get", "/v1/sip", "[W] error while parsing sip settings"},
        {"settings/motiondetection/get", "/v1/settings/motion_detection",
         "[W] motion detection settings parse failed"},
        {"settings/ble/get", "/v1/settings/ble", "[W] ble settings parse failed"},
        {"settings/facedetection/get", "/v1/settings/face_detection",
         "[W] face detection settings parse failed"},
        {"settings/audiortsp/get", "/v1/settings/audio/rtsp",
         "[W] rtsp audio settings parse failed"},
        {"settings/security/get", "/v1/settings/security/password_policy",
         "[W] error while parsing password policy settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        // Declared outside the lambda so that the reply which ended the polling remains as the
        // reference for the comparisons below.
        Reply good;
        ASSERT_TRUE(
            WaitUntil([&] { return (good = Curl("GET", c.route, "")).status == 200; }, 60000))
            << good.status << " " << good.body;
        // Counted per topic, since each has its own warning text: the first broken copy waits for
        // one such line, the sixth for six.
        int sent = 0;
        for (const char* broken : kBroken) {
            ASSERT_TRUE(broker_.Publish(c.topic, broken));
            // The wait must come before the GET. Without it the old body could be served simply
            // because the broken copy had not been handled yet.
            ASSERT_TRUE(quenta_.WaitLog(c.warning, ++sent, 60000)) << broken << "\n"
                                                                   << quenta_.Output();
            const Reply after = Curl("GET", c.route, "");
            EXPECT_EQ(200, after.status) << broken;
            // Status 200 alone would not show a section partly overwritten by the broken copy, so
            // the whole body is compared.
            EXPECT_EQ(good.body, after.body) << broken;
        }
    }
}

TEST_F(BrokenGetsIntercomTest, BrokenAccountListsLeaveTheLoginsWorking) {
    ASSERT_EQ(200, Curl("GET", "/v1/sip", "").status);
    int sent = 0;
    for (const char* broken :
         {"not json", "{", "null", "123", R"({"a":1})", "[1,2]", R"([{"name":"x"}])"}) {
        // Good lists log this same line, so the count is taken before publishing: with two lines
        // already there, the wait is for a third.
        const int received = CountOf(quenta_.Output(), "[I] received user list");
        ASSERT_TRUE(broker_.Publish("users/list", broken));
        ASSERT_TRUE(quenta_.WaitLog("[I] received user list", received + 1, 60000)) << broken;
        EXPECT_TRUE(quenta_.WaitLog("[E] user list refused: not an account list", ++sent, 60000))
            << broken;
        EXPECT_EQ(200, Curl("GET", "/v1/sip", "").status) << broken;
        // A wrong password must still get 401, or the 200 above could also come from a login check
        // that lets everybody in.
        EXPECT_EQ(401, Curl("GET", "/v1/sip", "", "api_user", "wrong").status) << broken;
    }
    // The intercom's own list is still taken.
    const int lists = CountOf(quenta_.Output(), "[I] received user list");
    ASSERT_TRUE(broker_.Publish("users/list/retrieve", "1"));
    ASSERT_TRUE(quenta_.WaitLog("[I] received user list", lists + 1, 60000)) << quenta_.Output();
    // Refused lists log "received user list" too, so that line proves nothing by itself. The
    // refusal count staying at seven, one per broken list, shows that this list was accepted.
    EXPECT_EQ(sent, CountOf(quenta_.Output(), "[E] user list refused"));
    EXPECT_EQ(200, Curl("GET", "/v1/sip", "").status);
}

}  // namespace
