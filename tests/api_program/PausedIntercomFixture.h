// Quenta beside the real intercom on its board, with a subscriber on the directory topics a test
// watches, and the intercom paused (SIGSTOP) and resumed at will.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/TestBroker.h"

namespace intercom_quenta_test {

// Starts the broker, board, topic subscriber, intercom and Quenta in that order, then lets a test
// freeze and thaw the intercom process while Quenta runs on. An atomic flag tracks the frozen
// state, so teardown can thaw it however the test ended.
class PausedIntercomTest : public IntercomQuentaTest {
protected:
    PausedIntercomTest(const std::string& shmTag, int curlSeconds, std::vector<std::string> topics)
        : IntercomQuentaTest(shmTag, curlSeconds), topics_(std::move(topics)) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // Must precede the intercom, whose start-up waits for the board's settings to show in its
        // log.
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        // Subscribed before either program starts, so their start-up messages are recorded too.
        sent_ = std::make_unique<TestSubscriber>(broker_.Port(), topics_);
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercomOnBoardThenQuenta());
    }
    void TearDown() override {
        Resume();
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        // StartBroker set this process-wide and the base teardown leaves it set.
        unsetenv("PANEL_SHM_PREFIX");
    }
    void Pause() {
        // exchange returns the previous value, so a repeated Pause sends no second signal.
        if (!paused_.exchange(true))
            kill(intercom_.Pid(), SIGSTOP);
    }
    void Resume() {
        if (paused_.exchange(false))
            kill(intercom_.Pid(), SIGCONT);
    }

    const std::vector<std::string> topics_;
    std::unique_ptr<BrokerPortEnv> port_;
    settings_test::ControlledBoard board_;
    std::unique_ptr<TestSubscriber> sent_;
    std::atomic<bool> paused_{false};
};

}  // namespace intercom_quenta_test
