// An in-process peer on the test broker: its own connection under another account, recording
// every message of its topics and answering each through a script, as the program on the other
// side of a client would.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "tests/support/MqttWait.h"
#include "tests/support/WaitUntil.h"

namespace client_test {

using test_support::WaitUntil;

// Waits until the connection is up and the broker has acknowledged its subscriptions.
inline bool WaitConnected(const MqttConnection& connection) {
    return test_support::WaitSubscribed(connection);
}

class BrokerPeer : public MqttHandler {
public:
    using Script =
        std::function<void(BrokerPeer&, const std::string& topic, const std::string& payload)>;

    explicit BrokerPeer(const std::vector<TopicId>& topics, Script script = nullptr)
        : script_(std::move(script)) {
        for (TopicId id : topics) {
            topics_.insert(Topic(id));
        }
        connection_.AddHandler(this);
    }
    ~BrokerPeer() override { connection_.RemoveHandler(this); }

    bool Start(const char* account = "Updater") {
        connection_.Start(account);
        return WaitConnected(connection_);
    }
    // Returns once a run of the script it replaces is over, so that what the old script used may
    // go (a script may replace itself).
    void SetScript(Script script) {
        std::lock_guard<std::recursive_mutex> running(runLock_);
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(script);
    }

    // Clears the script when it ends: a script that uses a test's locals ends before they do.
    class ScriptScope {
    public:
        explicit ScriptScope(BrokerPeer* peer) : peer_(peer) {}
        ScriptScope(ScriptScope&& other) noexcept : peer_(other.peer_) { other.peer_ = nullptr; }
        ScriptScope& operator=(ScriptScope&&) = delete;
        ~ScriptScope() {
            if (peer_ != nullptr) {
                peer_->SetScript(nullptr);
            }
        }

    private:
        BrokerPeer* peer_;
    };
    [[nodiscard]] ScriptScope Run(Script script) {
        SetScript(std::move(script));
        return ScriptScope(this);
    }

    int OnMessage(const char* topic, const char* payload, int length) override {
        std::string text(payload, length > 0 ? static_cast<size_t>(length) : 0);
        std::lock_guard<std::recursive_mutex> running(runLock_);
        Script script;
        {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.emplace_back(topic, text);
            script = script_;
        }
        if (script) {
            script(*this, topic, text);
        }
        return 0;
    }

    void Publish(TopicId topic, const std::string& bytes) {
        connection_.PublishRaw(Topic(topic), 0, bytes.data(), static_cast<int>(bytes.size()), 1);
    }

    std::vector<std::string> On(TopicId topic) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> payloads;
        for (const auto& message : messages_) {
            if (message.first == Topic(topic)) {
                payloads.push_back(message.second);
            }
        }
        return payloads;
    }
    bool WaitFor(TopicId topic, size_t count,
                 std::chrono::milliseconds within = std::chrono::seconds(60)) const {
        return WaitUntil([&] { return On(topic).size() >= count; }, within);
    }

private:
    MqttConnection connection_;
    mutable std::mutex lock_;
    // Held while a script runs.
    std::recursive_mutex runLock_;
    Script script_;
    std::vector<std::pair<std::string, std::string>> messages_;
};

}  // namespace client_test
