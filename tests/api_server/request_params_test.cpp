// Reading JSON bodies: the stored member texts and the typed getters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server/RequestParams.h"

namespace {

// Drives RequestParams from JSON text to typed values. Parse keeps a compact JSON text per member
// in the values map, and the getters interpret that text on request, so a body and a map filled
// from a URL go through the same getters. The tests also pin what a failed call leaves behind: the
// output of a refused getter, the values of a refused body, and the member name that RefusedMember
// reports.
TEST(RequestParamsTest, ParseStoresCompactMemberTexts) {
    RequestParams p;
    ASSERT_TRUE(p.Parse(
        "{\"a\":5,\"b\":\"x\",\"c\":[1, 2],\"d\":{\"e\":true},\"f\":null,\"g\":2.50,\"h\":5.0,"
        "\"i\":1e2,\"j\":\"q\\\"\"}"));
    // Numbers are rewritten rather than copied: 2.50 becomes 2.5 and 1e2 becomes 100.0, while 5.0
    // keeps its fraction and so stays distinct from the integer 5. Strings keep their quotes and
    // escapes.
    EXPECT_EQ(p.values, (ParamMap{{"a", "5"},
                                  {"b", "\"x\""},
                                  {"c", "[1,2]"},
                                  {"d", "{\"e\":true}"},
                                  {"f", "null"},
                                  {"g", "2.5"},
                                  {"h", "5.0"},
                                  {"i", "100.0"},
                                  {"j", "\"q\\\"\""}}));
    // A body that is an array has no member names, so its whole text is stored under the empty
    // name.
    ASSERT_TRUE(p.Parse("[1,2]"));
    EXPECT_EQ(p.values, (ParamMap{{"", "[1,2]"}}));

    // The first of these runs while p still holds the array from above, so the empty map shows
    // that a failed parse drops earlier values too.
    for (const char* refused : {"\"x\"", "5", "true", "null", "", "{\"a\":1,}", "{\"a\":1} x"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(p.Parse(refused));
        EXPECT_TRUE(p.values.empty());
    }
    // An empty member name stops the reading where it stands: "a" was already stored and remains,
    // "b" is never reached.
    EXPECT_FALSE(p.Parse("{\"a\":1,\"\":2,\"b\":3}"));
    EXPECT_EQ(p.values, (ParamMap{{"a", "1"}}));
    // The explicit length 9 covers the seven bytes of the object, the NUL and the x. Without it
    // the string would end at the NUL and the body would look valid.
    EXPECT_FALSE(p.Parse(std::string("{\"a\":1}\0x", 9)));
    // Nesting no body has is refused instead of exhausting the stack.
    EXPECT_FALSE(p.Parse("{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}"));
    EXPECT_TRUE(p.Parse("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"));
}

TEST(RequestParamsTest, ScalarGettersTakeOnlyTheirKind) {
    RequestParams p(
        "{\"five\":5,\"neg\":-1,\"fivef\":5.0,\"str5\":\"5\",\"big\":4294967296,\"i31\":2147483648,"
        "\"one\":1,\"t\":true,\"strtrue\":\"true\"}");
    struct Case {
        const char* name;
        bool uintOk, intOk, floatOk, boolOk, stringOk;
        bool textOk;
    };
    // The rows sit on the type borders: 4294967296 is one past the unsigned 32-bit range and
    // 2147483648 one past the signed range, so the latter is read by GetUInt but not by GetInt.
    // 5.0 counts as a float and not as an integer, and quoted "5" or "true" is not converted to a
    // number or a bool.
    const Case cases[] = {
        {"five", true, true, true, false, false, false},
        {"neg", false, true, true, false, false, false},
        {"fivef", false, false, true, false, false, false},
        {"str5", false, false, false, false, true, true},
        {"big", false, false, true, false, false, false},
        {"i31", true, false, true, false, false, false},
        {"one", true, true, true, false, false, false},
        {"t", false, false, false, true, false, false},
        {"strtrue", false, false, false, false, true, true},
        {"absent", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 77 occurs nowhere in the body, so finding it afterwards proves that a refused getter did
        // not write to its output.
        uint32_t u = 77;
        int32_t i = 77;
        float f = 0;
        bool b = false;
        std::string s = "keep";
        EXPECT_EQ(p.GetUInt(c.name, u), c.uintOk);
        EXPECT_EQ(p.GetInt(c.name, i), c.intOk);
        EXPECT_EQ(p.GetFloat(c.name, f), c.floatOk);
        EXPECT_EQ(p.GetBool(c.name, b), c.boolOk);
        EXPECT_EQ(p.GetString(c.name, s), c.stringOk);
        std::string whole = "keep";
        EXPECT_EQ(p.GetText(c.name, whole), c.textOk);
        if (!c.textOk) {
            EXPECT_EQ(whole, "keep");
        }
        if (!c.uintOk) {
            EXPECT_EQ(u, 77u);
        }
        if (!c.intOk) {
            EXPECT_EQ(i, 77);
        }
    }
    int32_t neg = 0;
    ASSERT_TRUE(p.GetInt("neg", neg));
    EXPECT_EQ(neg, -1);
}

// A text that a stored text would end early at (a NUL) or that is not UTF-8 once its escapes are
// decoded refuses the whole body, naming its own member; nothing of it is taken.
TEST(RequestParamsTest, ATextWithANulOrNotUtf8IsRefusedNamingItsMember) {
    const struct {
        const char* label;
        std::string text;
        const char* member;
    } cases[] = {
        {"NUL", R"({"a":1,"rfid":"0A1B\u0000FFFF"})", "rfid"},
        {"NUL alone", R"({"code":"\u0000"})", "code"},
        {"lone low surrogate", R"({"sip_number":"\uDFAA-X","a":1})", "sip_number"},
        {"lone high surrogate", R"({"sip_number":"12\uD800"})", "sip_number"},
        {"reversed pair", R"({"id":"\uDC00\uD800"})", "id"},
        {"raw bytes not UTF-8", "{\"name\":\"a\xff\"}", "name"},
        {"raw surrogate", "{\"name\":\"\xed\xb0\x80\"}", "name"},
        {"nested member", R"({"display":{"lang":"en","admin_password":"9876\u00005"}})",
         "admin_password"},
        {"array element", R"({"rfids":["0A","0B\u0000"]})", "rfids"},
        {"member name", R"({"rfid\u0000x":"0A"})", "rfid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RequestParams params;
        EXPECT_FALSE(params.Parse(c.text));
        EXPECT_TRUE(params.values.empty());
        ASSERT_TRUE(params.RefusedMember().has_value());
        EXPECT_EQ(c.member, *params.RefusedMember());
    }
    // Pairs and characters around the surrogates are texts like any other.
    RequestParams taken;
    // The pair D83D DE00 decodes to one four-byte character. D7FF and E000 are the direct
    // neighbours of the surrogate range, so a range check that is off by one would refuse them.
    ASSERT_TRUE(taken.Parse(R"({"a":"\uD83D\uDE00\uD7FF\uE000","b":"\u00e9"})"));
    std::string text;
    ASSERT_TRUE(taken.GetString("a", text));
    EXPECT_EQ("\xF0\x9F\x98\x80\xED\x9F\xBF\xEE\x80\x80", text);
}

TEST(RequestParamsTest, ListsAndObjects) {
    RequestParams p(
        "{\"mixed\":[\"a\",1,\"b\"],\"empty\":[],\"ints\":[1,-2,2147483648],"
        "\"objs\":[{\"x\":1},5,{\"\":2},{\"y\":2}],\"obj\":{\"x\":1}}");
    // "old" has to vanish: the list is emptied first, then filled until the first element of
    // another kind. The 1 stops it, leaving "a" and never reaching "b".
    std::vector<std::string> texts{"old"};
    EXPECT_FALSE(p.GetStringList("mixed", texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(p.GetStringList("empty", texts));
    EXPECT_TRUE(texts.empty());
    std::vector<int32_t> ints;
    // 2147483648 does not fit int32_t, so the call fails with the two elements before it already
    // stored.
    EXPECT_FALSE(p.GetIntList("ints", ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, -2}));

    // The lenient reader skips what it can't use: the 5 and the object with an empty member name
    // drop out, and the elements on either side survive.
    std::vector<RequestParams> objects = p.GetObjectVector("objs");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(objects[0].Has("x"));
    EXPECT_TRUE(objects[1].Has("y"));
    EXPECT_EQ(p.GetObjectList("objs").size(), 2u);
    EXPECT_TRUE(p.GetObjectVector("obj").empty());
    std::vector<RequestParams> strict;
    // The strict reader works on the same array but stops at the 5, so just the first object is
    // delivered together with the false result.
    EXPECT_FALSE(p.GetObjectArray("objs", strict));
    ASSERT_EQ(strict.size(), 1u);
    EXPECT_TRUE(strict[0].Has("x"));
    // Success on an empty array also clears the object left over from the failed call.
    EXPECT_TRUE(p.GetObjectArray("empty", strict));
    EXPECT_TRUE(strict.empty());

    RequestParams inner;
    EXPECT_TRUE(p.GetParams("obj", inner));
    EXPECT_EQ(inner.values, (ParamMap{{"x", "1"}}));
    EXPECT_FALSE(p.GetParams("absent", inner));
    EXPECT_EQ(RequestParams::FromMember(p, "obj").values, (ParamMap{{"x", "1"}}));
    EXPECT_TRUE(RequestParams::FromMember(p, "absent").values.empty());

    // A map filled from a URL: an empty text is an empty list.
    RequestParams url(ParamMap{{"ids", ""}});
    EXPECT_TRUE(url.GetIntList("ids", ints));
    EXPECT_TRUE(ints.empty());
    // SetIfPresent replaces the value of a name already in the map and never adds one, which is
    // why "other" is still absent afterwards.
    EXPECT_FALSE(url.SetIfPresent("other", "1"));
    EXPECT_FALSE(url.Has("other"));
    EXPECT_TRUE(url.SetIfPresent("ids", "[3]"));
    EXPECT_TRUE(url.GetIntList("ids", ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{3}));
}

// A number no double holds refuses the text and names the member of the object it stood in; a
// parse that fails otherwise, or succeeds, names none.
TEST(RequestParamsTest, NumberOutOfAnyRangeNamesItsMember) {
    // Unlike a refused text, a refused number is reported under the outermost member: 1e400 inside
    // "x" inside "a" names "a". Without an enclosing object there is no name to give. 1e308 still
    // fits a double and parses.
    const struct {
        const char* text;
        bool parses;
        const char* member;  // nullptr: none
    } cases[] = {
        {R"({"a":1,"b":1e400})", false, "b"},
        {R"({"a":-1e400,"b":1})", false, "a"},
        {R"({"a":{"x":[1,1e400]},"b":2})", false, "a"},
        {R"({"a":1e308})", true, nullptr},
        {R"({"a":1,"b":x})", false, nullptr},
        {"1e400", false, nullptr},
        {"[1e400]", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RequestParams params;
        EXPECT_EQ(c.parses, params.Parse(c.text));
        // Checked with ASSERT because the dereference below needs a value to be there.
        ASSERT_EQ(c.member != nullptr, params.RefusedMember().has_value());
        if (c.member != nullptr) {
            EXPECT_EQ(c.member, *params.RefusedMember());
        }
    }
    // The next parse forgets it.
    RequestParams params;
    EXPECT_FALSE(params.Parse(R"({"b":1e400})"));
    EXPECT_TRUE(params.Parse(R"({"b":1})"));
    EXPECT_FALSE(params.RefusedMember().has_value());
}

TEST(RequestParamsTest, ToJsonQuotesBareWords) {
    // The stored text abc"d is not valid JSON, so it is written as a quoted string with its quote
    // escaped. The 5 below is valid JSON and goes out unquoted.
    RequestParams p(ParamMap{{"word", "abc\"d"}});
    EXPECT_EQ(p.ToJson(), "{\"word\":\"abc\\\"d\"}");
    RequestParams q(ParamMap{{"n", "5"}});
    EXPECT_EQ(q.ToJson(), "{\"n\":5}");
    EXPECT_EQ(RequestParams().ToJson(), "{}");
}

}  // namespace
