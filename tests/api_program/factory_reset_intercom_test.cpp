// Quenta beside the real intercom program: a factory reset asked over REST reaches the intercom in
// the form Quenta writes it, and is not handed to the intercom again when it starts once more.
#include <gtest/gtest.h>

#include <string>

#include "tests/api_program/IntercomQuentaFixture.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

class FactoryResetIntercomTest : public IntercomQuentaTest {
protected:
    FactoryResetIntercomTest() : IntercomQuentaTest("qfr") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/doors/1/param"));
    }
};

TEST_F(FactoryResetIntercomTest, ResetAskedOverRestStartsOnceAndNotAgainAtTheNextStart) {
    EXPECT_EQ(204, Curl("POST", "/v1/reset", R"({"ignore_network_settings":true})").status);
    ASSERT_TRUE(intercom_.WaitLog("[C] Factory reset started from 'API', username:api_user"))
        << intercom_.Log();
    EXPECT_EQ(0, CountOf(intercom_.Log(), "[E] ClearDevice error"));
    ASSERT_TRUE(intercom_.WaitLog("[C] FactoryReset. Reboot (")) << intercom_.Log();

    intercom_.Stop();
    intercom_.Start();
    // The broker hands a subscriber what it keeps for a topic before anything published later:
    // once a bad request published now is seen, a kept reset would have come first.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(broker_.Publish("device/clear", "{}"));
            return intercom_.WaitLog("[E] ClearDevice error", 1, 500);
        },
        60000))
        << intercom_.Log();
    EXPECT_EQ(0, CountOf(intercom_.Log(), "Factory reset started")) << intercom_.Log();
}

}  // namespace
