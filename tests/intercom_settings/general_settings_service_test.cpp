/*
 * Runs GeneralSettingsService against a test broker and checks what one set message leads to: a
 * changed record, change lines in the log, a publication on the section's get topic, a delayed
 * store and, for some sections, a delayed broker restart. The fixture owns the broker, the
 * connection, a subscriber and the service. Tests that look at publications connect first and then
 * read them in batches that end with a marker message. Tests that look at timing mostly stay
 * unconnected and move a manual clock, or choose a delay too long to run out.
 */
#include "intercom/settings/GeneralSettingsService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "shared/settings/BrokerUserModel.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/FreePassageSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "shared/settings/IotCloudSettingsModel.h"
#include "shared/settings/PhotoEventsSettingsModel.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

constexpr uint32_t kShortDelayMs = 200;
const char* const kEnd = "settings/end/get";
// The sections' get topics and the end marker.
const std::vector<std::string> kGetTopicsAndEnd = [] {
    std::vector<std::string> topics = kGetTopics;
    topics.push_back(kEnd);
    return topics;
}();

// A later message on a topic replaces an earlier one, so the map cannot reveal a repeated
// publication. Tests that care about repeats have to count messages.
std::map<std::string, std::string> ByTopic(const std::vector<TestMessage>& messages) {
    std::map<std::string, std::string> result;
    for (const TestMessage& m : messages) {
        result[m.topic] = m.payload;
    }
    return result;
}

// The JSON text every section should publish for a record.
std::map<std::string, std::string> Expected(const MainSettingsRecord& record) {
    std::map<std::string, std::string> result;
    std::vector<char> text;
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        const SettingsSection& section = kGeneralSettingsSections[i];
        EXPECT_TRUE(section.ops->render(record, record, true, text));
        // The buffer is used again for the next section, so its text is copied into the map at
        // once.
        result[Topic(section.getTopic)] = text.data();
    }
    return result;
}

// Builds a set in which only the backlight period and the log buffer size vary. Sending the same
// two values again therefore leaves the record as it is, whatever the user and interface are.
std::string CommonSet(const char* user, int interface, int backlight, int logBufSize) {
    auto* model = new CommonSettingsModel(nullptr);
    // The factory's call limits: the model's own defaults have none.
    model->ringingDurationMaxSecs->value = 120;
    model->callDurationMaxSecs->value = 120;
    model->backlightPeriodSecs->value = backlight;
    model->logBufSize->value = logBufSize;
    return Envelope(user, interface, model);
}

// Create decides whether a test has a broker connection. Without one subscriber_ stays null, so
// Published must not be called until a test has set it up itself.
class GeneralSettingsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        // The port is known only once the broker runs, and it has to be passed on before Create or
        // a test starts the connection.
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }

    // Creates the service; with connect, also connects and waits for the first publication.
    void Create(bool connect, uint32_t storeDelayMs = kShortDelayMs,
                uint32_t restartDelayMs = kShortDelayMs, TimerClock& clock = TimerClock::Steady()) {
        service_ = std::make_unique<GeneralSettingsService>(connection_, storeDelayMs,
                                                            restartDelayMs, clock);
        if (connect) {
            // The subscriber listens before the connection starts, so it sees the first
            // publication as it happens. seen_ is left at 0, and a connected test must move it
            // past these messages before it calls Published.
            subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(), kGetTopicsAndEnd);
            ASSERT_TRUE(subscriber_->Start());
            connection_.Start("ZorIntercomeV1");
            ASSERT_TRUE(subscriber_->WaitFor(kGeneralSettingsSectionCount));
        }
    }

    // What the service published since the last call, up to a marker it publishes itself.
    std::vector<TestMessage> Published() {
        size_t seen = seen_;
        // The marker goes through the service's own connection after everything sent so far. Once
        // it arrives, the earlier messages have arrived too, so even an empty result is reliable
        // without a fixed pause.
        connection_.Publish(kEnd, "", 0);
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto all = subscriber_->Messages();
                // The size check matters from the second call on: the last message may still be
                // the marker of the previous call, which would end the wait too early.
                return all.size() > seen && all.back().topic == kEnd;
            },
            60000));
        auto all = subscriber_->Messages();
        // The position moves past the marker as well, so the next batch starts behind it; the
        // marker itself is left out of the result.
        seen_ = all.size();
        return std::vector<TestMessage>(all.begin() + seen, all.end() - 1);
    }

    std::vector<uint8_t> RecordBytes() {
        // The copy is made under the service's lock so that it cannot catch the record halfway
        // through a change.
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        return std::vector<uint8_t>(service_->Data(), service_->Data() + kMainSettingsSize);
    }

    // Members are destroyed in reverse order, so the service goes first, while its clock and
    // connection still exist. Ending the service can still store a record, which is why the device
    // root has to outlive it.
    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<TestSubscriber> subscriber_;
    ManualClock clock_;
    std::unique_ptr<GeneralSettingsService> service_;
    size_t seen_ = 0;
};

TEST_F(GeneralSettingsServiceTest, EverySectionIsPublishedRetainedOnConnecting) {
    Create(true);
    // Set to the number of sections and not to the number of messages received, so a section
    // published twice would turn up in the next batch.
    seen_ = kGeneralSettingsSectionCount;
    std::map<std::string, std::string> expected = Expected(service_->Record());
    EXPECT_EQ(ByTopic(subscriber_->Messages()), expected);
    EXPECT_TRUE(Published().empty());  // each section exactly once

    // This subscriber joins after the publication, so the broker can serve it only from retained
    // messages.
    TestSubscriber late(broker_.Port(), kGetTopics);
    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(late.WaitFor(kGeneralSettingsSectionCount));
    for (const TestMessage& m : late.Messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
    }
}

TEST_F(GeneralSettingsServiceTest, SetMessagesAreTakenOrRefusedWhole) {
    Create(true);
    seen_ = subscriber_->Messages().size();
    struct Case {
        const char* name;
        const char* topic;
        std::string payload;
        int result;
        std::vector<std::string> lines;   // must be logged
        std::vector<std::string> topics;  // published, in order
    };
    // Reused below with other topics: the same text is valid for the common section and must be
    // refused for the incoming section and for a topic without a section.
    const std::string changedCommon = CommonSet("admin", 1, 30, 1024);
    // The cases share one service and depend on their order. The first moves the backlight period
    // from 15 to 30; the second sends 30 again and is accepted with a line naming its sender, but
    // has nothing to publish.
    const Case cases[] = {
        {"change",
         "settings/common/set",
         changedCommon,
         1,
         {"[I] Settings changed. Username:admin, From:Web",
          "[I] Common, field: backlightPeriodSecs, old value:15, new value:30"},
         {"settings/common/get"}},
        {"same values again",
         "settings/common/set",
         CommonSet("api", 2, 30, 1024),
         1,
         {"[I] Settings changed. Username:api, From:Api"},
         {}},
        {"unknown interface",
         "settings/incoming/set",
         Envelope("", 99, new IncomingSettings(nullptr)),
         1,
         {"[I] Settings changed. Username:, From:??"},
         {}},
        {"invalid value",
         "settings/common/set",
         CommonSet("admin", 1, 45, 5),
         0,
         {"[E] Invalid syslog buffer size 5"},
         {}},
        {"not JSON", "settings/common/set", "{\"username\":", 0, {}, {}},
        {"no settings member",
         "settings/incoming/set",
         "{\"username\":\"a\",\"interface\":1}",
         0,
         {},
         {}},
        {"another section's settings", "settings/incoming/set", changedCommon, 0, {}, {}},
        {"empty payload", "settings/incoming/set", "", 0, {}, {}},
        {"topic of no section", "settings/lan/set", changedCommon, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        std::vector<uint8_t> before = RecordBytes();
        // Called directly and not through the broker, so the result can be checked: 1 for a set
        // that was taken, 0 for one that was refused.
        EXPECT_EQ(
            service_->OnMessage(c.topic, c.payload.c_str(), static_cast<int>(c.payload.size())),
            c.result);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log_.WaitFor(line)) << line;
        }
        std::vector<std::string> topics;
        for (const TestMessage& m : Published()) {
            topics.push_back(m.topic);
            // The payload must match a rendering of the record as it stands now, so a section
            // published before its change was applied would fail.
            EXPECT_EQ(m.payload, Expected(service_->Record())[m.topic]);
        }
        EXPECT_EQ(topics, c.topics);
        if (c.result == 0) {
            // The set with the bad buffer size 5 also carries a backlight period of 45. Comparing
            // the raw bytes shows that no part of a refused set reaches the record.
            EXPECT_EQ(RecordBytes(), before);
            for (const std::string& line : log_.Lines()) {
                EXPECT_EQ(line.find("Settings changed"), std::string::npos) << line;
            }
        }
    }
    // Every refused set left the change of the first one as it was.
    EXPECT_EQ(service_->Record().common.backlightPeriodSecs, 30);
}

TEST_F(GeneralSettingsServiceTest, SectionExtrasFollowTheirSets) {
    // The restart delay is longer than the store delay so that the syslog and IoT cases, which run
    // one after the other, both fall within it.
    Create(true, kShortDelayMs, 1000);
    seen_ = subscriber_->Messages().size();
    // A reference to the live record, not a copy: the lambdas below see what the earlier cases
    // left in it, and reading it needs the service's lock.
    MainSettingsRecord& record = service_->Record();
    struct Case {
        const char* name;
        const char* topic;
        std::function<JsonObject*()> section;  // the set, built from the record's block
        std::vector<std::string> lines;
        const char* published;
        std::string inPayload;
        std::function<bool()> inRecord;
    };
    // Most sets start from the record's current block and alter a field or two. They are built
    // only when their case runs, so they do not undo earlier changes by accident.
    const Case cases[] = {
        {"audio runs at 16000 whatever the set says",
         "settings/audio/set",
         [&] {
             auto* m = new SystemAudioSettingsModel(&record.system_audio);
             m->SampleRate->value = 8000;
             // The rate ends at 16000 again, so the set needs another real change to cause a
             // publication. The volume supplies it whatever its current value: 12 becomes 11, and
             // anything else becomes 12.
             m->volume->value = m->volume->value == 12 ? 11 : 12;
             return m;
         },
         {},
         "settings/audio/get",
         "\"SampleRate\":16000",
         [&] { return record.system_audio.SampleRate == 16000; }},
        {"free passage notice",
         "settings/mode/freepassage/set",
         [&] {
             auto* m = new FreePassageSettingsModel(&record.free_passage_mode);
             m->active->value = true;
             return m;
         },
         {"[N] On free passage mode. Username:api, From:Api"},
         "settings/mode/freepassage/get",
         "\"active\":true",
         [&] { return record.free_passage_mode.active == 1; }},
        {"photo events kept as text",
         "settings/photoevents/set",
         [&] {
             auto* m = new PhotoEventsSettingsModel();
             EXPECT_TRUE(m->FromJsonString("{\"photoEvents\":[100,101]}", -1));
             return m;
         },
         {},
         "settings/photoevents/get",
         "{\"photoEvents\":[100,101]}",
         [&] { return std::string(record.photo_events) == "{\"photoEvents\":[100,101]}"; }},
        {"syslog restarts the broker",
         "settings/syslog/set",
         [&] {
             auto* m = new SyslogSettingsModel(&record.syslog);
             m->server->SetValue("127.0.0.1:5514");
             return m;
         },
         {"[I] Delayed restart of Postrel"},
         "settings/syslog/get",
         "\"server\":\"127.0.0.1:5514\"",
         [&] { return std::string(record.syslog.server) == "127.0.0.1:5514"; }},
        {"IoT cloud restarts the broker",
         "settings/iot/set",
         [&] {
             auto* m = new IotCloudSettingsModel(&record.iot_cloud);
             m->host->SetValue("cloud.example");
             return m;
         },
         {"[I] Delayed restart of Postrel"},
         "settings/iot/get",
         "\"host\":\"cloud.example\"",
         [&] { return std::string(record.iot_cloud.host) == "cloud.example"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        std::string set;
        {
            // The lock is held only while the set is built from the record and is released before
            // the message is handed over.
            std::lock_guard<std::recursive_mutex> guard(service_->Lock());
            set = Envelope("api", 2, c.section());
        }
        EXPECT_EQ(service_->OnMessage(c.topic, set.c_str(), static_cast<int>(set.size())), 1);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log_.WaitFor(line)) << line;
        }
        std::vector<TestMessage> published = Published();
        // One changed section must bring exactly one publication, so the other sections stay
        // silent.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].topic, c.published);
        EXPECT_NE(published[0].payload.find(c.inPayload), std::string::npos)
            << published[0].payload;
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        EXPECT_TRUE(c.inRecord());
    }
    // Both broker-restarting sets came within one delay: one restart, and no second one after.
    EXPECT_TRUE(
        WaitUntil([&] { return CountOf(ReadFile(root_.Commands()), "Postrel") >= 1; }, 60000));
    // The pause is longer than the 1000 ms restart delay, so a second pending restart would have
    // run by now. The wait above accepts one or more, and the exact count is left to the next
    // line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "Postrel"), 1);

    // A stored list that does not parse is reported and published as the empty list.
    {
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        // Written straight into the record to get an unparsable list there without going through a
        // set message.
        strcpy(record.photo_events, "{\"photoEvents\":[1,");
    }
    // With false, only the section whose content changed goes out, hence the single message below.
    // OnConnected further down sends every section.
    service_->PublishAllIfConnected(false);
    EXPECT_TRUE(log_.WaitFor("[W] Photo events are invalid"));
    std::vector<TestMessage> published = Published();
    ASSERT_EQ(published.size(), 1u);
    PhotoEventsSettingsModel empty;
    EXPECT_EQ(published[0].payload, JsonText(empty));

    // A reconnection publishes everything again without change or mode lines.
    log_.Clear();
    // Calling the handler directly stands for a reconnection, without having to drop the real
    // connection.
    service_->OnConnected();
    EXPECT_EQ(Published().size(), kGeneralSettingsSectionCount);
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find("field:"), std::string::npos) << line;
        // Free passage is still active from its case above, so a notice tied to the state and not
        // to the change would appear here.
        EXPECT_EQ(line.find("[N] "), std::string::npos) << line;
    }
}

TEST_F(GeneralSettingsServiceTest, BurstOfChangesIsStoredOnceAlsoWithoutBroker) {
    // The connection is never started in this part, and time moves only when the test moves it.
    Create(false, kShortDelayMs, kShortDelayMs, clock_);
    ASSERT_FALSE(connection_.IsConnected());
    const std::string first = CommonSet("a", 1, 20, 1024);
    const std::string second = CommonSet("a", 1, 25, 1024);
    EXPECT_EQ(service_->OnMessage("settings/common/set", first.c_str(), (int)first.size()), 1);
    // The sets come at 0 and 100 ms. The next move ends at 300 ms, a full delay after the second
    // set, and the one after it at 700 ms, which leaves room for an unwanted second store.
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs / 2));
    EXPECT_EQ(service_->OnMessage("settings/common/set", second.c_str(), (int)second.size()), 1);

    // Each move returns once a store it brought is over.
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs));
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored) && stored.common.backlightPeriodSecs == 25);
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs * 2));
    int stores = 0;
    for (const std::string& line : log_.Lines()) {
        // The comparison is evaluated before the addition, so each matching line adds 1. Counting
        // is needed because a plain search would not notice a second store.
        stores += line == "[I] SettingsStorage::Store with delay";
    }
    EXPECT_EQ(stores, 1);

    // A set that changes nothing stores nothing.
    log_.Clear();
    EXPECT_EQ(service_->OnMessage("settings/common/set", second.c_str(), (int)second.size()), 1);
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs * 2));
    EXPECT_FALSE(log_.Contains("[I] SettingsStorage::Store with delay"));

    // The change that was never published goes out, without change lines, on connecting.
    subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(), kGetTopicsAndEnd);
    ASSERT_TRUE(subscriber_->Start());
    connection_.Start("ZorIntercomeV1");
    ASSERT_TRUE(subscriber_->WaitFor(kGeneralSettingsSectionCount));
    EXPECT_EQ(ByTopic(subscriber_->Messages()), Expected(service_->Record()));
    // The value went from 15 to 20 to 25 while unconnected, so this line could only come from
    // comparing with the state before both sets.
    EXPECT_FALSE(
        log_.Contains("[I] Common, field: backlightPeriodSecs, old value:15, new value:25"));
}

TEST_F(GeneralSettingsServiceTest, ChangeWaitingForTheStoreIsStoredWhenTheServiceEnds) {
    // With a delay of 60 seconds the timer does not run out during the test, so a stored record
    // can only come from the service shutting down.
    Create(false, 60000);
    const std::string set = Envelope("a", 1, [] {
        auto* model = new IncomingSettings(nullptr);
        model->ownNumber->SetValue("Door9");
        return model;
    }());
    EXPECT_EQ(service_->OnMessage("settings/incoming/set", set.c_str(), (int)set.size()), 1);
    // The destructor has to finish the pending store before it returns, because the record is read
    // right after this.
    service_.reset();
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.incoming_call.ownNumber, "Door9");
}

TEST_F(GeneralSettingsServiceTest, SetUsersKeepsTheFirstTenWholeAndStoresAtOnce) {
    // The long delay separates the two ways of storing: a record that can be read right after
    // SetUsers was not left to the timer.
    Create(false, 60000);
    BrokerUsersList users;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("user" + std::to_string(i));
    }
    // 63 bytes is the longest name that fits, as the table keeps one more for the terminator.
    names[2] = std::string(63, 'n');
    // Names the table cannot hold whole get no entry; they may carry no rights.
    names[3] = std::string(64, 'n');
    names[4].clear();
    // Each round adds one two-byte UTF-8 character. The name has only 32 characters but 64 bytes,
    // and it is the bytes that count against the limit.
    for (int i = 0; i < 32; ++i) {
        names[4] += "\xc3\xa9";
    }
    // Kept entries get distinct rights, such as 0x105 for index 5, so a shifted or swapped entry
    // shows. Users without a place in the table get 0, since any rights there would refuse the
    // whole list.
    auto rightsOf = [](int i) { return i == 3 || i == 4 || i >= 10 ? 0u : 0x100u + i; };
    for (int i = 0; i < 12; ++i) {
        auto* user = new BrokerUserModel(names[i].c_str(), "secret", kRoleViewer);
        user->rights->value = rightsOf(i);
        users.Add(user);
    }
    ASSERT_TRUE(service_->SetUsers(users));
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Users who do not fit leave an empty entry at their index and the later ones do not move
        // up, so user5 is still found at index 5.
        EXPECT_EQ(std::string(stored.users[i].name), i == 3 || i == 4 ? "" : names[i]);
        EXPECT_EQ(stored.users[i].rights, rightsOf(i));
    }

    // Rights the table could not keep refuse the whole list: the stored table stays.
    const struct {
        int index;
        const char* what;
    } refusals[] = {{10, "the eleventh user"}, {3, "a name of 64 characters"}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // The list is edited in place and set back to 0 after the call, so each refusal is caused
        // by its own entry alone.
        users.At(static_cast<size_t>(refusal.index))->rights->value = 1;
        EXPECT_FALSE(service_->SetUsers(users));
        users.At(static_cast<size_t>(refusal.index))->rights->value = 0;
        MainSettingsRecord after;
        ASSERT_TRUE(ReadStoredRecord(after));
        EXPECT_EQ(memcmp(after.users, stored.users, sizeof stored.users), 0);
    }

    // A shorter list clears the entries it no longer has.
    BrokerUsersList one;
    auto* only = new BrokerUserModel("only", "secret", kRoleAdmin);
    only->rights->value = 7;
    one.Add(only);
    service_->SetUsers(one);
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.users[0].name, "only");
    EXPECT_EQ(stored.users[0].rights, 7u);
    EXPECT_EQ(stored.users[1].name[0], '\0');
    // Index 9 held 0x109 from the first list, so 0 here shows that clearing reaches the last
    // entry.
    EXPECT_EQ(stored.users[9].rights, 0u);
}

TEST_F(GeneralSettingsServiceTest, BrokerRestartRunsOncePerBurst) {
    Create(false, kShortDelayMs, kShortDelayMs, clock_);
    // The requests come at 0, 50 and 100 ms, and the loop leaves the clock at 150 ms.
    for (int i = 0; i < 3; ++i) {
        service_->RestartPostrelDelayed();
        clock_.Advance(std::chrono::milliseconds(kShortDelayMs / 4));
    }
    // Due a delay after the last request; each move returns once what it brought is over.
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs - kShortDelayMs / 4 - 1));
    // The clock stands at 299 ms. The first two requests alone would have been due at 200 and 250
    // ms, so a count of 0 shows that each new request pushes the restart back.
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "Postrel"), 0);
    clock_.Advance(std::chrono::milliseconds(1));
    // The step before reached 300 ms, when the restart is due. Another 600 ms would bring out any
    // restart left over from the earlier requests.
    clock_.Advance(std::chrono::milliseconds(kShortDelayMs * 3));
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "Postrel"), 1);
    EXPECT_TRUE(log_.WaitFor("[I] Delayed restart of Postrel"));
}

}  // namespace
