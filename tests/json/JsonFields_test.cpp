// Reading, writing, copying and comparing of each field kind, registration, and the field walk
// of JsonObject::FromJson.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/FieldRead.h"
#include "json/JsonStringArray.h"
#include "tests/json/SampleModels.h"
#include "tests/support/LogCapture.h"

namespace {

// Renders a model as JSON for comparison. The buffer is GetSize() bytes plus one, and the length
// ToJsonString returns trims it, so an 'x' left inside the text means fewer bytes were written
// than reported.
std::string Text(JsonObject& object) {
    std::string text(static_cast<size_t>(object.GetSize()) + 1, 'x');
    int written = object.ToJsonString(&text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

// The whole log line left by a refused field 'f'. Register names its field 'f' for every kind, so
// one constant serves all rows of the scalar table.
const char kFieldLine[] = "[E] JsonObject::TryParse. error in field 'f'";

// One row of ScalarKindsTable: a member given to an optional field that starts at Register's
// value, and the state expected after the read.
struct ReadCase {
    const char* kind;
    const char* member;  // the member's JSON value; null: no member
    // A null here leaves the member out, while the text "null" gives a JSON null.
    bool ok;
    const char* written;  // the field's value written afterwards
    // Expected presence, which is separate from ok: a value of the wrong kind is refused yet still
    // counts as present, while null or a missing member clears it.
    bool present;
};

// Adds field 'f' of the wanted kind. The C++ type of the default picks the InsertValue overload,
// so the literals' suffixes and casts matter. The defaults (7, false, "old") are what the tables
// expect after a refused read. An unknown kind gives nullptr, which the callers assert against.
JsonField* Register(JsonObject& model, const std::string& kind, bool optional) {
    if (kind == "uint")
        return model.InsertValue("f", 7u, optional);
    if (kind == "int")
        return model.InsertValue("f", 7, optional);
    // Without the cast a plain 7 would choose the int overload, and the byte range would go
    // untested.
    if (kind == "uchar")
        return model.InsertValue("f", static_cast<unsigned char>(7), optional);
    if (kind == "bool")
        return model.InsertValue("f", false, optional);
    // The size of 8 includes the terminator, so 7 bytes of text fit: "abcdefg" is kept whole and
    // "abcdefgh" is one too long.
    if (kind == "string")
        return model.InsertValue("f", "old", 8, optional);
    // Takes the same arguments as the fixed string, so only the separate method name selects the
    // variable kind.
    if (kind == "varchar")
        return model.InsertVarCharField("f", "old", 8, optional);
    return nullptr;
}

// A read that fails names its field and why; in a strict read a text longer than its field is
// refused like a number past it, in a lenient one it is cut as before.
TEST(JsonFieldRead, RefusalsNameTheFieldAndTheReason) {
    // A row with the mode of the read and the exact reason expected. The field is required here,
    // so a missing member is a refusal too, unlike in ScalarKindsTable.
    struct Case {
        const char* kind;
        const char* member;
        bool strict;
        bool ok;
        const char* reason;  // of the refusal; "" when none
    };
    // Strict mode changes only the outcome of null, of texts that are too long and of texts with a
    // NUL. For example "abcdefgh" has 8 bytes against room for 7: refused when strict, cut and
    // accepted when lenient. The number rows without strict show that range errors are refused in
    // lenient reads as well.
    const std::vector<Case> cases = {
        {"uchar", "256", false, false, "256 is outside 0..255"},
        {"uchar", "255", false, true, ""},
        {"uint", "-1", false, false, "is not a number from 0 to 4294967295"},
        {"int", "\"5\"", false, false, "is not a number from -2147483648 to 2147483647"},
        {"bool", "1", false, false, "is not true or false"},
        {"string", "5", true, false, "is not a text"},
        {"string", "\"abcdefgh\"", true, false, "text of 8 bytes is longer than its 7"},
        {"string", "\"abcdefg\"", true, true, ""},
        {"string", "\"abcdefgh\"", false, true, ""},
        {"varchar", "\"abcdefgh\"", true, false, "text of 8 bytes is longer than its 7"},
        {"varchar", "\"abcdefg\"", true, true, ""},
        {"varchar", "\"abcdefgh\"", false, true, ""},
        {"uint", nullptr, false, false, "is missing"},
        // A change says what it means: null and a text with a NUL in it are refused, never taken
        // as "keep" or cut at the NUL; other reads keep the old value or cut as before.
        {"uint", "null", true, false, "is null"},
        {"int", "null", true, false, "is null"},
        {"uchar", "null", true, false, "is null"},
        {"bool", "null", true, false, "is null"},
        {"string", "null", true, false, "is null"},
        {"varchar", "null", true, false, "is null"},
        {"uint", "null", false, true, ""},
        {"string", "null", false, true, ""},
        {"string", "\"a\\u0000b\"", true, false, "text holds a NUL"},
        {"varchar", "\"a\\u0000b\"", true, false, "text holds a NUL"},
        {"string", "\"a\\u0000b\"", false, true, ""},
        {"varchar", "\"a\\u0000b\"", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.member ? c.member : "<missing>") +
                     (c.strict ? " strict" : ""));
        JsonObject model;
        ASSERT_NE(nullptr, Register(model, c.kind, false));
        // For the missing case another member stands in, so the document is still a filled object
        // and only 'f' is absent.
        const std::string text =
            c.member ? std::string("{\"f\":") + c.member + "}" : std::string("{\"g\":1}");
        // Taken before the read, since the last check of a refused row is that the field still
        // writes its old value.
        const std::string before = Text(model);
        LogCapture log;
        // A new FieldRead for each row: it keeps its first refusal, so a shared one would carry an
        // earlier row's field and reason into the next.
        FieldRead read(c.strict ? FieldRead::kStrict : FieldRead::kLenient);
        const bool ok = model.FromJsonString(text.c_str(), -1, read);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(!c.ok, read.Refused());
        if (!c.ok) {
            EXPECT_EQ("f", read.Field());
            EXPECT_EQ(c.reason, read.Reason());
            EXPECT_EQ(before, Text(model));
        }
    }
}

// The first refusal stands: the field inside, not the object around it.
TEST(JsonFieldRead, TheInnermostRefusalIsKept) {
    // 300 does not fit the byte field 'level', so the inner object fails, and that makes
    // 'settings' fail in the outer one. Both levels share the one FieldRead, and the later failure
    // must not replace the name and reason already held.
    JsonObject inner;
    inner.InsertValue("level", static_cast<unsigned char>(0), false);
    JsonObject outer;
    outer.InsertValue("settings", &inner, false);
    LogCapture log;
    FieldRead read;
    EXPECT_FALSE(outer.FromJsonString(R"({"settings":{"level":300}})", -1, read));
    EXPECT_EQ("level", read.Field());
    EXPECT_EQ("300 is outside 0..255", read.Reason());
}

// Each read answers for itself: a model that reads a stored text of its own while a change is
// read strictly reads it leniently (cut, not refused), and neither read's refusal shows in the
// other's answer, nor in a later read's.
TEST(JsonFieldRead, EachReadAnswersForItselfAlone) {
    // A model whose read runs a second, unrelated read first. It makes the two reads overlap in
    // time, so any mode or refusal kept outside the FieldRead objects would leak from one to the
    // other.
    class LooksAtStored : public JsonObject {
    public:
        // Size 4 leaves 3 bytes of text, so "longer" is too long and "abc" just fits.
        LooksAtStored() { InsertValue("name", "", 4, false); }
        using JsonObject::FromJson;
        // The nested read has its own FieldRead and its result is ignored; only the base read with
        // the caller's FieldRead decides what is returned.
        bool FromJson(void* value, FieldRead& read) override {
            JsonObject stored;
            label = stored.InsertValue("label", "", 4, false);
            stored.InsertValue("count", 0u, false);
            // Exercises both outcomes in one lenient read: "longer" is cut to "lon" without a
            // refusal, then -1 is refused for the unsigned 'count'.
            stored.FromJsonString(R"({"label":"longer","count":-1})", -1, storedRead);
            // Copied into a std::string now, because the local model 'stored' ends with this call.
            storedLabel = label->value;
            return JsonObject::FromJson(value, read);
        }
        JsonStringField* label = nullptr;
        std::string storedLabel;
        // A member and not a local, so the test can look at the inner refusal after the outer read
        // has returned.
        FieldRead storedRead;
    };
    LogCapture log;
    LooksAtStored model;
    // The same text "longer" meets both modes within one call: refused here for 'name', cut for
    // the stored 'label'.
    FieldRead change(FieldRead::kStrict);
    EXPECT_FALSE(model.FromJsonString(R"({"name":"longer"})", -1, change));
    EXPECT_EQ("name", change.Field());
    EXPECT_EQ("text of 6 bytes is longer than its 3", change.Reason());
    EXPECT_EQ("lon", model.storedLabel);
    EXPECT_EQ("count", model.storedRead.Field());

    // This read triggers the stored one again, which again refuses 'count'; the later FieldRead
    // must stay without a refusal even so.
    FieldRead later;
    EXPECT_TRUE(model.FromJsonString(R"({"name":"abc"})", -1, later));
    EXPECT_FALSE(later.Refused());
}

// Lenient reads into optional fields: null and a missing member are accepted, keep the old value
// and clear the presence. A refused value also keeps the old value, but sets the presence and logs
// one line.
TEST(JsonFieldRead, ScalarKindsTable) {
    // Whole numbers written with a fraction or an exponent (1.0, 1e2) are refused, not converted.
    // For the texts there is room for 7 bytes: five letters and one two-byte character fill it
    // exactly, so the second such character goes. Six letters and a two-byte character make 8, so
    // the cut falls back to 6; five letters and a three-byte one fall back to 5, and four letters
    // and a four-byte one to 4.
    const std::vector<ReadCase> cases = {
        {"uint", "0", true, "0", true},
        {"uint", "4294967295", true, "4294967295", true},
        {"uint", "-1", false, "7", true},
        {"uint", "4294967296", false, "7", true},
        {"uint", "1.0", false, "7", true},
        {"uint", "1e2", false, "7", true},
        {"uint", "\"5\"", false, "7", true},
        {"uint", "true", false, "7", true},
        {"uint", "null", true, "7", false},
        {"uint", nullptr, true, "7", false},
        {"int", "-2147483648", true, "-2147483648", true},
        {"int", "2147483647", true, "2147483647", true},
        {"int", "2147483648", false, "7", true},
        {"int", "-2147483649", false, "7", true},
        {"int", "1.0", false, "7", true},
        {"int", "[]", false, "7", true},
        {"int", "null", true, "7", false},
        // Past the byte: refused, never wrapped into it.
        {"uchar", "300", false, "7", true},
        {"uchar", "256", false, "7", true},
        {"uchar", "255", true, "255", true},
        {"uchar", "4294967295", false, "7", true},
        {"uchar", "4294967296", false, "7", true},
        {"uchar", "-1", false, "7", true},
        {"uchar", "2.5", false, "7", true},
        {"uchar", "null", true, "7", false},
        {"bool", "true", true, "true", true},
        {"bool", "false", true, "false", true},
        {"bool", "1", false, "false", true},
        {"bool", "\"true\"", false, "false", true},
        {"bool", "null", true, "false", false},
        {"string", "\"abcdefghij\"", true, "\"abcdefg\"", true},
        {"string", "\"\"", true, "\"\"", true},
        {"string", "\"a\\u0000b\"", true, "\"a\"", true},
        {"string", "5", false, "\"old\"", true},
        {"string", "{}", false, "\"old\"", true},
        {"string", "null", true, "\"old\"", false},
        // Cut at S-1 bytes, never inside a character.
        {"string", "\"abcde\xc3\xa9\xc3\xa9\"", true, "\"abcde\xc3\xa9\"", true},
        {"string", "\"abcdef\xc3\xa9\"", true, "\"abcdef\"", true},
        {"string", "\"abcde\xe2\x82\xac\"", true, "\"abcde\"", true},
        {"string", "\"abcd\xf0\x9f\x98\x80\"", true, "\"abcd\"", true},
        {"varchar", "\"abcdefghij\"", true, "\"abcdefg\"", true},
        {"varchar", "\"abcdef\xc3\xa9\"", true, "\"abcdef\"", true},
        {"varchar", "\"abcd\xf0\x9f\x98\x80\"", true, "\"abcd\"", true},
        {"varchar", "\"\"", true, "\"\"", true},
        {"varchar", "false", false, "\"old\"", true},
        {"varchar", "null", true, "\"old\"", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.member ? c.member : "<missing>"));
        JsonObject model;
        JsonField* field = Register(model, c.kind, true);
        ASSERT_NE(nullptr, field);
        field->present = !c.present;  // the read must set or clear it
        std::string text = c.member ? std::string("{\"f\":") + c.member + "}" : "{\"g\":1}";
        LogCapture log;
        // The form without a FieldRead reads leniently, which is why the long texts in the table
        // are accepted and cut.
        EXPECT_EQ(c.ok, model.FromJsonString(text.c_str(), -1));
        EXPECT_EQ(std::string("{\"f\":") + c.written + "}", Text(model));
        EXPECT_EQ(c.present, !field->IsNull());
        if (c.ok) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            // The whole list is compared, so a second line for the same refusal would fail the row
            // as well.
            EXPECT_EQ(std::vector<std::string>{kFieldLine}, log.Lines());
        }
    }
}

TEST(JsonFieldRead, SetValueAndCopyCutWholeCharacters) {
    // 40 two-byte characters into a 31-byte field: 15 of them, not 15 and a half.
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "\xc3\xa9";
    }
    // A 31-byte field has 30 bytes for text, and 30 / 2 = 15 whole characters.
    const std::string fifteen = text.substr(0, 30);
    JsonObject model;
    JsonStringField* s = model.InsertValue("s", text.c_str(), 31, false);
    EXPECT_EQ(fifteen, s->value);
    s->SetValue(text.c_str());
    EXPECT_EQ(fifteen, s->value);
    JsonVarCharField* v = model.InsertVarCharField("v", "", 31, false);
    // This setter takes a length, and the limit of 31 given at registration still cuts the 80
    // bytes passed.
    v->SetValue(text.c_str(), static_cast<unsigned int>(text.size()));
    EXPECT_EQ(fifteen, v->value);

    JsonObject wide;
    JsonStringField* source = wide.InsertValue("s", text.c_str(), 128, false);
    // The source must hold all 80 bytes, or the cut seen below could have happened here and not in
    // CloneFrom.
    ASSERT_EQ(text, source->value);
    JsonObject narrow;
    // Size 8 leaves 7 bytes: three two-byte characters take 6, and the fourth would be split, so
    // the copy ends at 6 bytes.
    JsonStringField* target = narrow.InsertValue("s", "", 8, false);
    target->CloneFrom(source);
    EXPECT_EQ(text.substr(0, 6), target->value);
}

TEST(JsonFieldRead, MissingRequiredMemberFailsWithoutRollback) {
    // Fields before the failing one keep their new values, later ones their old values.
    JsonObject model;
    // Fields are read in the order they are registered, not in the document's order, so these
    // three lines decide which values have changed when the walk stops at 'missing'.
    JsonUIntField* first = model.InsertValue("first", 1u, false);
    JsonUIntField* missing = model.InsertValue("missing", 2u, false);
    JsonUIntField* last = model.InsertValue("last", 3u, true);
    LogCapture log;
    // 'last' is in the document with a good value, yet keeps 3, because the failure at 'missing'
    // ends the walk before it.
    EXPECT_FALSE(model.FromJsonString(R"({"first":10,"last":30})", -1));
    EXPECT_EQ(std::vector<std::string>{"[E] JsonObject::TryParse. error in field 'missing'"},
              log.Lines());
    EXPECT_EQ(10u, first->value);
    EXPECT_EQ(2u, missing->value);
    EXPECT_EQ(3u, last->value);
    EXPECT_TRUE(missing->IsNull());
    EXPECT_TRUE(last->IsNull());  // not reached: still as constructed

    // The model's own check on an optional member, as models do after the base read.
    class Strict : public JsonObject {
    public:
        // Optional for the base read, so that null and a missing member get past it and only the
        // check in FromJson refuses them.
        Strict() { code = InsertValue("code", 0u, true); }
        using JsonObject::FromJson;
        // The base read must come first, as it sets the presence that IsNull looks at. The fields
        // have already been changed when this check fails.
        bool FromJson(void* value, FieldRead& read) override {
            return JsonObject::FromJson(value, read) && !code->IsNull();
        }
        JsonUIntField* code;
    };
    Strict strict;
    EXPECT_TRUE(strict.FromJsonString(R"({"code":4})", -1));
    // The read before this one left 'code' present, so refusal here depends on null clearing that
    // presence again.
    EXPECT_FALSE(strict.FromJsonString(R"({"code":null})", -1));
    EXPECT_FALSE(strict.FromJsonString(R"({})", -1));
}

TEST(JsonFieldRead, NestedKinds) {
    // One document for a Sample and what is left of the model. 'text' opens with a brace that the
    // loop skips, while 'written' has no opening brace, since both are joined behind the shared
    // members.
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        const char* written;
        bool entryPresent;
        bool entriesPresent;
        // Expected log lines in order, from the innermost failure outwards.
        std::vector<std::string> lines;
    };
    const std::string field = "[E] JsonObject::TryParse. error in field ";
    // The scalar members shared by all rows, used both in the input and in the expected output.
    // The trailing comma lets a row's own members follow directly.
    const char* rest =
        R"("text":"abc","count":7,"offset":-3,"level":2,"enabled":true,"note":"hi",)";
    // Presence and success are again separate: an empty object or list is accepted but leaves the
    // field absent, while a list given for the object is refused and marks it present. Nothing is
    // undone on failure: 'entry' keeps its new id 9 when 'codes' is missing, and [1,"2"] leaves
    // the 1 that was read before the bad item.
    const std::vector<Case> cases = {
        {"empty object and list change nothing",
         R"({"entry":{},"entries":[],"codes":[]})",
         true,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         false,
         {}},
        {"values",
         R"({"entry":{"id":4},"entries":[{"id":5,"label":"e"}],"codes":[1,2]})",
         true,
         R"("entry":{"id":4,"label":"n"},"entries":[{"id":5,"label":"e"}],"codes":[1,2]})",
         true,
         true,
         {}},
        {"null object",
         R"({"entry":null,"codes":[]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         false,
         {field + "'entry'"}},
        {"list for object",
         R"({"entry":[],"codes":[]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         true,
         false,
         {field + "'entry'"}},
        {"nested failure",
         R"({"entry":{"label":"x"},"codes":[]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         true,
         false,
         {field + "'id'", field + "'entry'"}},
        {"null list",
         R"({"entries":null,"codes":[]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         false,
         {field + "'entries'"}},
        {"object for list",
         R"({"entries":{"id":1},"codes":[]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         true,
         {field + "'entries'"}},
        {"missing int array",
         R"({"entry":{"id":9}})",
         false,
         R"("entry":{"id":9,"label":"n"},"entries":[],"codes":[]})",
         true,
         false,
         {field + "'codes'"}},
        {"null int array",
         R"({"codes":null})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         false,
         {"[E] IntArray::FromJson. document should be an Array", field + "'codes'"}},
        {"object for int array",
         R"({"codes":{}})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})",
         false,
         false,
         {"[E] IntArray::FromJson. document should be an Array", field + "'codes'"}},
        {"bad int",
         R"({"codes":[1,"2"]})",
         false,
         R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[1]})",
         false,
         false,
         {"[E] JsonArray::FromJson. is not int item", field + "'codes'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new model for each row, because a failed read leaves partial changes behind.
        Sample model;
        // The other members are required: give them in every case.
        std::string text = std::string("{") + rest + (c.text + 1);
        LogCapture log;
        EXPECT_EQ(c.ok, model.FromJsonString(text.c_str(), -1));
        EXPECT_EQ(std::string("{") + rest + c.written, Text(model));
        EXPECT_EQ(c.entryPresent, !model.entry->IsNull());
        EXPECT_EQ(c.entriesPresent, !model.entries->IsNull());
        EXPECT_TRUE(model.codes->IsNull());  // never set for an int array
        EXPECT_EQ(c.lines, log.Lines());
    }
}

TEST(JsonFieldRead, StringArrayMember) {
    // The 4 applies to each text and includes the terminator, so "abcdef" becomes "abc" while "x"
    // is untouched.
    JsonStringArray names(4);
    JsonObject model;
    model.InsertValue("names", &names, true);
    LogCapture log;
    EXPECT_TRUE(model.FromJsonString(R"({"other":1})", -1));
    EXPECT_TRUE(model.FromJsonString(R"({"names":["abcdef","x"]})", -1));
    EXPECT_EQ(R"({"names":["abc","x"]})", Text(model));
    EXPECT_TRUE(log.Lines().empty());
    // Being optional excuses a missing array but not a null one: the array logs its own refusal
    // first, then the object names the field.
    EXPECT_FALSE(model.FromJsonString(R"({"names":null})", -1));
    EXPECT_EQ(
        (std::vector<std::string>{"[E] JsonStringArray::FromJson. document should be an Array",
                                  "[E] JsonObject::TryParse. error in field 'names'"}),
        log.Lines());
}

TEST(JsonObjectRegistration, SizesAndReRegistration) {
    JsonObject model;
    // The cast picks the text overload, since a bare nullptr would fit several pointer overloads.
    // The size asked for, 5000, is limited to 4096, and the null default becomes the empty text.
    JsonStringField* big = model.InsertValue("big", static_cast<const char*>(nullptr), 5000, false);
    EXPECT_EQ(4096, big->GetSize());
    EXPECT_STREQ("", big->value);
    std::string long_text(5000, 'z');
    // 5000 bytes go in and 4095 remain, as the last of the 4096 is the terminator.
    big->SetValue(long_text.c_str());
    EXPECT_EQ(4095u, strlen(big->value));

    // A field built on its own keeps the same rules.
    JsonStringField standalone("s", "abcdefghij", 8, false);
    EXPECT_STREQ("abcdefg", standalone.value);
    EXPECT_EQ(8, standalone.GetSize());

    JsonStringField* small = model.InsertValue("small", "abcdefghij", 8, false);
    EXPECT_STREQ("abcdefg", small->value);
    // A fixed text has no null state and turns empty; the variable one below loses its text
    // altogether.
    small->SetValue(nullptr);
    EXPECT_STREQ("", small->value);

    JsonVarCharField* var = model.InsertVarCharField("var", "abcdefghij", 8, false);
    EXPECT_STREQ("abcdefg", var->value);
    EXPECT_EQ(8, var->GetSize());
    const char record[6] = {'r', 'e', 'c', 'o', 'r', 'd'};  // a slice without a terminator
    // The length, not a terminator, ends the text: 3 bytes are taken and the reported size becomes
    // 4, following the text now held and not the 8 of the registration.
    var->SetValue(record, 3);
    EXPECT_STREQ("rec", var->value);
    EXPECT_EQ(4, var->GetSize());
    // Without text the value is a null pointer and the size 0, and the model writes it as null, as
    // the full text compared further down shows.
    var->SetValue(nullptr, 0);
    EXPECT_EQ(nullptr, var->value);
    EXPECT_EQ(0, var->GetSize());

    // Registering a name again updates that field; the size and flag arguments are ignored.
    JsonUIntField* count = model.InsertValue("count", 1u, false);
    EXPECT_EQ(count, model.InsertValue("count", 2u, true));
    EXPECT_EQ(2u, count->value);
    EXPECT_FALSE(count->optional);
    // Only the value is taken: size 8 stays in force, so "0123456789" is cut to 7 bytes despite
    // the 100 passed here.
    EXPECT_EQ(small, model.InsertValue("small", "0123456789", 100, true));
    EXPECT_STREQ("0123456", small->value);
    EXPECT_EQ(8, small->GetSize());
    EXPECT_EQ(
        R"({"big":")" + long_text.substr(0, 4095) + R"(","small":"0123456","var":null,"count":2})",
        Text(model));

    // A name registered again with another kind gets a second field; both read the first member
    // of that name.
    JsonObject mixed;
    JsonUIntField* asNumber = mixed.InsertValue("x", 1u, false);
    // Name and kind together identify a field: the signed 2 adds a second 'x' beside the unsigned
    // one, and the next signed insert finds and returns this second field.
    JsonIntField* asSigned = mixed.InsertValue("x", 2, false);
    EXPECT_NE(static_cast<JsonField*>(asNumber), static_cast<JsonField*>(asSigned));
    EXPECT_EQ(asSigned, mixed.InsertValue("x", 3, false));
    // The document has 'x' twice; both fields take the first, 5, and the 6 is ignored. Writing
    // then gives 'x' once for each field.
    EXPECT_TRUE(mixed.FromJsonString(R"({"y":0,"x":5,"x":6})", -1));
    EXPECT_EQ(5u, asNumber->value);
    EXPECT_EQ(5, asSigned->value);
    EXPECT_EQ(R"({"x":5,"x":5})", Text(mixed));

    IntArray first;
    first.items = {1};
    IntArray second;
    second.items = {5, 6};
    // Registering 'codes' a second time copies the items of 'second' into 'first', and the field
    // goes on pointing at 'first'. Setting null afterwards leaves those items as they are.
    JsonIntArrayField* codes = model.InsertValue("codes", &first);
    EXPECT_EQ(codes, model.InsertValue("codes", &second));
    EXPECT_EQ(&first, codes->value);
    EXPECT_EQ((std::vector<int>{5, 6}), first.items);
    codes->SetValue(nullptr);
    EXPECT_EQ((std::vector<int>{5, 6}), first.items);
}

// A null nested model is reported when it is registered, but the field is still added, so reading,
// writing, comparing and copying must all cope with it.
TEST(JsonObjectRegistration, NullNestedModelsAreLoggedAndAdded) {
    LogCapture log;
    JsonObject model;
    model.InsertValue("o", static_cast<JsonObject*>(nullptr), true);
    model.InsertValue("a", static_cast<JsonArray*>(nullptr), true);
    model.InsertValue("i", static_cast<IntArray*>(nullptr));
    model.InsertValue("s", static_cast<JsonStringArray*>(nullptr), true);
    EXPECT_EQ((std::vector<std::string>{"[E] JsonObjectField. object cannot be NULL",
                                        "[E] JsonArrayField. array cannot be NULL",
                                        "[E] JsonIntArrayField. object cannot be NULL",
                                        "[E] JsonStringArrayField. object cannot be NULL"}),
              log.Lines());
    // They stay harmless: written as null, unreadable, equal to each other.
    EXPECT_EQ(R"({"o":null,"a":null,"i":null,"s":null})", Text(model));
    // 'o' is optional, but a member given for it has no object to be read into, so the read fails.
    // The next line leaves 'o' out to show the same for the int array.
    EXPECT_FALSE(model.FromJsonString(R"({"o":{"x":1},"i":[1]})", -1));
    EXPECT_FALSE(model.FromJsonString(R"({"i":[1]})", -1));
    JsonObject other;
    other.InsertValue("o", static_cast<JsonObject*>(nullptr), true);
    other.InsertValue("a", static_cast<JsonArray*>(nullptr), true);
    other.InsertValue("i", static_cast<IntArray*>(nullptr));
    other.InsertValue("s", static_cast<JsonStringArray*>(nullptr), true);
    EXPECT_TRUE(model.Equals(&other));
    // There is no expectation to check here: copying null onto null only has to run through.
    model.CloneFrom(&other);
}

// ReInsertValue moves the existing field's pointer to the new object, where a second InsertValue
// of an int array copies the items and keeps the pointer.
TEST(JsonObjectRegistration, ReInsertPointsAtAnotherObject) {
    Sample model;
    Entry replacement(42, "r");
    EXPECT_EQ(model.entry, model.ReInsertValue("entry", &replacement, true));
    EXPECT_EQ(&replacement, model.entry->value);
    EXPECT_NE(std::string::npos, Text(model).find(R"("entry":{"id":42,"label":"r"})"));
    // 'replacement' is declared after the model and so is destroyed before it; putting the old
    // pointer back keeps the field from pointing at a dead object while the model is destroyed.
    model.entry->value = model.nested;  // the model still owns and deletes its own
}

TEST(JsonObjectCopy, CloneFromCopiesValuesByName) {
    Sample source;
    ASSERT_TRUE(source.FromJsonString(
        R"({"text":"src","count":1,"offset":-1,"level":9,"enabled":false,"note":"n2",)"
        R"("entry":{"id":5,"label":"e"},"entries":[{"id":6}],"codes":[3]})",
        -1));

    // A target with other sizes, an extra member and one member missing from the source.
    class Target : public JsonObject {
    public:
        // The nested models are made before the fields that point at them are registered, and the
        // destructor deletes them.
        Target() : nested(new Entry), list(new EntryList), ints(new IntArray) {
            text = InsertValue("text", "", 3, false);
            count = InsertValue("count", 100, false);  // signed, copied from unsigned
            extra = InsertValue("extra", 77u, false);
            note = InsertValue("note", "", 64, false);  // fixed text from a variable one
            InsertValue("entry", nested, true);
            InsertValue("entries", list, true);
            InsertValue("codes", ints);
        }
        ~Target() override {
            delete nested;
            delete list;
            delete ints;
        }
        Entry* nested;
        EntryList* list;
        IntArray* ints;
        JsonStringField* text;
        JsonIntField* count;
        JsonUIntField* extra;
        JsonStringField* note;
    };
    Target target;
    // Fields are matched by name, across differing sizes and related kinds. Source members without
    // a namesake here, such as 'offset', are passed over, and 'extra' keeps 77 as the source has
    // none.
    target.CloneFrom(&source);
    // Size 3 leaves room for 2 bytes, so "src" arrives as "sr".
    EXPECT_STREQ("sr", target.text->value);
    EXPECT_EQ(1, target.count->value);
    EXPECT_EQ(77u, target.extra->value);
    EXPECT_STREQ("n2", target.note->value);
    EXPECT_EQ(5u, target.nested->idField->value);
    ASSERT_EQ(1u, target.list->items.size());
    // Different pointers show that the list made entries of its own and does not share the
    // source's.
    EXPECT_NE(source.list->items[0], target.list->items[0]);
    EXPECT_EQ((std::vector<int>{3}), target.ints->items);
    // Only values: presence and sizes stay.
    EXPECT_TRUE(target.text->IsNull());
    EXPECT_EQ(3, target.text->GetSize());

    // The copy of a variable text without text is the empty text.
    source.note->SetValue(nullptr, 0);
    target.CloneFrom(&source);
    EXPECT_STREQ("", target.note->value);

    // Copying into a fresh Sample and deleting the source keeps the copy whole.
    Sample* original = new Sample;
    original->list->Add(new Entry(8, "x"));
    original->text->SetValue("abcdefg");
    Sample copy;
    copy.CloneFrom(original);
    // Copying from null or from itself must change nothing, which the comparison with the original
    // below confirms.
    copy.CloneFrom(nullptr);
    copy.CloneFrom(&copy);
    EXPECT_TRUE(copy.Equals(original));
    delete original;
    EXPECT_STREQ("abcdefg", copy.text->value);
    EXPECT_EQ(R"([{"id":8,"label":"x"}])", [&] {
        char buffer[64];
        copy.list->ToJsonString(buffer, sizeof buffer);
        return std::string(buffer);
    }());
}

TEST(JsonObjectCopy, OneByteAndStringKindsCrossCopy) {
    JsonObject a;
    // The byte and the bool convert both ways: true arrives as 1, and the 1 goes back as true.
    JsonUCharField* byte = a.InsertValue("x", static_cast<unsigned char>(0), false);
    // Starts without text and with size 4, so the copy both creates the text and cuts "abcdef" to
    // its first 3 bytes.
    JsonVarCharField* var = a.InsertVarCharField("s", nullptr, 4, false);
    JsonObject b;
    b.InsertValue("x", true, false);
    b.InsertValue("s", "abcdef", 32, false);
    a.CloneFrom(&b);
    EXPECT_EQ(1, byte->value);
    EXPECT_STREQ("abc", var->value);
    b.CloneFrom(&a);
    EXPECT_EQ(R"({"x":true,"s":"abc"})", Text(b));

    // A namesake of an unrelated kind is left alone.
    JsonObject c;
    // Shares the name 's' with a text field; text does not convert to a number, so CloneFrom skips
    // it and the 5 stays.
    JsonUIntField* number = c.InsertValue("s", 5u, false);
    c.CloneFrom(&b);
    EXPECT_EQ(5u, number->value);
}

TEST(JsonObjectCompare, EqualsByPositionNameAndValue) {
    // Builds a model with the same two fields in either order. The caller owns the result and
    // deletes it.
    auto make = [](bool swapped, unsigned int value, const char* note) {
        auto* model = new JsonObject;
        if (swapped) {
            model->InsertVarCharField("note", note, 16, false);
            model->InsertValue("count", value, false);
        } else {
            model->InsertValue("count", value, false);
            model->InsertVarCharField("note", note, 16, false);
        }
        return model;
    };
    struct Case {
        const char* label;
        // Owned by the row: the loop deletes it once both comparisons are done.
        JsonObject* other;
        bool equal;
    };
    JsonObject* base = make(false, 1, "n");
    JsonObject* baseNoText = make(false, 1, nullptr);
    JsonObject empty1;
    JsonObject empty2;
    const std::vector<Case> cases = {
        {"same values", make(false, 1, "n"), true},  {"other value", make(false, 2, "n"), false},
        {"other text", make(false, 1, "m"), false},  {"other order", make(true, 1, "n"), false},
        {"no text", make(false, 1, nullptr), false}, {"fewer fields", new JsonObject, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.equal, base->Equals(c.other));
        // Compared from both sides, since a walk over one model's fields alone could miss extra
        // fields in the other, as in the "fewer fields" row.
        EXPECT_EQ(c.equal, c.other->Equals(base));
        delete c.other;
    }
    EXPECT_FALSE(base->Equals(nullptr));
    // Holds even for a model compared with itself: one field without text is enough to make the
    // whole comparison false.
    EXPECT_FALSE(baseNoText->Equals(baseNoText));  // a field without text equals nothing
    EXPECT_TRUE(empty1.Equals(&empty2));
    delete base;
    delete baseNoText;

    // Data fields compare the pointer and length, not the bytes.
    unsigned char one[] = "same";
    unsigned char two[] = "same";
    JsonObject x;
    JsonDataField* dx = x.InsertValue("d", one, 4, false);
    JsonObject y;
    JsonDataField* dy = y.InsertValue("d", two, 4, false);
    EXPECT_FALSE(x.Equals(&y));
    // The field keeps the pointer it is given, so both now refer to 'one' with length 4 and are
    // equal.
    dy->SetValue(one, 4);
    EXPECT_TRUE(x.Equals(&y));
    // The pointer still matches, but 3 against 4 bytes makes the fields differ.
    dx->SetValue(one, 3);
    EXPECT_FALSE(x.Equals(&y));
}

}  // namespace
