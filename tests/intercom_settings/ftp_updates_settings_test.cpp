/*
 * Checks the settings model for FTP updates, which has a file name besides the address, user,
 * password and directory. A parsed set goes from JSON into the model, from there into a block, and
 * back through a second model to the same JSON. The change lines are checked for their order and
 * for keeping both passwords out of the log.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/FtpUpdatesSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(FtpUpdatesSettingsModel, DefaultsWriteTheSectionJson) {
    const char* const expected =
        "{\"address\":\"\",\"user\":\"\",\"password\":\"\",\"dir\":\"\",\"file\":\"\"}";
    FtpUpdatesSettingsModel fromNull(nullptr);
    FtpUpdatesSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(plain.Validate());
}

TEST(FtpUpdatesSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    // The directory is 4 + 251 = 255 characters long, and user and file have 31 and 63. Nothing is
    // cut, so the JSON read back can be compared with this same text.
    const std::string json = "{\"address\":\"ftp.example.net\",\"user\":\"" + std::string(31, 'u') +
                             "\",\"password\":\"pw\",\"dir\":\"/fw/" + std::string(251, 'd') +
                             "\",\"file\":\"" + std::string(63, 'f') + "\"}";
    FtpUpdatesSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(model.Validate());

    FtpUpdatesBlock block;
    // The marker fill exposes a missing terminator, most of all after the short texts, where old
    // bytes would follow directly.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_STREQ("ftp.example.net", block.address);
    EXPECT_EQ(std::string(31, 'u'), block.user);
    EXPECT_STREQ("pw", block.password);
    EXPECT_EQ("/fw/" + std::string(251, 'd'), block.dir);
    EXPECT_EQ(std::string(63, 'f'), block.file);

    FtpUpdatesSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
    FtpUpdatesBlock copy;
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    // Covers bytes outside the texts too: a second write of equal values must leave the block
    // identical.
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(FtpUpdatesSettingsModel, ChangeLinesHideThePassword) {
    FtpUpdatesSettingsModel old;
    FtpUpdatesSettingsModel now;
    now.address->SetValue("ftp.example.net");
    now.user->SetValue("panel");
    // Both sides have a password, so the single "changed" line shows that neither the old nor the
    // new text is printed.
    old.password->SetValue("OldSecret");
    now.password->SetValue("NewSecret");
    now.dir->SetValue("/fw");
    now.file->SetValue("panel.bin");
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Ftp updates, field: address, old value:, new value:ftp.example.net",
        "[I] Ftp updates, field: dir, old value:, new value:/fw",
        "[I] Ftp updates, field: file, old value:, new value:panel.bin",
        "[I] Ftp updates, field: password, changed",
        "[I] Ftp updates, field: user, old value:, new value:panel",
    };
    EXPECT_EQ(expected, capture.Lines());

    capture.Clear();
    // A model compared with itself has no differences and must log nothing, not even the password
    // line.
    now.LogChanges(now);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
