// A stand-in for the keeper of the settings sections on a test's broker: a change sent on a
// "settings/.../set" topic comes straight back on its "/get" topic as the section holding it (the
// envelope's "settings" object), as the intercom publishes a section it took. Tests of the REST
// side without the intercom get their verdicts from it; a test whose client is no subscriber of
// its own hands the section to it through deliver instead.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/MqttWait.h"

class SectionEchoPeer : public MqttHandler {
public:
    using Deliver = std::function<void(const std::string& topic, const std::string& section)>;

    explicit SectionEchoPeer(Deliver deliver = nullptr) : deliver_(std::move(deliver)) {
        topics_.insert("settings/#");
    }
    ~SectionEchoPeer() override { connection_.RemoveHandler(this); }

    // Connects to the broker on the port (0: the one PANEL_BROKER_PORT names already); true once
    // it hears every change.
    bool Start(int port = 0) {
        if (port > 0) {
            port_ = std::make_unique<BrokerPortEnv>(port);
        }
        connection_.AddHandler(this);
        connection_.Start("SectionEcho");
        return test_support::WaitSubscribed(connection_);
    }
    // Changes of this set topic go unanswered from now on, as by a keeper that refuses them.
    void Ignore(const std::string& setTopic) {
        std::lock_guard<std::mutex> lock(mutex_);
        ignored_.insert(setTopic);
    }

    int OnMessage(const char* topic, const char* payload, int length) override {
        const std::string name = topic;
        const std::string text(payload, static_cast<size_t>(length > 0 ? length : 0));
        const size_t settings = text.find(R"("settings":)");
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, "/set") != 0 ||
            settings == std::string::npos || text.rfind('}') <= settings) {
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ignored_.count(name) != 0) {
                return 1;
            }
        }
        const size_t start = settings + std::strlen(R"("settings":)");
        const std::string section = text.substr(start, text.rfind('}') - start);
        const std::string getTopic = name.substr(0, name.size() - 4) + "/get";
        if (deliver_) {
            deliver_(getTopic, section);
        } else {
            connection_.Publish(getTopic.c_str(), section.c_str(), 0);
        }
        return 1;
    }

private:
    Deliver deliver_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::mutex mutex_;
    std::set<std::string> ignored_;
};
