#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "shared/settings/SettingsSection.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> ByTopic(const std::vector<TestMessage>& messages) {
    std::map<std::string, std::string> result;
    for (const TestMessage& m : messages) {
        result[m.topic] = m.payload;
    }
    return result;
}

std::map<std::string, std::string> Expected(const MainSettingsRecord& record) {
    std::map<std::string, std::string> result;
    std::vector<char> text;
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        const SettingsSection& section = kGeneralSettingsSections[i];
        section.ops->render(record, record, true, text);
        result[Topic(section.getTopic)] = text.data();
    }
    return result;
}

std::string CommonSet(int backlight, int logBufSize) {
    auto* model = new CommonSettingsModel(nullptr);
    // The factory's call limits: the model's own defaults have none.
    model->ringingDurationMaxSecs->value = 120;
    model->callDurationMaxSecs->value = 120;
    model->backlightPeriodSecs->value = backlight;
    model->logBufSize->value = logBufSize;
    return Envelope("admin", 1, model);
}

std::string IncomingSet(const char* number) {
    auto* model = new IncomingSettings(nullptr);
    model->ownNumber->SetValue(number);
    return Envelope("api", 2, model);
}

class IntercomProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        // The sections go out once the program has subscribed: after them a set is taken.
        ASSERT_TRUE(AllSectionsOut()) << program_.Log();
    }

    static size_t SectionsSeen(const TestSubscriber& subscriber, bool retainedOnly) {
        std::set<std::string> topics;
        for (const TestMessage& m : subscriber.Messages()) {
            if (m.retained || !retainedOnly) {
                topics.insert(m.topic);
            }
        }
        return topics.size();
    }

    // Every section published at least once; the connection line comes before the program
    // subscribes and publishes, so a subscriber started right after it may see them live.
    bool AllSectionsOut() {
        TestSubscriber sections(broker_.Port(), kGetTopics);
        return sections.Start() &&
               WaitUntil(
                   [&] { return SectionsSeen(sections, false) >= kGeneralSettingsSectionCount; },
                   60000);
    }

    // Subscribes once the program has published: everything arrives as retained messages.
    std::map<std::string, std::string> Retained() {
        EXPECT_TRUE(AllSectionsOut()) << program_.Log();
        TestSubscriber subscriber(broker_.Port(), kGetTopics);
        EXPECT_TRUE(subscriber.Start());
        // Every section has a retained copy (one the program publishes again meanwhile may
        // also come live, in either order).
        EXPECT_TRUE(WaitUntil(
            [&] { return SectionsSeen(subscriber, true) >= kGeneralSettingsSectionCount; }, 60000));
        return ByTopic(subscriber.Messages());
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
};

TEST_F(IntercomProgramTest, ChangeIsPublishedLoggedStoredAndKept) {
    MainSettingsRecord factory;
    ASSERT_TRUE(ReadStoredRecord(factory));
    EXPECT_EQ(factory.common.backlightPeriodSecs, 15);
    EXPECT_EQ(Retained(), Expected(factory));

    TestSubscriber live(broker_.Port(), kGetTopics);
    ASSERT_TRUE(live.Start());
    ASSERT_TRUE(live.WaitFor(kGeneralSettingsSectionCount));
    size_t seen = live.Messages().size();

    // The change, the same change again, a refused one, then a change of another section that
    // shows by arriving next that the two before published nothing.
    auto changedAt = Clock::now();
    ASSERT_TRUE(broker_.Publish("settings/common/set", CommonSet(30, 1024)));
    ASSERT_TRUE(broker_.Publish("settings/common/set", CommonSet(30, 1024)));
    ASSERT_TRUE(broker_.Publish("settings/common/set", CommonSet(40, 5)));
    ASSERT_TRUE(broker_.Publish("settings/incoming/set", IncomingSet("Gate1")));
    ASSERT_TRUE(live.WaitFor(seen + 2));
    std::vector<TestMessage> all = live.Messages();
    ASSERT_EQ(all.size(), seen + 2);
    EXPECT_EQ(all[seen].topic, "settings/common/get");
    EXPECT_NE(all[seen].payload.find("\"backlightPeriodSecs\":30"), std::string::npos);
    EXPECT_EQ(all[seen + 1].topic, "settings/incoming/get");
    EXPECT_NE(all[seen + 1].payload.find("\"ownNumber\":\"Gate1\""), std::string::npos);

    ASSERT_TRUE(program_.WaitLog("[I] Settings changed. Username:api, From:Api"));
    std::string log = program_.Log();
    EXPECT_EQ(CountOf(log, "[I] Settings changed. Username:admin, From:Web"), 2) << log;
    EXPECT_EQ(CountOf(log, "[I] Common, field: backlightPeriodSecs, old value:15, new value:30"), 1)
        << log;
    EXPECT_EQ(CountOf(log, "[E] Invalid syslog buffer size 5"), 1) << log;
    EXPECT_EQ(CountOf(log, "[I] Incoming, field: ownNumber, old value:, new value:Gate1"), 1);

    // Stored once, after the delay that follows the last change.
    MainSettingsRecord stored;
    ASSERT_TRUE(program_.WaitLog("[I] SettingsStorage::Store with delay", 1, 30000));
    EXPECT_GE(Clock::now() - changedAt, std::chrono::milliseconds(4900));
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_EQ(stored.common.backlightPeriodSecs, 30);
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Gate1");
    // The system ends the program with status -1 and the termination line as its last.
    EXPECT_EQ(program_.Stop(), 255);
    log = program_.Log();
    const std::string last = "program termination abnormally!";
    ASSERT_NE(log.rfind(last), std::string::npos) << log;
    EXPECT_EQ(log.find('\n', log.rfind(last)), log.size() - 1) << log;

    // A fresh broker holds nothing: what arrives comes from the restarted program's record.
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
    EXPECT_EQ(Retained(), Expected(stored));
}

TEST_F(IntercomProgramTest, BrokerRestartPublishesEverySectionAgain) {
    ASSERT_TRUE(broker_.Publish("settings/incoming/set", IncomingSet("Hall")));
    ASSERT_TRUE(program_.WaitLog("[I] Settings changed."));
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(program_.WaitLog("[I] OnConnect", 2)) << program_.Log();
    std::map<std::string, std::string> again = Retained();
    EXPECT_EQ(again.size(), kGeneralSettingsSectionCount);
    EXPECT_EQ(again["settings/incoming/get"], "{\"proxyToUkd\":false,\"ownNumber\":\"Hall\"}");
    // The forced publication logs no change lines.
    EXPECT_EQ(CountOf(program_.Log(), "field: ownNumber"), 1);
    EXPECT_EQ(program_.Stop(), 255);
}

}  // namespace
