// The time settings service against a real broker: the retained settings at every connection,
// sets taken or refused with their log lines, the delayed store, and a change taken while the
// broker is away.
#include "intercom/network/TimeSettingsService.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Handed to the service as its store delay, so the tests that wait for a delayed store see it
// soon.
constexpr uint32_t kShortDelayMs = 200;
const char* const kGet = "settings/time/get";
const char* const kSet = "settings/time/set";
// Marker topic for Published(). The subscriber listens to it beside kGet.
const char* const kEnd = "settings/end/get";
// 27000 and 77400 are seconds since midnight, 07:30 and 21:30; 10800 is the zone offset in
// seconds, GMT+3.
const char kDefaults[] =
    "{\"dayStart\":27000,\"nightStart\":77400,\"timezone\":10800,\"ntpPool\":\"\","
    "\"customDateTimeEnabled\":false}";

// Keeps the field order of the published text, so one string serves both as the body of a set and
// as the expected payload. custom goes in unquoted, which lets a case pass a number such as 2
// where a boolean belongs.
std::string Settings(uint32_t day, int32_t zone, const std::string& pool = "",
                     const std::string& custom = "false") {
    return "{\"dayStart\":" + std::to_string(day) +
           ",\"nightStart\":77400,\"timezone\":" + std::to_string(zone) + ",\"ntpPool\":\"" + pool +
           "\",\"customDateTimeEnabled\":" + custom + "}";
}

// Interface 2 is what the service logs as "From:Api".
std::string Set(const std::string& settings) {
    return "{\"username\":\"admin\",\"interface\":2,\"settings\":" + settings + "}";
}

bool StoredRecord(TimeSettingsRecord& record) {
    return ReadFromFileStorage(5, "TimeSettings.cfg", &record, sizeof record, 0) != 0;
}

// Create() and Connect() are separate steps so that a test can look at the service, or change
// settings, before there is a connection. Published() needs Connect() first, since it reads from
// subscriber_.
class TimeSettingsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }

    void Create(uint32_t storeDelayMs = kShortDelayMs) {
        service_ = std::make_unique<TimeSettingsService>(connection_, storeDelayMs);
    }

    // Connects and waits for the first publication.
    void Connect() {
        // The subscriber starts before the connection, so the service's first publication reaches
        // it live as message 0. Setting seen_ to 1 then keeps that message out of the first
        // Published() result.
        subscriber_ =
            std::make_unique<TestSubscriber>(broker_.Port(), std::vector<std::string>{kGet, kEnd});
        ASSERT_TRUE(subscriber_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(subscriber_->WaitFor(1));
        seen_ = 1;
    }

    // What the service published since the last call, up to a marker it publishes itself.
    std::vector<TestMessage> Published() {
        size_t seen = seen_;
        // The marker leaves on the service's own connection, after whatever the service has
        // already published there, so its arrival shows that those messages are in.
        connection_.Publish(kEnd, "", 0);
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto all = subscriber_->Messages();
                // The size check keeps the marker of an earlier call, still the last message, from
                // ending the wait at once.
                return all.size() > seen && all.back().topic == kEnd;
            },
            60000));
        auto all = subscriber_->Messages();
        seen_ = all.size();
        // The marker itself is cut off. With seen 1 and the messages first, change, marker, this
        // returns just the change and seen_ becomes 3.
        return std::vector<TestMessage>(all.begin() + seen, all.end() - 1);
    }

    // Calls the handler directly on the test's thread, without the broker. The result is 1 for a
    // set that was taken and 0 for a refused one.
    int Send(const std::string& payload, const char* topic = kSet) {
        return service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }

    // Members are destroyed in reverse order: the service goes before the connection it was built
    // on, and the broker and the storage root outlast both.
    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<TestSubscriber> subscriber_;
    std::unique_ptr<TimeSettingsService> service_;
    size_t seen_ = 0;
};

TEST_F(TimeSettingsServiceTest, RetainedSettingsAtEveryConnection) {
    Create();
    // Nothing was handed over in this process: the first record has the defaults.
    EXPECT_TRUE(log_.WaitFor("[E] Correction_TimeSettings_Initial error!!!"));
    TimeSettingsRecord stored;
    // Read without waiting: the first record is written while the service is being created, not
    // after the store delay.
    ASSERT_TRUE(StoredRecord(stored));
    EXPECT_EQ(27000u, stored.dayStart);
    Connect();

    // Each call makes a new subscriber, because a broker sets the retained flag on the copy it
    // replays to a new subscription, not on a live delivery.
    auto retained = [this] {
        TestSubscriber late(broker_.Port(), {kGet});
        EXPECT_TRUE(late.Start());
        EXPECT_TRUE(late.WaitFor(1, 60000));
        std::vector<TestMessage> messages = late.Messages();
        return messages.empty() ? TestMessage() : messages[0];
    };
    TestMessage first = retained();
    EXPECT_EQ(kDefaults, first.payload);
    EXPECT_TRUE(first.retained);

    // The broker keeps nothing across its restart: the service publishes again on reconnecting.
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    // This one may get the new publication live, so it just shows that the service has published
    // again; retained() then checks the flag.
    TestSubscriber waiting(broker_.Port(), {kGet});
    ASSERT_TRUE(waiting.Start());
    ASSERT_TRUE(waiting.WaitFor(1, 60000));
    TestMessage again = retained();
    EXPECT_EQ(kDefaults, again.payload);
    EXPECT_TRUE(again.retained);
}

TEST_F(TimeSettingsServiceTest, SetsAreTakenLoggedPublishedAndStored) {
    Create();
    Connect();
    // Through the broker, as the other programs send it.
    log_.Clear();
    ASSERT_TRUE(broker_.Publish(kSet, Set(Settings(27000, 20700))));
    // Message 2 is the answer to the set. The set travels through the broker, so without this wait
    // the marker of Published() could go out before the service has handled it.
    ASSERT_TRUE(subscriber_->WaitFor(2));
    std::vector<TestMessage> published = Published();
    ASSERT_EQ(1u, published.size());
    EXPECT_EQ(Settings(27000, 20700), published[0].payload);
    // The whole log is compared, so a line for an unchanged field would fail here. 20700 seconds
    // are 5 h 45 min.
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Settings changed. Username:admin, From:Api",
                  "[I] Time, field: timezone, old value:GMT+3, new value:GMT+5:45",
              }),
              log_.Lines());
    TimeSettingsRecord stored;
    EXPECT_TRUE(WaitUntil([&] { return StoredRecord(stored) && stored.timezone == 20700; }, 60000));

    struct Case {
        std::string settings;
        std::string line;
    } cases[] = {
        {Settings(27000, 1234), "[I] Time, field: timezone, old value:GMT+5:45, new value:??"},
        {Settings(28800, 1234), "[I] Time, field: dayStart, old value:07:30, new value:08:00"},
        {Settings(28800, 1234, "pool.ntp.org"),
         "[I] Time, field: ntpPool, old value:, new value:pool.ntp.org"},
        // Without the optional pool the pool is emptied.
        {"{\"dayStart\":28800,\"nightStart\":77400,\"timezone\":1234,"
         "\"customDateTimeEnabled\":true}",
         "[I] Time, field: ntpPool, old value:pool.ntp.org, new value:"},
    };
    for (const Case& c : cases) {
        log_.Clear();
        EXPECT_EQ(1, Send(Set(c.settings))) << c.settings;
        EXPECT_TRUE(log_.WaitFor(c.line)) << c.settings;
        published = Published();
        ASSERT_EQ(1u, published.size()) << c.settings;
        EXPECT_TRUE(published[0].payload.find("\"timezone\":1234") != std::string::npos);
    }
    // The flag is true in the last case alone, so waiting for it makes sure that the record read
    // is the final one before the other fields are checked.
    EXPECT_TRUE(WaitUntil([&] { return StoredRecord(stored) && stored.customDateTimeEnabled == 1; },
                          60000));
    EXPECT_EQ(28800u, stored.dayStart);
    EXPECT_STREQ("", stored.ntpPool);
}

TEST_F(TimeSettingsServiceTest, RefusedSetsChangeNothing) {
    Create();
    Connect();
    log_.Clear();
    // Apart from the first case, every complete settings body carries a day start of 0, not the
    // default 27000, so a set wrongly taken would show in the record check at the end.
    struct Case {
        const char* name;
        const char* topic;
        std::string payload;
    } cases[] = {
        {"day start past the day", kSet, Set(Settings(86401, 10800))},
        {"flag 2", kSet, Set(Settings(0, 10800, "", "2"))},
        {"zone past a day", kSet, Set(Settings(0, 86401))},
        {"pool starting with a dash", kSet, Set(Settings(0, 10800, "-q"))},
        {"pool with a command", kSet, Set(Settings(0, 10800, "a;reboot"))},
        {"not JSON", kSet, "{\"username\":"},
        {"no settings", kSet, "{\"username\":\"a\",\"interface\":2}"},
        {"another topic", "settings/lan/set", Set(Settings(0, 10800))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0, Send(c.payload, c.topic)) << c.name;
    }
    // Empty means that the marker came with nothing before it.
    EXPECT_TRUE(Published().empty());
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("Settings changed")) << line;
    }
    EXPECT_FALSE(service_->StorePending());
    // The record is read under the service's own lock, as it is shared with the service.
    std::lock_guard<std::recursive_mutex> guard(service_->Lock());
    EXPECT_EQ(27000u, service_->Record().dayStart);
}

TEST_F(TimeSettingsServiceTest, SameSettingsTwicePublishAndStoreOnce) {
    Create();
    Connect();
    const std::string set = Set(Settings(28800, 10800));
    EXPECT_EQ(1, Send(set));
    EXPECT_EQ(1u, Published().size());
    // The first store has to finish here, or StorePending() at the end could still report the
    // first set instead of the second.
    ASSERT_TRUE(WaitUntil([&] { return !service_->StorePending(); }, 60000));

    log_.Clear();
    EXPECT_EQ(1, Send(set));
    // A repeated set still counts as taken and logs who sent it, but has no field lines,
    // publication or store.
    EXPECT_EQ((std::vector<std::string>{"[I] Settings changed. Username:admin, From:Api"}),
              log_.Lines());
    EXPECT_TRUE(Published().empty());
    EXPECT_FALSE(service_->StorePending());
}

TEST_F(TimeSettingsServiceTest, ChangeWhileDisconnectedIsStoredAndPublishedAtConnection) {
    Create();
    // Connect() has not run yet, so the store below has to come about without a broker.
    ASSERT_FALSE(connection_.IsConnected());
    EXPECT_EQ(1, Send(Set(Settings(28800, 20700))));
    EXPECT_TRUE(log_.WaitFor("[I] Settings changed. Username:admin, From:Api"));
    TimeSettingsRecord stored;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return StoredRecord(stored) && stored.dayStart == 28800 && stored.timezone == 20700;
        },
        60000));

    log_.Clear();
    Connect();
    EXPECT_EQ(Settings(28800, 20700), subscriber_->Messages()[0].payload);
    // Published in full, not as a change.
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("field:")) << line;
    }
}

TEST_F(TimeSettingsServiceTest, ChangeWaitingForTheStoreIsStoredWhenTheServiceEnds) {
    // With a one-minute delay the store cannot come due during the test, so the record read next
    // still holds the default 27000.
    Create(60000);
    EXPECT_EQ(1, Send(Set(Settings(3600, 0, "ntp.local", "true"))));
    TimeSettingsRecord stored;
    ASSERT_TRUE(StoredRecord(stored));
    EXPECT_EQ(27000u, stored.dayStart);
    // Destroying the service writes the waiting change before the destructor returns, which is why
    // the record is read right away with no wait.
    service_.reset();
    ASSERT_TRUE(StoredRecord(stored));
    EXPECT_EQ(3600u, stored.dayStart);
    EXPECT_EQ(0, stored.timezone);
    EXPECT_STREQ("ntp.local", stored.ntpPool);
    EXPECT_EQ(1, stored.customDateTimeEnabled);
}

}  // namespace
