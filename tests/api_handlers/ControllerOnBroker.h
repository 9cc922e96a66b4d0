// The controller behind its router on a real test broker, with its sections handed to the cache by
// hand, a subscriber to what it publishes and, when a test wants one, the intercom's part: a peer
// that answers each change with the section holding it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace api_handlers_test {

class ControllerOnBroker : public ::testing::Test {
protected:
    // The broker, a subscriber to `heard`, the password file's lines and the controller on its
    // connection, subscribed. Called with ASSERT_NO_FATAL_FAILURE.
    void StartController(std::vector<std::string> heard, const std::string& passwords) {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        sent_ = std::make_unique<TestSubscriber>(broker_.Port(), std::move(heard));
        ASSERT_TRUE(sent_->Start());
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << passwords;
        // Made before the connection starts, as the program does: the connection subscribes once,
        // when it comes up, to what its handlers hear then.
        controller_ = std::make_unique<ApiController>(router_, connection_);
        connection_->Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
    }
    // Each change the controller sends comes back as the section holding it.
    void StartEcho() {
        echo_ = std::make_unique<SectionEchoPeer>(
            [this](const std::string& topic, const std::string& section) {
                DeliverSection(topic, section);
            });
        ASSERT_TRUE(echo_->Start());
    }
    void TearDown() override {
        echo_.reset();
        controller_.reset();
    }

    void DeliverSection(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> sent_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_;
    std::unique_ptr<SectionEchoPeer> echo_;
};

}  // namespace api_handlers_test
