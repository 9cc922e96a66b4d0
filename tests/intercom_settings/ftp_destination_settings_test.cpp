/*
 * Checks the FTP and backup settings models along the routes their data takes: JSON text in, JSON
 * text out, the binary block, and the change lines in the log. The round-trip tests parse a set,
 * write the model into a block already filled with a marker byte, then build a second model from
 * that block and compare its JSON. The change tests compare a model with an older one and pin down
 * both the order of the lines and the masking of the password. The backup schedule limits are
 * checked by a table of small edits to a default model.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/BackupSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/FtpSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Texts of the full length each buffer holds.
const std::string kAddress(255, 'a');
const std::string kUser(31, 'u');
// One repeated letter lets the backup change test look for a leaked password by searching the log
// for "ppp".
const std::string kPassword(31, 'p');
const std::string kDir(255, 'd');

// Gives the four members without braces, so a caller can close the object at once or append the
// schedule. The member order must match the order the models write, because the round trips
// compare whole texts.
std::string FtpPart(const std::string& user) {
    return "\"address\":\"" + kAddress + "\",\"user\":\"" + user + "\",\"password\":\"" +
           kPassword + "\",\"dir\":\"" + kDir + "\"";
}

// Starts with a comma and ends with the closing brace, so it completes "{" + FtpPart(...). The day
// flags alternate, which makes two swapped neighbours visible, and 23, 59 and -1 sit on the edges
// of their ranges.
const char* const kBackupSchedule =
    ",\"recurrenceMode\":2,\"mon\":true,\"tue\":false,\"wed\":true,\"thu\":false,\"fri\":true,"
    "\"sat\":false,\"sun\":true,\"hours\":23,\"minutes\":59,\"dayOfMonth\":-1}";

TEST(FtpDestinationSettings, DefaultsWriteTheSectionJson) {
    const std::string ftp = "{\"address\":\"\",\"user\":\"\",\"password\":\"\",\"dir\":\"\"}";
    // dayOfMonth starts at 1 and not 0, since the rules refuse 0 and a default model has to pass
    // them.
    const std::string backup =
        "{\"address\":\"\",\"user\":\"\",\"password\":\"\",\"dir\":\"\",\"recurrenceMode\":0,"
        "\"mon\":false,\"tue\":false,\"wed\":false,\"thu\":false,\"fri\":false,\"sat\":false,"
        "\"sun\":false,\"hours\":0,\"minutes\":0,\"dayOfMonth\":1}";
    FtpSettingsModel ftpPlain;
    FtpSettingsModel ftpNull(nullptr);
    BackupSettingsModel backupPlain;
    BackupSettingsModel backupNull(nullptr);
    EXPECT_EQ(ftp, JsonText(ftpPlain));
    EXPECT_EQ(ftp, JsonText(ftpNull));
    EXPECT_EQ(backup, JsonText(backupPlain));
    EXPECT_EQ(backup, JsonText(backupNull));
}

TEST(FtpSettingsModel, FullLengthTextsLandAndRoundTrip) {
    // A longer user is cut to what the block holds.
    const std::string json = "{" + FtpPart(kUser + "xyz") + "}";
    FtpSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    // The text had 31 + 3 = 34 characters and 31 remain. The cut is already made in the model,
    // before a block is involved.
    EXPECT_EQ(kUser, model.user->value);
    ASSERT_TRUE(model.Validate());

    FtpBlock block;
    // With every byte non-zero beforehand, a text written without its terminator would run on into
    // the marker bytes and fail the comparisons below.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_EQ(kAddress, block.address);
    EXPECT_EQ(kUser, block.user);
    EXPECT_EQ(kPassword, block.password);
    EXPECT_EQ(kDir, block.dir);

    FtpSettingsModel reread(&block);
    EXPECT_EQ("{" + FtpPart(kUser) + "}", JsonText(reread));
}

TEST(FtpSettingsModel, ChangeLinesInOrderWithPasswordMasked) {
    FtpSettingsModel old;
    FtpSettingsModel now;
    now.address->SetValue("ftp.example.net");
    now.user->SetValue("photo");
    now.password->SetValue("s3cret");
    now.dir->SetValue("/events");
    LogCapture capture;
    now.LogChanges(old);
    // The lines do not follow the JSON order of address, user, password, dir. The backup model has
    // yet another order, with the password ahead of the user.
    const std::vector<std::string> expected = {
        "[I] Ftp settings, field: address, old value:, new value:ftp.example.net",
        "[I] Ftp settings, field: dir, old value:, new value:/events",
        "[I] Ftp settings, field: user, old value:, new value:photo",
        "[I] Ftp settings, field: password, changed",
    };
    EXPECT_EQ(expected, capture.Lines());

    // Only the password changes: one line, no text of either password.
    capture.Clear();
    FtpSettingsModel again;
    // After the clone both models agree in every field, so the one edit that follows must account
    // for the only line.
    again.CloneFrom(&now);
    again.password->SetValue("0ther");
    again.LogChanges(now);
    EXPECT_EQ(std::vector<std::string>{"[I] Ftp settings, field: password, changed"},
              capture.Lines());
}

TEST(BackupSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const std::string json = "{" + FtpPart(kUser) + kBackupSchedule;
    BackupSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    FtpBackupBlock block;
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_EQ(kAddress, block.address);
    EXPECT_EQ(kUser, block.user);
    EXPECT_EQ(kPassword, block.password);
    EXPECT_EQ(kDir, block.dir);
    // The unary plus makes a temporary, so EXPECT_EQ binds its reference to a copy and not to the
    // field inside the block.
    EXPECT_EQ(2, +block.recurrenceMode);
    // Seven day flags from mon to sun, then hours and minutes, then three bytes that must still
    // hold the marker because the write leaves them alone. The texts with their terminators take
    // 256 + 32 + 32 + 256 = 576 bytes, and the flags begin at offset 580.
    const uint8_t schedule[] = {1, 0, 1, 0, 1, 0, 1, 23, 59, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(
        0, std::memcmp(schedule, reinterpret_cast<const uint8_t*>(&block) + 580, sizeof(schedule)));
    EXPECT_EQ(-1, +block.dayOfMonth);

    BackupSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
    FtpBackupBlock copy;
    std::memcpy(&copy, &block, sizeof(copy));
    // Writing the same values over a byte copy must change nothing, the marker bytes between the
    // fields included.
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(BackupSettingsModel, ValidateRules) {
    // The accepted ranges are -1 or 1 to 31 for dayOfMonth, 0 to 23 for hours, 0 to 59 for minutes
    // and 0 to 2 for recurrenceMode. The edits sit on both sides of these limits.
    const struct {
        const char* name;
        std::function<void(BackupSettingsModel&)> change;
        bool valid;
    } cases[] = {
        {"defaults", [](BackupSettingsModel&) {}, true},
        {"last day", [](BackupSettingsModel& m) { m.dayOfMonth->value = -1; }, true},
        {"day 31", [](BackupSettingsModel& m) { m.dayOfMonth->value = 31; }, true},
        {"day 0", [](BackupSettingsModel& m) { m.dayOfMonth->value = 0; }, false},
        {"day 32", [](BackupSettingsModel& m) { m.dayOfMonth->value = 32; }, false},
        {"day -2", [](BackupSettingsModel& m) { m.dayOfMonth->value = -2; }, false},
        {"hours 23 minutes 59",
         [](BackupSettingsModel& m) {
             m.hours->value = 23;
             m.minutes->value = 59;
         },
         true},
        {"hours 24", [](BackupSettingsModel& m) { m.hours->value = 24; }, false},
        {"minutes 60", [](BackupSettingsModel& m) { m.minutes->value = 60; }, false},
        {"monthly", [](BackupSettingsModel& m) { m.recurrenceMode->value = 2; }, true},
        {"unknown recurrence", [](BackupSettingsModel& m) { m.recurrenceMode->value = 3; }, false},
        {"negative recurrence", [](BackupSettingsModel& m) { m.recurrenceMode->value = -1; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps one edit from deciding the result of the next.
        BackupSettingsModel model;
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // The rule check reports only through its result; a refusal leaves no log line.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(BackupSettingsModel, ChangeLinesInOrderWithPasswordMasked) {
    BackupSettingsModel old;
    BackupSettingsModel now;
    const std::string json = "{" + FtpPart("backup") + kBackupSchedule;
    ASSERT_TRUE(now.FromJsonString(json.c_str(), -1));
    now.address->SetValue("10.0.0.5");
    now.dir->SetValue("/bk");
    now.recurrenceMode->value = 5;
    old.recurrenceMode->value = 1;
    LogCapture capture;
    now.LogChanges(old);
    // Only mon, wed, fri and sun differ from the default false, so the other days have no line.
    // recurrenceMode comes last here although it leads the schedule in the JSON.
    const std::vector<std::string> expected = {
        "[I] Backup settings, field: address, old value:, new value:10.0.0.5",
        "[I] Backup settings, field: dir, old value:, new value:/bk",
        "[I] Backup settings, field: password, changed",
        "[I] Backup settings, field: user, old value:, new value:backup",
        "[I] Backup settings, field: mon, old value:false, new value:true",
        "[I] Backup settings, field: wed, old value:false, new value:true",
        "[I] Backup settings, field: fri, old value:false, new value:true",
        "[I] Backup settings, field: sun, old value:false, new value:true",
        "[I] Backup settings, field: hours, old value:0, new value:23",
        "[I] Backup settings, field: minutes, old value:0, new value:59",
        "[I] Backup settings, field: dayOfMonth, old value:1, new value:-1",
        "[I] Backup settings, field: recurrenceMode, old value:Daily, new value:??",
    };
    EXPECT_EQ(expected, capture.Lines());
    for (const std::string& line : capture.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("ppp")) << line;
    }

    capture.Clear();
    now.recurrenceMode->value = 2;
    BackupSettingsModel same;
    same.CloneFrom(&now);
    // The clone is the older side this time, so its 0 appears as Disabled and the 2 in now as
    // Monthly.
    same.recurrenceMode->value = 0;
    now.LogChanges(same);
    EXPECT_EQ(std::vector<std::string>{"[I] Backup settings, field: recurrenceMode, old "
                                       "value:Disabled, new value:Monthly"},
              capture.Lines());
}

}  // namespace
