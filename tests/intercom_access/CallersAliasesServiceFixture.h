// Shared parts of the caller aliases service tests: alias items and change envelopes as the REST
// side sends them, and the service on a real broker with its answers watched.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAliasLayouts.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"

namespace aliases_test {

using namespace settings_test;

inline const std::vector<std::string> kAnswerTopics = {"aliases/list/changed", "aliases/list",
                                                       "aliases/list/filtered", "aliases/settings",
                                                       "aliases/settings/list"};

inline std::string AliasJson(const std::string& k, const std::string& v, int ct,
                             const std::string& uc, const std::string& akc) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) + ",\"uc\":\"" +
           uc + "\",\"akc\":\"" + akc + "\",\"os\":1,\"dtuc\":0}";
}

inline std::string ListEnvelope(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) {
        list += (list.empty() ? "" : ",") + item;
    }
    return "{\"username\":\"admin\",\"interface\":2,\"settings\":[" + list + "]}";
}

// Handset-line aliases with keys given; every other one also has an access key.
inline std::string Aliases(int first, int count) {
    std::vector<std::string> items;
    for (int i = first; i < first + count; ++i) {
        items.push_back(AliasJson(std::to_string(i), std::to_string(1000 + i), 1, "", ""));
    }
    return ListEnvelope(items);
}

class CallersAliasesServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        general_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
    }
    void TearDown() override {
        service_.reset();
        general_.reset();
    }
    void Create() { service_ = std::make_unique<CallersAliasesService>(connection_, *general_); }
    // Starts the connection and waits until its subscriptions stand (the settings sections it
    // publishes after subscribing have arrived).
    void Connect() {
        TestSubscriber sections(broker_.Port(), kGetTopics);
        ASSERT_TRUE(sections.Start());
        answers_ = std::make_unique<TestSubscriber>(broker_.Port(), kAnswerTopics);
        ASSERT_TRUE(answers_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(sections.WaitFor(1));
    }
    int Send(const char* topic, const std::string& payload) {
        return service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    std::vector<TestMessage> AnswersOn(const std::string& topic) {
        std::vector<TestMessage> result;
        for (const TestMessage& m : answers_->Messages()) {
            if (m.topic == topic) {
                result.push_back(m);
            }
        }
        return result;
    }
    std::string LastChange() {
        std::vector<TestMessage> changes = AnswersOn("aliases/list/changed");
        return changes.empty() ? "" : changes.back().payload;
    }
    // The number of records on file, read by a list of its own.
    static int StoredTotal() {
        CallersAliasesList stored;
        stored.LoadWindow(0, 100);
        return stored.total;
    }
    std::string StoragePath(const char* name) { return root_.Root().Path() + "/storage0/" + name; }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> general_;
    std::unique_ptr<TestSubscriber> answers_;
    std::unique_ptr<CallersAliasesService> service_;
};

}  // namespace aliases_test
