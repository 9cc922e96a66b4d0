/*
 * Checks that fourteen version numbers survive the way from JSON text into a model, from there
 * into an 88-byte record and back to the same text. VersionsText builds the JSON, and Word picks
 * the written numbers out of the raw record bytes without going through the model. The last test
 * does the JSON part for a model holding a single signed number.
 */
#include "storage/StoragesVersionsModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/SoundMessageModel.h"

namespace {

const char* const kKeys[] = {"settings",      "networkSettings",     "timeSettings",
                             "callerAlias",   "apartmentRange",      "route",
                             "vLan",          "periphBoardSettings", "nfcSettings",
                             "digitalStates", "keypadSettings",      "ukdSettings",
                             "generalStates", "callerAliasSettings"};
// The word of the versions record each key keeps, from the record's table.
const int kWords[] = {4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20, 11};

// Every member non-zero (key i holds 100 + i) except zeroKey, which holds 0; skipKey is left out.
std::string VersionsText(const std::string& zeroKey, const std::string& skipKey = "") {
    std::string text = "{";
    for (int i = 0; i < 14; ++i) {
        if (kKeys[i] == skipKey) {
            continue;
        }
        // Until a key is written the text is just the brace, so no comma comes first even when key
        // 0 is skipped. No spaces are added, because the round trip compares this text exactly.
        text += std::string(text.size() > 1 ? "," : "") + "\"" + kKeys[i] +
                "\":" + (kKeys[i] == zeroKey ? "0" : std::to_string(100 + i));
    }
    return text + "}";
}

uint32_t Word(const std::vector<uint8_t>& record, int word) {
    const uint8_t* p = record.data() + 4 * word;
    // The top byte is widened to unsigned first; as a promoted int, 0x80 or more would be shifted
    // into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(StoragesVersionsModelTest, CompleteUnlessAVersionOtherThanAliasSettingsIsZero) {
    StoragesVersionsModel all;
    ASSERT_TRUE(all.FromJsonString(VersionsText("").c_str(), -1));
    EXPECT_TRUE(all.IsComplete());
    for (const char* key : kKeys) {
        StoragesVersionsModel model;
        ASSERT_TRUE(model.FromJsonString(VersionsText(key).c_str(), -1)) << key;
        EXPECT_EQ(std::string(key) == "callerAliasSettings", model.IsComplete()) << key;
    }
    StoragesVersionsModel missing;
    // A zero alias settings version is accepted, but an absent one makes the whole parse fail.
    EXPECT_FALSE(missing.FromJsonString(VersionsText("", "callerAliasSettings").c_str(), -1));
    EXPECT_FALSE(StoragesVersionsModel(nullptr).IsComplete());
}

TEST(StoragesVersionsModelTest, ReadsAndWritesOnlyItsWords) {
    std::vector<uint8_t> record(88);
    for (size_t i = 0; i < record.size(); ++i) {
        // Bytes run from 0xA0 to 0xF7 without repeating, so a write to a foreign word changes it
        // visibly.
        record[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const std::vector<uint8_t> before = record;
    StoragesVersionsModel model;
    ASSERT_TRUE(model.FromJsonString(VersionsText("").c_str(), -1));
    ASSERT_TRUE(model.CloneTo(record.data()));
    std::vector<bool> member(22, false);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(100u + i, Word(record, kWords[i])) << kKeys[i];
        member[kWords[i]] = true;
    }
    // Words 0 to 3, 12 to 14 and 21 belong to no key and must keep their old bytes.
    for (int w = 0; w < 22; ++w) {
        if (!member[w]) {
            EXPECT_EQ(Word(before, w), Word(record, w)) << "word " << w;
        }
    }
    StoragesVersionsModel back(record.data());
    char text[1024];
    back.ToJsonString(text, sizeof text);
    EXPECT_EQ(VersionsText(""), text);
}

TEST(SoundMessageModelTest, ReadsAndWritesTheMessageNumber) {
    SoundMessageModel model;
    char text[64];
    model.ToJsonString(text, sizeof text);
    EXPECT_STREQ("{\"msg\":0}", text);
    ASSERT_TRUE(model.FromJsonString("{\"msg\": 3}", -1));
    EXPECT_EQ(3, model.msg->value);
    ASSERT_TRUE(model.FromJsonString("{\"msg\": -2}", -1));
    EXPECT_EQ(-2, model.msg->value);
}

}  // namespace
