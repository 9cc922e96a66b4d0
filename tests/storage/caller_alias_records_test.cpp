// Caller alias and alias-settings records: their stored items (current and older layout models),
// JSON forms, trimming, card normalisation, validity, the conflict test and the record hash.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasModels.h"
#include "storage/CallerAliasSettings.h"
#include "storage/MainSettingsRecord.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the item into a heap block of exactly its size, so a reader that goes one byte past the
// item leaves the allocation and a memory checker can report it. Used as Exact(x).get(), the block
// lives only until the end of that full expression, so the pointer must not be kept.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[b.size()]);
    memcpy(p.get(), b.data(), b.size());
    return p;
}

// Current alias item of key "12", value "1001", code "1234", no card, ct 1, os 1, dtuc 0, written
// from the layout table: L 20, then each text as length and bytes, ct, os, dtuc LE32.
const Bytes kAlias = {0x14, 0x02, '1', '2',  0x04, '1',  '0',  '0',  '1',  0x04, '1',
                      '2',  '3',  '4', 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

class CallerAliasRecordsTest : public ::testing::Test {
protected:
    // A new fixture object is built for each test, so captured lines never carry over between
    // tests. Loops inside one test share it and must clear it themselves.
    LogCapture log_;
};

TEST_F(CallerAliasRecordsTest, AliasItemRoundTripsThroughItsBinaryForm) {
    CallerAlias alias("12", "1001", 1, "1234", "", 1, 0);
    Bytes buffer(134, 0xEE);
    // The return value counts the length byte as well: key 3, value 5, code 5, empty card 1, ct 1,
    // os 1 and dtuc 4 make L 20, so 21 bytes are written.
    ASSERT_EQ(alias.ToBinary(buffer.data()), 21);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 21), kAlias);

    CallerAlias read;
    EXPECT_EQ(read.FromBinary(Exact(kAlias).get()), 21);
    EXPECT_EQ(JsonText(read),
              R"({"k":"12","v":"1001","ct":1,"uc":"1234","akc":"","os":1,"dtuc":0})");
    CallerAliasV20241028 model;
    EXPECT_EQ(model.FromBinary(Exact(kAlias).get()), 21);
    EXPECT_EQ(JsonText(model), JsonText(read));
    // Successful reads and writes must stay silent, for the dated model as well as the current
    // class.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CallerAliasRecordsTest, AliasOverL133IsNotWritten) {
    // These texts and the fixed fields take 17 + 65 + 17 + 1 + 6 = 106 bytes of L before any card
    // characters. A card of 27 gives 133, which still fits; 28 gives 134 and is refused.
    std::string k(16, 'k'), v(64, 'v'), uc(16, 'u');
    struct Case {
        size_t card;
        int written;
    };
    for (Case c : {Case{32, 0}, Case{28, 0}, Case{27, 134}}) {
        SCOPED_TRACE(c.card);
        // The temporary card string dies at the end of this statement, so the calls below need the
        // alias to hold its own copy of the text.
        CallerAlias alias(k.c_str(), v.c_str(), 0, uc.c_str(), std::string(c.card, 'a').c_str(), 0,
                          7);
        Bytes buffer(134, 0xEE);
        EXPECT_EQ(alias.ToBinary(buffer.data()), c.written);
        if (c.written == 0) {
            // The whole buffer is compared, so a refusal has to be decided before the first byte
            // is stored; a partly written item would fail here.
            EXPECT_EQ(buffer, Bytes(134, 0xEE));
        } else {
            EXPECT_EQ(buffer[0], 133);
            CallerAlias back;
            EXPECT_EQ(back.FromBinary(buffer.data()), 134);
            EXPECT_EQ(JsonText(back), JsonText(alias));
        }
    }
}

TEST_F(CallerAliasRecordsTest, OlderLayoutModelsReadTheirItems) {
    // Layout 1 and 8 item: the current one without dtuc, L 16.
    Bytes old(kAlias.begin(), kAlias.end() - 4);
    // The copied length byte still says 20. Without dtuc the fields add up to 3 + 5 + 5 + 1 + 1 +
    // 1 = 16, and the readers return 17 with the length byte.
    old[0] = 16;
    CallerAliasV1 v1;
    EXPECT_EQ(v1.FromBinary(Exact(old).get()), 17);
    EXPECT_EQ(JsonText(v1), R"({"k":"12","v":"1001","ct":1,"uc":"1234","akc":"","os":1})");
    CallerAliasV8 v8;
    EXPECT_EQ(v8.FromBinary(Exact(old).get()), 17);
    EXPECT_EQ(JsonText(v8), JsonText(v1));
    // Read as the current layout the old item is four bytes short.
    CallerAlias current;
    EXPECT_EQ(current.FromBinary(Exact(old).get()), 0);
    // Comparing the full list also proves that the two older models logged nothing for the same
    // bytes.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"[E] CallerAlias::FromBinary, size wrong"}));
}

TEST_F(CallerAliasRecordsTest, AliasReaderRefusals) {
    struct Case {
        const char* what;
        Bytes item;
        std::vector<std::string> lines;
    };
    // 134 is one over the largest L. The item is padded to its full 135 bytes, so the limit is the
    // only reason to refuse it.
    Bytes tooBig = kAlias;
    tooBig[0] = 134;
    tooBig.resize(135, 0);
    // L 23 matches the 24 bytes present, but the key length of 17 is one more than the key field
    // holds. This refusal is expected to leave no log line.
    Bytes longKey = {0x17, 0x11};
    longKey.resize(0x18, 'k');
    // With L 19 and the last byte dropped, the item agrees with its own length but dtuc has only
    // three of its four bytes.
    Bytes shortL = kAlias;
    shortL[0] = 19;
    shortL.pop_back();
    const Case cases[] = {
        {"L 134", tooBig, {"[E] CallerAlias::FromBinary, size is too big"}},
        {"key of 17", longKey, {}},
        {"L one short", shortL, {"[E] CallerAlias::FromBinary, size wrong"}},
        // The value's length runs past L: the reader never copies beyond the item.
        {"value past L", {0x04, 0x00, 0x40, 'x', 'y'}, {"[E] CallerAlias::FromBinary, size wrong"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by all passes of the loop; without this, lines of earlier cases would
        // be compared again.
        log_.Clear();
        CallerAlias alias;
        EXPECT_EQ(alias.FromBinary(Exact(c.item).get()), 0);
        EXPECT_EQ(log_.Lines(), c.lines);
    }
    // Texts read before the failure keep their new values.
    CallerAlias alias("old", "old", 0, "", "", 0, 0);
    // The failure comes at dtuc, the last field, when key and code have already been replaced. A
    // return of 0 therefore does not mean that the object is unchanged.
    EXPECT_EQ(alias.FromBinary(Exact(shortL).get()), 0);
    EXPECT_STREQ(alias.Key(), "12");
    EXPECT_STREQ(alias.UnlockCode(), "1234");
}

TEST_F(CallerAliasRecordsTest, JsonNullIsAcceptedAndEmptyTextsGoOutAsEmptyStrings) {
    CallerAlias alias;
    // A null text does not fail the parse. The numbers ct, os and dtuc are absent from the input
    // and come out as 0.
    ASSERT_TRUE(alias.FromJsonString(R"({"k":"7","v":null,"uc":null,"akc":null})", -1));
    EXPECT_EQ(JsonText(alias), R"({"k":"7","v":"","ct":0,"uc":"","akc":"","os":0,"dtuc":0})");
}

TEST_F(CallerAliasRecordsTest, TrimAndCardNormalisation) {
    CallerAlias alias(" \t12\r\n", "1001 ", 0, " 1234", "  a1 b2c3 ", 0, 0);
    alias.Trim();
    // The argument counts bytes, two hex digits each: the blanks go, including the inner one,
    // a1b2c3 becomes upper case, and eight zeros on the left bring it to 14 digits.
    alias.NormalizeAccessKey(7);
    EXPECT_STREQ(alias.Key(), "12");
    EXPECT_STREQ(alias.Value(), "1001");
    EXPECT_STREQ(alias.UnlockCode(), "1234");
    EXPECT_STREQ(alias.AccessKey(), "00000000A1B2C3");

    struct Case {
        const char* in;
        const char* out;
    };
    // A blank card has to stay empty, since padding it would turn "no card" into a card of 14
    // zeros. Longer input is not cut: 16 digits stay 16. The call without an argument pads "f" to
    // 14 digits, the same width as 7 gives.
    for (Case c : {Case{"", ""}, Case{" \t ", ""}, Case{"abcdef0123456789", "ABCDEF0123456789"},
                   Case{"12345678901234", "12345678901234"}, Case{"f", "0000000000000F"}}) {
        SCOPED_TRACE(c.in);
        CallerAlias a("1", "", 0, "", c.in, 0, 0);
        a.NormalizeAccessKey();
        EXPECT_STREQ(a.AccessKey(), c.out);
    }
}

TEST_F(CallerAliasRecordsTest, ValidityRule) {
    struct Case {
        const char* what;
        const char* k;
        const char* uc;
        const char* akc;
        uint32_t dtuc;
        bool valid;
    };
    // Each row breaks or just meets one rule: a key, code or card must be present, a code is
    // either empty or at least 4 long, and the expiry limit itself is still accepted. In the key
    // rows, 15 digits plus \xD0 fill 16 bytes but end in half a character. A hex escape swallows
    // any hex digits after it, so text added behind one needs a separate literal.
    const Case cases[] = {
        {"key only", "12", "", "", 0, true},
        {"nothing to match", "", "", "", 0, false},
        {"card only", "", "", "00000000A1B2C3", 0, true},
        {"code of 3", "12", "123", "", 0, false},
        {"code of 1", "12", "1", "", 0, false},
        {"code of 4", "", "1234", "", 0, true},
        {"latest expiry", "12", "1234", "", 2082801600, true},
        {"expiry past it", "12", "1234", "", 2082801601, false},
        {"key ends in a lead byte", "123456789012345\xD0", "", "", 0, false},
        {"key ends in a continuation byte", "12345678901234\xD0\x96", "", "", 0, true},
        // Longer than the field: cut, it would name another key or card.
        {"17-byte key ending in a two-byte character", "123456789012345\xD0\x96", "", "", 0, false},
        {"17-byte key", "12345678901234567", "", "", 0, false},
        {"33-byte access key", "", "", "00000000000000000000000000000000A", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Some texts are longer than their fields, so the alias must still be able to tell IsValid
        // about the excess after construction.
        CallerAlias alias(c.k, "", 0, c.uc, c.akc, 0, c.dtuc);
        EXPECT_EQ(alias.IsValid(), c.valid);
    }
}

TEST_F(CallerAliasRecordsTest, ConflictTest) {
    struct Case {
        const char* what;
        CallerAlias a;
        CallerAlias b;
        bool conflict;
    };
    // A shared key is neither needed nor enough for a conflict. Keys "12" and "13" clash through
    // one common card or code, while two records of key "12" do not clash when only one has a
    // value. A common value, as in the row with "1" on both sides, does not count.
    Case cases[] = {
        {"same key, one without value",
         {"12", "1001", 0, "1111", "A", 0, 0},
         {"12", "", 0, "2222", "B", 0, 0},
         false},
        {"same key, both with values",
         {"12", "1001", 0, "1111", "A", 0, 0},
         {"12", "1002", 0, "2222", "B", 0, 0},
         true},
        {"other keys, same card",
         {"12", "", 0, "", "00000000A1B2C3", 0, 0},
         {"13", "", 0, "", "00000000A1B2C3", 0, 0},
         true},
        {"other keys, same code",
         {"12", "", 0, "1234", "", 0, 0},
         {"13", "", 0, "1234", "", 0, 0},
         true},
        {"other keys, nothing shared",
         {"12", "1", 0, "", "", 0, 0},
         {"13", "1", 0, "", "", 0, 0},
         false},
        // The other side's card must be non-empty: empty cards never match by themselves.
        {"same key, both empty of all but key",
         {"12", "", 0, "", "", 0, 0},
         {"12", "", 0, "", "", 0, 0},
         true},
        {"same key, receiver's code only",
         {"12", "", 0, "1234", "", 0, 0},
         {"12", "", 0, "", "", 0, 0},
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Equals reports a conflict, not equality of fields: values "1001" and "1002" under one
        // key give true. The receiver is a and the argument b, which matters for the rows that
        // name a side.
        EXPECT_EQ(c.a.Equals(&c.b), c.conflict);
    }
}

// Reference CRC-8, polynomial 0x2F, MSB first, initial 0, written bit by bit.
uint8_t Crc8(const std::string& s) {
    // Starting from 0 makes the CRC of an empty text 0, which is the byte the hash is expected to
    // hold for an empty field.
    uint8_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) {
            // The top bit is tested before the shift, and the cast drops the bit shifted out. For
            // the single byte 0x01, seven shifts give 0x80 and the eighth gives 0x00 ^ 0x2F =
            // 0x2F.
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x2F : crc << 1);
        }
    }
    return crc;
}

TEST_F(CallerAliasRecordsTest, HashHasOneCrcBytePerText) {
    CallerAlias alias("12", "1001", 0, "1234", "00000000A1B2C3", 0, 0);
    // From the low byte up the hash holds card, code, key and value. The value's CRC is widened to
    // unsigned first, because a byte of 0x80 or more shifted left by 24 would not fit a signed
    // int.
    uint32_t expected = Crc8("00000000A1B2C3") | Crc8("1234") << 8 | Crc8("12") << 16 |
                        static_cast<uint32_t>(Crc8("1001")) << 24;
    EXPECT_EQ(alias.GetHash(), expected);
    // Empty texts leave their bytes at 0, so only the key's byte, bits 16 to 23, is set.
    EXPECT_EQ(CallerAlias("12", "", 0, "", "", 0, 0).GetHash(), uint32_t{Crc8("12")} << 16);

    // A text whose CRC is 0 counts as 0xFF, so it never looks empty.
    std::string zero;
    // Both bytes start at 1 because a zero byte would end the C string early. The search must
    // succeed: a second byte equal to the CRC of the first cancels it, so 0x01 followed by 0x2F
    // already gives 0.
    for (int a = 1; a < 256 && zero.empty(); ++a) {
        for (int b = 1; b < 256; ++b) {
            std::string s{static_cast<char>(a), static_cast<char>(b)};
            if (Crc8(s) == 0) {
                zero = s;
                break;
            }
        }
    }
    ASSERT_FALSE(zero.empty());
    // The text is passed as the card, whose CRC sits in the low byte, and the other texts are
    // empty, so the whole hash is 0xFF.
    EXPECT_EQ(CallerAlias("", "", 0, "", zero.c_str(), 0, 0).GetHash(), 0xFFu);
}

TEST_F(CallerAliasRecordsTest, OutputSets) {
    // The two sets do not overlap: bits 0 to 2 and bits 3 to 5. External bits keep their position
    // instead of being shifted down, so 0x09 gives 0x08, and bits 6 and 7 belong to neither set.
    EXPECT_EQ(OutputsOf(0xFF), 0x07);
    EXPECT_EQ(ExternalOutputsOf(0xFF), 0x38);
    EXPECT_EQ(ExternalOutputsOf(0x09), 0x08);
}

// Current settings item of key "1234" written from the layout table: L 18, key, rt 1, rv 5,
// ai 531, al 1084, ab 1577, dl 1084 (LE16), um 4, uv 15, pv 3.
const Bytes kSettings = {0x12, 0x04, '1',  '2',  '3',  '4',  0x01, 0x05, 0x13, 0x02,
                         0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04, 0x04, 0x0F, 0x03};

TEST_F(CallerAliasRecordsTest, SettingsItemRoundTripsAndListsJsonInItsOwnOrder) {
    CallerAliasSettings settings;
    // Key 5, rt and rv 2, four voltages 8 and the last three bytes make L 18, so 19 bytes are
    // consumed.
    EXPECT_EQ(settings.FromBinary(Exact(kSettings).get()), 19);
    // The item stores ai before al and um before uv, while JSON lists al before ai and uv before
    // um. Neither order can be derived from the other.
    EXPECT_EQ(
        JsonText(settings),
        R"({"k":"1234","rt":1,"rv":5,"al":1084,"ai":531,"ab":1577,"dl":1084,"uv":15,"um":4,"pv":3})");
    Bytes buffer(35, 0xEE);
    EXPECT_EQ(settings.ToBinary(buffer.data()), 19);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 19), kSettings);

    CallerAliasSettingsV20240524 model;
    EXPECT_EQ(model.FromBinary(Exact(kSettings).get()), 19);
    EXPECT_EQ(JsonText(model), JsonText(settings));

    uint8_t block[kLineSettingsSize];
    EXPECT_TRUE(settings.ToLineSettings(block));
    // The line block is the item without length byte and key, 19 - 1 - 5 = 13 bytes, but with uv
    // before um: 15, 4 here against 4, 15 in the item.
    EXPECT_EQ(Bytes(block, block + kLineSettingsSize),
              (Bytes{1, 5, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04, 15, 4, 3}));
}

TEST_F(CallerAliasRecordsTest, SettingsModelsOfEveryLayout) {
    struct Case {
        JsonObject* (*create)();
        Bytes item;
        const char* json;
    };
    // The voltages 1, 2, 3 and 4 are all different, so the last row shows that the item order is
    // ai, al, ab, dl although JSON prints al first. Its L is 2 + 1 + 1 + 8 = 12.
    const Case cases[] = {
        {CallerAliasSettingsV1::Create, {0x03, 0x01, '5', 0x02}, R"({"k":"5","rt":2})"},
        {CallerAliasSettingsV8::Create, {0x03, 0x01, '5', 0x02}, R"({"k":"5","rt":2})"},
        {CallerAliasSettingsV20240314::Create,
         {0x04, 0x01, '5', 0x02, 0x03},
         R"({"k":"5","rt":2,"rv":3})"},
        {CallerAliasSettingsV20240327::Create,
         {0x0C, 0x01, '5', 0x02, 0x03, 1, 0, 2, 0, 3, 0, 4, 0},
         R"({"k":"5","rt":2,"rv":3,"al":2,"ai":1,"ab":3,"dl":4})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The test takes ownership of the created object, and the pointer from the cast below only
        // borrows it.
        std::unique_ptr<JsonObject> object(c.create());
        auto* model = dynamic_cast<VersionedCallerAliasSettings*>(object.get());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->FromBinary(Exact(c.item).get()), static_cast<int>(c.item.size()));
        EXPECT_EQ(JsonText(*model), c.json);
    }
    // Defaults of the models.
    CallerAliasSettingsV20240524 fresh;
    // Apart from the empty key, these are the values that settings built without a main record
    // must also show.
    EXPECT_EQ(
        JsonText(fresh),
        R"({"k":"","rt":0,"rv":6,"al":1084,"ai":531,"ab":1577,"dl":1084,"uv":15,"um":4,"pv":4})");

    // L 23 is one over layout 1's limit; a key of 17 is refused without a line.
    CallerAliasSettingsV1 v1;
    // The item is filled up to the 24 bytes that L 23 announces, so it is refused for its size
    // limit and not for missing data.
    Bytes l23 = {23, 1, '5', 2};
    l23.resize(24, 0);
    EXPECT_EQ(v1.FromBinary(Exact(l23).get()), 0);
    // L 19 is exactly what a key of 17 and one rt byte need, so only the key's width can cause the
    // refusal.
    Bytes key17 = {19, 17};
    key17.resize(20, 'k');
    EXPECT_EQ(v1.FromBinary(Exact(key17).get()), 0);
    // Everything up to uv is present and L 17 agrees with the 18 bytes, but pv is missing.
    EXPECT_EQ(
        fresh.FromBinary(
            Exact({0x11, 0x04, '1', '2', '3', '4', 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 4, 15}).get()),
        0);
    // Three refusals leave two lines, since the key that is too long is refused silently.
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{"[E] CallerAliasSettings::FromBinary, size is too big",
                                        "[E] CallerAliasSettings::FromBinary, size wrong"}));
}

TEST_F(CallerAliasRecordsTest, SettingsTakeTheMainSettingsValues) {
    auto record = std::make_unique<MainSettingsRecord>();
    // The values differ from each other and from the defaults, so a field taken from the wrong
    // source shows up in the JSON. The pairs easiest to confuse are ukdVolume to uv, ukdMic to um
    // and sipProxyVolume to pv.
    record->ukd_device.ringType = 2;
    record->ukd_device.ringVolume = 3;
    record->ukd_device.analogLineVoltageIdle = 500;
    record->ukd_device.analogLineVoltageLifted = 1000;
    record->ukd_device.analogLineVoltageButtonPressed = 1500;
    record->ukd_device.digiLineVoltageLifted = 900;
    record->app_audio.ukdVolume = 11;
    record->app_audio.ukdMic = 7;
    record->app_audio.sipProxyVolume = 9;
    CallerAliasSettings settings("10", record.get());
    EXPECT_EQ(
        JsonText(settings),
        R"({"k":"10","rt":2,"rv":3,"al":1000,"ai":500,"ab":1500,"dl":900,"uv":11,"um":7,"pv":9})");
    // A null record is allowed and leaves every field except the key at its default.
    CallerAliasSettings defaults("10", nullptr);
    EXPECT_EQ(
        JsonText(defaults),
        R"({"k":"10","rt":0,"rv":6,"al":1084,"ai":531,"ab":1577,"dl":1084,"uv":15,"um":4,"pv":4})");
}

TEST_F(CallerAliasRecordsTest, SettingsValidation) {
    struct Case {
        const char* what;
        void (*change)(CallerAliasSettings&);
        bool valid;
    };
    // Each change starts from valid defaults and touches one field. The order ai < al < ab is
    // strict, so equal neighbours fail, while dl is only bounded above and may lie below ai. The
    // default uv of 15 and rv of 6 are the highest values accepted, as 16 and 7 are refused.
    const Case cases[] = {
        {"defaults", [](CallerAliasSettings&) {}, true},
        {"rt 4", [](CallerAliasSettings& s) { s.fields.rt->value = 4; }, false},
        {"rv 7", [](CallerAliasSettings& s) { s.fields.rv->value = 7; }, false},
        {"ai equal to al", [](CallerAliasSettings& s) { s.fields.ai->value = 1084; }, false},
        {"al equal to ab", [](CallerAliasSettings& s) { s.fields.al->value = 1577; }, false},
        // The line section's bound, the top of the 12-bit measurement.
        {"ab 4095", [](CallerAliasSettings& s) { s.fields.ab->value = 4095; }, true},
        {"ab 4096", [](CallerAliasSettings& s) { s.fields.ab->value = 4096; }, false},
        {"dl 4087 (14.4 V)", [](CallerAliasSettings& s) { s.fields.dl->value = 4087; }, true},
        {"dl 4096", [](CallerAliasSettings& s) { s.fields.dl->value = 4096; }, false},
        {"dl below ai", [](CallerAliasSettings& s) { s.fields.dl->value = 1; }, true},
        {"um 16", [](CallerAliasSettings& s) { s.fields.um->value = 16; }, false},
        {"uv 16", [](CallerAliasSettings& s) { s.fields.uv->value = 16; }, false},
        {"pv 16", [](CallerAliasSettings& s) { s.fields.pv->value = 16; }, false},
        {"key ends in a lead byte",
         [](CallerAliasSettings& s) { s.fields.k->SetValue("123456789012345\xE2", 16); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallerAliasSettings settings("12", nullptr);
        c.change(settings);
        EXPECT_EQ(CallerAliasSettings::Validate(&settings), c.valid);
    }
    // A null pointer is answered with false, so callers need no check of their own before
    // validating.
    EXPECT_FALSE(CallerAliasSettings::Validate(nullptr));

    CallerAliasSettings a(" 12\t", nullptr);
    a.TrimKey();
    CallerAliasSettings b("12", nullptr);
    b.fields.rt->value = 3;
    EXPECT_STREQ(a.Key(), "12");
    // Only the key decides here: rt is 0 in one and 3 in the other, yet they are equal. The key
    // must be trimmed first, as a was built with blanks around it.
    EXPECT_TRUE(a.Equals(&b));
    CallerAliasSettings c("13", nullptr);
    EXPECT_FALSE(a.Equals(&c));
}

}  // namespace
