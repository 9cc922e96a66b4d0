// Texts whose escapes decode to what is not UTF-8 (a UTF-16 surrogate without its partner) are
// refused as raw text that is not UTF-8 is, naming the member they stand in; surrogate pairs and
// the characters around the surrogate range are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/FieldRead.h"
#include "tests/json/SampleModels.h"

namespace {

std::string Text(JsonObject& object) {
    std::string text(static_cast<size_t>(object.GetSize()) + 1, 'x');
    int written = object.ToJsonString(&text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

struct SurrogateCase {
    const char* label;
    const char* text;
    const char* field;  // named by the refusal
};

TEST(JsonSurrogates, ALoneSurrogateIsRefusedNamingItsMember) {
    const std::vector<SurrogateCase> cases = {
        {"lone low", R"({"text":"\uDFAA-X"})", "text"},
        {"lone low at the end", R"({"count":5,"text":"ab\uDC00"})", "text"},
        {"lowest low", R"({"text":"\uDC00"})", "text"},
        {"lone high", R"({"text":"\uD800-X"})", "text"},
        {"lone high at the end", R"({"text":"ab\uDBFF"})", "text"},
        {"reversed pair", R"({"text":"\uDC00\uD800"})", "text"},
        {"high before a character", R"({"text":"\uD83D\u0041"})", "text"},
        {"two highs", R"({"text":"\uD83D\uD83D"})", "text"},
        {"in a nested object", R"({"entry":{"id":2,"label":"\uDE00"}})", "label"},
        {"in a list item", R"({"entries":[{"id":2,"label":"x\uDC01"}]})", "label"},
        {"after a nested object", R"({"entry":{"id":2,"label":"b"},"note":"\uDFFF"})", "note"},
        {"in a member the model lacks", R"({"other":"\uDC00","count":5})", "other"},
    };
    for (const SurrogateCase& c : cases) {
        SCOPED_TRACE(c.label);
        FieldRead read;
        Sample model;
        EXPECT_FALSE(model.FromJsonString(c.text, -1, read));
        EXPECT_EQ(kSampleText, Text(model));
        ASSERT_TRUE(read.Refused());
        EXPECT_EQ(c.field, read.Field());
        EXPECT_EQ("text is not UTF-8", read.Reason());
    }
}

TEST(JsonSurrogates, BoundedAndDeeplyNestedTextsAreCheckedAlike) {
    const std::string bounded = R"({"text":"\uDFAA"})";
    FieldRead read;
    Sample model;
    EXPECT_FALSE(model.FromJsonString(bounded.data(), static_cast<int>(bounded.size()), read));
    EXPECT_EQ("text", read.Field());

    // Deeper than the recursive parse goes: the iterative one refuses it as well.
    std::string deep = R"({"count":5,"deep":)";
    for (int i = 0; i < 40; ++i) {
        deep += R"({"k":)";
    }
    deep += R"("\uDC00")" + std::string(40, '}') + "}";
    FieldRead deepRead;
    Sample nested;
    EXPECT_FALSE(nested.FromJsonString(deep.c_str(), -1, deepRead));
    EXPECT_EQ(7u, nested.count->value);
    EXPECT_EQ("k", deepRead.Field());
    // A member name is refused as raw text that is not UTF-8 is.
    Sample keyed;
    EXPECT_FALSE(keyed.FromJsonString(R"({"\uDC00":1,"count":5})", -1));
    EXPECT_EQ(7u, keyed.count->value);
}

TEST(JsonSurrogates, PairsAndTheCharactersAroundTheRangeAreTaken) {
    struct Taken {
        const char* text;
        const char* value;
    };
    const Taken cases[] = {
        {R"({"text":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},
        {R"({"text":"\uDBFF\uDFFF"})", "\xF4\x8F\xBF\xBF"},
        {R"({"text":"\uD7FF"})", "\xED\x9F\xBF"},
        {R"({"text":"\uE000"})", "\xEE\x80\x80"},
        {"{\"text\":\"\xED\x9F\xBF\"}", "\xED\x9F\xBF"},
    };
    for (const Taken& c : cases) {
        SCOPED_TRACE(c.text);
        FieldRead read;
        JsonObject model;
        JsonStringField* text = model.InsertValue("text", "", 8, true);
        EXPECT_TRUE(model.FromJsonString(c.text, -1, read));
        EXPECT_STREQ(c.value, text->value);
        EXPECT_FALSE(read.Refused());
    }
}

}  // namespace
