// The REST layer's tables, validators and converters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Pins the REST layer's lookup tables and the small functions that check and convert its field
// values. Conversions that have a counterpart are run in both directions, such as date text and
// seconds or door lists and bit masks, because a stored setting must read back as it was sent.
// Failure cases also check whether the outputs keep their earlier values. The last test works on
// real resources, a scratch password file and the loopback interface.
TEST(StaticTablesTest, NamesAndCodes) {
    EXPECT_EQ(FrameRateTable().at(6), "2fps");
    EXPECT_EQ(FrameRateTable().at(1), "10fps");
    EXPECT_EQ(TimeZoneTable().size(), 42u);
    // Keys are offsets from GMT in seconds: 27000 is 7.5 hours, which has no entry, -34200 is -9.5
    // hours and 20700 is 5.75 hours.
    EXPECT_EQ(TimeZoneTable().count(27000), 0u);
    EXPECT_EQ(TimeZoneTable().at(0), "GMT+0");
    EXPECT_EQ(TimeZoneTable().at(-34200), "GMT-9:30");
    EXPECT_EQ(TimeZoneTable().at(20700), "GMT+5:45");
    EXPECT_EQ(TimeZoneTable().at(10800), "GMT+3");
    // The map is ordered by signed offset, so its first entry is the westernmost zone and its last
    // the easternmost.
    EXPECT_EQ(TimeZoneTable().begin()->second, "GMT-12");
    EXPECT_EQ(TimeZoneTable().rbegin()->second, "GMT+14");
    EXPECT_EQ(BitrateTable().at(16), "8Mbps");
    EXPECT_EQ(DefaultResponseHeaders().at("Content-Type"), "application/json");
    EXPECT_EQ(SoundNotifyEventTable().at("buttonPressed").uploadTopic, "sound/upload/keypressed");
    EXPECT_EQ(SoundNotifyEventTable().at("endConversation").number, 11);
    EXPECT_FALSE(IsKnownName(SoundNotifyEventTable(), "dooropen"));
    EXPECT_TRUE(IsKnownName(SoundNotifyEventTable(), "doorOpen"));
    EXPECT_EQ(FindCodeByName("api_user", RoleTable()), 40);
    // -1 stands for an unknown name, and names are compared with case, so "API_USER" is unknown as
    // well.
    EXPECT_EQ(FindCodeByName("none", RoleTable()), -1);
    EXPECT_EQ(FindCodeByName("API_USER", RoleTable()), -1);
    EXPECT_EQ(FindCodeByName("sip_sip_p2p", CallTypeTable()), 120);
    for (const char* ok : {"Flat.12", "", "abc"})
        EXPECT_TRUE(MatchesPlainNamePattern(ok)) << ok;
    for (const char* bad : {"Flat 12", "Flat_12"})
        EXPECT_FALSE(MatchesPlainNamePattern(bad)) << bad;
}

TEST(TextUtilitiesTest, Validators) {
    struct Case {
        // All validators share this signature, which lets one table drive them.
        bool (*check)(const std::string&);
        const char* text;
        bool ok;
    };
    // Most rows come in pairs around a limit: 4 to 16 characters for a digit string, at most 32
    // for a hex key. An empty text is a valid DTMF code but not a valid key. The password with the
    // two-byte character is split into two literals because "A1" would otherwise be read as more
    // digits of the \xA9 escape.
    const Case cases[] = {
        {IsComplexPassword, "abcDEF", false},
        {IsComplexPassword, "abcDEF1", true},
        {IsComplexPassword, "abc DEF1", false},
        {IsComplexPassword, "abcDEF1#", false},
        {IsComplexPassword, "abc_1", true},
        {IsComplexPassword, "1234", false},
        {IsComplexPassword, "", false},
        {IsComplexPassword,
         "ab\xC3\xA9"
         "A1",
         false},
        {IsDigitString, "123", false},
        {IsDigitString, "1234", true},
        {IsDigitString, "1234567890123456", true},
        {IsDigitString, "12345678901234567", false},
        {IsDigitString, "12a4", false},
        {IsValidHexKey, "", false},
        {IsValidHexKey, "0123456789abcdefABCDEF0123456789", true},
        {IsValidHexKey, "0123456789abcdefABCDEF01234567890", false},
        {IsValidHexKey, "12G4", false},
        {IsValidDtmfCode, "", true},
        {IsValidDtmfCode, "12AB*#", true},
        {IsValidDtmfCode, "12ab", false},
        {IsValidDtmfCode, "123456789", false},
        {IsValidDtmfOutCode, "D", true},
        {IsValidIpv4Address, "10.1.2.3", true},
        {IsValidIpv4Address, "10.1.256.1", false},
        {IsValidIpv4Address, "10.1.2", false},
        {MatchesHexPattern, "0aF", true},
        {MatchesHexPattern, "", false},
        {MatchesHexPattern, "0x1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.check(c.text), c.ok) << c.text;
    }
    // The sound program's own limits: the largest sound it stores passes, one byte more does not.
    EXPECT_TRUE(IsSoundSizeAllowed("ringing", 262143));
    EXPECT_FALSE(IsSoundSizeAllowed("ringing", 262144));
    EXPECT_TRUE(IsSoundSizeAllowed("buttonPressed", 102399));
    EXPECT_FALSE(IsSoundSizeAllowed("buttonPressed", 102400));
    EXPECT_TRUE(IsSoundSizeAllowed("endConversation", 51199));
    EXPECT_FALSE(IsSoundSizeAllowed("endConversation", 51200));
    // A name without a limit of its own passes at any size tried here, even 1 GiB.
    EXPECT_TRUE(IsSoundSizeAllowed("other", 1 << 30));
}

TEST(TextUtilitiesTest, Converters) {
    struct DateCase {
        const char* text;
        bool ok;
    };
    // The accepted range ends between 01/01/2036 12:00 and 02/01/2036 08:30. Days the month does
    // not have and trailing seconds are refused too.
    for (DateCase c : {DateCase{"31/12/2035 23:59", true}, DateCase{"01/01/2036 12:00", true},
                       DateCase{"02/01/2036 08:30", false}, DateCase{"31/02/2024 10:15", false},
                       DateCase{"31/12/2030 23:59:00", false}, DateCase{"x", false}}) {
        int32_t t = -1;
        EXPECT_EQ(ParseRestDateTime(c.text, t), c.ok) << c.text;
    }
    int32_t t = -1;
    ASSERT_TRUE(ParseRestDateTime("31/12/2030 23:59", t));
    // The text is read as UTC: this is 60 seconds before 1924992000, the start of 2031.
    EXPECT_EQ(t, 1924991940);
    // An empty text is a valid input meaning 0, and FormatUtcTime below turns 0 back into an empty
    // text.
    ASSERT_TRUE(ParseRestDateTime("", t));
    EXPECT_EQ(t, 0);

    std::string host = "keep";
    uint16_t port = 7;
    EXPECT_TRUE(SplitHostPort("server", host, port));
    EXPECT_EQ(host, "server");
    // Without a colon the port is not touched, so the caller's preset acts as the default.
    EXPECT_EQ(port, 7);
    EXPECT_TRUE(SplitHostPort("ftp:21", host, port));
    EXPECT_EQ(host, "ftp");
    EXPECT_EQ(port, 21);
    EXPECT_FALSE(SplitHostPort("other:", host, port));
    EXPECT_FALSE(SplitHostPort("other:ab", host, port));
    EXPECT_FALSE(SplitHostPort("", host, port));
    // The three refused texts left the host from the "ftp:21" call in place.
    EXPECT_EQ(host, "ftp");
    EXPECT_TRUE(SplitHostPort("h:65537", host, port));
    EXPECT_EQ(port, 1);

    int32_t v = 0;
    // Leading blanks are skipped and the number ends at the first non-digit. A value beyond
    // int32_t or a text without digits fails.
    EXPECT_TRUE(ParseIntChecked("  -12x", v));
    EXPECT_EQ(v, -12);
    EXPECT_FALSE(ParseIntChecked("2147483648", v));
    EXPECT_FALSE(ParseIntChecked("abc", v));

    // Bit n stands for number n+1: 0x2B has bits 0, 1, 3 and 5 set, giving 1, 2, 4 and 6. Bit 6
    // (0x40) is not listed, although the opposite direction accepts numbers up to 32.
    EXPECT_EQ(MaskToNumberList(0x2B), (std::vector<int32_t>{1, 2, 4, 6}));
    EXPECT_EQ(MaskToNumberList(0x40), (std::vector<int32_t>{}));
    EXPECT_EQ(NumberListToMask({1, 2, 4, 6}), 0x2Bu);
    EXPECT_EQ(NumberListToMask({0, 33}), 0u);
    EXPECT_EQ(NumberListToMask({32}), 0x80000000u);

    // An underscore goes in where a capital follows a lowercase letter. The run "ABC" therefore
    // stays together, and "ring_Type" does not get a second one.
    for (auto c : std::vector<std::pair<std::string, std::string>>{
             {"dateTimePosition", "date_time_position"},
             {"use24hClock", "use24h_clock"},
             {"ABCd", "abcd"},
             {"ring_Type", "ring_type"},
             {"", ""}}) {
        EXPECT_EQ(CamelToSnakeCase(c.first), c.second);
    }
    // The second argument is the maximum number of decimals. Trailing zeros are cut, so 0.004
    // rounds to 0.00 and ends as "0".
    EXPECT_EQ(FloatToText(12.5f, 2), "12.5");
    EXPECT_EQ(FloatToText(3.0f, 2), "3");
    EXPECT_EQ(FloatToText(0.004f, 2), "0");
    EXPECT_EQ(FormatUtcTime(0, "%Y"), "");
    EXPECT_EQ(FormatUtcTime(1924991940, "%d/%m/%Y %H:%M"), "31/12/2030 23:59");

    // A separator inside quotes is ordinary text, and a doubled quote inside them yields one
    // quote.
    EXPECT_EQ(SplitQuoted("a;\"b;c\";\"d\"\"e\"", ';'),
              (std::vector<std::string>{"a", "b;c", "d\"e"}));
    // Text between a closing quote and the next separator is dropped, so the y disappears.
    EXPECT_EQ(SplitQuoted("\"x\"y;z", ';'), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(SplitQuoted("", ';'), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitQuoted("a;b\r", ';'), (std::vector<std::string>{"a", "b\r"}));
    EXPECT_FALSE(UnixTimeText().empty());
}

// A directory item's doors are written and read back by one rule: the output set written for any
// list is the one its read-back list writes again (what a check that a change was stored compares),
// and the lists taken are those that come back as sent, in ascending order.
TEST(TextUtilitiesTest, DoorListsAreWrittenAndReadBackByOneRule) {
    // The range reaches past both ends of the valid doors 1 to 6, and past the 32 bits of the
    // mask.
    for (int32_t door = -1; door <= 33; ++door) {
        SCOPED_TRACE(door);
        const uint32_t written = DirectoryDoorMask({1, door});
        // Door 1 is always in the list, so the mask is compared after a round trip even when the
        // other door is out of range.
        EXPECT_EQ(written, DirectoryDoorMask(MaskToNumberList(static_cast<int32_t>(written))));
        // Compares the list read back with the one sent. IsOutputSetDoorList must give the same
        // answer, since it decides beforehand which lists survive storage.
        const bool back = MaskToNumberList(static_cast<int32_t>(DirectoryDoorMask({door}))) ==
                          std::vector<int32_t>{door};
        EXPECT_EQ(back, IsOutputSetDoorList({door}));
        EXPECT_EQ(back, door >= 1 && door <= 6);
    }
    EXPECT_EQ(MaskToNumberList(static_cast<int32_t>(DirectoryDoorMask({6, 1, 3}))),
              (std::vector<int32_t>{1, 3, 6}));
    EXPECT_TRUE(IsOutputSetDoorList({}));
}

TEST(TextUtilitiesTest, BitmapRowsTurnWithinTheBuffer) {
    // Header of 22 bytes: pixel data at 22, width 2; rows "ab", "cd", "ef" and a partial "g".
    std::vector<uint8_t> file(22, 0);
    // Sets the low bytes of two little-endian header fields: the pixel data offset at byte 10 and
    // the width at byte 18.
    file[10] = 22;
    file[18] = 2;
    for (char c : std::string("abcdefg")) {
        file.push_back(static_cast<uint8_t>(c));
    }
    BmpFlipRows(file);
    // Rows are taken as 2 bytes each without padding. The three whole rows swap top to bottom, and
    // the leftover "g" keeps its place.
    EXPECT_EQ(std::string(file.begin() + 22, file.end()), "efcdabg");
    // An offset beyond the end or a zero width moves nothing.
    std::vector<uint8_t> odd = file;
    // The file has 29 bytes, so offset 200 points past its end. The expected value repeats this
    // one edit on a copy.
    odd[10] = 200;
    BmpFlipRows(odd);
    EXPECT_EQ(odd, [&] {
        auto c = file;
        c[10] = 200;
        return c;
    }());
    // Ten bytes end just before the offset field at byte 10, so there is no header to read.
    std::vector<uint8_t> short_file(10, 7);
    BmpFlipRows(short_file);
    EXPECT_EQ(short_file, std::vector<uint8_t>(10, 7));
}

TEST(TextUtilitiesTest, PasswordFileAndInterfaces) {
    ScratchRoot root;
    std::string path = root.Make("/storage0/Postrel.passwd");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first lookup.
    std::ofstream(path) << "admin:secret\napi:p:w\napix:other\nbroken\n";
    // The name must equal the whole text before the first colon: "api" does not pick "apix", and
    // "ap" finds nothing. The rest of the line, colons included, is the result.
    EXPECT_EQ(LookupPasswdFileEntry(path, "api"), "p:w");
    EXPECT_EQ(LookupPasswdFileEntry(path, "apix"), "other");
    EXPECT_EQ(LookupPasswdFileEntry(path, "ap"), "");
    EXPECT_EQ(LookupPasswdFileEntry(path, "broken"), "");
    EXPECT_EQ(LookupPasswdFileEntry(path + ".missing", "api"), "");

    std::string ip = "keep", mac = "keep";
    EXPECT_TRUE(GetInterfaceAddress("lo", ip, mac));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(mac, "00:00:00:00:00:00");
    std::string none = "keep";
    // An unknown interface also returns true, so callers have to look at the texts, which stay
    // unchanged, to tell that no address was found.
    EXPECT_TRUE(GetInterfaceAddress("no-such-if", none, none));
    EXPECT_EQ(none, "keep");
}

}  // namespace
