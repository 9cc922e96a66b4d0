// Splitting, path patterns, query pairs and the user name of Basic credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server/PathHelpers.h"
#include "common/text/Base64.h"

namespace {

// Pins how the path helpers treat awkward input: empty segments, repeated query names, a path
// parameter with no text, and credentials that are malformed. Encode turns plain credentials into
// the base64 part of a Basic header, so the user name cases stay readable.
std::string Encode(const std::string& text) {
    return b64encode(text.data(), text.size());
}

TEST(PathHelpersTest, SplitAndQuery) {
    EXPECT_EQ(SplitString("a;b;", ";"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(SplitString("", ";"), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitString("a::b", "::"), (std::vector<std::string>{"a", "b"}));
    // Empty segments and "d", which has no '=', are dropped. Splitting at the first '=' leaves
    // "x=y" whole, and the later a=2 replaces a=1.
    EXPECT_EQ(ParseQueryPairs("a=1&&b=&c=x=y&d&a=2", '&'),
              (ParamMap{{"a", "2"}, {"b", ""}, {"c", "x=y"}}));
    EXPECT_EQ(ParseQueryPairs("A=%20+", '&'), (ParamMap{{"A", "%20+"}}));
}

TEST(PathHelpersTest, PathPatterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    // A ":name" segment matches even empty text, but the slash before it must be present.
    const Case cases[] = {
        {"/settings/sound_notify/:sound_name", "/settings/sound_notify/ringing", true},
        {"/settings/sound_notify/:sound_name", "/settings/sound_notify/", true},
        {"/settings/sound_notify/:sound_name", "/settings/sound_notify", false},
        {"/settings/sound_notify/:sound_name", "/settings/other/ringing", false},
        {"/upload/file", "/upload/file", true},
        {"/upload/file", "/upload/file/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchPathPattern(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
    }
}

TEST(PathHelpersTest, BasicUserName) {
    // The name ends at the first colon, so further colons belong to the password.
    EXPECT_EQ(GetBasicAuthUserName("Basic " + Encode("api:p:w")), "api");
    EXPECT_EQ(GetBasicAuthUserName("basic " + Encode("api:pw")), "");
    EXPECT_EQ(GetBasicAuthUserName("Basic " + Encode("nocolon")), "");
    EXPECT_EQ(GetBasicAuthUserName(""), "");
    EXPECT_EQ(GetBasicAuthUserName("Basic !!!"), "");
}

}  // namespace
