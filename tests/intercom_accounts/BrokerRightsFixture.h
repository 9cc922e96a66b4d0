// The intercom program on the Postrel stand-in, run on the account files it writes: real logins
// of its program accounts and of the users a test adds, publishing and watching under them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace broker_rights_test {

using namespace settings_test;

constexpr char kAdminPassword[] = "Forvale58";
constexpr char kSentinel[] = "image/sentinel";

// The roles the tests log in with, as bits of a set of roles.
enum Role { kAdmin, kApi, kOperator, kViewer, kCustom, kRoleCount };
const char* const kRoleNames[kRoleCount] = {"admin", "api_user", "operator", "viewer", "custom"};
constexpr unsigned A = 1u << kAdmin, P = 1u << kApi, O = 1u << kOperator, V = 1u << kViewer,
                   C = 1u << kCustom;

struct Login {
    std::string user;
    std::string password;
};

class BrokerRightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        postrel_.Start();
        program_.Start();
        ASSERT_TRUE(postrel_.WaitStarted(1, 60000)) << postrel_.Output() << program_.Log();
        ASSERT_TRUE(postrel_.WaitReloaded(1, 60000)) << postrel_.Output() << program_.Log();
        ASSERT_TRUE(WaitUntil([&] { return !PasswordOf("ZorIntercomeV1_lcl").empty(); }, 60000));
        auto lists = Watch({"users/list"}, Program("Quenta"));
        ASSERT_TRUE(WaitUntil([&] { return !lists->Payloads("users/list").empty(); }, 60000))
            << program_.Log();
    }

    std::string File(const std::string& path) const { return ReadFile(root_.Root().Path() + path); }
    std::string PasswordOf(const std::string& user) const {
        const std::string text = File("/storage0/Postrel.passwd");
        const size_t at = text.rfind(user + ":", 0) == 0 ? 0 : text.find("\n" + user + ":");
        if (at == std::string::npos) {
            return "";
        }
        const size_t from = at + (at == 0 ? 0 : 1) + user.size() + 1;
        return text.substr(from, text.find('\n', from) - from);
    }
    Login Program(const std::string& account) const {
        return {account + "_lcl", PasswordOf(account + "_lcl")};
    }
    static Login Admin() { return {"admin", kAdminPassword}; }

    std::unique_ptr<TestSubscriber> Watch(const std::vector<std::string>& topics,
                                          const Login& login) {
        auto subscriber =
            std::make_unique<TestSubscriber>(postrel_.Port(), topics, login.user, login.password);
        EXPECT_TRUE(subscriber->Start()) << login.user;
        return subscriber;
    }
    bool Publish(const std::string& topic, const std::string& payload, const Login& login) {
        return postrel_.Publish(topic, payload, login.user, login.password);
    }
    // A user change over the users topics, then the broker's reload it asks.
    void ChangeUsers(const std::string& topic, const std::string& payload) {
        const int before = Reloaded();
        ASSERT_TRUE(Publish(topic, payload, Admin()));
        ASSERT_TRUE(postrel_.WaitReloaded(before + 1, 60000)) << program_.Log();
    }
    int Reloaded() const {
        return CountOf(postrel_.Output(), "reloaded " + std::to_string(postrel_.Port()));
    }
    // Every message a subscriber got on the topic, retained copies included.
    static std::vector<std::string> On(const TestSubscriber& s, const std::string& topic) {
        std::vector<std::string> payloads;
        for (const TestMessage& m : s.Messages()) {
            if (m.topic == topic) {
                payloads.push_back(m.payload);
            }
        }
        return payloads;
    }
    static bool Got(const TestSubscriber& s, const std::string& topic, const std::string& payload) {
        const std::vector<std::string> all = On(s, topic);
        return std::find(all.begin(), all.end(), payload) != all.end();
    }
    // Once a sentinel published after them is in, every message sent before it is too.
    ::testing::AssertionResult Settled(const TestSubscriber& watcher,
                                       const std::string& topic = kSentinel,
                                       const Login& from = Admin()) {
        const std::string mark = "mark" + std::to_string(++marks_);
        if (!Publish(topic, mark, from)) {
            return ::testing::AssertionFailure() << "sentinel not published";
        }
        if (!WaitUntil([&] { return Got(watcher, topic, mark); }, 60000)) {
            return ::testing::AssertionFailure() << "sentinel not delivered";
        }
        return ::testing::AssertionSuccess();
    }

    DeviceRoot root_;
    PostrelProcess postrel_{root_};
    // The intercom's shared memory names: a peer program that needs its device data takes them.
    const std::string shm_ = "ipt" + std::to_string(getpid()) + "_";
    IntercomProgram program_{root_, [this] { return postrel_.Port(); }, shm_};
    int marks_ = 0;
};

}  // namespace broker_rights_test
