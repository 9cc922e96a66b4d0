// Settings sets the running program refuses, sent straight to "settings/<section>/set": each
// refusal is one log line naming the section and the field, the section is not published again,
// and a number past its field or a text longer than its field is never wrapped or cut into it.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Matches a refusal in whichever section it happens. The section name follows the colon with no
// space, so the test can extend this text to one section and field.
const char kRefused[] = "[E] Settings set refused. Section:";

// The published section with one member replaced by a raw JSON value, in a set envelope.
std::string SetWith(const std::string& published, const std::string& member,
                    const std::string& rawValue) {
    // The other members keep their published values, so the replaced one is the only difference
    // the program can object to. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    rapidjson::Document section;
    section.Parse(published.c_str());
    EXPECT_TRUE(section.IsObject()) << published;
    EXPECT_TRUE(section.HasMember(member.c_str())) << member << " in " << published;
    rapidjson::Document value(&section.GetAllocator());
    value.Parse(rawValue.c_str());
    EXPECT_FALSE(value.HasParseError()) << rawValue;
    // operator[] needs the member to exist and looks only at the top level of the section.
    // CopyFrom makes a deep copy with the section's own allocator, so the result does not depend
    // on value.
    section[member.c_str()].CopyFrom(value, section.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    section.Accept(writer);
    return std::string("{\"username\":\"installer\",\"interface\":1,\"settings\":") +
           text.GetString() + "}";
}

// Adds the quotes but escapes nothing, so text must not contain a quote, a backslash or a control
// character.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// reason is joined directly to "field:<field>, " when the log is searched, so it has to be the
// exact start of what the line says after that.
struct RefusedSet {
    const char* section;  // as in "settings/<section>/set"
    const char* field;
    std::string value;   // raw JSON
    const char* reason;  // part of the refusal line
};

// SetUp also walks this table, so a new row makes the fixture wait for that section. No two rows
// may share section, field and reason, because the test waits for just one occurrence of that
// text. Several values would be valid if they wrapped: 262 - 256 = 6 fits 0..6, 67036 - 65536 =
// 1500 fits 512..1500, and 7200 modulo 256 = 32 fits 1..100.
const std::vector<RefusedSet>& Cases() {
    static const std::vector<RefusedSet> cases = {
        // Ranges of the section rules.
        {"audio", "volume", "16", "16 is outside 0..15"},
        {"audioapp", "sipMic", "16", "16 is outside 0..15"},
        {"display", "welcomeDisplay", "7", "7 is outside 0..6"},
        {"display", "welcomeDisplay", "262", "262 is outside 0..6"},
        {"common", "dtmfOutMode", "3", "3 is outside 0..2"},
        {"common", "callCancelType", "12", "12 is outside 0..11"},
        {"common", "conferenceType", "4", "4 is outside 0..3"},
        {"common", "outputsSet", "8", "8 is outside 0..7"},
        {"common", "logBufSize", "4097", "4097 is outside 10..4096"},
        {"lan", "mtu", "1501", "1501 is outside 512..1500"},
        {"lan", "mtu", "511", "511 is outside 512..1500"},
        {"lan", "mtu", "67036", "67036 is outside 512..1500"},
        {"backup", "hours", "24", "24 is outside 0..23"},
        {"backup", "minutes", "60", "60 is outside 0..59"},
        {"mode/ukdnotify", "repeats", "101", "101 is outside 1..100"},
        {"motiondetection", "minObjSizeDay", "91", "91 is outside 0..90"},
        {"sip", "regCycleInterval", "65536", "65536 is outside 2..65535"},
        {"sip", "regAttemptsInCycle", "1001", "1001 is outside 1..1000"},
        {"time", "dayStart", "86401", "86401 is outside 0..86400"},
        {"facedetection", "threshold", "96", "96 is outside 0..95"},
        // One-byte fields: never wrapped.
        {"common", "backlightDayBrightness", "450", "450 is outside 0..255"},
        {"mode/ukdnotify", "repeats", "7200", "7200 is outside 0..255"},
        {"lan", "lcpEchoInterval", "256", "256 is outside 0..255"},
        // Texts one and two characters too long: never cut.
        {"lan", "password", Quoted(std::string(64, 'p')), "text of 64 bytes is longer than its 63"},
        {"lan", "user", Quoted(std::string(64, 'u')), "text of 64 bytes is longer than its 63"},
        {"photoevents/ftp", "user", Quoted(std::string(32, 'f')),
         "text of 32 bytes is longer than its 31"},
        {"photoevents/ftp", "password", Quoted(std::string(33, 'f')),
         "text of 33 bytes is longer than its 31"},
        {"facedetection", "token", Quoted(std::string(256, 't')),
         "text of 256 bytes is longer than its 255"},
        {"webrtc", "stunUsername", Quoted(std::string(32, 's')),
         "text of 32 bytes is longer than its 31"},
        {"webrtc", "stunPassword", Quoted(std::string(33, 's')),
         "text of 33 bytes is longer than its 31"},
        // The wrong kind of value.
        {"common", "logBufSize", "\"256\"", "is not a number"},
        {"sip", "regTimeout", "-1", "is not a number"},
    };
    return cases;
}

// Each section in Cases() needs its get topic here, otherwise SetUp waits 60 s for it and fails.
// The settle topic is subscribed too, for the Settle call in the first test.
std::vector<std::string> GetTopics() {
    std::vector<std::string> topics = kGetTopics;
    topics.push_back("settings/lan/get");
    topics.push_back("settings/time/get");
    topics.push_back(TestSubscriber::kSettleTopic);
    return topics;
}

// Starts a broker and a program for each test, so log counts begin at zero and one test's sets
// cannot reach another.
class SettingsRefusalsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        // The sets go through the broker, so nothing is sent until the program has logged its
        // connection.
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect", 1, 60000)) << program_.Log();
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), GetTopics());
        ASSERT_TRUE(gets_->Start());
        // A set is built from the section as last published, so each section must have arrived
        // before a test begins. Rows that repeat a section pass at once.
        for (const RefusedSet& c : Cases()) {
            const std::string get = std::string("settings/") + c.section + "/get";
            ASSERT_TRUE(WaitUntil([&] { return !gets_->Latest(get).empty(); }, 60000))
                << get << "\n"
                << program_.Log();
        }
    }

    DeviceRoot root_;
    TestBroker broker_;
    // Takes root_ and broker_ in its constructor, so it must be declared after them; it is then
    // also destroyed before them.
    IntercomProgram program_{root_, broker_};
    // Created in SetUp because the port is read from the broker after it has started.
    std::unique_ptr<TestSubscriber> gets_;
};

// Sends the sets one at a time and waits for each refusal, so that a log line can be tied to the
// set that caused it.
TEST_F(SettingsRefusalsProgramTest, EachRefusedSetLogsOneLineNamingItsFieldAndPublishesNothing) {
    const std::vector<TestMessage> before = gets_->Messages();
    // Counts refusals over all sections, whereas seen below counts those of one section and field.
    int refused = 0;
    for (const RefusedSet& c : Cases()) {
        SCOPED_TRACE(std::string(c.section) + " " + c.field + "=" + c.value.substr(0, 20));
        const std::string get = std::string("settings/") + c.section + "/get";
        const std::string published = gets_->Latest(get);
        const std::string line = std::string(kRefused) + c.section + ", field:" + c.field + ", ";
        // Earlier rows may have logged the same section and field: before the third "lan" "mtu"
        // row this is 2, and the wait below is for 3.
        const int seen = CountOf(program_.Log(), line);
        ASSERT_TRUE(broker_.Publish(std::string("settings/") + c.section + "/set",
                                    SetWith(published, c.field, c.value)));
        ++refused;
        ASSERT_TRUE(program_.WaitLog(line, seen + 1, 60000)) << program_.Log();
        // One occurrence is enough because the reason carries the value or the length, which tells
        // this row from the others on the same field.
        EXPECT_TRUE(program_.WaitLog(line + c.reason, 1, 60000)) << program_.Log();
        ASSERT_TRUE(program_.WaitLog(kRefused, refused, 60000));
        // The wait above gives the lower bound and this the upper: a set that logged two lines
        // makes the total too high. If the second line comes late, the next row's check sees it.
        EXPECT_EQ(CountOf(program_.Log(), kRefused), refused) << program_.Log();
    }
    // Whatever a refused set would have published came before its refusal line.
    ASSERT_TRUE(gets_->Settle(broker_));
    // Compares the number of messages over all subscribed topics, so a refused set that
    // republished a different section would also show.
    EXPECT_EQ(gets_->Messages().size(), before.size());
    EXPECT_EQ(CountOf(program_.Log(), "[I] Settings changed."), 0) << program_.Log();

    // A value inside every rule is still taken, and the refused values never reached the record.
    const std::string common = gets_->Latest("settings/common/get");
    // 255 is the top of the byte, and the same field refused 450 earlier, so this also shows that
    // a refusal does not block later sets.
    ASSERT_TRUE(
        broker_.Publish("settings/common/set", SetWith(common, "backlightDayBrightness", "255")));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return gets_->Latest("settings/common/get").find("\"backlightDayBrightness\":255") !=
                   std::string::npos;
        },
        60000))
        << program_.Log();
    ASSERT_TRUE(program_.WaitLog("[I] Settings changed. Username:installer", 1, 60000));
    // 194 is 450 - 256, what the refused brightness would have become if wrapped into one byte.
    EXPECT_EQ(gets_->Latest("settings/common/get").find("\"backlightDayBrightness\":194"),
              std::string::npos);
    // A run of 31 characters is enough to find a cut text: the 64 characters sent cut to 63 still
    // contain it, and so do the 32 and 33 sent to the other sections cut to 31.
    EXPECT_EQ(gets_->Latest("settings/lan/get").find(std::string(31, 'u')), std::string::npos);
    EXPECT_EQ(gets_->Latest("settings/photoevents/ftp/get").find(std::string(31, 'f')),
              std::string::npos);
    EXPECT_EQ(gets_->Latest("settings/webrtc/get").find(std::string(31, 's')), std::string::npos);
    // The record may not be readable yet, so the read is retried. The published sections and the
    // stored record are checked separately, since a value could reach one without the other.
    MainSettingsRecord stored{};
    ASSERT_TRUE(WaitUntil([&] { return ReadStoredRecord(stored); }, 60000));
    EXPECT_EQ(std::string(stored.ftp.user), "");
    EXPECT_EQ(std::string(stored.web_rtc.stunUsername), "");
}

// A text that fits to the byte is taken whole: the limit is the field's, not one less.
TEST_F(SettingsRefusalsProgramTest, TextsThatFitTheirFieldExactlyAreTakenWhole) {
    // 31 bytes is the limit named in the refusal of the 32-byte user in Cases().
    const std::string ftp = gets_->Latest("settings/photoevents/ftp/get");
    const std::string user(31, 'f');
    ASSERT_TRUE(
        broker_.Publish("settings/photoevents/ftp/set", SetWith(ftp, "user", Quoted(user))));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The search includes both quotes, so a text with one character lost or added does not
            // match.
            return gets_->Latest("settings/photoevents/ftp/get").find(Quoted(user)) !=
                   std::string::npos;
        },
        60000))
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kRefused), 0) << program_.Log();
}

}  // namespace
