// The output scripts section in the running intercom program against a real broker: the factory
// scripts, sets refused by the compiler, the two-line change log, a restart, and the relay use of
// the scripts as the service answers it.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const char* const kSet = "settings/deviceio/set";
const char* const kGet = "settings/deviceio/get";

// The five script texts of the section, in the order in which the longest-scripts test fills them
// from a brace list. The JSON keys have the same names.
struct Scripts {
    std::string out0, out1, out2, beeper, display;
};

// Reads a published section back into plain strings. Text that is not a JSON object marks the test
// failed and gives five empty scripts, so the caller goes on; an object must hold all five keys as
// strings, because nothing is checked field by field.
Scripts Parse(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    Scripts s;
    if (!document.IsObject()) {
        ADD_FAILURE() << json;
        return s;
    }
    s.out0 = document["out0"].GetString();
    s.out1 = document["out1"].GetString();
    s.out2 = document["out2"].GetString();
    s.beeper = document["beeper"].GetString();
    s.display = document["display"].GetString();
    return s;
}

// Builds the whole set message: the user name, the interface number and the scripts nested under
// settings. The JSON writer escapes the texts, so scripts with quotes or control characters can be
// passed as they are.
std::string SetOf(const Scripts& s) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("username");
    writer.String("installer");
    writer.Key("interface");
    writer.Int(1);
    writer.Key("settings");
    writer.StartObject();
    // The first pair spells out its type, which lets the braced pairs after it convert to it. Its
    // second member is a reference, so the texts are not copied while they are written.
    for (const auto& [key, text] : {std::pair<const char*, const std::string&>{"out0", s.out0},
                                    {"out1", s.out1},
                                    {"out2", s.out2},
                                    {"beeper", s.beeper},
                                    {"display", s.display}}) {
        writer.Key(key);
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndObject();
    writer.EndObject();
    return buffer.GetString();
}

// Compares whole payloads, so a log line that merely contains the text does not count. The test
// polls it through WaitUntil, as the line arrives at some later moment.
bool Has(const TestSubscriber& subscriber, const std::string& payload) {
    for (const TestMessage& m : subscriber.Messages()) {
        if (m.payload == payload) {
            return true;
        }
    }
    return false;
}

TEST(DeviceIoProgram, FactoryScriptsRefusedSetChangeLinesAndRestart) {
    SetSystemLogEnabled(false);
    DeviceRoot root;
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    // Subscribed before the program starts, so that a log line sent early is not missed.
    TestSubscriber syslog(broker.Port(), {"events/syslog"});
    ASSERT_TRUE(syslog.Start());
    IntercomProgram program{root, broker};
    program.Start();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect")) << program.Log();
    // Message 0 of this subscriber is the factory section; the later waits for 2 and 3 messages
    // count on from it, across the restart as well.
    TestSubscriber gets(broker.Port(), {kGet});
    ASSERT_TRUE(gets.Start());
    ASSERT_TRUE(gets.WaitFor(1)) << program.Log();

    const Scripts factory = Parse(gets.Messages()[0].payload);
    // With a start position of 0, rfind can match at the beginning alone: it gives 0 when the
    // script begins with this function and npos otherwise. The last three scripts are searched in
    // full with find.
    EXPECT_EQ(0u, factory.out0.rfind("void system_run(){relay(1);}", 0)) << factory.out0;
    EXPECT_EQ(0u, factory.out1.rfind("void system_run(){relay(1);}", 0)) << factory.out1;
    EXPECT_NE(std::string::npos, factory.out2.find("void input_c_closed(){signal(2);}"));
    EXPECT_NE(std::string::npos, factory.beeper.find("void unlock_command(){sound(2);}"));
    EXPECT_NE(std::string::npos, factory.display.find("void input_a_closed(){print("));

    // Refused by the compiler: its line in the log and on the broker, nothing else.
    Scripts refused = factory;
    // A function body that holds just a space does not compile; the other four scripts stay at
    // their factory text, so the refusal comes from out0.
    refused.out0 = "void system_run(){ }";
    ASSERT_TRUE(broker.Publish(kSet, SetOf(refused)));
    EXPECT_TRUE(WaitUntil(
        [&] { return Has(syslog, "{\"p\":1,\"m\":\"[E] Scripts action code error, col:0\"}"); },
        60000))
        << program.Log();
    EXPECT_TRUE(program.WaitLog("[E] Scripts action code error, col:0")) << program.Log();

    // Sets are taken in order: the next publication is the change of out1 alone.
    Scripts changed = factory;
    changed.out1 = "void lock_command(){relay(1);}";
    ASSERT_TRUE(broker.Publish(kSet, SetOf(changed)));
    ASSERT_TRUE(gets.WaitFor(2)) << program.Log();
    // A section published for the refused set would have been the second message and this change
    // the third, so a total of two shows that the refusal published nothing.
    EXPECT_EQ(2u, gets.Messages().size());
    const Scripts published = Parse(gets.Messages()[1].payload);
    EXPECT_EQ(factory.out0, published.out0);
    EXPECT_EQ(changed.out1, published.out1);
    EXPECT_EQ(factory.out2, published.out2);
    ASSERT_TRUE(program.WaitLog("[I] Settings changed. Username:installer, From:Web"));
    const std::string log = program.Log();
    EXPECT_EQ(1, CountOf(log, "Settings changed"));
    // One changed script gives two lines, old and new, so a total of 2 also proves that the other
    // four scripts and the refused set wrote none.
    EXPECT_EQ(2, CountOf(log, "[I] Discrete output logic, field:"));
    // The line feed at the end of the searched text ties the end of the script to the end of the
    // line: a script cut short, or one followed by more text, would not be counted.
    EXPECT_EQ(1, CountOf(log, "[I] Discrete output logic, field: out1, old value:" + factory.out1 +
                                  "\n"));
    EXPECT_EQ(1, CountOf(log, "[I] Discrete output logic, field: out1, new value:" + changed.out1 +
                                  "\n"));

    // Stopping stores the change (the program ends with 255 on SIGTERM); the next run publishes
    // it again from the stored record.
    EXPECT_EQ(255, program.Stop());
    program.Start();
    // The broker and the subscriber outlive the restart, so the section of the second run arrives
    // here as the third message.
    ASSERT_TRUE(gets.WaitFor(3)) << program.Log();
    EXPECT_EQ(gets.Messages()[1].payload, gets.Messages()[2].payload);
}

TEST(DeviceIoRelayUse, AnsweredFromTheLastPublication) {
    DeviceRoot root;
    LogCapture log;
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    MqttConnection connection;
    TestSubscriber gets(broker.Port(), {kGet});
    ASSERT_TRUE(gets.Start());
    // Built before the connection starts, so that the answers can be read while nothing has been
    // published yet.
    auto service = std::make_unique<GeneralSettingsService>(connection, 200, 200);
    // One character for each script number asked, in the order 1, 2, 4, 3, 0. The results below
    // tie 1, 2 and 4 to out0, out1 and out2, while 3 and 0 stay at 0 throughout.
    auto uses = [&] {
        std::string flags;
        for (int script : {1, 2, 4, 3, 0}) {
            flags += service->ScriptUsesRelay(script) ? '1' : '0';
        }
        return flags;
    };
    EXPECT_EQ("00000", uses()) << "before the first publication";
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(gets.WaitFor(1));
    // The factory out0 and out1 both call relay(1), which gives the two ones.
    EXPECT_EQ("11000", uses());

    Scripts scripts = Parse(gets.Messages()[0].payload);
    scripts.out0 = "void unlock_command(){relay(0);}";
    scripts.out2 = "void extrem_sit_command(){relay(1);}";
    std::string set = SetOf(scripts);
    // OnMessage is called directly, without the broker, so its verdict is at hand: 1 for a set
    // that was taken, 0 for one refused.
    EXPECT_EQ(1, service->OnMessage(kSet, set.c_str(), static_cast<int>(set.size())));
    ASSERT_TRUE(gets.WaitFor(2));
    // out0 now calls just relay(0) and drops to 0, out1 keeps its factory script and its 1, and
    // out2 gains a 1 through relay(1).
    EXPECT_EQ("01100", uses());

    // A refused set is never published, so the flags stay.
    scripts.out1 = "void extrem_sit_command(){relay(1)}";
    set = SetOf(scripts);
    EXPECT_EQ(0, service->OnMessage(kSet, set.c_str(), static_cast<int>(set.size())));
    EXPECT_EQ("01100", uses());
    service.reset();
}

// Five of the longest scripts, every byte after the function a control character that JSON
// writes as six: the section is far beyond any fixed text buffer and still goes out whole.
TEST(DeviceIoRelayUse, LongestEscapedScriptsArePublishedWhole) {
    DeviceRoot root;
    LogCapture log;
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    MqttConnection connection;
    TestSubscriber gets(broker.Port(), {kGet});
    ASSERT_TRUE(gets.Start());
    auto service = std::make_unique<GeneralSettingsService>(connection, 200, 200);
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(gets.WaitFor(1));

    std::string longest = "void extrem_sit_command(){relay(1);}";
    // The function takes 36 bytes, so 1498 control characters fill the script up to 1534 bytes,
    // the longest length the section accepts.
    longest.append(1534 - longest.size(), '\x01');
    const Scripts scripts{longest, longest, longest, longest, longest};
    const std::string set = SetOf(scripts);
    EXPECT_EQ(1, service->OnMessage(kSet, set.c_str(), static_cast<int>(set.size())));
    ASSERT_TRUE(gets.WaitFor(2));
    const std::string published = gets.Messages()[1].payload;
    // Six bytes for each control character make 36 + 1498 * 6 = 9024 bytes a script and 45120 for
    // five, just above this bound of 45000. Losing one script would fall far below it.
    EXPECT_GT(published.size(), 5u * 1500 * 6);
    const Scripts back = Parse(published);
    EXPECT_EQ(longest, back.out0);
    EXPECT_EQ(longest, back.display);
    // All five scripts call relay(1), yet the places of 3 and 0 stay 0.
    EXPECT_EQ("11100", [&] {
        std::string flags;
        for (int script : {1, 2, 4, 3, 0}) {
            flags += service->ScriptUsesRelay(script) ? '1' : '0';
        }
        return flags;
    }());
    service.reset();
}

}  // namespace
