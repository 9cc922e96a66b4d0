// Every set topic of the section table, against the running program: a valid change is published,
// and refused or malformed sets (bad JSON, wrong types, numbers out of range, texts not in UTF-8,
// deep nesting, oversized messages) leave the program running and every retained section as it was;
// the users topics take the same and leave the account files as they were.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "shared/settings/SettingsSection.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/GarbagePayloads.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using rapidjson::Document;
using rapidjson::Value;

std::string Write(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Wrap(const std::string& settings, const std::string& user = "\"installer\"") {
    return "{\"username\":" + user + ",\"interface\":1,\"settings\":" + settings + "}";
}

// Calls visit for every scalar or array value inside the section text, depth first, with a way to
// put the original back.
void EachValue(Value& value, const std::function<void(Value&)>& visit) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            EachValue(member.value, visit);
        }
    } else {
        visit(value);
    }
}

// Settings texts of one section derived from its published text by changing one value each.
std::vector<std::string> Variants(const std::string& published,
                                  const std::function<std::vector<std::string>(const Value&)>& of) {
    std::vector<std::string> result;
    Document document;
    document.Parse(published.c_str());
    EachValue(document, [&](Value& value) {
        Document original;
        original.CopyFrom(value, original.GetAllocator());
        for (const std::string& replacement : of(original)) {
            Document parsed;
            parsed.Parse(replacement.c_str(), replacement.size());
            value.CopyFrom(parsed, document.GetAllocator());
            result.push_back(Write(document));
        }
        value.CopyFrom(original, document.GetAllocator());
    });
    return result;
}

// Values a field would take as a valid change.
std::vector<std::string> Changes(const Value& value) {
    if (value.IsBool()) {
        return {value.GetBool() ? "false" : "true"};
    }
    if (value.IsInt64()) {
        return {std::to_string(value.GetInt64() + 1), std::to_string(value.GetInt64() - 1)};
    }
    if (value.IsString()) {
        return {"\"1\"", "\"a\""};
    }
    if (value.IsArray()) {
        return {value.Empty() ? "[1]" : "[]"};
    }
    return {};
}

// Values of a wrong type or out of range for the field.
std::vector<std::string> Wrong(const Value& value) {
    std::vector<std::string> result = {"{\"x\":1}"};
    if (value.IsBool()) {
        result.insert(result.end(), {"1", "\"true\""});
    } else if (value.IsNumber()) {
        result.insert(result.end(), {"\"5\"", "true", "4294967296", "-2147483649", "1.5"});
    } else if (value.IsString()) {
        result.insert(result.end(), {"5", "[]", "\"\xff\"", "\"\xc0\xaf\"", "\"a\xe2\x82\""});
    } else if (value.IsArray()) {
        result.insert(result.end(), {"5", "[\"x\"]"});
    }
    return result;
}

// Sets that must change nothing, for a section whose published settings text is given.
std::vector<std::string> BadSets(const std::string& settings) {
    std::vector<std::string> sets = {
        "",
        "{",
        "not json",
        "null",
        "[]",
        "[1,2]",
        "42",
        "\"text\"",
        "{}",
        Wrap(settings).substr(0, Wrap(settings).size() / 2),
        Wrap("null"),
        Wrap("[]"),
        Wrap("\"x\""),
        Wrap("5"),
        Wrap(settings, "5"),
        Wrap(settings, "\"\xff\xfe\""),
        "{\"username\":\"a\",\"interface\":\"1\",\"settings\":" + settings + "}",
        Wrap(std::string(60000, '[') + std::string(60000, ']')),
        std::string(100000, '[') + std::string(100000, ']'),
        Wrap(settings, "\"" + std::string(200 * 1024, 'u') + "\""),
    };
    for (const std::string& variant : Variants(settings, Wrong)) {
        sets.push_back(Wrap(variant));
    }
    return sets;
}

class SetTopicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), kGetTopics);
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(gets_->WaitFor(kGeneralSettingsSectionCount));
        for (const TestMessage& m : gets_->Messages()) {
            retained_[m.topic] = m.payload;
        }
        client_.Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(client_));
    }

    void Send(const char* topic, const std::string& payload) {
        ASSERT_EQ(client_.PublishRaw(topic, 0, payload.data(), static_cast<int>(payload.size()), 1),
                  0)
            << topic;
    }

    // A set the program takes and publishes: the first change of one of the section's values that
    // the section accepts, tried on a copy of the record.
    std::string ValidSet(const SettingsSection& section, const MainSettingsRecord& record) {
        for (const std::string& settings : Variants(retained_[Topic(section.getTopic)], Changes)) {
            auto copy = std::make_unique<MainSettingsRecord>(record);
            SettingsOrigin origin;
            const std::string set = Wrap(settings);
            FieldRead read(FieldRead::kStrict);
            if (!section.ops->apply(set.c_str(), static_cast<int>(set.size()), *copy, origin,
                                    read)) {
                continue;
            }
            if (section.afterWrite != nullptr) {
                section.afterWrite(*copy);
            }
            std::vector<char> text;
            if (section.ops->render(record, *copy, true, text) &&
                text.data() != retained_[Topic(section.getTopic)]) {
                return set;
            }
        }
        return "";
    }

    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
    MqttConnection client_;
    std::map<std::string, std::string> retained_;
};

TEST_F(SetTopicsTest, EverySetTopicTakesValidSetsAndSurvivesBadOnes) {
    auto record = std::make_unique<MainSettingsRecord>();
    ASSERT_TRUE(ReadStoredRecord(*record));
    std::map<std::string, std::string> expected = retained_;
    size_t seen = gets_->Messages().size();
    // The NFC secure data goes to the board, never into a section: garbage there changes nothing,
    // as the first section's valid set, taken after it, shows.
    for (const std::string& bad : BadSets(
             "{\"aesSector\":5,\"aesBlock\":20,\"keyHex\":\"00112233445566778899AABBCCDDEEFF\"}")) {
        Send("settings/nfcsecure/set", bad);
    }
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        const SettingsSection& section = kGeneralSettingsSections[i];
        const char* setTopic = Topic(section.setTopic);
        const char* getTopic = Topic(section.getTopic);
        SCOPED_TRACE(setTopic);
        const std::string valid = ValidSet(section, *record);
        ASSERT_FALSE(valid.empty()) << "no valid change found for " << getTopic;
        for (const std::string& bad : BadSets(retained_[getTopic])) {
            Send(setTopic, bad);
        }
        // Sets are taken in order: the valid one published first shows the bad ones published
        // nothing.
        Send(setTopic, valid);
        ASSERT_TRUE(gets_->WaitFor(seen + 1)) << program_.Log();
        std::vector<TestMessage> all = gets_->Messages();
        ASSERT_EQ(all[seen].topic, getTopic);
        EXPECT_NE(all[seen].payload, retained_[getTopic]);
        expected[getTopic] = all[seen].payload;
        seen = all.size();
        ASSERT_TRUE(program_.Running()) << program_.Log();
    }

    TestSubscriber late(broker_.Port(), kGetTopics);
    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(late.WaitFor(kGeneralSettingsSectionCount));
    std::map<std::string, std::string> now;
    for (const TestMessage& m : late.Messages()) {
        now[m.topic] = m.payload;
    }
    EXPECT_EQ(now, expected);
    EXPECT_TRUE(program_.Running());
}

TEST_F(SetTopicsTest, OversizedSetIsRefusedBeforeParsing) {
    // A megabyte of small values: parsed, it would take many times its size.
    std::string items;
    for (int i = 0; items.size() < 1024 * 1024; ++i) {
        items += "{\"a\":[1,2]},";
    }
    const std::string set = Wrap("{\"photoEvents\":[" + items + "{}]}");
    Send("settings/photoevents/set", set);
    ASSERT_TRUE(program_.WaitLog("[E] Message too large. Topic:settings/photoevents/set, size:"))
        << program_.Log();
    EXPECT_TRUE(program_.Running());
}

TEST_F(SetTopicsTest, LogLinesStayOneLineAndWhole) {
    // A line feed in the user name must not start a line of its own.
    Send("settings/incoming/set",
         Wrap("{\"proxyToUkd\":true,\"ownNumber\":\"7\"}", "\"eve\\n[E] forged\""));
    ASSERT_TRUE(program_.WaitLog("[I] Settings changed. Username:eve\\n[E] forged, From:Web"))
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "\n[E] forged"), 0);

    // Nor a line or paragraph separator (U+2028, U+2029).
    Send("settings/incoming/set", Wrap("{\"proxyToUkd\":false,\"ownNumber\":\"8\"}",
                                       "\"eve\\u2028[E] forged\\u2029[E] again\""));
    ASSERT_TRUE(
        program_.WaitLog("[I] Settings changed. Username:eve\\u2028[E] forged\\u2029[E] again, "
                         "From:Web"))
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "\xE2\x80\xA8"), 0);
    EXPECT_EQ(CountOf(program_.Log(), "\xE2\x80\xA9"), 0);

    // A change line of two long account lines (over 1000 characters) reaches the log whole.
    auto sipSet = [](const std::string& account) {
        return Wrap("{\"account0\":\"" + account +
                    "\",\"account1\":\"\",\"regTimeout\":5,\"regCycleInterval\":60,"
                    "\"regAttemptsInCycle\":5}");
    };
    const std::string before = "<sip:door@pbx.example>;" + std::string(480, 'x');
    const std::string after = "<sip:door@pbx.example>;" + std::string(480, 'y');
    Send("settings/sip/set", sipSet(before));
    Send("settings/sip/set", sipSet(after));
    ASSERT_TRUE(program_.WaitLog(after)) << program_.Log();
    const std::string log = program_.Log();
    const size_t at = log.find(after);
    const size_t lineStart = log.rfind('\n', at) + 1;
    const std::string line = log.substr(lineStart, log.find('\n', at) - lineStart);
    EXPECT_GT(line.size(), 1000u);
    EXPECT_NE(line.find(before), std::string::npos) << line;
}

// Every password of an account line stays out of the change line, the one in the address's
// user:password included, whatever the letter case of its parameter name.
TEST_F(SetTopicsTest, AccountLineChangesShowNoPassword) {
    const std::string line =
        "<sip:100:SecA3@h;transport=tcp>;AUTH_PASS=SecB4;Stun_Pass=SecC5;"
        "stunserver=ice:alice:SecD6@stun.example.net;PassWord=SecE7";
    Send("settings/sip/set", Wrap("{\"account0\":\"" + line +
                                  "\",\"account1\":\"\",\"regTimeout\":5,\"regCycleInterval\":60,"
                                  "\"regAttemptsInCycle\":5}"));
    ASSERT_TRUE(
        program_.WaitLog("new value:<sip:100:****@h;transport=tcp>;AUTH_PASS=****;Stun_Pass=****;"
                         "stunserver=ice:alice:****@stun.example.net;PassWord=****"))
        << program_.Log();
    for (const char* secret : {"SecA3", "SecB4", "SecC5", "SecD6", "SecE7"}) {
        EXPECT_EQ(CountOf(program_.Log(), secret), 0) << secret;
    }
}

// The users topics take the same garbage: nothing reaches the account files or the broker, and a
// valid change sent after it is taken.
TEST_F(SetTopicsTest, UsersTopicsSurviveBadRequests) {
    const std::string passwd = ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
    const std::string acls = ReadFile(root_.Root().Path() + "/storage0/Postrel.acls");
    const int reloads = CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel");
    ASSERT_EQ(reloads, 1);
    const std::string user = R"({"name":"g1","password":"Pass1x_A","role":0,"rights":0})";
    const std::pair<const char*, std::string> requests[] = {
        {"users/add", user},
        {"users/update", R"({"old_name":"rtsp","user":)" + user + "}"},
        {"users/delete", R"({"old_name":"rtsp"})"},
        {"users/set/password", R"({"name":"rtsp","old_pass":"tavo","new_pass":"Other1x_A"})"},
        {"users/list/rights", "[" + user + "]"},
    };
    for (const auto& [topic, valid] : requests) {
        SCOPED_TRACE(topic);
        std::vector<std::string> bad = {"",
                                        "{",
                                        "not json",
                                        "null",
                                        "[]",
                                        "[1,2]",
                                        "42",
                                        "\"text\"",
                                        "{}",
                                        valid.substr(0, valid.size() / 2),
                                        std::string(60000, '[') + std::string(60000, ']')};
        for (const std::string& variant : Variants(valid, Wrong)) {
            bad.push_back(variant);
        }
        for (const std::string& payload : bad) {
            Send(topic, payload);
        }
    }
    ASSERT_TRUE(program_.Running()) << program_.Log();
    // Requests are taken in order: once the valid one is in, the bad ones were handled (a few
    // hundred, some of 120 KB: time on a busy machine under the sanitizers).
    Send("users/add", R"({"name":"late","password":"Pass1x_A","role":100})");
    ASSERT_TRUE(WaitUntil(
        [&] { return CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel") == reloads + 1; },
        60000))
        << program_.Log();
    EXPECT_EQ(ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd"),
              passwd + "late:Pass1x_A\n");
    const std::string after = ReadFile(root_.Root().Path() + "/storage0/Postrel.acls");
    EXPECT_EQ(after.substr(0, acls.size()), acls);
    EXPECT_EQ(after.find("user late\n#role_operator\n"), acls.size());
    EXPECT_TRUE(program_.Running());
}

// Every topic of the catalogue takes garbage (whatever service of the program subscribes to it):
// the program keeps running, reports no memory fault, and a valid set sent afterwards is taken.
TEST_F(SetTopicsTest, EveryTopicOfTheCatalogueSurvivesGarbage) {
    const std::vector<std::string> garbage = GarbagePayloads();
    for (int id = 0; id < TOPIC_COUNT; ++id) {
        for (const std::string& payload : garbage) {
            Send(Topic(static_cast<TopicId>(id)), payload);
        }
    }
    ASSERT_TRUE(program_.Running()) << program_.Log();
    auto record = std::make_unique<MainSettingsRecord>();
    ASSERT_TRUE(ReadStoredRecord(*record));
    const SettingsSection& section = kGeneralSettingsSections[0];
    const std::string valid = ValidSet(section, *record);
    ASSERT_FALSE(valid.empty());
    const size_t seen = gets_->Messages().size();
    Send(Topic(section.setTopic), valid);
    // Messages are taken in order: once the valid set is published, the garbage was handled.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<TestMessage> all = gets_->Messages();
            for (size_t i = seen; i < all.size(); ++i) {
                if (all[i].topic == Topic(section.getTopic)) {
                    return true;
                }
            }
            return false;
        },
        90000))  // some 2400 messages, a tenth of them over 100 KB: slow on a busy machine
        << program_.Log();
    EXPECT_TRUE(program_.Running());
    EXPECT_EQ(program_.Log().find("Sanitizer"), std::string::npos) << program_.Log();
    EXPECT_EQ(program_.Log().find("runtime error"), std::string::npos) << program_.Log();
}

}  // namespace
