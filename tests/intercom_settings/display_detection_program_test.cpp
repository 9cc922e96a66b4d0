// The display, face detection and motion detection sections through the running program: sets
// published on the broker, the retained gets, the program's log and the broker log topic, and a
// restart that keeps what was stored.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "shared/settings/DisplaySettingsModel.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/MotionDetectionSettingsModel.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const char kDisplaySet[] = "settings/display/set";
const char kDisplayGet[] = "settings/display/get";
const char kFaceSet[] = "settings/facedetection/set";
const char kFaceGet[] = "settings/facedetection/get";
const char kMotionSet[] = "settings/motiondetection/set";
const char kMotionGet[] = "settings/motiondetection/get";

// The set message of a section model that starts from a published text and is then changed.
template <class Model, class Change>
std::string SetFrom(const std::string& published, Change change) {
    // Starting from the published text keeps the other fields at their current values, so the set
    // differs from the settings just in what change touches.
    auto* model = new Model(nullptr);
    // A text that does not parse marks the test failed but lets it go on: the fatal ASSERT macros
    // need a function that returns void.
    EXPECT_TRUE(model->FromJsonString(published.c_str(), -1)) << published;
    change(*model);
    return Envelope("installer", 1, model);
}

// Runs the intercom program against a broker of its own for each test, with one subscriber on the
// broker log topic and one on the three get topics. The tests send sets, count the publications
// and log lines these cause, and end with a restart that shows what was stored.
class DisplayDetectionProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        // Subscribed ahead of the program start, so that the check for unwanted lines covers the
        // whole run.
        syslog_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                   std::vector<std::string>{"events/syslog"});
        ASSERT_TRUE(syslog_->Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        {
            // The sections go out after the connection line: once seen here, a new subscriber
            // gets them as retained messages.
            TestSubscriber published(broker_.Port(), {kDisplayGet, kFaceGet, kMotionGet});
            ASSERT_TRUE(published.Start());
            ASSERT_TRUE(published.WaitFor(3)) << program_.Log();
        }
        // Starts from the three retained sections, so that later messages are answers to sets and
        // LastOneTaken can count from a known number.
        gets_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{kDisplayGet, kFaceGet, kMotionGet});
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(gets_->WaitFor(3)) << program_.Log();
        for (const TestMessage& m : gets_->Messages()) {
            EXPECT_TRUE(m.retained) << m.topic;
        }
    }

    // The last text published on a get topic.
    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }

    // Sends the sets in order and waits for one publication, which must be of the given get topic
    // and come from the last set: the sets before it were refused and published nothing.
    ::testing::AssertionResult LastOneTaken(const char* setTopic,
                                            const std::vector<std::string>& sets,
                                            const char* getTopic) {
        // Taken before anything is sent, as it is also the index of the publication expected: with
        // 3 messages seen, the new one is all[3] and the total must be 4.
        const size_t seen = gets_->Messages().size();
        for (const std::string& set : sets) {
            if (!broker_.Publish(setTopic, set)) {
                return ::testing::AssertionFailure() << "publish " << setTopic;
            }
        }
        if (!gets_->WaitFor(seen + 1, 60000)) {
            return ::testing::AssertionFailure() << "no publication\n" << program_.Log();
        }
        const std::vector<TestMessage> all = gets_->Messages();
        // More than one new message means that a set expected to be refused was published too.
        if (all.size() != seen + 1 || all[seen].topic != getTopic) {
            return ::testing::AssertionFailure() << "unexpected publication " << all.back().topic;
        }
        // taken_ holds the number of sets taken since the program first started, so the wait is
        // for that many change lines and is not met by those of earlier calls.
        if (!program_.WaitLog("[I] Settings changed. Username:installer, From:Web", ++taken_)) {
            return ::testing::AssertionFailure() << "no change line\n" << program_.Log();
        }
        return ::testing::AssertionSuccess();
    }

    // Stops the program once the record is stored and starts it again on a fresh broker, so that
    // the retained gets come from the stored record alone.
    std::map<std::string, std::string> RestartAndRead() {
        EXPECT_TRUE(program_.WaitLog("[I] SettingsStorage::Store with delay", 1, 60000));
        program_.Stop();
        broker_.Stop();
        EXPECT_TRUE(broker_.Start());
        program_.Start();
        EXPECT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        // The sections are read through a new subscriber, because the one in gets_ was connected
        // to the broker before it was stopped.
        TestSubscriber again(broker_.Port(), {kDisplayGet, kFaceGet, kMotionGet});
        EXPECT_TRUE(again.Start());
        EXPECT_TRUE(again.WaitFor(3));
        std::map<std::string, std::string> result;
        for (const TestMessage& m : again.Messages()) {
            // Keyed by topic. A topic that did not arrive has no entry, and the at() calls in the
            // tests then throw.
            result[m.topic] = m.payload;
        }
        return result;
    }

    // Change lines never go to the broker log topic, secrets least of all.
    void ExpectOnBrokerLogNone(const std::vector<std::string>& texts) const {
        // Searches inside the payloads, so a secret in the middle of a longer line is found as
        // well.
        for (const TestMessage& m : syslog_->Messages()) {
            for (const std::string& text : texts) {
                EXPECT_EQ(m.payload.find(text), std::string::npos) << m.payload;
            }
        }
    }

    DeviceRoot root_;
    TestBroker broker_;
    // Declared after the root and the broker it refers to, so it is built after them and destroyed
    // before them.
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> syslog_;
    std::unique_ptr<TestSubscriber> gets_;
    // Change lines expected in the log so far; LastOneTaken raises it by one for each publication
    // it accepts, however many sets were refused on the way.
    int taken_ = 0;
};

TEST_F(DisplayDetectionProgramTest, DisplaySetsAreTakenWholeOrNotAtAll) {
    const std::string fresh = Latest(kDisplayGet);
    // The first change line checked below names the old value, so the test depends on the factory
    // value 0.
    ASSERT_NE(fresh.find("\"welcomeDisplay\":0"), std::string::npos) << fresh;

    const auto welcome = [](unsigned value) {
        // The inner function holds value by copy, because it is called after welcome has returned.
        return [value](DisplaySettingsModel& m) { m.welcomeDisplay->value = value; };
    };
    // 6 is the highest value accepted; the next group shows 7 refused.
    ASSERT_TRUE(
        LastOneTaken(kDisplaySet, {SetFrom<DisplaySettingsModel>(fresh, welcome(6))}, kDisplayGet));
    const std::string six = Latest(kDisplayGet);
    EXPECT_NE(six.find("\"welcomeDisplay\":6"), std::string::npos) << six;
    EXPECT_TRUE(program_.WaitLog(
        "[I] Display, field: welcomeDisplay, old value:Default message, new value:Three row "
        "message"));

    // 7 is refused; a message of 201 characters is refused with the other changes of its set.
    const std::string longest(200, 'M');
    // Of these three sets the first two must be refused and the last taken. All three start from
    // the same published text, so the test itself carries nothing from a refused set into the
    // third.
    ASSERT_TRUE(LastOneTaken(
        kDisplaySet,
        {SetFrom<DisplaySettingsModel>(six, welcome(7)),
         SetFrom<DisplaySettingsModel>(six,
                                       [](DisplaySettingsModel& m) {
                                           m.displayMessage->SetValue(
                                               std::string(201, 'L').c_str());
                                           // 2000 and 5 would be accepted on their own. They are
                                           // here to show that one message too long drops the
                                           // whole set.
                                           m.changeLineTimeout->value = 2000;
                                           m.welcomeDisplay->value = 5;
                                       }),
         SetFrom<DisplaySettingsModel>(
             six, [&](DisplaySettingsModel& m) { m.displayMessage->SetValue(longest.c_str()); })},
        kDisplayGet));
    const std::string message = Latest(kDisplayGet);
    EXPECT_NE(message.find("\"displayMessage\":\"" + longest + "\""), std::string::npos);
    EXPECT_EQ(message.find("\"changeLineTimeout\":2000"), std::string::npos) << message;
    // Still 6: neither the 7 of the first set nor the 5 of the second got through.
    EXPECT_NE(message.find("\"welcomeDisplay\":6"), std::string::npos) << message;

    ASSERT_TRUE(LastOneTaken(
        kDisplaySet,
        {SetFrom<DisplaySettingsModel>(
            message, [](DisplaySettingsModel& m) { m.adminPassword->SetValue("97531"); })},
        kDisplayGet));
    const std::string password = Latest(kDisplayGet);
    // The password is part of the published section, while the log may say no more than that it
    // changed.
    EXPECT_NE(password.find("\"adminPassword\":\"97531\""), std::string::npos) << password;
    const std::string log = program_.Log();
    EXPECT_EQ(CountOf(log, "[I] Display, field: adminPassword, changed"), 1) << log;
    // One line for each of the three sets taken, for welcomeDisplay, displayMessage and
    // adminPassword. A line from a refused set would raise the count.
    EXPECT_EQ(CountOf(log, "Display, field:"), 3) << log;
    EXPECT_EQ(CountOf(log, "97531"), 0) << log;
    EXPECT_EQ(CountOf(log, "[I] Settings changed."), 3) << log;
    ExpectOnBrokerLogNone({"Display, field:", "97531"});

    MainSettingsRecord stored;
    const std::map<std::string, std::string> kept = RestartAndRead();
    // Reads the stored record itself, so the 200 characters are checked in storage and not just in
    // what the program publishes.
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_EQ(longest, stored.display.displayMessage);
    // The section published after the restart must equal the last one before it, character for
    // character, password included.
    EXPECT_EQ(kept.at(kDisplayGet), password);
}

TEST_F(DisplayDetectionProgramTest, DetectionSetsThroughTheProgram) {
    const std::string face = Latest(kFaceGet);
    // Sets both margins of the section at once. 50 with 46, a sum of 96, is refused, and 50 with
    // 45, a sum of 95, is taken.
    const auto area = [](int top, int bottom) {
        return [top, bottom](FaceDetectionSettingsModel& m) {
            m.recAreaTop->value = top;
            m.recAreaBottom->value = bottom;
        };
    };
    ASSERT_TRUE(LastOneTaken(kFaceSet,
                             {SetFrom<FaceDetectionSettingsModel>(face, area(50, 46)),
                              SetFrom<FaceDetectionSettingsModel>(face, area(50, 45))},
                             kFaceGet));
    const std::string margins = Latest(kFaceGet);
    // Finding 45 here shows that the publication came from the second set and not from the refused
    // 46.
    EXPECT_NE(margins.find("\"recAreaTop\":50,\"recAreaBottom\":45"), std::string::npos) << margins;

    ASSERT_TRUE(LastOneTaken(
        kFaceSet,
        {SetFrom<FaceDetectionSettingsModel>(
            margins, [](FaceDetectionSettingsModel& m) { m.token->SetValue("Bearer-8f3a61"); })},
        kFaceGet));
    EXPECT_NE(Latest(kFaceGet).find("\"token\":\"Bearer-8f3a61\""), std::string::npos);

    const std::string motion = Latest(kMotionGet);
    // A grid of 32 by 24 has 768 cells, which take 96 bytes at one bit each. 95 entries are too
    // few and the set is refused; 100 are taken and cut to 96.
    const auto grid = [](size_t entries) {
        return [entries](MotionDetectionSettingsModel& m) {
            m.areaWidth->value = 32;
            m.areaHeight->value = 24;
            m.areaBitmask->value->items.assign(entries, 0xF0);
        };
    };
    ASSERT_TRUE(LastOneTaken(kMotionSet,
                             {SetFrom<MotionDetectionSettingsModel>(motion, grid(95)),
                              SetFrom<MotionDetectionSettingsModel>(motion, grid(100))},
                             kMotionGet));
    const std::string watched = Latest(kMotionGet);
    // Parsed rather than searched as text, so that the length of the array is compared along with
    // its entries.
    MotionDetectionSettingsModel published;
    ASSERT_TRUE(published.FromJsonString(watched.c_str(), -1)) << watched;
    EXPECT_EQ(published.areaBitmask->value->items, std::vector<int>(96, 0xF0));

    const std::string log = program_.Log();
    // recAreaTop, recAreaBottom and token give one line each; the refused pair of margins gives
    // none.
    EXPECT_EQ(CountOf(log, "Face detection, field:"), 3) << log;
    EXPECT_EQ(CountOf(log, "[I] Face detection, field: token, changed"), 1) << log;
    EXPECT_EQ(CountOf(log, "[I] Face detection, field: recAreaBottom"), 1) << log;
    EXPECT_EQ(CountOf(log, "Bearer-8f3a61"), 0) << log;
    // 240 is 0xF0, the entry that grid writes. Unlike the token, the mask is logged with its
    // value.
    EXPECT_EQ(CountOf(log, "[I] Motion detection, field: areaBitmask, new value:[240,"), 1) << log;
    // Three sets were taken in all: the margins, the token and the motion grid.
    EXPECT_EQ(CountOf(log, "[I] Settings changed."), 3) << log;
    ExpectOnBrokerLogNone({"Face detection", "Motion detection", "Bearer-8f3a61"});

    const std::map<std::string, std::string> kept = RestartAndRead();
    EXPECT_EQ(kept.at(kFaceGet), Latest(kFaceGet));
    EXPECT_EQ(kept.at(kMotionGet), watched);
}

}  // namespace
