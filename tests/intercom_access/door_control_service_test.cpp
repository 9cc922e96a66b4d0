// The door controller with a fake board link: what an opening asked by the program's own services
// announces and sends, the script commands and relay levels of other programs, the free-passage
// hold and the emergency rule, its own commands coming back from the broker, and a door that opens
// while the broker is away.
#include "intercom/access/DoorControlService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/access/DoorBoardLink.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Lines = std::vector<std::string>;

// Records what the controller asks of the board link, in order.
class FakeBoardLink : public DoorBoardLink {
public:
    void EndScriptRepeats() override { Add("end"); }
    void SendScriptCommand(uint8_t cmd, int index, int src) override {
        char line[64];
        std::snprintf(line, sizeof line, "send c:%d a:%d s:%d", cmd, index, src);
        Add(line);
    }
    bool IsFreePassageActive() override {
        scheduleAsked.fetch_add(1);
        return freePassage.load();
    }
    uint16_t GetModeFlags() override { return flags.load(); }
    void AnnounceModes() override { announced.fetch_add(1); }
    uint16_t GetRelayLevels() override { return levels.load(); }
    void SendRelayLevels(uint16_t bits, uint16_t changed) override {
        char line[64];
        std::snprintf(line, sizeof line, "levels %02X mask %02X", bits, changed);
        Add(line);
    }

    Lines Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    size_t Sent() {
        size_t n = 0;
        for (const std::string& call : Calls()) {
            n += call.rfind("send", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::atomic<bool> freePassage{false};
    std::atomic<uint16_t> flags{0};
    std::atomic<int> announced{0};
    std::atomic<uint16_t> levels{0};
    std::atomic<int> scheduleAsked{0};

private:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    Lines calls_;
};

std::string Command(const std::string& dest, int cmd, int src, const std::string& key,
                    const std::string& message) {
    return "{\"dest\":\"" + dest + "\",\"cmd\":" + std::to_string(cmd) +
           ",\"src\":" + std::to_string(src) + ",\"key\":\"" + key + "\",\"message\":\"" + message +
           "\"}";
}

std::string Access(int state, const std::string& message, const std::string& id, int outs) {
    return "events/access {\"state\":" + std::to_string(state) + ",\"message\":\"" + message +
           "\",\"id\":\"" + id + "\",\"outs\":" + std::to_string(outs) + "}";
}

const std::string kPaused = "controls/facedetection {\"paused\":true}";

class DoorControlServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
        doors_->SetBoardLink(&link_);
    }
    void TearDown() override {
        doors_.reset();
        settings_.reset();
    }
    void Connect() {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(), Lines{"controls/script/cmd", "controls/facedetection", "events/access",
                                  TestSubscriber::kSettleTopic});
        ASSERT_TRUE(out_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    // Everything published from the first `from` messages on, once what the controller's
    // connection sent has arrived.
    Lines Transcript(size_t from = 0) {
        EXPECT_TRUE(out_->SettleThrough([this](const std::string& topic, const std::string& mark) {
            return connection_.Publish(topic.c_str(), mark.c_str(), 0) == 0
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << "mark not sent";
        }));
        Lines lines;
        const std::vector<TestMessage> all = out_->Messages();
        for (size_t i = from; i < all.size(); ++i) {
            lines.push_back(all[i].topic + " " + all[i].payload);
        }
        return lines;
    }
    size_t Count() { return out_->Messages().size(); }
    int Deliver(const std::string& payload) {
        return doors_->OnMessage("controls/script/cmd", payload.c_str(),
                                 static_cast<int>(payload.size()));
    }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    FakeBoardLink link_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<DoorControlService> doors_;
    std::unique_ptr<TestSubscriber> out_;
};

// Each output in turn: the command for peers, the face pause and the access event, and its frame.
TEST_F(DoorControlServiceTest, OpeningAnnouncesAndSendsEachAllowedOutputInTurn) {
    Connect();
    const struct {
        const char* name;
        unsigned outputs;
        int src;
        const char* key;
        const char* message;
        std::vector<int> opened;
        int state;
    } cases[] = {
        {"card, two relays", 0x05, 1, "", "type: 1, code: DEADBEEF", {0, 2}, 1},
        {"external reader, its own three", 0x3F, 7, "7", "type: 4(exter)", {3, 4, 5}, 10},
        {"external outputs asked by a code", 0x38, 2, "12", "code: 1234", {}, 0},
        {"cloud", 0x04, 8, "unlock", "", {2}, 12},
        {"unknown source: no access event", 0x01, 9, "k", "", {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_.Clear();
        const size_t from = Count();
        doors_->OpenOutputs(c.outputs, c.src, c.key, c.message);
        Lines published;
        Lines calls;
        for (int index : c.opened) {
            const char* names[] = {"Relay 1",      "Relay 2",      "Relay 3",
                                   "Relay 1(Ext)", "Relay 2(Ext)", "Relay 3(Ext)"};
            published.push_back("controls/script/cmd " +
                                Command(names[index], 42, c.src, c.key, c.message));
            published.push_back(kPaused);
            if (c.state != 0) {
                published.push_back(Access(c.state, c.message, c.key, 1 << index));
            }
            calls.push_back("end");
            calls.push_back("send c:42 a:" + std::to_string(index) + " s:" + std::to_string(c.src));
        }
        EXPECT_EQ(Transcript(from), published);
        EXPECT_EQ(link_.Calls(), calls);
    }
}

// What other programs send on the topic reaches the board without being published again; the
// mode commands say who asked; a command that names no output, or one the free-passage schedule
// holds, sends nothing.
TEST_F(DoorControlServiceTest, CommandsOfOtherProgramsAreRunOnce) {
    Connect();
    const struct {
        const char* name;
        std::string payload;
        uint16_t flags;
        bool freePassage;
        Lines published;
        Lines calls;
        const char* line;
        // Device states published for the requester: one for each situation command run.
        int announced;
    } cases[] = {
        {"open from the web",
         Command("Relay 2", 42, 5, "", "admin"),
         0,
         false,
         {kPaused, Access(8, "admin", "", 2)},
         {"end", "send c:42 a:1 s:5"},
         nullptr,
         0},
        {"custom mode on",
         Command("Relay 3(Ext)", 100, 5, "", "admin"),
         0,
         false,
         {},
         {"end", "send c:100 a:5 s:5"},
         "[N] On custom mode. Username:admin, From:Web",
         1},
        {"emergency on, free passage holding the relay",
         Command("Relay 2", 101, 6, "", "api_user"),
         0,
         true,
         {},
         {"end", "send c:101 a:1 s:6"},
         "[N] On emergency mode. Username:api_user, From:Api",
         1},
        {"modes off names the modes that were on",
         Command("Relay 1", 102, 6, "", "u1"),
         0x60,
         false,
         {},
         {"end", "send c:102 a:0 s:6"},
         "[N] Off custom mode. Username:u1, From:Api",
         1},
        {"open held by free passage, on the extension's relay of the same number",
         Command("Relay 2(Ext)", 42, 1, "", ""),
         0,
         true,
         {},
         {"end"},
         nullptr,
         0},
        {"no such output",
         Command("Relay 4", 42, 1, "", ""),
         0,
         false,
         {},
         {"end"},
         "[E] PeriphBoard tx ScriptCommand error, addr:-1",
         0},
        {"garbage", "{\"dest\":5}", 0, false, {}, {}, nullptr, 0},
    };
    {
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        settings_->Record().free_passage_mode.active = 1;
        settings_->Record().free_passage_mode.outputsSet = 0x02;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_.Clear();
        link_.flags = c.flags;
        link_.freePassage = c.freePassage;
        const size_t from = Count();
        const int announcedBefore = link_.announced.load();
        EXPECT_EQ(Deliver(c.payload), 1);
        EXPECT_EQ(link_.announced.load() - announcedBefore, c.announced);
        EXPECT_EQ(Transcript(from), c.published);
        EXPECT_EQ(link_.Calls(), c.calls);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.Contains(c.line));
        }
    }
    EXPECT_TRUE(log_.Contains("[N] Off emergency mode. Username:u1, From:Api"));
    EXPECT_EQ(doors_->OnMessage("controls/script/signal", "{}", 2), 0);
}

// Relay levels from other programs start from the levels the board last reported; the
// free-passage schedule holds a relay it holds against a request for that relay alone, and is asked
// only then; in an emergency a relay that its script drives is left to the script.
TEST_F(DoorControlServiceTest, RelayLevelsFollowTheFreePassageAndEmergencyRules) {
    Connect();
    // The factory scripts of Relay 1 and Relay 2 drive their relays in an emergency.
    ASSERT_TRUE(test_support::WaitUntil([&] { return settings_->ScriptUsesRelay(1); }, 60000));
    {
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        settings_->Record().free_passage_mode.active = 1;
        settings_->Record().free_passage_mode.outputsSet = 0x02;
    }
    const struct {
        const char* name;
        std::string payload;
        uint16_t levels;
        bool freePassage;
        uint16_t flags;
        Lines calls;
        int scheduleAsked;
    } cases[] = {
        {"a relay the schedule does not hold",
         R"([{"name":"Relay 1","state":1}])",
         0,
         true,
         0,
         {"levels 01 mask 01"},
         0},
        {"the held relay alone", R"([{"name":"Relay 2","state":1}])", 0, true, 0, {}, 1},
        {"the held relay outside the schedule's hours",
         R"([{"name":"Relay 2","state":1}])",
         0,
         false,
         0,
         {"levels 02 mask 02"},
         1},
        {"the held relay with another",
         R"([{"name":"Relay 2","state":1},{"name":"Relay 3","state":1}])",
         0,
         true,
         0,
         {"levels 06 mask 06"},
         0},
        {"a level the board already reports",
         R"([{"name":"Relay 2","state":1}])",
         0x02,
         true,
         0,
         {"levels 02 mask 00"},
         0},
        {"an unknown relay",
         R"([{"name":"Relay 9","state":1}])",
         0x05,
         true,
         0,
         {"levels 05 mask 00"},
         0},
        {"before the board reported",
         R"([{"name":"Relay 1","state":0}])",
         0xFF,
         false,
         0,
         {"levels 06 mask 01"},
         0},
        {"emergency, a relay its script drives",
         R"([{"name":"Relay 1","state":1}])",
         0,
         false,
         0x20,
         {},
         0},
        {"emergency, a relay its script leaves alone",
         R"([{"name":"Relay 3","state":1}])",
         0,
         false,
         0x20,
         {"levels 04 mask 04"},
         0},
        {"custom mode",
         R"([{"name":"Relay 1","state":1}])",
         0,
         false,
         0x40,
         {"levels 01 mask 01"},
         0},
        {"garbage", "[{", 0, true, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_.Clear();
        link_.levels = c.levels;
        link_.freePassage = c.freePassage;
        link_.flags = c.flags;
        const int askedBefore = link_.scheduleAsked.load();
        EXPECT_EQ(doors_->OnMessage("device/do/set", c.payload.c_str(),
                                    static_cast<int>(c.payload.size())),
                  1);
        EXPECT_EQ(link_.Calls(), c.calls);
        EXPECT_EQ(link_.scheduleAsked.load() - askedBefore, c.scheduleAsked);
    }

    // Free passage switched off in the settings: the schedule is not asked at all.
    {
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        settings_->Record().free_passage_mode.active = 0;
    }
    link_.Clear();
    link_.levels = 0;
    link_.freePassage = true;
    link_.flags = 0;
    const int askedBefore = link_.scheduleAsked.load();
    const std::string relay2 = R"([{"name":"Relay 2","state":1}])";
    doors_->OnMessage("device/do/set", relay2.c_str(), static_cast<int>(relay2.size()));
    EXPECT_EQ(link_.Calls(), Lines{"levels 02 mask 02"});
    EXPECT_EQ(link_.scheduleAsked.load(), askedBefore);
    // Nor is a detached link.
    doors_->SetBoardLink(nullptr);
    link_.Clear();
    doors_->OnMessage("device/do/set", relay2.c_str(), static_cast<int>(relay2.size()));
    EXPECT_TRUE(link_.Calls().empty());
}

// The controller hears its own commands back from the broker: those are not run a second time,
// while the same text from another program is.
TEST_F(DoorControlServiceTest, OwnCommandsComingBackAreNotRunAgain) {
    Connect();
    const std::string relay1 = Command("Relay 1", 42, 4, "12", "");
    doors_->OpenOutputs(0x01, 4, "12", "");
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return !out_->Payloads("controls/script/cmd").empty(); }, 60000));
    ASSERT_TRUE(broker_.Publish("controls/script/cmd", relay1));
    ASSERT_TRUE(broker_.Publish("controls/script/cmd", Command("Relay 3", 42, 6, "", "api")));
    // The last command's frame comes after both echoes of the first have been taken.
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
            const Lines calls = link_.Calls();
            return !calls.empty() && calls.back() == "send c:42 a:2 s:6";
        },
        60000));
    EXPECT_EQ(link_.Calls(), (Lines{"end", "send c:42 a:0 s:4", "end", "send c:42 a:0 s:4", "end",
                                    "send c:42 a:2 s:6"}));
}

// No broker hop on the way to the relay: with the broker away the frame still goes, and the
// command that could not be published is not waited for as an echo.
TEST_F(DoorControlServiceTest, DoorOpensWhileTheBrokerIsAway) {
    doors_->OpenOutputs(0x03, 4, "12", "");
    EXPECT_EQ(link_.Calls(), (Lines{"end", "send c:42 a:0 s:4", "end", "send c:42 a:1 s:4"}));
    EXPECT_EQ(Deliver(Command("Relay 1", 42, 4, "12", "")), 1);
    EXPECT_EQ(link_.Sent(), 3u);

    // Once detached, the link is asked nothing more.
    doors_->SetBoardLink(nullptr);
    link_.Clear();
    doors_->OpenOutput(0, 1, "", "");
    EXPECT_EQ(Deliver(Command("Relay 2", 102, 5, "", "admin")), 1);
    EXPECT_TRUE(link_.Calls().empty());
}

}  // namespace
