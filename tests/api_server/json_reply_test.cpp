// The REST replies' JSON writer and the error bodies built with it.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

// The builder opens with a brace, or with a bracket when constructed with true, and the appenders
// return it so that calls chain. With nothing added it still finishes to a whole value.
TEST(JsonStringBuilderTest, AppendersAndFinish) {
    EXPECT_EQ(JsonStringBuilder().Finish(), "{}");
    EXPECT_EQ(JsonStringBuilder(true).Finish(), "[]");
    EXPECT_EQ(JsonStringBuilder().AddInt("code", -5).Finish(), "{\"code\":-5}");

    JsonStringBuilder numbers;
    // 4294967295 is the largest unsigned 32-bit value and would come out as -1 if it passed
    // through a signed int. AddFloat prints two decimals, so 1.5 gives 1.50; AddFloatPrecision
    // rounds to the given number, so 3.14159 with 3 gives 3.142.
    numbers.AddUInt("u", 4294967295u)
        .AddFloat("a", 1.5f)
        .AddFloat("b", 2.0f)
        .AddFloatPrecision("c", 3.14159f, 3)
        .AddFloatPrecision("d", 2.0f, 0)
        .AddBool("t", true)
        .AddNull("n")
        .AddEmptyString("e")
        .AddRawValue("r", "[1,2]");
    std::string finished = numbers.Finish();
    EXPECT_EQ(finished,
              "{\"u\":4294967295,\"a\":1.50,\"b\":2.00,\"c\":3.142,\"d\":2,\"t\":true,\"n\":null,"
              "\"e\":\"\",\"r\":[1,2]}");
    // A second Finish changes nothing.
    EXPECT_EQ(numbers.Finish(), finished);

    JsonStringBuilder empty(true);
    JsonStringBuilder outer;
    outer.AddObject("list", empty);
    // Before Finish the text is still open and keeps a comma after the last value, so code that
    // reads text directly must expect both.
    EXPECT_EQ(outer.text, "{\"list\":[],");
    EXPECT_EQ(empty.Finish(), "[]");

    EXPECT_EQ(JsonStringBuilder(true).AddIntItems({0, 7, 255}).Finish(), "[0,7,255]");
    EXPECT_EQ(JsonStringBuilder(true).AddIntItemsFrom({-3, 4}).AddItem("{}").Finish(), "[-3,4,{}]");
    // An empty text is no value: first, between or last it leaves the list whole.
    EXPECT_EQ(JsonStringBuilder(true)
                  .AddItem("")
                  .AddItem("1")
                  .AddItem("")
                  .AddItem("2")
                  .AddItem("")
                  .Finish(),
              "[1,2]");
}

TEST(JsonStringBuilderTest, StringsAreEscapedEverywhere) {
    std::string tricky = "a\"b\\c\nd\x01\x1F/\xC3\xA9\t\b\f\r";
    const std::string escaped = "\"a\\\"b\\\\c\\nd\\u0001\\u001F/\xC3\xA9\\t\\b\\f\\r\"";
    EXPECT_EQ(JsonStringBuilder().AddString("k\"", tricky).Finish(), "{\"k\\\"\":" + escaped + "}");
    // The items take the same escapes, so a text never breaks the array.
    std::string items = JsonStringBuilder(true).AddStringItems({tricky, "plain"}).Finish();
    EXPECT_EQ(items, "[" + escaped + ",\"plain\"]");
    rapidjson::Document parsed;
    ASSERT_FALSE(parsed.Parse(items.c_str()).HasParseError());
    EXPECT_EQ(std::string(parsed[0].GetString()), tricky);
}

TEST(JsonStringBuilderTest, ParamsItemsAreObjects) {
    std::string text = JsonStringBuilder(true)
                           .AddParamsItems({RequestParams("{\"a\":1}"), RequestParams("{}")})
                           .Finish();
    EXPECT_EQ(text, "[{\"a\":1},{}]");
}

TEST(ApiErrorsTest, BodiesOfTheTable) {
    // With integer keys kept in order, 70 entries between first key 1 and last key 70 leave no
    // gap, so a new code changes the size and the last key together.
    EXPECT_EQ(ApiErrorTable().size(), 70u);
    EXPECT_EQ(ApiErrorTable().begin()->first, 1);
    EXPECT_EQ(ApiErrorTable().rbegin()->first, 70);
    EXPECT_EQ(MakeErrorJson(26), "{\"error\":{\"message\":\"Wrong JSON format\",\"code\":26}}");
    EXPECT_EQ(MakeErrorJson(5),
              "{\"error\":{\"message\":\"Authentication required. Please authenticate using your "
              "credentials via HTTP Basic Auth.\",\"code\":5}}");
    EXPECT_EQ(MakeErrorMessageJson(1), "{\"message\":\"Wrong parameters\",\"code\":1}");
    // The separating comma and blank are written even for an empty detail, so the message then
    // ends in them.
    EXPECT_EQ(MakeErrorJsonWithDetail(69, ""),
              "{\"error\":{\"message\":\"Some codes have not been added because they are not "
              "unique, \",\"code\":69}}");
    EXPECT_EQ(MakeErrorJsonWithDetail(24, "bad \"x\"\nline"),
              "{\"error\":{\"message\":\"Wrong settings format, bad \\\"x\\\"\\nline\",\"code\":"
              "24}}");
    // A code outside the table still gets a body of the same shape.
    rapidjson::Document body;
    ASSERT_FALSE(body.Parse(MakeErrorJson(999).c_str()).HasParseError());
    EXPECT_EQ(body["error"]["code"].GetInt(), 999);
}

}  // namespace
