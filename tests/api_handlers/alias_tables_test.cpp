// Rows of the two directory tables and the checks of an uploaded line settings table.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "api/clients/AliasTables.h"
#include "api/server/TextUtilities.h"

namespace {

// Checks the two table writers and the upload reader through plain strings, with no broker or
// controller involved. JSON items go through the row helpers, which expect the writer to succeed
// and hand back the text it streamed. Uploads take two steps: ReadAliasSettingsLine collects lines
// by key in a map, then BuildAliasSettingsUpdate checks that map against the stored settings and
// builds the JSON update. Both steps report a refusal through the same detail string.
std::string AliasRow(const std::string& item) {
    std::ostringstream out;
    EXPECT_TRUE(WriteAliasRow(RequestParams(item), out));
    return out.str();
}

std::string SettingsRow(const std::string& item) {
    std::ostringstream out;
    EXPECT_TRUE(WriteAliasSettingsRow(RequestParams(item), out));
    return out.str();
}

// Only the keys matter to these tests; each entry's settings are whatever ApiAliasSettings sets up
// from its key.
std::map<std::string, ApiAliasSettings> Stored(std::initializer_list<const char*> keys) {
    std::map<std::string, ApiAliasSettings> stored;
    for (const char* key : keys) {
        stored.emplace(key, ApiAliasSettings(key));
    }
    return stored;
}

}  // namespace

TEST(AliasTableRows, AliasItemsGiveQuotedTextsAndPlainNumbers) {
    EXPECT_EQ(AliasRow(R"({"k":"21","v":"21","ct":1,"uc":"","akc":"","os":7,"dtuc":0})"),
              "\"21\";\"21\";1;\"\";\"\";7;0\r\n");
    // A quote is doubled, and the table's own reader takes the field back whole.
    const std::string row =
        AliasRow(R"({"k":"a\"b","v":"x;y","ct":0,"uc":"","akc":"","os":0,"dtuc":3})");
    EXPECT_EQ(row, "\"a\"\"b\";\"x;y\";0;\"\";\"\";0;3\r\n");
    // The closing CR LF is cut off first, since the reader is given one line without its ending.
    const auto fields = SplitQuoted(row.substr(0, row.size() - 2), ';');
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "a\"b");
    EXPECT_EQ(fields[1], "x;y");
    // A line break stays inside its quotes.
    EXPECT_EQ(AliasRow(R"({"k":"2\r\n1","v":"21","ct":1,"uc":"","akc":"","os":7,"dtuc":0})"),
              "\"2\r\n1\";\"21\";1;\"\";\"\";7;0\r\n");
    EXPECT_EQ(AliasRow(R"({"k":"21","v":"21","ct":1,"uc":"a\nb","akc":"","os":7,"dtuc":0})"),
              "\"21\";\"21\";1;\"a\nb\";\"\";7;0\r\n");
    // Incomplete or mistyped items give no row.
    for (const char* item : {
             R"({"k":"21","v":null,"ct":1,"uc":"","akc":"","os":7,"dtuc":0})",
             R"({"k":"21","v":"21","ct":-1,"uc":"","akc":"","os":7,"dtuc":0})",
             R"({"k":"21","v":"21","ct":1,"uc":"","akc":"","os":7})",
         }) {
        // The items have a null v, a negative ct and no dtuc, in that order. AliasRow still
        // expects true, so a skipped item counts as success with nothing written.
        EXPECT_EQ(AliasRow(item), "") << item;
    }
}

TEST(AliasTableRows, SettingsVoltagesInVoltsInTheTablesColumnOrder) {
    // The columns do not follow the JSON order: al comes before ai, and uv before um. So al 2839
    // gives 10.001, ai 1000 gives 3.523 and ab 3000 gives 10.57, then dl 0, uv 5, um 4 and pv 6.
    EXPECT_EQ(
        SettingsRow(
            R"({"k":"21","rt":1,"rv":2,"ai":1000,"al":2839,"ab":3000,"dl":0,"um":4,"uv":5,"pv":6})"),
        // Three decimals where two would not come back as the same raw value.
        "\"21\";1;2;10.001;3.523;10.57;0;5;4;6\r\n");
    EXPECT_EQ(
        SettingsRow(
            R"({"k":"21","rt":-1,"rv":2,"ai":1000,"al":2839,"ab":3000,"dl":0,"um":4,"uv":5,"pv":6})"),
        "");
    // dl, um, uv and pv are missing here, so the item gives no row.
    EXPECT_EQ(SettingsRow(R"({"k":"21","rt":1,"rv":2,"ai":1000,"al":2839,"ab":3000})"), "");
}

TEST(AliasSettingsImport, LinesOfTenFieldsKeepTheFirstRowOfAKey) {
    std::map<std::string, std::string> rows;
    std::string detail;
    EXPECT_TRUE(ReadAliasSettingsLine("\"21\";1;2;6;3;9;0;5;5;5", rows, detail));
    // A repeated key is no error: the line is accepted, but its values are dropped.
    EXPECT_TRUE(ReadAliasSettingsLine("\"21\";0;0;6;3;9;0;1;1;1", rows, detail));
    ASSERT_EQ(rows.size(), 1u);
    std::string update;
    // Key 22 is stored but not uploaded, so it is left out of the update. The voltage columns
    // 6;3;9 are al, ai and ab, at roughly 283.8 raw units per volt: 6 becomes al 1703, 3 becomes
    // ai 851 and 9 becomes ab 2554.
    EXPECT_EQ(BuildAliasSettingsUpdate(rows, Stored({"21", "22"}), update, detail), 0);
    EXPECT_EQ(
        update,
        R"([{"k":"21","rt":1,"rv":2,"ai":851,"al":1703,"ab":2554,"dl":0,"um":5,"uv":5,"pv":5}])");

    // The field count is checked while reading, so a short line fails here and its raw text is
    // quoted in the detail.
    EXPECT_FALSE(ReadAliasSettingsLine("\"21\";1;2;6;3;9;0;5;5", rows, detail));
    EXPECT_EQ(detail, "wrong columns size 9 for row: \"21\";1;2;6;3;9;0;5;5");
}

TEST(AliasSettingsImport, RefusalsAndTheirTexts) {
    struct Case {
        const char* line;
        std::map<std::string, ApiAliasSettings> stored;
        const char* detail;
    };
    // In the quoted case the last field unquotes to 5,"k":"22", which would add a second k if
    // pasted into the JSON as it is. The row with 6;6 has al equal to ai, where the accepted row
    // has al 6 above ai 3. The last case has one row against no stored settings, and the count is
    // reported rather than the unknown key.
    const Case cases[] = {
        {"\"99\";1;2;6;3;9;0;5;5;5", Stored({"21"}), "not found apartment number for 99"},
        {"\"21\";1;2;six;3;9;0;5;5;5", Stored({"21"}), "not parse data"},
        // A quoted field must not smuggle members into the row of another apartment.
        {"\"21\";1;2;6;3;9;0;5;5;\"5,\"\"k\"\":\"\"22\"\"\"", Stored({"21", "22"}),
         "not parse data"},
        {"\"21\";1;2;6;6;9;0;5;5;5", Stored({"21"}), "not validate apartment 21"},
        {"\"21\";1;2;6;3;9;0;5;5;5", Stored({}),
         "the number of entries cannot be greater than the maximum value or greater than the "
         "already added apartment settings"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh map: the first row of a key wins, so a 21 left from an earlier
        // case would hide the next one.
        std::map<std::string, std::string> rows;
        std::string detail, update;
        // Reading succeeds even for bad values, because they are judged only when the update is
        // built.
        ASSERT_TRUE(ReadAliasSettingsLine(c.line, rows, detail)) << c.line;
        EXPECT_EQ(BuildAliasSettingsUpdate(rows, c.stored, update, detail),
                  API_ERROR_WRONG_ALIAS_IMPORT)
            << c.line;
        EXPECT_EQ(detail, c.detail) << c.line;
        EXPECT_EQ(update, "");
    }
    std::map<std::string, std::string> rows;
    std::string detail, update;
    // An upload without rows is refused even though settings are stored.
    EXPECT_EQ(BuildAliasSettingsUpdate(rows, Stored({"21"}), update, detail),
              API_ERROR_WRONG_ALIAS_IMPORT);
    EXPECT_EQ(detail, "not found settings for apartments");

    std::map<std::string, ApiAliasSettings> many;
    // Each of the 1001 keys is also stored, so neither an unknown key nor the stored count can
    // cause the refusal, only the maximum. The keys are unquoted here, which the reader accepts
    // too.
    for (int i = 0; i < 1001; ++i) {
        const std::string key = std::to_string(i);
        ASSERT_TRUE(ReadAliasSettingsLine(key + ";1;2;6;3;9;0;5;5;5", rows, detail));
        many.emplace(key, ApiAliasSettings(key));
    }
    EXPECT_EQ(BuildAliasSettingsUpdate(rows, many, update, detail), API_ERROR_WRONG_ALIAS_IMPORT);
    // rfind from position 0 can match only at the start, so this compares just the beginning of
    // the text.
    EXPECT_EQ(detail.rfind("the number of entries cannot be greater", 0), 0u);
}
