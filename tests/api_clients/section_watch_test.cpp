// What counts as a section carrying a change: every member sent, with the same value, objects and
// arrays compared whole; and the waits on a section, which only a copy carrying the change ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/SectionWatch.h"
#include "shared/settings/SettingsSet.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(SectionWatchTest, ASectionCarriesAChangeOnlyWithEveryMemberEqual) {
    const std::string section =
        R"({"a":5,"b":"x","c":true,"list":[1,2,3],"nested":{"p":1,"q":[2]},"f":0.5})";
    const struct {
        const char* change;
        const char* difference;  // "" when the section carries it
    } cases[] = {
        {R"({})", ""},
        {R"({"a":5})", ""},
        {R"({"a":5.0})", ""},  // numbers by value
        {R"({"b":"x","c":true,"f":0.5})", ""},
        {R"({"list":[1,2,3]})", ""},
        {R"({"nested":{"q":[2],"p":1}})", ""},  // members of an object in any order
        {R"({"a":6})", "a"},
        {R"({"a":"5"})", "a"},
        {R"({"b":"x","c":false})", "c"},
        {R"({"missing":1})", "missing"},
        {R"({"list":[1,2]})", "list"},  // an array is compared whole
        {R"({"list":[1,3,2]})", "list"},
        {R"({"nested":{"p":1}})", "nested"},  // so is an object
        {R"({"nested":{"p":1,"q":[2],"r":0}})", "nested"},
        {R"([1])", "*"},
        {R"(not json)", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_EQ(c.difference, SectionDifference(section, c.change));
        EXPECT_EQ(std::string(c.difference).empty(), SectionCarries(section, c.change));
    }
    EXPECT_EQ("*", SectionDifference("{", R"({"a":5})"));
}

TEST(SectionWatchTest, OnlyACopyOfTheSameTopicWithTheChangeEndsTheWait) {
    SectionWatch watch;
    EXPECT_FALSE(watch.Holds("settings/a/get", R"({"x":1})"));
    EXPECT_EQ("*", watch.FirstDifference("settings/a/get", R"({"x":1})"));
    watch.Arrived("settings/a/get", R"({"x":0,"y":0})");
    EXPECT_TRUE(watch.Holds("settings/a/get", R"({"x":0})"));
    EXPECT_EQ("x", watch.FirstDifference("settings/a/get", R"({"x":1})"));
    EXPECT_EQ(0u, watch.Expect("settings/a/get", "[1]"));

    const uint64_t ticket = watch.Expect("settings/a/get", R"({"x":1})");
    ASSERT_NE(0u, ticket);
    std::thread peer([&] {
        // Another section with the member, then this section without the change: neither is
        // the answer.
        watch.Arrived("settings/b/get", R"({"x":1})");
        watch.Arrived("settings/a/get", R"({"x":0,"y":1})");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.Arrived("settings/a/get", R"({"x":1,"y":1})");
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(ticket, 5000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    peer.join();
    // The ticket is spent; a copy that came before the wait began still counts.
    EXPECT_EQ(SectionWatch::kNone, watch.Wait(ticket, 10));
    const uint64_t early = watch.Expect("settings/a/get", R"({"y":2})");
    watch.Arrived("settings/a/get", R"({"x":1,"y":2})");
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(early, 10));

    const uint64_t never = watch.Expect("settings/a/get", R"({"y":3})");
    watch.Arrived("settings/a/get", R"({"x":1,"y":4})");
    const Clock::time_point late = Clock::now();
    EXPECT_EQ(SectionWatch::kNone, watch.Wait(never, 200));
    EXPECT_GE(Clock::now() - late, std::chrono::milliseconds(200));
}

// A change answered later: its done hears once, true from the copy that carries it, false from
// Expire while still waiting, and nothing after a Cancel.
TEST(SectionWatchTest, AChangeAnsweredLaterHearsItsVerdictOnce) {
    SectionWatch watch;
    std::vector<std::string> heard;
    auto listen = [&heard](const char* name) {
        return [&heard, name](SectionWatch::Verdict verdict) {
            heard.push_back(std::string(name) + (verdict == SectionWatch::kCarried   ? "+"
                                                 : verdict == SectionWatch::kNotKept ? "!"
                                                                                     : "-"));
        };
    };
    EXPECT_EQ(0u, watch.ExpectLater("settings/a/get", "[1]", listen("none")));
    const uint64_t taken = watch.ExpectLater("settings/a/get", R"({"x":1})", listen("taken"));
    const uint64_t expired = watch.ExpectLater("settings/a/get", R"({"x":2})", listen("expired"));
    const uint64_t cancelled =
        watch.ExpectLater("settings/a/get", R"({"x":3})", listen("cancelled"));
    watch.Arrived("settings/b/get", R"({"x":1})");
    watch.Arrived("settings/a/get", R"({"x":0})");
    EXPECT_TRUE(heard.empty());
    watch.Arrived("settings/a/get", R"({"x":1})");
    watch.Arrived("settings/a/get", R"({"x":1})");
    EXPECT_FALSE(watch.Cancel(taken));
    watch.Expire(taken);
    watch.Expire(expired);
    watch.Expire(expired);
    EXPECT_TRUE(watch.Cancel(cancelled));
    watch.Arrived("settings/a/get", R"({"x":3})");
    watch.Arrived("settings/a/get", R"({"x":2})");
    EXPECT_EQ((std::vector<std::string>{"taken+", "expired-"}), heard);
}

// The keeper refused a change it cannot store: the change of that section sent under the tag the
// refusal carries ends refused at once, whether a thread waits or a done listens; changes of
// other sections or under other tags wait on, and a copy coming afterwards changes nothing.
TEST(SectionWatchTest, AChangeTheKeeperCannotStoreEndsRefused) {
    SectionWatch watch;
    std::vector<std::string> heard;
    auto listen = [&heard](SectionWatch::Verdict verdict) {
        heard.push_back(verdict == SectionWatch::kNotKept ? "refused" : "other");
    };
    const uint64_t later = watch.ExpectLater("settings/a/get", R"({"x":1})", listen, 7);
    const uint64_t waiting = watch.Expect("settings/a/get", R"({"x":2})", 8);
    const uint64_t otherTag = watch.Expect("settings/a/get", R"({"x":3})", 9);
    const uint64_t otherSection = watch.Expect("settings/b/get", R"({"x":1})", 8);
    ASSERT_NE(0u, later);
    watch.NotKept("settings/a/get", 7);
    watch.NotKept("settings/a/get", 8);
    watch.NotKept("settings/a/get", 0);
    watch.Arrived("settings/a/get", R"({"x":2,"y":1})");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SectionWatch::kNotKept, watch.Wait(waiting, 5000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    watch.Expire(later);
    EXPECT_EQ((std::vector<std::string>{"refused"}), heard);
    watch.Arrived("settings/a/get", R"({"x":3})");
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(otherTag, 10));
    watch.Arrived("settings/b/get", R"({"x":1})");
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(otherSection, 10));
}

// A followed section: a copy carrying the change is not enough, the applier's word under the
// change's tag decides, whichever comes first; a failure ends it at once. A section followed only
// after the change was registered, or a change without a tag, keeps the keeper's verdict alone.
TEST(SectionWatchTest, AFollowedChangeWaitsForTheAppliersWord) {
    const char kTopic[] = "settings/time/get";
    SectionWatch watch;
    std::vector<std::string> heard;
    auto listen = [&heard](const char* name) {
        return [&heard, name](SectionWatch::Verdict verdict) {
            heard.push_back(std::string(name) + std::to_string(static_cast<int>(verdict)));
        };
    };
    const uint64_t before = watch.Expect(kTopic, R"({"z":1})", 1);
    watch.Follow(kTopic);
    const uint64_t untagged = watch.Expect(kTopic, R"({"z":1})", 0);
    const uint64_t applied = watch.Expect(kTopic, R"({"z":1})", 2);
    const uint64_t wordFirst = watch.Expect(kTopic, R"({"z":1})", 3);
    const uint64_t silent = watch.Expect(kTopic, R"({"z":1})", 4);
    watch.ExpectLater(kTopic, R"({"z":1})", listen("full"), 5);
    watch.ExpectLater(kTopic, R"({"z":1})", listen("failed"), 6);
    watch.Word(kTopic, 3, SectionWatch::kCarried);
    watch.Word(kTopic, 6, SectionWatch::kNotApplied);
    EXPECT_EQ((std::vector<std::string>{"failed" + std::to_string(SectionWatch::kNotApplied)}),
              heard);
    EXPECT_TRUE(watch.Unapplied(kTopic));
    watch.Arrived(kTopic, R"({"z":1})");
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(before, 10));
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(untagged, 10));
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(wordFirst, 10));
    watch.Word(kTopic, 2, SectionWatch::kCarried);
    EXPECT_FALSE(watch.Unapplied(kTopic));
    EXPECT_EQ(SectionWatch::kCarried, watch.Wait(applied, 10));
    watch.Word(kTopic, 5, SectionWatch::kNotAppliedFull);
    EXPECT_EQ(2u, heard.size());
    EXPECT_EQ("full" + std::to_string(SectionWatch::kNotAppliedFull), heard.back());
    EXPECT_TRUE(watch.Unapplied(kTopic));
    // Kept and never said to be applied: no verdict.
    EXPECT_EQ(SectionWatch::kNone, watch.Wait(silent, 10));
}

// The applier's lines read back as the word they were written with, for the section they name;
// any other line, a line cut short or one naming no plain section is no word.
TEST(SectionWatchTest, TheAppliersLinesReadBackAsTheirWord) {
    for (AppliedWord word :
         {AppliedWord::kApplied, AppliedWord::kStorageFull, AppliedWord::kNotWritten}) {
        for (const char* topic : {"settings/time/get", "settings/lan/get"}) {
            std::string section;
            const std::string line = SettingsAppliedLine(topic, word);
            EXPECT_EQ(word, SettingsAppliedWord(line, section)) << line;
            EXPECT_EQ(topic, section) << line;
        }
    }
    EXPECT_EQ("", SettingsAppliedLine("settings/time/get", AppliedWord::kNone));
    const std::string full = SettingsAppliedLine("settings/time/get", AppliedWord::kStorageFull);
    for (const std::string& other :
         {std::string(kSettingsApplierReady), std::string("Settings applied. Section:"),
          std::string("Settings applied. Section:a/b"), full.substr(0, full.size() - 1),
          std::string("[E] Settings not applied. Section:, file not written"),
          std::string("[E] Settings set refused. Section:time, storage full, change not stored"),
          std::string("[E] SetupTimeZone '/storage0/zoneinfo/localtime', error")}) {
        std::string section = "untouched";
        EXPECT_EQ(AppliedWord::kNone, SettingsAppliedWord(other, section)) << other;
        EXPECT_EQ("untouched", section) << other;
    }
}

}  // namespace
