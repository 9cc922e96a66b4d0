// The topic catalogue: size, form of the texts, names and a few fixed positions.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "common/text/TopicCatalogue.h"

namespace {

// Checks the topic table from three sides: the form of its texts, the match between names and
// texts, and the ids of chosen topics. The first test walks the array by index, the second expands
// TopicList.def into rows of its own, and the third compares ids with literal numbers. The tests
// share no state, so their order does not matter.
TEST(TopicCatalogueTest, HasAllTopicsOnceInValidForm) {
    ASSERT_EQ(TOPIC_COUNT, 246);
    // Asserted before the loop, because a table shorter than TOPIC_COUNT would be read past its
    // end.
    ASSERT_EQ(sizeof TopicCatalogue / sizeof TopicCatalogue[0], 246u);
    std::set<std::string> seen;
    for (int i = 0; i < TOPIC_COUNT; ++i) {
        // A null entry must end the test here, as building a std::string from it is undefined.
        ASSERT_NE(TopicCatalogue[i], nullptr) << i;
        std::string topic = TopicCatalogue[i];
        SCOPED_TRACE(topic);
        EXPECT_TRUE(seen.insert(topic).second) << "duplicate";
        // front() and back() are undefined on an empty string, so this one is fatal too.
        ASSERT_FALSE(topic.empty());
        EXPECT_NE(topic.front(), '/');
        EXPECT_NE(topic.back(), '/');
        EXPECT_EQ(topic.find("//"), std::string::npos);
        for (char c : topic) {
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                        std::isdigit(static_cast<unsigned char>(c)) || c == '/' || c == '_')
                << "character " << c;  // lower case, no wildcards (+ #) nor blanks
        }
    }
}

TEST(TopicCatalogueTest, NamesFollowTheirTexts) {
    struct Entry {
        const char* name;
        const char* text;
        int id;
    };
    // Each TOPIC row gives its name as a string, its text and its TOPIC_ id, so the three cannot
    // drift apart here.
    const Entry entries[] = {
#define TOPIC(name, text) {#name, text, TOPIC_##name},
#include "common/text/TopicList.def"
#undef TOPIC
    };
    for (const auto& e : entries) {
        std::string expected;
        // Letters go to upper case, digits stay and the rest turns into '_':
        // "iot/responses/webrtc_pong" gives IOT_RESPONSES_WEBRTC_PONG.
        for (const char* p = e.text; *p != '\0'; ++p) {
            expected += std::isalnum(static_cast<unsigned char>(*p))
                            ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p)))
                            : '_';
        }
        EXPECT_EQ(e.name, expected);
        EXPECT_STREQ(TopicCatalogue[e.id], e.text);
    }
}

TEST(TopicCatalogueTest, FixedPositions) {
    struct Case {
        TopicId id;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {TOPIC_MIGRATION_DOWNGRADE_START, 0, "migration/downgrade/start"},
        {TOPIC_FACTORYID_READ, 13, "factoryid/read"},
        {TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE, 20, "tools/networkutilities/response"},
        {TOPIC_SETTINGS_LAN_SET, 80, "settings/lan/set"},
        {TOPIC_IOT_RESPONSES_WEBRTC_PONG, 81, "iot/responses/webrtc_pong"},
        {TOPIC_ALIASES_SETTINGS_LIST_CHANGED, 136, "aliases/settings/list/changed"},
        {TOPIC_EVENTS_MOTION_STATE, 176, "events/motion_state"},
        {TOPIC_EVENTS_SYSLOG, 178, "events/syslog"},
        {TOPIC_CONTROLS_SIP_DIAL, 198, "controls/sip/dial"},
        {TOPIC_SETTINGS_SIP_SET, 240, "settings/sip/set"},
        {TOPIC_SETTINGS_SIP_GET, 241, "settings/sip/get"},
    };
    for (const auto& c : cases) {
        // The text check alone would miss a shift: if TOPIC_FACTORYID_READ moved from 13 to 14
        // along with its text, only this line would fail.
        EXPECT_EQ(static_cast<int>(c.id), c.index) << c.text;
        EXPECT_STREQ(Topic(c.id), c.text);
    }
}

}  // namespace
