// The one-pass writer (ToJsonText, and the buffer, size and callback forms written through it), the
// encoding check over the whole parsed text, and registration of many or look-alike names.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonStringArray.h"
#include "tests/json/SampleModels.h"
#include "tests/support/LogCapture.h"

namespace {

// The text RapidJSON's own writer gives for the value our text parses to.
std::string RapidJsonRewrite(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    document.Accept(writer);
    return std::string(out.GetString(), out.GetSize());
}

std::string Whole(JsonObject& object) {
    std::vector<char> text;
    int length = object.ToJsonText(text);
    return std::string(text.data(), static_cast<size_t>(length));
}

// Every byte value in strings, numbers at their limits, nulls and every nested kind.
class EveryKind : public JsonObject {
public:
    EveryKind() {
        for (int c = 1; c < 256; ++c) {
            bytes += static_cast<char>(c);
        }
        for (int c = 0; c < 256; ++c) {
            data[c] = static_cast<unsigned char>(c);
        }
        InsertValue("string", bytes.c_str(), 4096, false);
        InsertVarCharField("varchar", bytes.c_str(), 4096, false);
        InsertVarCharField("none", nullptr, 8, true);
        InsertValue("data", data, sizeof data, false);
        InsertValue("noData", static_cast<unsigned char*>(nullptr), 0, true);
        InsertValue("uintMax", UINT_MAX, false);
        InsertValue("intMin", INT_MIN, false);
        InsertValue("intMax", INT_MAX, false);
        InsertValue("zero", 0, false);
        InsertValue("uchar", static_cast<unsigned char>(255), false);
        InsertValue("yes", true, false);
        InsertValue("no", false, false);
        InsertValue("sample", &sample, false);
        InsertValue("nullObject", static_cast<JsonObject*>(nullptr), true);
        list.Add(new Entry(1, "a\"b"));
        list.Add(new Entry(UINT_MAX, "\x1f"));
        InsertValue("list", &list, false);
        InsertValue("empty", &emptyList, true);
        ints.items = {INT_MIN, -1, 0, 1, INT_MAX};
        InsertValue("ints", &ints);
        strings.Add("x\\y");
        strings.Add("");
        InsertValue("strings", &strings, true);
    }

    std::string bytes;
    unsigned char data[256];
    Sample sample;
    EntryList list;
    EntryList emptyList;
    IntArray ints;
    JsonStringArray strings{64, true};
};

TEST(JsonOnePass, WritesTheBytesOfRapidJsonsWriter) {
    LogCapture log;  // the null nested object logs its line
    EveryKind model;
    const std::string text = Whole(model);
    EXPECT_EQ(RapidJsonRewrite(text), text);
    EXPECT_NE(std::string::npos, text.find(R"("none":null,)"));
    EXPECT_NE(std::string::npos, text.find(R"("noData":null,)"));
    EXPECT_NE(std::string::npos, text.find(R"("nullObject":null,)"));
    EXPECT_NE(std::string::npos, text.find(R"("data":"\u0000\u0001)"));
    EXPECT_NE(std::string::npos,
              text.find(R"("uintMax":4294967295,"intMin":-2147483648,"intMax":2147483647,)"));
    EXPECT_NE(std::string::npos, text.find(R"("ints":[-2147483648,-1,0,1,2147483647])"));
    EXPECT_NE(std::string::npos, text.find(R"("strings":["x\\y",""]})"));

    // An escaped character at every position of names and values of every length up to three
    // words: the writer copies clean stretches of eight at once.
    for (size_t length = 1; length <= 24; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            std::string value(length, 'v');
            if (at < length) {
                value[at] = at % 2 != 0 ? '"' : '\x02';
            }
            JsonObject small;
            small.InsertValue(value.c_str(), value.c_str(), 64, false);
            const std::string written = Whole(small);
            ASSERT_EQ(RapidJsonRewrite(written), written) << length << " " << at;
        }
    }

    // The lists on their own write the same as inside the object.
    char buffer[512];
    model.list.ToJsonString(buffer, sizeof buffer);
    EXPECT_NE(std::string::npos, text.find(std::string("\"list\":") + buffer + ","));
    EXPECT_EQ(RapidJsonRewrite(buffer), buffer);
}

TEST(JsonOnePass, GrowingTextMatchesEveryOtherForm) {
    // Strings that expand six times when escaped, well past any first room.
    const std::string controls(4095, '\x01');
    JsonObject big;
    big.InsertValue("a", controls.c_str(), 4096, false);
    big.InsertValue("b", controls.c_str(), 4096, false);
    big.InsertVarCharField("c", controls.c_str(), 4096, false);
    Sample sample;
    JsonObject empty;

    for (JsonObject* object :
         {static_cast<JsonObject*>(&big), static_cast<JsonObject*>(&sample), &empty}) {
        const int size = object->GetSize();
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        ASSERT_EQ(size, object->ToJsonString(buffer.data(), static_cast<int>(buffer.size())));

        // A fresh vector, and one that already holds more than the text with room to spare.
        std::vector<char> fresh;
        std::vector<char> used(100000, 'z');
        used.reserve(200000);
        for (std::vector<char>* text : {&fresh, &used}) {
            EXPECT_EQ(size, object->ToJsonText(*text));
            ASSERT_EQ(static_cast<size_t>(size) + 1, text->size());
            EXPECT_EQ('\0', text->back());
            EXPECT_EQ(0, memcmp(buffer.data(), text->data(), buffer.size()));
        }
    }
    EXPECT_EQ(RapidJsonRewrite(Whole(big)), Whole(big));
    EXPECT_EQ("{}", Whole(empty));
}

TEST(JsonOnePass, CutAtEverySizeIsThePrefixOfTheWholeText) {
    // A cut anywhere: before, inside and after a long escaped string, in each writer.
    const std::string controls(300, '\n');
    JsonObject object;
    object.InsertValue("a", controls.c_str(), 4096, false);
    object.InsertValue("b", 7u, false);
    EntryList list;
    list.Add(new Entry(1, controls.c_str()));
    JsonStringArray strings{64, true};
    strings.Add(controls.c_str());
    IntArray ints;
    ints.items.assign(200, INT_MIN);

    struct Writer {
        const char* label;
        std::function<int(char*, int)> write;
    };
    const std::vector<Writer> writers = {
        {"object", [&](char* b, int n) { return object.ToJsonString(b, n); }},
        {"list", [&](char* b, int n) { return list.ToJsonString(b, n); }},
        {"strings", [&](char* b, int n) { return strings.ToJsonString(b, n); }},
        {"ints", [&](char* b, int n) { return ints.ToJsonString(b, n); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.label);
        std::vector<char> whole(8192);
        const int length = w.write(whole.data(), static_cast<int>(whole.size()));
        ASSERT_LT(length, 8000);
        const std::string full(whole.data(), static_cast<size_t>(length));
        for (int size = 1; size <= length + 2; ++size) {
            std::vector<char> buffer(static_cast<size_t>(size) + 8, '#');
            const int expected = size - 1 < length ? size - 1 : length;
            ASSERT_EQ(expected, w.write(buffer.data(), size)) << size;
            ASSERT_EQ(full.substr(0, static_cast<size_t>(expected)), buffer.data()) << size;
            ASSERT_EQ('#', buffer[static_cast<size_t>(size)]) << size;
        }
    }
}

TEST(JsonOnePass, EncodingCheckCoversTheWholeTextUpToItsEnd) {
    // A bad byte at every position of a long string, and a good character at every position.
    const std::string ascii(40, 'a');
    for (size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        JsonObject model;
        JsonStringField* s = model.InsertValue("s", "old", 64, false);
        LogCapture log;
        std::string bad = "{\"s\":\"" + ascii.substr(0, at) + "\xc3" + ascii.substr(at) + "\"}";
        EXPECT_FALSE(model.FromJsonString(bad.c_str(), -1));
        EXPECT_FALSE(model.FromJsonString(bad.data(), static_cast<int>(bad.size())));
        EXPECT_STREQ("old", s->value);
        std::string good =
            "{\"s\":\"" + ascii.substr(0, at) + "\xf0\x9f\x98\x80" + ascii.substr(at) + "\"}";
        EXPECT_TRUE(model.FromJsonString(good.c_str(), -1));
        EXPECT_TRUE(model.FromJsonString(good.data(), static_cast<int>(good.size())));
    }

    struct Case {
        const char* label;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"bad byte in a member name", "{\"s\xff\":1,\"s\":\"x\"}", false},
        {"bad bytes after the NUL that ends a bounded text",
         std::string("{\"s\":\"x\"}") + '\0' + "\xff\xc3", true},
        {"bad byte inside the bound before the NUL", std::string("{\"s\":\"x\"}\xff") + '\0',
         false},
        {"escaped character beside raw ones", "{\"s\":\"\xc3\xa9\\u00e9\xc3\xa9\"}", true},
        {"raw lead byte before an escape", "{\"s\":\"\xc3\\u00a9\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JsonObject model;
        model.InsertValue("s", "", 64, false);
        LogCapture log;
        EXPECT_EQ(c.ok, model.FromJsonString(c.text.data(), static_cast<int>(c.text.size())));
    }

    // The lists refuse such text as well.
    const char badList[] = "[\"\xe2\x82\"]";
    JsonStringArray strings{64, true};
    EXPECT_FALSE(strings.FromJsonString(badList, -1));
    EXPECT_TRUE(strings.items.empty());
    EntryList list;
    EXPECT_FALSE(list.FromJsonString("[{\"id\":1,\"label\":\"\xff\"}]", -1));
    EXPECT_TRUE(list.items.empty());
}

TEST(JsonObjectRegistration, ManyNamesLookAlikesAndCopiesOfAName) {
    // Names outlive the model: they are kept by pointer.
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("field" + std::to_string(i));
    }
    // Same length, same first and last eight bytes: only the middle differs.
    names.push_back("abcdefgh1ijklmnop");
    names.push_back("abcdefgh2ijklmnop");
    names.push_back("abcdefgh3ijklmnop");
    const std::vector<std::string> copies = names;

    JsonObject model;
    std::vector<JsonUIntField*> fields;
    for (size_t i = 0; i < names.size(); ++i) {
        fields.push_back(model.InsertValue(names[i].c_str(), static_cast<unsigned>(i), false));
    }
    // The same names again, through other pointers: each updates its field.
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(fields[i],
                  model.InsertValue(copies[i].c_str(), static_cast<unsigned>(i) + 1000, false));
    }
    const std::string text = Whole(model);
    EXPECT_EQ(names.size(), static_cast<size_t>(std::count(text.begin(), text.end(), ':')));
    EXPECT_EQ(0u, text.find(R"({"field0":1000,"field1":1001,)"));
    EXPECT_NE(std::string::npos, text.find(R"("abcdefgh1ijklmnop":1300,"abcdefgh2ijklmnop":1301,)"
                                           R"("abcdefgh3ijklmnop":1302})"));
}

}  // namespace
