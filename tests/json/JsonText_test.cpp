// Parsing and writing rules of the JSON models: text bounds, byte order mark, strictness, nesting
// depth, escaping, cutting to the caller's buffer and the callback forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonStringArray.h"
#include "json/JsonText.h"
#include "tests/json/SampleModels.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks how JSON text enters and leaves the models: which texts and lengths are accepted, and
// what is written to a caller's buffer or handed to a callback. Parsing tests look at the return
// value, the fields or items and the captured log, because a refusal should leave a known trace or
// none. Writing tests hold the different output forms against each other and against fixed texts.
// The closing tests follow byte fields whose value points into the parsed document, which lives
// from BeginFromJsonString until EndFromJsonString. The line below is logged by objects on a parse
// error, while the lists log nothing.
const char kParseError[] = "[I] JsonObject::FromJsonString. has parse error";

// One row of the table below. The field starts at 7 and a good text sets it to 5, so a count of 7
// shows that a refused text changed nothing.
struct ParseCase {
    const char* label;
    std::string text;
    // With -1 the text runs to its NUL, 0 is refused, and a positive length is a bound at which
    // reading stops.
    int length;  // -2: the text's own size (bounded form)
    bool ok;
    // Tells the two kinds of refusal apart: a zero length fails without a log line, a text that
    // does not parse logs one.
    bool parseErrorLogged;
    unsigned int count;  // value of "count" afterwards
};

TEST(JsonTextParse, BoundsByteOrderMarkAndStrictness) {
    // The mark is skipped in the bounded form alone; the same bytes with length -1 are a parse
    // error, and so is a mark that is not complete.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string good = R"({"count":5})";
    // The text ends at the bound or at a NUL before it, whichever comes first. The good text is 11
    // characters long, so a bound of 11 hides "garbage", and the "]]" behind a NUL is not read. A
    // bound of 5 leaves {"cou, which does not parse.
    const std::vector<ParseCase> cases = {
        {"nul-terminated", good, -1, true, false, 5},
        {"zero length", good, 0, false, false, 7},
        {"bounded exact", good, -2, true, false, 5},
        {"bound cuts trailing text", good + "garbage", static_cast<int>(good.size()), true, false,
         5},
        {"bound inside the value", good, 5, false, true, 7},
        {"bounded with trailing NULs", good + std::string(6, '\0'), -2, true, false, 5},
        {"NUL ends the bounded text", good + std::string(1, '\0') + "]]", -2, true, false, 5},
        {"bounded only NULs", std::string(4, '\0'), -2, false, true, 7},
        {"bounded BOM skipped", bom + good, -2, true, false, 5},
        {"bounded BOM then NULs", bom + good + std::string(3, '\0'), -2, true, false, 5},
        {"bounded BOM only", bom, -2, false, true, 7},
        {"bounded partial BOM", "\xEF" + good, -2, false, true, 7},
        {"nul-terminated BOM refused", bom + good, -1, false, true, 7},
        {"whitespace around", " \t\r\n" + good + "\n\r\t ", -1, true, false, 5},
        {"trailing characters", good + " x", -1, false, true, 7},
        {"two values", good + good, -1, false, true, 7},
        {"trailing comma", R"({"count":5,})", -1, false, true, 7},
        {"comment", "/*c*/" + good, -1, false, true, 7},
        {"NaN", R"({"count":NaN})", -1, false, true, 7},
        {"single quotes", "{'count':5}", -1, false, true, 7},
        {"empty text", "", -1, false, true, 7},
        {"form feed is not whitespace", "\f" + good, -1, false, true, 7},
        {"UTF-8 text",
         R"({"count":5,"s":"\u00e9)"
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
         -1, true, false, 5},
        {"byte FF", "{\"count\":5,\"s\":\"\xff\"}", -1, false, true, 7},
        {"overlong slash", "{\"count\":5,\"s\":\"\xc0\xaf\"}", -1, false, true, 7},
        {"lone continuation", "{\"count\":5,\"s\":\"a\x80\"}", -1, false, true, 7},
        {"cut sequence", "{\"count\":5,\"s\":\"\xe2\x82\"}", -1, false, true, 7},
        {"surrogate", "{\"count\":5,\"s\":\"\xed\xa0\x80\"}", -1, false, true, 7},
        {"bounded not UTF-8", "{\"count\":5,\"s\":\"\xfe\"}", -2, false, true, 7},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new model for each row, so a 5 cannot be left over from the row before.
        JsonObject model;
        JsonUIntField* count = model.InsertValue("count", 7u, true);
        LogCapture log;
        // The size of the std::string includes the NULs appended to it, so those rows really pass
        // them inside the bound.
        int length = c.length == -2 ? static_cast<int>(c.text.size()) : c.length;
        EXPECT_EQ(c.ok, model.FromJsonString(c.text.data(), length));
        EXPECT_EQ(c.count, count->value);
        EXPECT_EQ(c.parseErrorLogged, log.Contains(kParseError));
        // Rows that succeed, and the zero length, must not log anything at all.
        if (!c.parseErrorLogged) {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(JsonTextParse, NullTextFailsSilentlyEverywhere) {
    LogCapture log;
    Sample model;
    EntryList list;
    IntArray ints;
    JsonStringArray texts(8);
    EXPECT_FALSE(model.FromJsonString(nullptr, -1));
    EXPECT_FALSE(model.FromJsonString(nullptr, 10));
    EXPECT_EQ(nullptr, model.BeginFromJsonString(nullptr, -1));
    // A zero length gives null just like a null text, so there is no document to end. An empty
    // text with length -1 differs: it reaches the parser and logs an error.
    EXPECT_EQ(nullptr, model.BeginFromJsonString("{}", 0));
    EXPECT_FALSE(list.FromJsonString(nullptr, -1));
    EXPECT_FALSE(list.FromJsonString("[]", 0));
    EXPECT_FALSE(ints.FromJsonString(nullptr, -1));
    EXPECT_FALSE(texts.FromJsonString(nullptr, -1));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(JsonTextParse, ListsFailParseErrorsWithoutALogLine) {
    LogCapture log;
    EntryList list;
    IntArray ints;
    JsonStringArray texts(8);
    // "{" has the wrong root as well, but it fails to parse first, so the line about a document
    // that should be an Array must not appear.
    for (const char* text : {"[1,]", "[] x", "", "{"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(list.FromJsonString(text, -1));
        EXPECT_FALSE(ints.FromJsonString(text, -1));
        EXPECT_FALSE(texts.FromJsonString(text, -1));
    }
    EXPECT_TRUE(log.Lines().empty());
    // A bounded list text followed by NULs parses like the object form.
    std::string padded = std::string("[4,5]") + std::string(8, '\0');
    EXPECT_TRUE(ints.FromJsonString(padded.data(), static_cast<int>(padded.size())));
    EXPECT_EQ((std::vector<int>{4, 5}), ints.items);
}

TEST(JsonTextParse, DeeplyNestedInputNeverExhaustsTheStack) {
    // Far more levels than a parser calling itself once per level could be expected to survive on
    // an ordinary stack.
    const size_t depth = 100000;
    const std::string open(depth, '[');
    const std::string closed = open + std::string(depth, ']');
    // Builds {"count":{"count":...1}} with 100000 levels: valid JSON, but the outermost count is
    // an object where the model wants a number.
    std::string objects;
    for (size_t i = 0; i < depth; ++i) {
        objects += R"({"count":)";
    }
    objects += "1" + std::string(depth, '}');

    LogCapture log;
    Sample model;
    // The unclosed brackets are a parse error. The closed ones below parse to the end and are
    // refused for their root, hence the different log line.
    EXPECT_FALSE(model.FromJsonString(open.c_str(), -1));
    EXPECT_EQ(std::vector<std::string>{kParseError}, log.Lines());
    log.Clear();
    EXPECT_FALSE(model.FromJsonString(closed.c_str(), static_cast<int>(closed.size())));
    EXPECT_EQ(std::vector<std::string>{"[E] JsonObject::TryParse. document should be an object"},
              log.Lines());
    EXPECT_EQ(nullptr, model.BeginFromJsonString(objects.c_str(), -1));

    // Nesting deeper than any model, in a member no field reads, is parsed all the same.
    JsonObject shallow;
    JsonUIntField* count = shallow.InsertValue("count", 0u, false);
    // The count stands between two deep members, one of arrays and one of objects, so the parser
    // has to get through both before the field can be set to 5.
    const std::string deep = R"({"deep":)" + std::string(40, '[') + std::string(40, ']') +
                             R"(,"count":5,"deeper":)" + objects + "}";
    EXPECT_TRUE(shallow.FromJsonString(deep.c_str(), -1));
    EXPECT_EQ(5u, count->value);

    EntryList list;
    IntArray ints;
    JsonStringArray texts(8);
    EXPECT_FALSE(list.FromJsonString(open.c_str(), -1));
    // This one parses, and the refusal comes from its first element, which is an array and not an
    // object, an int or a string.
    EXPECT_FALSE(list.FromJsonString(closed.c_str(), -1));
    EXPECT_FALSE(ints.FromJsonString(closed.c_str(), -1));
    EXPECT_FALSE(texts.FromJsonString(closed.c_str(), -1));
    EXPECT_TRUE(list.items.empty());
}

TEST(JsonTextParse, RootMustBeAnObject) {
    // Each of these is valid JSON, so the root check refuses it and no parse error is logged.
    for (const char* text : {"[]", "1", "\"s\"", "null", "true"}) {
        SCOPED_TRACE(text);
        Sample model;
        LogCapture log;
        EXPECT_FALSE(model.FromJsonString(text, -1));
        EXPECT_EQ(
            std::vector<std::string>{"[E] JsonObject::TryParse. document should be an object"},
            log.Lines());
    }
}

TEST(JsonTextWrite, CompactTextInRegistrationOrder) {
    Sample model;
    EXPECT_EQ(kSampleText, JsonText(model));
    EXPECT_EQ(static_cast<int>(strlen(kSampleText)), model.GetSize());

    // Members in another order, unknown members and a duplicate (the first counts) parse the same;
    // the text keeps registration order.
    const char* text =
        R"({"codes":[9],"unknown":{"deep":[1,2]},"count":8,"count":9,"offset":4,"level":1,)"
        R"("enabled":false,"text":"t","entries":[{"id":3}],"note":null,"entry":{"id":2}})";
    ASSERT_TRUE(model.FromJsonString(text, -1));
    // The first count, 8, wins over 9. A null note keeps "hi", and the nested entry keeps its
    // label "n" because the text gives just an id, while the newly made list item starts with an
    // empty label.
    EXPECT_EQ(R"({"text":"t","count":8,"offset":4,"level":1,"enabled":false,"note":"hi",)"
              R"("entry":{"id":2,"label":"n"},"entries":[{"id":3,"label":""}],"codes":[9]})",
              JsonText(model));
}

TEST(JsonTextWrite, EscapesOnlyQuoteBackslashAndControlBytes) {
    struct Case {
        std::string value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"\"\\", R"("\"\\")"},
        {"/", R"("/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x0b\x1f", R"("\u0001\u000B\u001F")"},
        {"\x7f", "\"\x7f\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
        {"\xff\xfe", "\"\xff\xfe\""},  // not UTF-8: written unchanged, but not read back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        JsonObject model;
        model.InsertValue("s", c.value.c_str(), 64, false);
        // The same value goes through both kinds of text field, which must escape alike.
        model.InsertVarCharField("v", c.value.c_str(), 64, false);
        const std::string expected = "{\"s\":" + c.written + ",\"v\":" + c.written + "}";
        EXPECT_EQ(expected, JsonText(model));

        // And reading the written text gives the value back.
        JsonObject copy;
        JsonStringField* s = copy.InsertValue("s", "", 64, false);
        // The writer passes on bytes that are not UTF-8 but the parser refuses them, so for that
        // row the copy keeps its empty start value.
        const bool utf8 = c.value != "\xff\xfe";
        ASSERT_EQ(utf8, copy.FromJsonString(expected.c_str(), -1));
        EXPECT_EQ(utf8 ? c.value : "", s->value);
    }
}

TEST(JsonTextWrite, BufferCutsAtSizeMinusOne) {
    Sample model;
    const std::string full = kSampleText;
    const int length = static_cast<int>(full.size());
    // Size 1 leaves room for the NUL alone, a size equal to the length loses the last character,
    // and length + 1 is the smallest that holds the whole text.
    for (int size : {1, 2, 10, length - 1, length, length + 1, length + 10}) {
        SCOPED_TRACE(size);
        // The extra '#' bytes behind the stated size show whether the writer went past it.
        std::vector<char> buffer(static_cast<size_t>(size) + 4, '#');
        // The return value is the number of characters written, not the number the whole text
        // would need.
        int expected = size - 1 < length ? size - 1 : length;
        EXPECT_EQ(expected, model.ToJsonString(buffer.data(), size));
        EXPECT_EQ(full.substr(0, static_cast<size_t>(expected)), std::string(buffer.data()));
        EXPECT_EQ('#', buffer[static_cast<size_t>(size)]);  // nothing beyond the buffer
    }

    EntryList list;
    list.Add(new Entry(5, "x"));
    char small[8];
    EXPECT_EQ(7, list.ToJsonString(small, sizeof small));
    EXPECT_STREQ("[{\"id\":", small);
    IntArray ints;
    ints.items = {100, 200};
    // Four bytes hold three characters and the NUL, so the cut falls inside the number 100.
    EXPECT_EQ(3, ints.ToJsonString(small, 4));
    EXPECT_STREQ("[10", small);
}

// Records what a callback received. The length starts at -1, which no delivery gives, and accept
// is the answer CollectAndAnswer returns to the writer.
struct Delivery {
    int calls = 0;
    std::string text;
    int length = -1;
    bool nulTerminated = false;
    bool accept = true;
};

void Collect(void* context, const char* text, int length) {
    auto* d = static_cast<Delivery*>(context);
    ++d->calls;
    // Copied here because the checks run after the write has returned, and the callback is not
    // given the text to keep.
    d->text.assign(text, static_cast<size_t>(length));
    d->length = length;
    // Reads one character past the counted ones, so the writer must have its closing NUL in place
    // before it calls.
    d->nulTerminated = text[length] == '\0';
}

bool CollectAndAnswer(void* context, const char* text, int length) {
    Collect(context, text, length);
    return static_cast<Delivery*>(context)->accept;
}

TEST(JsonTextWrite, CallbacksGetTheWholeTextOnce) {
    Sample model;
    // Longer than any first buffer, so that the text has to grow while it is written.
    std::string long_text(3000, 'q');
    JsonObject big;
    big.InsertValue("a", long_text.c_str(), 4096, false);
    big.InsertValue("b", long_text.c_str(), 4096, false);
    // The small model and the one of more than 6000 characters must both arrive in a single call,
    // not in pieces.
    for (JsonObject* object : {static_cast<JsonObject*>(&model), &big}) {
        Delivery d;
        int length = object->ToJsonString(&d, &Collect);
        EXPECT_EQ(1, d.calls);
        EXPECT_EQ(JsonText(*object), d.text);
        EXPECT_EQ(object->GetSize(), d.length);
        EXPECT_EQ(d.length, length);
        EXPECT_TRUE(d.nulTerminated);
    }

    // The flag stays true only if it was true before and the callback accepts. An accepting
    // callback does not turn false back to true, so one flag can gather the result of several
    // writes.
    struct FlagCase {
        bool accept;
        bool flagBefore;
        bool flagAfter;
    };
    for (const FlagCase& c :
         {FlagCase{true, true, true}, FlagCase{false, true, false}, FlagCase{true, false, false}}) {
        Delivery d;
        d.accept = c.accept;
        bool delivered = c.flagBefore;
        // The length is returned even when the callback answers false; the refusal shows in the
        // flag alone.
        EXPECT_EQ(static_cast<int>(strlen(kSampleText)),
                  model.ToJsonString(&d, &CollectAndAnswer, delivered));
        EXPECT_EQ(1, d.calls);
        EXPECT_EQ(kSampleText, d.text);
        EXPECT_TRUE(d.nulTerminated);
        EXPECT_EQ(c.flagAfter, delivered);
    }
}

TEST(JsonTextWrite, EmptyListsAndObjects) {
    EntryList list;
    IntArray ints;
    JsonStringArray texts(8);
    JsonObject empty;
    char buffer[16];
    // The 2 counts the brackets without the closing NUL.
    EXPECT_EQ(2, list.ToJsonString(buffer, sizeof buffer));
    EXPECT_STREQ("[]", buffer);
    EXPECT_EQ(2, ints.GetSize());
    EXPECT_EQ(2, texts.ToJsonString(buffer, sizeof buffer));
    EXPECT_STREQ("[]", buffer);
    EXPECT_EQ(2, empty.ToJsonString(buffer, sizeof buffer));
    EXPECT_STREQ("{}", buffer);
}

// The shared helper every program publishes with: the whole text, the bytes a buffer sized from
// the measure holds, past the writer's first room and with escapes that grow it.
TEST(JsonTextWrite, WholeTextOfModelsAndListsIsTheirMeasuredText) {
    // With its NUL this fills the 4096 bytes of the field exactly. Each byte is written as six
    // characters, so the value grows to 24570.
    const std::string controls(4095, '\x01');
    JsonObject big;
    big.InsertValue("a", controls.c_str(), 4096, false);
    Sample sample;
    // Gives the sample a quote, a backslash and a newline, so its text needs escapes too.
    sample.text->SetValue("q\"\\\n");
    JsonObject empty;
    for (JsonObject* object : {&big, static_cast<JsonObject*>(&sample), &empty}) {
        std::vector<char> buffer(static_cast<size_t>(object->GetSize()) + 1);
        const int length = object->ToJsonString(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), JsonText(*object));
    }
    std::string escaped;
    for (size_t i = 0; i < controls.size(); ++i) {
        escaped += "\\u0001";
    }
    EXPECT_EQ("{\"a\":\"" + escaped + "\"}", JsonText(big));

    EntryList entries;
    EntryList none;
    // Ids count down from the largest 32-bit unsigned value, so each has ten digits, and each
    // label adds two escapes.
    for (unsigned int id = 0; id < 300; ++id) {
        entries.Add(new Entry(4294967295u - id, "t\"\t"));
    }
    for (EntryList* list : {&entries, &none}) {
        std::vector<char> buffer(static_cast<size_t>(list->GetSize()) + 1);
        const int length = list->ToJsonString(buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(length)), JsonText(*list));
    }
    EXPECT_EQ("[]", JsonText(none));
    const std::string first = R"({"id":4294967295,"label":"t\"\t"},)";
    // Starts at 1 to step over the opening bracket; the comma at the end of the expected text
    // shows that a second item follows.
    EXPECT_EQ(first, JsonText(entries).substr(1, first.size()));
    EXPECT_EQ(']', JsonText(entries).back());
}

// A payload model with a byte member read in place.
class Upload : public JsonObject {
public:
    Upload() {
        // The false makes the name required: a text without it is refused with an error in field
        // 'name'.
        name = InsertValue("name", "", 32, false);
        data = InsertValue("data", static_cast<unsigned char*>(nullptr), 0, true);
    }
    JsonStringField* name;
    JsonDataField* data;
};

TEST(JsonDataFieldText, BytesPointIntoTheDocumentUntilEnd) {
    const std::string payload(100000, 'A');
    const std::string text = R"({"name":"img","data":")" + payload + "\"}";
    Upload upload;
    // The returned document owns the bytes the data field points to, so it must be kept and later
    // passed to EndFromJsonString.
    void* document = upload.BeginFromJsonString(text.c_str(), -1);
    ASSERT_NE(nullptr, document);
    ASSERT_NE(nullptr, upload.data->value);
    EXPECT_EQ(static_cast<int>(payload.size()), upload.data->length);
    EXPECT_EQ(0, upload.data->size);  // the registered size stays
    EXPECT_EQ(0, memcmp(payload.data(), upload.data->value, payload.size()));
    EXPECT_EQ(text, JsonText(upload));

    // Writing another model from the shared bytes works while the document lives.
    Upload copy;
    // Cloning a data field copies the pointer and not the bytes, so both models now depend on the
    // same document and must be used before it ends.
    copy.CloneFrom(&upload);
    EXPECT_EQ(upload.data->value, copy.data->value);
    EXPECT_TRUE(copy.Equals(&upload));
    // From here on the data pointers of upload and copy are dangling and must not be read or
    // written out.
    JsonObject::EndFromJsonString(document);
    // Null is accepted, so the result of a failed begin can be passed on without a test.
    JsonObject::EndFromJsonString(nullptr);

    // A failed begin keeps nothing and logs the usual lines.
    LogCapture log;
    EXPECT_EQ(nullptr, upload.BeginFromJsonString("{\"data\":\"x\"}", -1));
    EXPECT_EQ(std::vector<std::string>{"[E] JsonObject::TryParse. error in field 'name'"},
              log.Lines());
    log.Clear();
    EXPECT_EQ(nullptr, upload.BeginFromJsonString("{", -1));
    EXPECT_EQ(std::vector<std::string>{kParseError}, log.Lines());
}

TEST(JsonDataFieldText, WritesExactlyLengthBytesOrNull) {
    // The NUL and the quote in the middle show that the length decides where the bytes end, and
    // that both are escaped.
    unsigned char bytes[] = {'a', 0, 'b', '"', 'c'};
    struct Case {
        unsigned char* bytes;
        int length;
        const char* written;
    };
    // A length of 1 writes just "a". A length of 0 or below gives null even with a valid pointer,
    // and so does a null pointer with length 5.
    const std::vector<Case> cases = {
        {bytes, 5, R"({"d":"a\u0000b\"c"})"}, {bytes, 1, R"({"d":"a"})"},
        {bytes, 0, R"({"d":null})"},          {bytes, -4, R"({"d":null})"},
        {nullptr, 5, R"({"d":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        JsonObject model;
        JsonDataField* field = model.InsertValue("d", bytes, 5, false);
        field->SetValue(c.bytes, c.length);
        EXPECT_EQ(c.written, JsonText(model));
        // SetValue changes the length in use, while GetSize keeps the 5 given at registration.
        EXPECT_EQ(5, field->GetSize());
    }

    // Reading: a string is taken in place, null keeps the bytes, other types are refused.
    JsonObject model;
    JsonDataField* field = model.InsertValue("d", bytes, 5, false);
    void* document = model.BeginFromJsonString(R"({"d":""})", -1);
    ASSERT_NE(nullptr, document);
    EXPECT_NE(nullptr, field->value);
    EXPECT_EQ(0, field->length);
    // An empty string that was read is written back as "", unlike a length of 0 given to SetValue,
    // which is written as null.
    EXPECT_EQ(R"({"d":""})", JsonText(model));
    JsonObject::EndFromJsonString(document);
    // The document has just ended, so the field is pointed at live bytes again before anything
    // uses its old pointer.
    field->SetValue(bytes, 2);
    // Null marks the field as null but leaves pointer and length alone, so a caller has to ask
    // IsNull and not test the pointer.
    EXPECT_TRUE(model.FromJsonString(R"({"d":null})", -1));
    EXPECT_EQ(bytes, field->value);
    EXPECT_EQ(2, field->length);
    EXPECT_TRUE(field->IsNull());
    LogCapture log;
    // The refused number leaves the bytes in place, but the null mark from the read before is
    // gone.
    EXPECT_FALSE(model.FromJsonString(R"({"d":5})", -1));
    EXPECT_EQ(bytes, field->value);
    EXPECT_FALSE(field->IsNull());
}

}  // namespace
