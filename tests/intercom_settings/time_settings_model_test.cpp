// The time settings model: its JSON text, the checks of a set, the record it writes, the change
// lines and the time-zone names.
#include "shared/settings/FieldRules.h"
#include "shared/settings/TimeSettingsModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "tests/support/LogCapture.h"

namespace {

// The times are seconds since midnight and the zone is an offset in seconds: 27000 is 07:30, 77400
// is 21:30 and 10800 is GMT+3.
const char kDefaults[] =
    "{\"dayStart\":27000,\"nightStart\":77400,\"timezone\":10800,\"ntpPool\":\"\","
    "\"customDateTimeEnabled\":false}";

// Parses a set envelope around settings (a JSON object text) and validates it, as the service
// does; the model keeps what was read.
bool ParseAndValidate(const std::string& settings, TimeSettingsModel*& read) {
    read = new TimeSettingsModel(nullptr);
    // The envelope takes over the model and fills it while parsing, so the model must come from
    // new and must not be deleted here as well.
    SettingsChangeModel envelope(read);
    std::string text = "{\"username\":\"admin\",\"interface\":2,\"settings\":" + settings + "}";
    // The rules run on the model just after a successful parse; a text that fails to parse is
    // refused without them.
    bool ok = envelope.FromJsonString(text.c_str(), static_cast<int>(text.size())) &&
              CheckModelRules(*read);
    // Clearing the reference spares the caller a dangling pointer, as the model is gone once this
    // function returns.
    read = nullptr;  // the envelope deletes it
    return ok;
}

bool Accepted(const std::string& settings) {
    TimeSettingsModel* read = nullptr;
    return ParseAndValidate(settings, read);
}

// The arguments are pasted in as raw JSON, so a pool has to bring its own quotes. This lets a case
// pass a value of the wrong kind, such as 2 for the flag, or an escape inside the pool. The start
// of the night is fixed at 77400.
std::string Settings(const std::string& dayStart, const std::string& timezone,
                     const std::string& pool, const std::string& custom = "false") {
    return "{\"dayStart\":" + dayStart + ",\"nightStart\":77400,\"timezone\":" + timezone +
           ",\"ntpPool\":" + pool + ",\"customDateTimeEnabled\":" + custom + "}";
}

TEST(TimeSettingsModelTest, DefaultsAndRecordRoundTrip) {
    TimeSettingsModel defaults;
    EXPECT_EQ(kDefaults, JsonText(defaults));

    TimeSettingsRecord record;
    // The fill shows which bytes the write reaches: the text field must be cleared to its end,
    // while reserved must keep 0xEE.
    memset(&record, 0xEE, sizeof record);
    TimeSettingsModel model;
    model.dayStart->value = 28800;
    // Zero replaces the default of 77400, so the check below proves that a zero is really stored
    // and not taken for a missing value.
    model.nightStart->value = 0;
    // This is 9 hours 30 minutes behind, which needs a signed field in the record.
    model.timezone->value = -34200;
    model.ntpPool->SetValue("pool.ntp.org");
    model.customDateTimeEnabled->value = true;
    ASSERT_TRUE(model.CloneTo(&record));
    EXPECT_EQ(28800u, record.dayStart);
    EXPECT_EQ(0u, record.nightStart);
    EXPECT_EQ(-34200, record.timezone);
    EXPECT_STREQ("pool.ntp.org", record.ntpPool);
    // The rest of the text field is cleared, the reserved bytes are not written.
    for (size_t i = strlen("pool.ntp.org"); i < sizeof record.ntpPool; ++i) {
        EXPECT_EQ(0, record.ntpPool[i]) << i;
    }
    EXPECT_EQ(1, record.customDateTimeEnabled);
    EXPECT_EQ(0xEE, record.reserved[0]);

    TimeSettingsModel back(&record);
    EXPECT_TRUE(back.Equals(&model));
    EXPECT_EQ(
        "{\"dayStart\":28800,\"nightStart\":0,\"timezone\":-34200,\"ntpPool\":\"pool.ntp.org\","
        "\"customDateTimeEnabled\":true}",
        JsonText(back));
}

TEST(TimeSettingsModelTest, SetChecks) {
    // A case can be refused by the parse or by the rules; the table does not tell them apart. Both
    // ends of a range are accepted: 86400 for a day start and for a zone, while 86401 fails, as
    // does -86401. A missing pool is allowed, a missing day start is not.
    struct Case {
        const char* name;
        std::string settings;
        bool accepted;
    } cases[] = {
        {"defaults", kDefaults, true},
        {"day start at the end of the day", Settings("86400", "10800", "\"\""), true},
        {"day start past the day", Settings("86401", "10800", "\"\""), false},
        {"night start past the day",
         "{\"dayStart\":0,\"nightStart\":86401,\"timezone\":0,\"customDateTimeEnabled\":false}",
         false},
        {"unnamed zone", Settings("0", "1234", "\"\""), true},
        {"zone a day ahead", Settings("0", "86400", "\"\""), true},
        {"zone past a day", Settings("0", "86401", "\"\""), false},
        {"zone past a day behind", Settings("0", "-86401", "\"\""), false},
        {"flag 2", Settings("0", "0", "\"\"", "2"), false},
        {"flag true", Settings("0", "0", "\"\"", "true"), true},
        {"no pool",
         "{\"dayStart\":0,\"nightStart\":0,\"timezone\":0,\"customDateTimeEnabled\":true}", true},
        {"no day start", "{\"nightStart\":0,\"timezone\":0,\"customDateTimeEnabled\":true}", false},
        {"negative day start", Settings("-1", "0", "\"\""), false},
        // The pool reaches the NTP daemon's configuration and command line.
        {"pool name", Settings("0", "0", "\"0.europe.pool.ntp.org\""), true},
        {"pool address", Settings("0", "0", "\"192.168.1.1\""), true},
        {"pool with a dash", Settings("0", "0", "\"my-ntp.local\""), true},
        {"pool starting with a dash", Settings("0", "0", "\"-p\""), false},
        {"pool with a space", Settings("0", "0", "\"pool ntp\""), false},
        {"pool with a command", Settings("0", "0", "\"a;reboot\""), false},
        {"pool with a substitution", Settings("0", "0", "\"$(reboot)\""), false},
        {"pool with a quote", Settings("0", "0", "\"a\\\"b\""), false},
        {"pool with a line feed", Settings("0", "0", "\"a\\nserver b\""), false},
        {"pool with an underscore", Settings("0", "0", "\"ntp_1\""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, Accepted(c.settings)) << c.name;
    }
}

TEST(TimeSettingsModelTest, MissingPoolEmptiesIt) {
    // The envelope deletes this model when the test ends, so the pointer stays good for the
    // CloneTo call below.
    auto* model = new TimeSettingsModel(nullptr);
    SettingsChangeModel envelope(model);
    const std::string text =
        "{\"username\":\"a\",\"interface\":1,\"settings\":{\"dayStart\":1,\"nightStart\":2,"
        "\"timezone\":3,\"customDateTimeEnabled\":false}}";
    ASSERT_TRUE(envelope.FromJsonString(text.c_str(), static_cast<int>(text.size())));
    TimeSettingsRecord record{};
    // The record already holds a pool, so an empty result proves that a missing member overwrites
    // the stored name and does not leave it in place.
    snprintf(record.ntpPool, sizeof record.ntpPool, "old.pool");
    ASSERT_TRUE(model->CloneTo(&record));
    EXPECT_STREQ("", record.ntpPool);
}

TEST(TimeSettingsModelTest, LongPoolIsCutToTheField) {
    const std::string longName(100, 'a');
    auto* model = new TimeSettingsModel(nullptr);
    SettingsChangeModel envelope(model);
    const std::string text = "{\"username\":\"a\",\"interface\":1,\"settings\":" +
                             Settings("0", "0", "\"" + longName + "\"") + "}";
    // A long name is no reason for refusal: the parse succeeds, and 63 of the 100 characters
    // remain, followed by the terminator.
    ASSERT_TRUE(envelope.FromJsonString(text.c_str(), static_cast<int>(text.size())));
    TimeSettingsRecord record{};
    ASSERT_TRUE(model->CloneTo(&record));
    EXPECT_EQ(std::string(63, 'a'), record.ntpPool);
}

TEST(TimeSettingsModelTest, TimeZoneNames) {
    // Offsets are in seconds: 20700 is 5 * 3600 + 45 * 60 and so GMT+5:45. The names follow
    // existing zones and no formula, as -20700 has none, and the match is exact, as 3601 has none
    // either.
    struct Case {
        int32_t offset;
        const char* name;
    } cases[] = {
        {-43200, "GMT-12"},   {-34200, "GMT-9:30"}, {-16200, "GMT-4:30"}, {-3600, "GMT-1"},
        {0, "GMT+0"},         {10800, "GMT+3"},     {20700, "GMT+5:45"},  {31500, "GMT+8:45"},
        {45900, "GMT+12:45"}, {49500, "GMT+13:45"}, {50400, "GMT+14"},    {1234, "??"},
        {-46800, "??"},       {54000, "??"},        {-20700, "??"},       {3601, "??"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, TimeSettingsModel::TimeZoneName(c.offset)) << c.offset;
    }
    // Every one of the 42 zones, between -12 h and +14 h, has a name.
    int named = 0;
    // A step of 60 seconds visits each whole minute of the span, so a name given to an offset
    // outside the expected set would push the count above 42.
    for (int32_t offset = -43200; offset <= 50400; offset += 60) {
        named += TimeSettingsModel::TimeZoneName(offset) != "??" ? 1 : 0;
    }
    EXPECT_EQ(42, named);
}

// Turns the system log off for the length of a test and on again in TearDown, so the switch does
// not carry over into later tests. The capture is a member and thus exists before SetUp runs and
// until after TearDown; lines add up in it over a whole test.
class TimeSettingsChangeLinesTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemLogEnabled(false); }
    void TearDown() override { SetSystemLogEnabled(true); }
    LogCapture log_;
};

TEST_F(TimeSettingsChangeLinesTest, OneLinePerChangedFieldInOrder) {
    TimeSettingsModel old;
    TimeSettingsModel now;
    // Equal models leave the capture empty, so the lines compared at the end belong to the second
    // call alone.
    now.LogChanges(old);
    EXPECT_TRUE(log_.Lines().empty());

    now.customDateTimeEnabled->value = true;
    now.ntpPool->SetValue("pool.ntp.org");
    now.dayStart->value = 28800;
    // 79260 is 22 * 3600 + 60, so the minutes must be padded to print 22:01.
    now.nightStart->value = 79260;
    now.timezone->value = 20700;
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Time, field: customDateTimeEnabled, old value:false, new value:true",
                  "[I] Time, field: ntpPool, old value:, new value:pool.ntp.org",
                  "[I] Time, field: dayStart, old value:07:30, new value:08:00",
                  "[I] Time, field: nightStart, old value:21:30, new value:22:01",
                  "[I] Time, field: timezone, old value:GMT+3, new value:GMT+5:45",
              }),
              log_.Lines());
}

TEST_F(TimeSettingsChangeLinesTest, ValuesAreComparedNotTheirTexts) {
    TimeSettingsModel old;
    TimeSettingsModel now;
    // The same minute and two unnamed zones still are changes.
    now.dayStart->value = 27001;
    old.timezone->value = 1234;
    now.timezone->value = 1235;
    // Both day starts print as 07:30 because the extra second is dropped from the text; a
    // comparison of texts would miss the change.
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Time, field: dayStart, old value:07:30, new value:07:30",
                  "[I] Time, field: timezone, old value:??, new value:??",
              }),
              log_.Lines());
}

}  // namespace
