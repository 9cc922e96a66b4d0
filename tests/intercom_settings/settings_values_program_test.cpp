// Every member of every settings section sent to the running program as a value no rule lets
// in: null, a text with a NUL in it, a number one past either end of its range. Each set is
// refused with one line naming the section and the member, the section is not published again
// and the stored record keeps its bytes.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const char kRefused[] = "[E] Settings set refused. Section:";

struct ValueCase {
    std::string section;  // as in "settings/<section>/set"
    std::string pointer;  // JSON pointer of the member in the section
    std::string field;    // the member's name, as the refusal names it
    std::string value;    // raw JSON
};

// Members whose rules give a range, as "section", pointer, lowest, highest.
struct Range {
    const char* section;
    const char* pointer;
    long long low;
    long long high;
};

const Range kRanges[] = {
    {"osd", "/dateFormat", 0, 2},
    {"osd", "/dateTimePosition", 0, 3},
    {"osd", "/namePosition", 0, 3},
    {"osd", "/priorityRow", 0, 1},
    {"audio", "/volume", 0, 15},
    {"audio", "/mic", 0, 15},
    {"audioapp", "/sipMic", 0, 15},
    {"audionotify", "/volume", 0, 15},
    {"audiortsp", "/mic", 0, 15},
    {"audiortsp", "/codec", 0, 5},
    {"display", "/welcomeDisplay", 0, 6},
    {"display", "/language", 0, 1},
    {"display", "/changeSymbolTimeout", 1, 100},
    {"display", "/changeLineTimeout", 1000, 60000},
    {"common", "/dtmfOutMode", 0, 2},
    {"common", "/callCancelType", 0, 11},
    {"common", "/conferenceType", 0, 3},
    {"common", "/outputsSet", 0, 7},
    {"common", "/discreteInputForOutsideButton", -1, 2},
    {"common", "/enteredNumberTimeoutSecs", 0, 255},
    {"common", "/backlightPeriodSecs", 0, 255},
    {"common", "/backlightDayBrightness", 0, 255},
    {"common", "/ringingDurationMaxSecs", 1, 1800},
    {"common", "/callDurationMaxSecs", 1, 1800},
    {"common", "/accelerometerSensitivity", 0, 255},
    {"common", "/logBufSize", 10, 4096},
    {"common", "/dtmfCodeLen", 1, 8},
    {"sip", "/regTimeout", 1, 7200},
    {"sip", "/regCycleInterval", 2, 65535},
    {"sip", "/regAttemptsInCycle", 1, 1000},
    {"audio", "/VQEMode", 0, 2},
    {"audio", "/EchoMode", -1, 2},
    {"audioapp", "/sipVolume", 0, 15},
    {"audioapp", "/ukdMic", 0, 15},
    {"audioapp", "/ukdVolume", 0, 15},
    {"audioapp", "/webrtcMic", 0, 15},
    {"audioapp", "/sipIncomingVolume", 0, 15},
    {"audioapp", "/sipProxyVolume", 0, 15},
    {"audioapp", "/ukdEchoCompensation", 0, 127},
    {"video", "/brc", 1, 6},
    {"video", "/snapshotChannel/size", 1, 9},
    {"video", "/channels/0/profile", 0, 2},
    {"video", "/channels/2/profile", 0, 2},
    {"video", "/dayTime/irExposureWindow", 5, 180},
    {"video", "/dayTime/irMode", 0, 2},
    {"video", "/dayTime/irBrightness", 0, 10},
    {"video", "/dayTime/lightCompensationMode", 0, 2},
    {"video", "/dayTime/lightCompensationValue", 0, 255},
    {"video", "/dayTime/hue", 0, 255},
    {"video", "/dayTime/noiseReduction3D", 0, 4},
    {"video", "/dayTime/gammaMode", 0, 4},
    {"video", "/nightTime/irMode", 0, 2},
    {"video", "/nightTime/lightCompensationMode", 0, 2},
    {"video", "/nightTime/noiseReduction3D", 0, 4},
    {"video", "/nightTime/gammaMode", 0, 4},
    {"iot", "/port", 0, 65535},
    {"wiegandreader", "/ledMode", 0, 2},
    {"ukd", "/mode", 1, 2},
    {"ukd", "/kkmtype", 0, 7},
    {"ukd", "/analogLineVoltageButtonPressed", 0, 4095},
    {"ukd", "/digiLineVoltageLifted", 1, 4095},
    {"ukd", "/digiLineTimingsStartMs", 10, 3000},
    {"ukd", "/digiLineTimingsButtonPressPulseMs", 1, 3000},
    {"ukd", "/kkmTimingsCountPulse1Us", 2, 40000},
    {"ukd", "/ringVolume", 0, 6},
    {"ukd", "/ringType", 0, 3},
    {"mode/autokeycollection", "/outputsSet", 0, 63},
    {"mode/dooropenanykey", "/outputsSet", 0, 63},
    {"mode/freepassage", "/outputsSet", 0, 7},
    {"mode/freepassage", "/startTime", 0, 86399},
    {"mode/freepassage", "/endTime", 0, 86399},
    {"security", "/pwdMinLength", 4, 64},
    {"security", "/autoLogout", 0, 10080},
    {"ble", "/distance/triggered_rssi", -90, -36},
    {"backup", "/hours", 0, 23},
    {"backup", "/minutes", 0, 59},
    {"backup", "/recurrenceMode", 0, 2},
    {"facedetection", "/threshold", 0, 95},
    {"facedetection", "/detectionMode", 0, 3},
    {"motiondetection", "/minObjSizeDay", 0, 90},
    {"motiondetection", "/sensitivityNight", 0, 10},
    {"motiondetection", "/areaWidth", 1, 32},
    {"motiondetection", "/areaHeight", 1, 24},
    {"nfcreader", "/codeLength", 3, 16},
    {"nfcreader", "/periodReadingMs", 500, 65000},
    {"mode/ukdnotify", "/repeats", 1, 100},
    {"mode/ukdnotify", "/cycles", 1, 100},
    {"ports", "/rtspPort", 1, 65535},
    {"ports", "/httpPort", 1, 65535},
    {"ports", "/httpsPort", 1, 65535},
    {"syslog", "/level", 0, 7},
    {"lan", "/mtu", 512, 1500},
    {"time", "/dayStart", 0, 86400},
};

// "settings/mode/ukdnotify/get" names the section "mode/ukdnotify".
std::string SectionOf(const std::string& getTopic) {
    const std::string prefix = "settings/";
    const std::string suffix = "/get";
    return getTopic.substr(prefix.size(), getTopic.size() - prefix.size() - suffix.size());
}

// Cases for every member under value (an object), with its members' pointers below base: null
// for each, a NUL in each text; nested objects and the first object of a list are walked too.
void AddMemberCases(const std::string& section, const rapidjson::Value& value,
                    const std::string& base, std::vector<ValueCase>& cases) {
    for (const auto& member : value.GetObject()) {
        const std::string name = member.name.GetString();
        const std::string pointer = base + "/" + name;
        cases.push_back({section, pointer, name, "null"});
        const rapidjson::Value& v = member.value;
        if (v.IsString()) {
            cases.push_back({section, pointer, name, "\"a\\u0000b\""});
        } else if (v.IsObject()) {
            AddMemberCases(section, v, pointer, cases);
        } else if (v.IsArray() && !v.Empty() && v[0].IsObject()) {
            AddMemberCases(section, v[0], pointer + "/0", cases);
        }
    }
}

// The published section with the member at pointer replaced by a raw JSON value, in a set
// envelope.
std::string SetWith(const std::string& published, const std::string& pointer,
                    const std::string& rawValue) {
    rapidjson::Document section;
    section.Parse(published.c_str());
    EXPECT_TRUE(section.IsObject()) << published;
    rapidjson::Value* member = rapidjson::Pointer(pointer.c_str()).Get(section);
    EXPECT_NE(member, nullptr) << pointer << " in " << published;
    rapidjson::Document value(&section.GetAllocator());
    value.Parse(rawValue.c_str());
    EXPECT_FALSE(value.HasParseError()) << rawValue;
    if (member != nullptr) {
        member->CopyFrom(value, section.GetAllocator());
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    section.Accept(writer);
    return std::string("{\"username\":\"installer\",\"interface\":1,\"settings\":") +
           text.GetString() + "}";
}

std::vector<std::string> GetTopics() {
    std::vector<std::string> topics = kGetTopics;
    topics.push_back("settings/lan/get");
    topics.push_back("settings/time/get");
    return topics;
}

class SettingsValuesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect", 1, 60000)) << program_.Log();
        std::vector<std::string> topics = GetTopics();
        topics.push_back(TestSubscriber::kSettleTopic);
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        ASSERT_TRUE(gets_->Start());
        for (const std::string& get : GetTopics()) {
            ASSERT_TRUE(WaitUntil([&] { return !gets_->Latest(get).empty(); }, 60000))
                << get << "\n"
                << program_.Log();
        }
    }

    // Every case over the sections as published now.
    std::vector<ValueCase> Cases() const {
        std::vector<ValueCase> cases;
        for (const std::string& get : GetTopics()) {
            rapidjson::Document section;
            section.Parse(gets_->Latest(get).c_str());
            EXPECT_TRUE(section.IsObject()) << get;
            if (section.IsObject()) {
                AddMemberCases(SectionOf(get), section, "", cases);
            }
        }
        for (const Range& r : kRanges) {
            const std::string field = std::strrchr(r.pointer, '/') + 1;
            cases.push_back({r.section, r.pointer, field, std::to_string(r.low - 1)});
            cases.push_back({r.section, r.pointer, field, std::to_string(r.high + 1)});
        }
        return cases;
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
};

TEST_F(SettingsValuesProgramTest, EveryMemberRefusesNullNulAndValuesPastItsRange) {
    // A change taken first, so that the record is stored before the refusals.
    const std::string common = gets_->Latest("settings/common/get");
    ASSERT_TRUE(
        broker_.Publish("settings/common/set", SetWith(common, "/backlightDayBrightness", "201")));
    MainSettingsRecord stored{};
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadStoredRecord(stored) && stored.common.backlightDayBrightness == 201; },
        60000))
        << program_.Log();
    ASSERT_TRUE(gets_->Settle(broker_));
    const std::string recordPath = root_.Root().Path() + "/storage0/" + kMainSettingsName;
    const std::string recordBefore = ReadFile(recordPath);
    ASSERT_FALSE(recordBefore.empty());
    const std::vector<TestMessage> before = gets_->Messages();

    const std::vector<ValueCase> cases = Cases();
    // Every section was walked: well over one case per member.
    ASSERT_GT(cases.size(), 300u);
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.section + " " + c.pointer + "=" + c.value);
        const std::string published = gets_->Latest("settings/" + c.section + "/get");
        const std::string line = kRefused + c.section + ", field:" + c.field + ", ";
        const std::string start = program_.Log();
        const int refused = CountOf(start, kRefused);
        const int changed = CountOf(start, "[I] Settings changed.");
        const int named = CountOf(start, line);
        ASSERT_TRUE(broker_.Publish("settings/" + c.section + "/set",
                                    SetWith(published, c.pointer, c.value)));
        // The refusal of this set, or the change it made in its place.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string log = program_.Log();
                return CountOf(log, kRefused) > refused ||
                       CountOf(log, "[I] Settings changed.") > changed;
            },
            60000))
            << program_.Log();
        const std::string log = program_.Log();
        EXPECT_EQ(CountOf(log, line), named + 1);
        EXPECT_EQ(CountOf(log, "[I] Settings changed."), changed);
    }
    // Whatever a refused set would have published came before its refusal line.
    ASSERT_TRUE(gets_->Settle(broker_));
    EXPECT_EQ(gets_->Messages().size(), before.size());
    EXPECT_EQ(ReadFile(recordPath), recordBefore);
}

}  // namespace
