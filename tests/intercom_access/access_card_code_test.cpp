// Card codes of the board's readers: how the reader settings turn a card data record into the code
// text that is searched for, and which cards are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intercom/access/AccessManagementService.h"
#include "intercom/access/DoorControlService.h"

namespace {

// Builds raw card records, pairs each with reader settings in a table, and compares what
// CardDataToCode returns and writes with the expected hex text. In a record the type is byte 4,
// the data starts at byte 5 plus an offset, and the byte count is byte 28. The count is given
// apart from the data, so a case can claim 17 bytes while holding 7. Data must end before byte 28:
// 16 bytes at offset 7 fill 12 to 27 exactly. A second test checks which output bits each reader
// may use.
std::vector<uint8_t> Record(int type, const std::vector<uint8_t>& data, int offset, int length) {
    std::vector<uint8_t> record(AccessManagementService::kCardDataSize, 0xFF);
    record[4] = static_cast<uint8_t>(type);
    for (int i = 5; i < 28; ++i)
        record[i] = 0;
    for (size_t i = 0; i < data.size(); ++i)
        record[5 + offset + i] = data[i];
    record[28] = static_cast<uint8_t>(length);
    return record;
}

CardCodeSettings Nfc(int codeLength, bool reverse = false, bool uid = false) {
    CardCodeSettings s;
    s.disableSl3 = true;
    s.codeLength = static_cast<uint8_t>(codeLength);
    s.nfcReverse = reverse;
    s.useUidLength = uid;
    return s;
}

CardCodeSettings Wiegand(int type, bool reverse = false) {
    CardCodeSettings s;
    s.typeWiegand = static_cast<uint8_t>(type);
    s.wiegandReverse = reverse;
    return s;
}

struct Case {
    const char* name;
    std::vector<uint8_t> record;
    CardCodeSettings settings;
    const char* code;  // null: refused
};

TEST(AccessCardCode, ReaderSettingsShapeTheCode) {
    const std::vector<uint8_t> id = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::vector<uint8_t> seven = {1, 2, 3, 4, 5, 6, 7};
    // Distinct bytes show which end is cut and when the order is reversed: a code length of 3 with
    // reversal gives A2A1A0, so the block is cut first. Reversing first would give AFAEAD.
    std::vector<uint8_t> block(16);
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(0xA0 + i);
    // Differs from the refused protected card in having a usable code length and any key mode on,
    // with disableSl3 still off.
    CardCodeSettings anyKey = Nfc(4);
    anyKey.disableSl3 = false;
    anyKey.anyKeyActive = true;
    // With the identifier flags set, a 7-byte Wiegand record yields 4 bytes: type 56 drops the
    // first three, type 58 keeps the first four. Without the flags, type 56 gives all seven.
    CardCodeSettings uid56 = Wiegand(56);
    uid56.disableSl3 = true;
    uid56.useUidLength = true;
    CardCodeSettings uid58Reverse = uid56;
    uid58Reverse.typeWiegand = 58;
    uid58Reverse.wiegandReverse = true;

    const std::vector<Case> cases = {
        {"identifier as long as the code", Record(1, id, 0, 4), Nfc(4), "DEADBEEF"},
        {"shorter identifier right-aligned", Record(1, id, 0, 4), Nfc(5), "00DEADBEEF"},
        {"right-aligned and reversed", Record(1, id, 0, 4), Nfc(5, true), "EFBEADDE00"},
        {"longer identifier cut to the code", Record(3, seven, 0, 7), Nfc(4), "01020304"},
        {"own length", Record(1, seven, 0, 7), Nfc(4, false, true), "01020304050607"},
        {"own length reversed", Record(1, seven, 0, 7), Nfc(4, true, true), "07060504030201"},
        {"own length of 2 bytes", Record(1, {1, 2}, 0, 2), Nfc(4, false, true), nullptr},
        {"own length over 16", Record(1, seven, 0, 17), Nfc(4, false, true), nullptr},
        {"code length below 3", Record(1, id, 0, 4), Nfc(2), nullptr},
        {"code length over 16", Record(1, id, 0, 4), Nfc(17), nullptr},
        {"protected card without disablesl3", Record(1, id, 0, 4), CardCodeSettings(), nullptr},
        {"any key takes protected cards", Record(1, id, 0, 4), anyKey, "DEADBEEF"},
        {"data block", Record(2, block, 7, 16), Nfc(6), "A0A1A2A3A4A5"},
        {"data block reversed", Record(2, block, 7, 16), Nfc(3, true), "A2A1A0"},
        {"Wiegand 26", Record(4, {0x12, 0x34, 0x56}, 7, 3), Wiegand(26), "123456"},
        {"Wiegand 34 reversed", Record(4, id, 7, 4), Wiegand(34, true), "EFBEADDE"},
        {"Wiegand 42", Record(4, {1, 2, 3, 4, 5}, 7, 5), Wiegand(42), "0102030405"},
        {"Wiegand 64", Record(4, {1, 2, 3, 4, 5, 6, 7, 8}, 7, 8), Wiegand(64), "0102030405060708"},
        {"Wiegand without a byte count", Record(4, id, 7, 4), Wiegand(30), nullptr},
        {"Wiegand 56 identifier at the end", Record(4, {0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, 7, 7),
         uid56, "DEADBEEF"},
        {"Wiegand 58 identifier at the start, reversed",
         Record(4, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0}, 7, 7), uid58Reverse, "EFBEADDE"},
        {"Wiegand 56 without identifier flags", Record(4, {0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, 7, 7),
         Wiegand(56), "000000DEADBEEF"},
        {"unknown reader", Record(5, id, 0, 4), Nfc(4), nullptr},
    };
    for (const Case& c : cases) {
        // The longest code is 16 bytes, so 32 hex digits and the terminator need 33 characters.
        // The starting text makes a call that reports success without writing a code fail the
        // comparison.
        char code[34] = "untouched";
        const bool ok = AccessManagementService::CardDataToCode(c.record.data(), c.settings, code,
                                                                sizeof(code));
        if (c.code == nullptr) {
            EXPECT_FALSE(ok) << c.name << ": " << code;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_STREQ(code, c.code) << c.name;
        }
    }
}

TEST(AccessCardCode, OutputsAreRestrictedToTheReader) {
    // 0x3F asks for six outputs. Reader 7 keeps bits 3 to 5 (0x38); the other sources tried below
    // keep bits 0 to 2 (0x07).
    EXPECT_EQ(DoorControlService::RestrictOutputs(0x3F, 7), 0x38u);
    for (int src : {1, 2, 3, 4, 5, 6, 8}) {
        EXPECT_EQ(DoorControlService::RestrictOutputs(0x3F, src), 0x07u) << src;
    }
}

}  // namespace
