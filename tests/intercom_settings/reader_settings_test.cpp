/*
 * Checks the settings of the Wiegand reader, the NFC reader and the NFC secure data. For both
 * readers the tests follow the values from JSON through CheckModelRules and CloneTo into a stored
 * block, then build a model from that block and compare its JSON with the input. The validation
 * tables pin the limits, the order of the checks and the exact log line of a refusal, and the
 * change tests pin the wording and order of the lines. LogCapture is created just before the call
 * under test, so the lines compared are that call's own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/NfcReaderSettingsModel.h"
#include "shared/settings/NfcSecureDataModel.h"
#include "shared/settings/WiegandReaderSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Refusals are compared as whole lines, including the level mark in front, so a change in the
// wording of the model's messages must be repeated here.
const char* const kTypeLine = "[E] WiegandReaderSettingsModel::Validate. TypeWiegand invalid";
const char* const kLedLine = "[E] WiegandReaderSettingsModel::Validate. LedMode invalid";

TEST(WiegandReaderSettingsModel, DefaultsBlockRoundTrip) {
    const char* const defaults =
        "{\"typeWiegand\":26,\"muteNotifications\":false,\"reverseDataOrder\":false,"
        "\"enableSupply\":true,\"ledMode\":0}";
    WiegandReaderSettingsModel fromNull(nullptr);
    WiegandReaderSettingsModel plain;
    EXPECT_EQ(defaults, JsonText(fromNull));
    EXPECT_EQ(defaults, JsonText(plain));

    // Every value differs from its default, so a field that is skipped on the way into or out of
    // the block shows up in the final comparison.
    const char* const set =
        "{\"typeWiegand\":64,\"muteNotifications\":true,\"reverseDataOrder\":true,"
        "\"enableSupply\":false,\"ledMode\":2}";
    WiegandReaderSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(set, -1));
    ASSERT_TRUE(CheckModelRules(model));
    WiegandReaderBlock block;
    // The block starts with a known pattern so that the loop below can prove that CloneTo leaves
    // the reserved bytes as they were.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    EXPECT_EQ(64, block.typeWiegand);
    EXPECT_EQ(1, block.muteNotifications);
    EXPECT_EQ(1, block.reverseDataOrder);
    EXPECT_EQ(0, block.enableSupply);
    EXPECT_EQ(2, block.ledMode);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xAB, byte);
    }
    WiegandReaderSettingsModel reread(&block);
    EXPECT_EQ(set, JsonText(reread));
}

TEST(WiegandReaderSettingsModel, ValidateRules) {
    // Eight types are accepted and everything else is refused. 26 + 256 is 282, whose low byte is
    // 26, so it would pass if the type were cut to one byte before the check. The last case breaks
    // both rules but expects only the type line: the type is checked first and the check stops
    // there.
    const struct {
        int type;
        unsigned char led;
        const char* line;  // null: valid, no line
    } cases[] = {
        {26, 0, nullptr},   {32, 1, nullptr},  {34, 2, nullptr},         {40, 0, nullptr},
        {42, 0, nullptr},   {56, 0, nullptr},  {58, 0, nullptr},         {64, 0, nullptr},
        {37, 0, kTypeLine}, {0, 0, kTypeLine}, {26 + 256, 0, kTypeLine}, {26, 3, kLedLine},
        {37, 3, kTypeLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        WiegandReaderSettingsModel model;
        model.typeWiegand->value = c.type;
        model.ledMode->value = c.led;
        LogCapture capture;
        EXPECT_EQ(c.line == nullptr, CheckModelRules(model));
        // A valid case expects an empty list, so an accepted model must also log nothing.
        std::vector<std::string> expected;
        if (c.line != nullptr) {
            expected.push_back(c.line);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(WiegandReaderSettingsModel, ChangeLinesWithNames) {
    WiegandReaderSettingsModel old;
    WiegandReaderSettingsModel now;
    old.ledMode->value = 9;
    now.enableSupply->value = false;
    now.muteNotifications->value = true;
    now.reverseDataOrder->value = true;
    now.typeWiegand->value = 37;
    now.ledMode->value = 1;
    LogCapture capture;
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Wiegand reader, field: enableSupply, old value:true, new value:false",
                  "[I] Wiegand reader, field: muteNotifications, old value:false, new value:true",
                  "[I] Wiegand reader, field: reverseDataOrder, old value:false, new value:true",
                  "[I] Wiegand reader, field: typeWiegand, old value:Wiegand 26, new value:??",
                  "[I] Wiegand reader, field: ledMode, old value:??, new value:Blink red"}),
              capture.Lines());
    capture.Clear();
    old.LogChanges(old);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(NfcReaderSettingsModel, DefaultsValuesBlockRoundTrip) {
    const char* const defaults =
        "{\"periodReadingMs\":5000,\"disablesl3\":false,\"codeLength\":3,"
        "\"reverseDataOrder\":false,\"findReverseCode\":false,\"useUidLength\":false}";
    NfcReaderSettingsModel fromNull(nullptr);
    NfcReaderSettingsModel plain;
    EXPECT_EQ(defaults, JsonText(fromNull));
    EXPECT_EQ(defaults, JsonText(plain));

    const char* const set =
        "{\"periodReadingMs\":65000,\"disablesl3\":true,\"codeLength\":16,"
        "\"reverseDataOrder\":true,\"findReverseCode\":false,\"useUidLength\":true}";
    // The arguments are period, disablesl3, code length, reverseDataOrder, findReverseCode and
    // useUidLength. Three of them are neighbouring bools that the compiler cannot tell apart, so
    // the false between two trues pins findReverseCode as the fifth.
    NfcReaderSettingsModel fromValues(65000, true, 16, true, false, true);
    EXPECT_EQ(set, JsonText(fromValues));

    NfcReaderSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(set, -1));
    ASSERT_TRUE(CheckModelRules(model));
    NfcReaderBlock block;
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // The unary plus turns the field into a temporary value, so EXPECT_EQ does not bind a
    // reference to the field inside the block.
    EXPECT_EQ(65000u, +block.periodReadingMs);
    EXPECT_EQ(1, block.disablesl3);
    EXPECT_EQ(16, block.codeLength);
    EXPECT_EQ(1, block.reverseDataOrder);
    EXPECT_EQ(0, block.findReverseCode);
    EXPECT_EQ(1, block.useUidLength);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xAB, byte);
    }
    NfcReaderSettingsModel reread(&block);
    EXPECT_EQ(set, JsonText(reread));
}

TEST(NfcReaderSettingsModel, ValidateLimits) {
    // The period may be 500 to 65000 and the code length 3 to 16, both ends included. A length of
    // 259 is 256 + 3, which would turn into a valid 3 if it were cut to one byte before the check.
    const struct {
        unsigned int period;
        unsigned int length;
        bool valid;
    } cases[] = {{500, 3, true},   {65000, 16, true}, {499, 3, false},   {65001, 3, false},
                 {5000, 2, false}, {5000, 17, false}, {5000, 259, false}};
    for (const auto& c : cases) {
        NfcReaderSettingsModel model(c.period, false, c.length, false, false, false);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model)) << c.period << " " << c.length;
        // Unlike the Wiegand model, this one refuses without a log line.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(NfcReaderSettingsModel, ChangeLines) {
    NfcReaderSettingsModel old;
    // All six fields differ from the defaults, so each must give its line. The expected order
    // starts with codeLength and is not the order of the JSON or of the constructor arguments.
    NfcReaderSettingsModel now(700, true, 8, true, true, true);
    LogCapture capture;
    now.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Nfc reader, field: codeLength, old value:3, new value:8",
                  "[I] Nfc reader, field: periodReadingMs, old value:5000, new value:700",
                  "[I] Nfc reader, field: disablesl3, old value:false, new value:true",
                  "[I] Nfc reader, field: findReverseCode, old value:false, new value:true",
                  "[I] Nfc reader, field: reverseDataOrder, old value:false, new value:true",
                  "[I] Nfc reader, field: useUidLength, old value:false, new value:true"}),
              capture.Lines());
}

const char* const kKeyLine = "[E] NfcSecureDataModel. Wrong key hex data";
const char* const kDataLine = "[E] NfcSecureDataModel. data is invalid";
// 32 hex digits, that is 16 bytes. The lower case letters and the final upper case FF show that
// both cases are accepted, and the parse test expects the text back exactly as it was given.
const char* const kKey = "00112233445566778899aabbccddeeFF";

TEST(NfcSecureDataModel, DefaultsAndParse) {
    NfcSecureDataModel model;
    EXPECT_EQ("{\"aesSector\":0,\"aesBlock\":0,\"keyHex\":\"\"}", JsonText(model));
    ASSERT_TRUE(model.FromJsonString(
        "{\"aesSector\":39,\"aesBlock\":255,\"keyHex\":\"00112233445566778899aabbccddeeFF\"}", -1));
    // 39 and 255 are the highest sector and block that the rules accept.
    EXPECT_EQ(39u, model.aesSector->value);
    EXPECT_EQ(255u, model.aesBlock->value);
    EXPECT_STREQ(kKey, model.keyHex->value);
    EXPECT_TRUE(CheckModelRules(model));
}

TEST(NfcSecureDataModel, ValidateRules) {
    const std::string zeros(32, '0');
    // The key format comes first: with sector 99 and a bad key only the key line is written. After
    // that the sector may be 0 to 39 and the block 1 to 255. The wide values show why the check
    // must see the full number: 256 cut to one byte is sector 0, and 4 + 65536 cut to 16 bits is
    // block 4, both of which would be accepted.
    const struct {
        const char* name;
        unsigned int sector;
        unsigned int block;
        std::string key;
        const char* line;  // null: valid
    } cases[] = {
        {"valid", 0, 1, kKey, nullptr},
        {"last sector, last block", 39, 255, kKey, nullptr},
        {"one zero-free byte is enough", 1, 4, std::string(31, '0') + "1", nullptr},
        {"31 digits", 1, 4, std::string(kKey).substr(0, 31), kKeyLine},
        {"33 digits", 1, 4, std::string(kKey) + "0", kKeyLine},
        {"empty key", 1, 4, "", kKeyLine},
        {"not hex", 1, 4, std::string(31, '0') + "g", kKeyLine},
        {"key checked before data", 99, 0, "", kKeyLine},
        {"all-zero key", 1, 4, zeros, kDataLine},
        {"block 0", 1, 0, kKey, kDataLine},
        {"block 256", 1, 256, kKey, kDataLine},
        {"sector 40", 40, 4, kKey, kDataLine},
        // Values wider than the board's fields would reach it as another sector or block.
        {"sector 256", 256, 4, kKey, kDataLine},
        {"block above 16 bits", 1, 4 + 65536, kKey, kDataLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NfcSecureDataModel model(c.sector, c.block, c.key.c_str());
        LogCapture capture;
        EXPECT_EQ(c.line == nullptr, CheckModelRules(model));
        std::vector<std::string> expected;
        if (c.line != nullptr) {
            expected.push_back(c.line);
        }
        // Comparing the whole list also proves that a refusal writes one line and not one for each
        // broken rule.
        EXPECT_EQ(expected, capture.Lines());
    }
}

}  // namespace
