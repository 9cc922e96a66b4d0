// Quenta beside the real intercom program under one scratch root and broker: the start-up steps
// every such test takes, and requests as the factory api_user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/system/SystemReady.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace intercom_quenta_test {

using Reply = quenta_test::CurlReply;

// The factory default of the api_user account.
inline constexpr char kApiPassword[] = "tok_secretum";

class IntercomQuentaTest : public ::testing::Test {
protected:
    // shmTag keeps this test's shared memory apart; curlSeconds bounds each request.
    explicit IntercomQuentaTest(const std::string& shmTag, int curlSeconds = 10)
        : shm_(shmTag + std::to_string(getpid()) + "_"), curlSeconds_(curlSeconds) {}

    // The broker, with the shared memory prefix the programs started later inherit.
    void StartBroker() {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
    }
    void StartIntercom() {
        intercom_.Start();
        ASSERT_TRUE(intercom_.WaitLog("[I] OnConnect", 1, 20000)) << intercom_.Log();
    }
    // Quenta once the system is ready; it is up when readyPath answers 200.
    void StartQuenta(const std::string& readyPath, int withinMs = 20000) {
        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return Curl("GET", readyPath, "").status == 200; }, withinMs))
            << quenta_.Output() << intercom_.Log();
    }
    void TearDown() override { SetSystemReady(false); }

    // An empty user sends no credentials; upload sends the body as the multipart file "file".
    Reply Curl(const std::string& method, const std::string& path, const std::string& body,
               const std::string& user = "api_user", const std::string& password = kApiPassword,
               bool upload = false) {
        return quenta_test::Curl(root_.Root().Path(), httpPort_, method, path, body, user, password,
                                 curlSeconds_, upload);
    }

    const std::string shm_;
    const int curlSeconds_;
    TestBroker broker_;
    settings_test::DeviceRoot root_;
    settings_test::IntercomProgram intercom_{root_, broker_, shm_};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

}  // namespace intercom_quenta_test
