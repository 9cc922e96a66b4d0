// A stand-in for the program that answers requests on a test's broker: each message on a request
// topic it was given is answered at once with the texts set for it, while the request is handled,
// so the answers carry the request's tag as a program's own answers do. Answers may be changed
// while it runs; a topic without answers is only recorded.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/MqttWait.h"

class AnsweringPeer : public MqttHandler {
public:
    // An answer: its topic and its payload.
    using Reply = std::pair<std::string, std::string>;

    explicit AnsweringPeer(const std::vector<std::string>& requestTopics) {
        for (const std::string& topic : requestTopics) {
            names_.push_back(topic);
        }
        for (const std::string& name : names_) {
            topics_.insert(name.c_str());
        }
    }
    ~AnsweringPeer() override { connection_.RemoveHandler(this); }
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    // Connects on the port (0: the one PANEL_BROKER_PORT names already); true once subscribed.
    bool Start(int port = 0, const char* account = "Chimora") {
        if (port > 0) {
            port_ = std::make_unique<BrokerPortEnv>(port);
        }
        connection_.AddHandler(this);
        connection_.Start(account);
        return test_support::WaitSubscribed(connection_);
    }
    void Answer(const std::string& requestTopic, std::vector<Reply> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[requestTopic] = std::move(answers);
    }
    // Answers only the nth request on the topic (1 for the first it hears).
    void AnswerOnly(const std::string& requestTopic, size_t nth, std::vector<Reply> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[requestTopic] = std::move(answers);
        only_[requestTopic] = nth;
    }
    // Requests taken on the topic and answered (the answers published).
    size_t Requests(const std::string& requestTopic) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = handled_.find(requestTopic);
        return found != handled_.end() ? found->second : 0;
    }

    int OnMessage(const char* topic, const char* /*payload*/, int /*length*/) override {
        std::vector<Reply> answers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t nth = ++requests_[topic];
            auto found = answers_.find(topic);
            auto only = only_.find(topic);
            if (found != answers_.end() && (only == only_.end() || only->second == nth)) {
                answers = found->second;
            }
        }
        for (const auto& [answerTopic, text] : answers) {
            connection_.Publish(answerTopic.c_str(), text.c_str(), 0);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++handled_[topic];
        return 1;
    }

private:
    std::vector<std::string> names_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Reply>> answers_;
    std::map<std::string, size_t> requests_;
    std::map<std::string, size_t> only_;
    std::map<std::string, size_t> handled_;
};
