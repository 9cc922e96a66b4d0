// Text, number and field helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/TextHelpers.h"

namespace {

// An n of -1 compares the whole texts, otherwise only the first n characters count.
// "settings/sip/" is 13 characters long, so with n = 13 "set" and "get" are never reached and the
// two paths are equal. Null equals nothing, not even another null.
TEST(TextCompareTest, StrEqual) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        bool equal;
    };
    const Case cases[] = {
        {"settings/sip/set", "settings/sip/set", -1, true},
        {"settings/sip/set", "settings/sip/get", -1, false},
        {"settings/sip", "settings/sip/set", -1, false},
        {"settings/sip/set", "settings/sip/get", 13, true},
        {"abc", "abd", 3, false},
        {nullptr, "a", -1, false},
        {"a", nullptr, 1, false},
        {nullptr, nullptr, -1, false},
    };
    for (const auto& c : cases) {
        // A null row is printed as "null" because streaming a null char pointer is undefined
        // behaviour.
        EXPECT_EQ(StrEqual(c.a, c.b, c.n), c.equal)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " / " << c.n;
    }
}

TEST(TextCompareTest, StrEqualNoCaseAndTextEqualsInt) {
    EXPECT_TRUE(StrEqualNoCase("CaRd12AB", "card12ab"));
    // Both orders are tried, so a text that is a mere prefix of the other is unequal whichever
    // side it stands on.
    EXPECT_FALSE(StrEqualNoCase("abc", "abcd"));
    EXPECT_FALSE(StrEqualNoCase("abcd", "abc"));
    EXPECT_FALSE(StrEqualNoCase(nullptr, nullptr));

    EXPECT_TRUE(TextEqualsInt("42", 42));
    // Leading blanks and hex are accepted as in ParseInt: 0x2A is 2 * 16 + 10 = 42.
    EXPECT_TRUE(TextEqualsInt(" 0x2A", 42));
    EXPECT_FALSE(TextEqualsInt("43", 42));
    // Compared with 0 on purpose: a parse failure must not pass for the number zero.
    EXPECT_FALSE(TextEqualsInt("x", 0)) << "a text that is no number equals nothing";
    EXPECT_FALSE(TextEqualsInt(nullptr, 0));
}

// Parsing skips leading whitespace, takes decimal or 0x digits and stops at the first character
// that does not belong, so "12abc" gives 12 and "-17)" gives -17. It fails when there are no
// digits or the number does not fit into 32 bits.
TEST(TextParseTest, ParseInt) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // The limits are tried from both sides: 2147483647 passes and 2147483648 fails. 0x100000000 is
    // 2^32, whose low 32 bits are all zero, so cutting it down instead of refusing it would give a
    // believable 0.
    const Case cases[] = {
        {" 0x1F", true, 31},
        {"\t0X1f", true, 31},
        {"12abc", true, 12},
        {"-17)", true, -17},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"abc", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"99999999999", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"0x100000000", false, 0},
    };
    for (const auto& c : cases) {
        // A failed parse must leave the caller's value alone, so a default set beforehand
        // survives. The value column of failing rows is therefore not used; 12345 is expected
        // instead.
        int32_t value = 12345;
        EXPECT_EQ(ParseInt(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
    int32_t value = 0;
    EXPECT_FALSE(ParseInt(nullptr, &value));
    EXPECT_FALSE(ParseInt("1", nullptr));
}

// A minus sign is accepted and wraps: "-1" becomes 2^32 - 1 = UINT32_MAX. The magnitude must still
// fit into 32 bits, so "-4294967296" is refused although it would wrap to 0.
TEST(TextParseTest, ParseUInt) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"4294967295", true, UINT32_MAX},
        {"0xFFFFFFFF", true, UINT32_MAX},
        {" 3000)", true, 3000},
        {"-1", true, UINT32_MAX},
        {"4294967296", false, 0},
        {"-4294967296", false, 0},
        {"z", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 777;
        EXPECT_EQ(ParseUInt(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777u) << c.text;
    }
}

// Only the words count, in any case, and text may follow them, as in "True)". "1" is no bool here.
TEST(TextParseTest, ParseBool) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t value;
    };
    const Case cases[] = {
        {"true", true, 1},  {"TRUE", true, 1},  {"True)", true, 1},
        {"false", true, 0}, {"FaLsE", true, 0}, {"yes", false, 9},
        {"tru", false, 9},  {"", false, 9},     {"1", false, 9},
    };
    for (const auto& c : cases) {
        // 9 is neither true nor false, so failing rows list 9 as their value and show that the
        // output stayed untouched. That lets the value be compared in every row.
        uint8_t value = 9;
        EXPECT_EQ(ParseBool(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    uint8_t value = 0;
    EXPECT_FALSE(ParseBool(nullptr, &value));
}

// Digits are paired from the right, so an odd count gives the first digit a byte of its own: "ABC"
// becomes 0A BC and "1" becomes 01. The result is the number of bytes parsed, and the rest of the
// output is zeroed. On a bad digit or too many digits the whole output is zero and the count 0;
// "12G4" does not leave its 12 behind.
TEST(TextParseTest, ParseHexBytes) {
    struct Case {
        const char* text;
        size_t size;
        std::vector<uint8_t> bytes;  // the whole output afterwards
        size_t count;
    };
    const Case cases[] = {
        {"ABC", 2, {0x0A, 0xBC}, 2}, {"0a0B", 4, {0x0A, 0x0B, 0, 0}, 2},
        {"1", 3, {0x01, 0, 0}, 1},   {"GG", 2, {0, 0}, 0},
        {"12G4", 2, {0, 0}, 0},      {"12345", 2, {0, 0}, 0},  // more than 2 * size digits
        {"", 2, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        // Filled with a non-zero byte, so that every expected zero must have been written by the
        // call.
        std::vector<uint8_t> out(c.size, 0xEE);
        EXPECT_EQ(ParseHexBytes(c.text, out.data(), out.size()), c.count) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }

    uint8_t key[16];
    // The checked form takes 32 digits for 16 bytes. The 34 digits below would need 17 bytes and
    // are refused, as is an empty text.
    EXPECT_TRUE(ParseHexChecked("00112233445566778899aabbccddeeff", key, sizeof key));
    EXPECT_EQ(key[15], 0xFF);
    EXPECT_FALSE(ParseHexChecked("00112233445566778899aabbccddeeff00", key, sizeof key));
    EXPECT_FALSE(ParseHexChecked("", key, sizeof key));
    EXPECT_FALSE(ParseHexChecked(nullptr, key, sizeof key));
    EXPECT_FALSE(ParseHexChecked("00", nullptr, 1));
}

TEST(TextFormatTest, CopyStringCheckedNeedsRoomForTerminator) {
    const char* text = "0123456789abcdef";  // 16 characters
    // Exactly as long as the text, one short of what the terminator needs. With 17 below, the same
    // text fits.
    std::vector<char> field(16, '#');
    EXPECT_FALSE(CopyStringChecked(text, field.data(), field.size()));
    EXPECT_EQ(field, std::vector<char>(16, '#')) << "a text that does not fit leaves the field";

    field.assign(17, '#');
    EXPECT_TRUE(CopyStringChecked(text, field.data(), field.size()));
    EXPECT_STREQ(field.data(), text);

    EXPECT_FALSE(CopyStringChecked(nullptr, field.data(), field.size()));
    EXPECT_FALSE(CopyStringChecked(text, nullptr, 17));
    // With size 0 there is no room even for the terminator of an empty text.
    EXPECT_FALSE(CopyStringChecked("", field.data(), 0));
}

TEST(TextFormatTest, HexAndNumberTexts) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x5F, 0x10};
    // Two digits for each of the 4 bytes plus the terminator. The call is given no output size, so
    // the caller must provide 2 * count + 1 characters.
    char hex[9];
    EXPECT_TRUE(BytesToHexText(bytes, hex, 4));
    EXPECT_STREQ(hex, "00AB5F10");
    EXPECT_FALSE(BytesToHexText(nullptr, hex, 4));

    char buffer[16];
    EXPECT_TRUE(FormatInt(INT32_MIN, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "-2147483648");
    EXPECT_TRUE(FormatUInt(UINT32_MAX, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "4294967295");
    std::strcpy(buffer, "keep");
    // "1" would need only two characters, yet a stated size of 15 is refused while 16 is accepted
    // above: the size is judged regardless of the value. The refused calls leave the buffer as it
    // was.
    EXPECT_FALSE(FormatInt(1, buffer, 15));
    EXPECT_FALSE(FormatUInt(1, buffer, 15));
    EXPECT_STREQ(buffer, "keep");
}

TEST(TextFormatTest, DuplicateTextLimit) {
    // 16383 characters and a terminator make 16384 bytes, the largest copy made. One character
    // more gives null, not a shortened copy.
    std::string fits(16383, 'x');
    char* copy = DuplicateText(fits.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(fits, copy);
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);

    std::string tooLong(16384, 'x');
    EXPECT_EQ(DuplicateText(tooLong.c_str()), nullptr);
    EXPECT_EQ(DuplicateText(nullptr), nullptr);
}

// The width is a minimum: a longer text stays whole and a negative width adds nothing. Null pads
// like an empty text. In the last row the padded "00042" meets a buffer of 4, which keeps the
// leftmost three characters and a terminator, so the digits of the number are lost.
TEST(TextFormatTest, PadLeft) {
    struct Case {
        const char* text;
        int width;
        char fill;
        size_t size;
        const char* result;
    };
    const Case cases[] = {
        {"42", 5, '0', 16, "00042"}, {"123456", 3, ' ', 16, "123456"},
        {"", 3, '*', 16, "***"},     {nullptr, 2, '-', 16, "--"},
        {"42", -4, '0', 16, "42"},   {"42", 5, '0', 4, "000"},  // cut to the buffer
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.size, '#');
        PadLeft(buffer.data(), buffer.size(), c.text, c.width, c.fill);
        EXPECT_STREQ(buffer.data(), c.result);
    }
}

// The size counts characters without the terminator, so the buffer must hold size + 1. "abcdef"
// with b replaced by "1234" would be "a1234cdef", 9 characters; at size 6 it ends as "a1234c". The
// pattern is plain text: "%s" has no special meaning, and only its first occurrence is replaced.
TEST(TextFormatTest, ReplaceFirst) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        size_t size;
        const char* result;
        int position;  // -1: not found
    };
    const Case cases[] = {
        {"hello world", "world", "there", 32, "hello there", 6},
        {"a%sb%s", "%s", "XYZ", 32, "aXYZb%s", 1},
        {"aXYZb", "XYZ", "", 32, "ab", 1},
        {"abc", "zz", "1", 32, "abc", -1},
        {"abcdef", "b", "1234", 6, "a1234c", 1},  // the tail is cut
        {"abcdef", "e", "XYZ", 6, "abcdXY", 4},   // the replacement is cut
        {"abcdef", "f", "XYZ", 6, "abcdeX", 5},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.size + 1, '#');  // exactly size characters and terminator
        std::strcpy(buffer.data(), c.text);
        char* at = ReplaceFirst(buffer.data(), c.pattern, c.replacement, c.size);
        EXPECT_STREQ(buffer.data(), c.result) << c.text;
        // The returned pointer marks where the replacement starts, here turned into an offset;
        // null means that the pattern was not found and the text is unchanged.
        EXPECT_EQ(at == nullptr ? -1 : at - buffer.data(), c.position) << c.text;
    }
}

TEST(TextFormatTest, ToUpperAndRemoveWhitespace) {
    char out[16];
    ToUpperText("ab1-cD", out, sizeof out);
    EXPECT_STREQ(out, "AB1-CD");
    ToUpperText(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    char inPlace[] = "mac:0a:bc";
    // Source and output may be the same buffer, here and in RemoveWhitespace.
    ToUpperText(inPlace, inPlace, sizeof inPlace);
    EXPECT_STREQ(inPlace, "MAC:0A:BC");
    // A text too long is cut, not refused, unlike in CopyStringChecked: size 4 leaves three
    // characters and the terminator.
    ToUpperText("abcdef", out, 4);
    EXPECT_STREQ(out, "ABC");

    RemoveWhitespace(" a\tb\r\nc d ", out, sizeof out);
    EXPECT_STREQ(out, "abcd");
    RemoveWhitespace(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    char spaced[] = " 1 2 3 ";
    RemoveWhitespace(spaced, spaced, sizeof spaced);
    EXPECT_STREQ(spaced, "123");
    // The limit applies to the characters kept, not to those read: size 3 holds "ab" although the
    // source has a blank between them.
    RemoveWhitespace("a b c d e", out, 3);
    EXPECT_STREQ(out, "ab");
}

// Without a colon the port keeps the caller's default. After a colon a number must follow, with
// leading blanks and trailing text tolerated, so "host: 2121x" gives 2121. On failure neither
// output changes, even when the host alone would have been fine, as in "host:abc".
TEST(TextFormatTest, SplitHostAndPort) {
    struct Case {
        const char* text;
        size_t hostSize;
        bool ok;
        const char* host;  // afterwards
        int port;          // afterwards; starts at 21
    };
    const Case cases[] = {
        {"10.0.0.5:514", 64, true, "10.0.0.5", 514},
        {"ftp.example.com", 64, true, "ftp.example.com", 21},
        {"host: 2121x", 64, true, "host", 2121},
        {"host:abc", 64, false, "old", 21},
        {"host:", 64, false, "old", 21},
        {"host:99999999999", 64, false, "old", 21},
        {"", 64, false, "old", 21},
        {"longhostname:80", 8, false, "old", 21},
        {"longhostname", 8, false, "old", 21},
    };
    for (const auto& c : cases) {
        std::vector<char> host(c.hostSize, '\0');
        std::strcpy(host.data(), "old");
        int port = 21;
        EXPECT_EQ(SplitHostAndPort(c.text, host.data(), host.size(), &port), c.ok) << c.text;
        EXPECT_STREQ(host.data(), c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// The fields lie back to back from offset 1, which puts both 32-bit values on odd addresses. Bytes
// 0, 14 and 15 keep 0xEE and would betray a write outside the fields. The expected bytes are
// little-endian: 0x11223344 is stored as 44 33 22 11, and -2 as FE FF FF FF.
TEST(FieldValuesTest, PutWritesOnlyItsWidthAtAnyAlignment) {
    uint8_t record[16];
    std::memset(record, 0xEE, sizeof record);
    EXPECT_TRUE(PutInt32(-2, record + 1));
    EXPECT_TRUE(PutUInt32(0x11223344u, record + 5));
    EXPECT_TRUE(PutInt16(0x1234, record + 9));
    EXPECT_TRUE(PutUInt8(0xAB, record + 11));
    EXPECT_TRUE(PutBool(true, record + 12));
    EXPECT_TRUE(PutChar('z', record + 13));
    const uint8_t expected[16] = {0xEE, 0xFE, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22,
                                  0x11, 0x34, 0x12, 0xAB, 0x01, 'z',  0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);

    int32_t value = 0;
    EXPECT_TRUE(PutInt(-5, &value));
    EXPECT_EQ(value, -5);
    EXPECT_TRUE(PutBool(false, record + 12));
    EXPECT_EQ(record[12], 0);
    EXPECT_FALSE(PutInt32(1, nullptr));
    EXPECT_FALSE(PutInt16(1, nullptr));
    EXPECT_FALSE(PutBool(true, nullptr));
}

TEST(FieldValuesTest, ReverseClampAndEquality) {
    uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(ReverseBytes(bytes, 5));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    EXPECT_FALSE(ReverseBytes(bytes, 0));
    EXPECT_FALSE(ReverseBytes(nullptr, 2));

    struct Case {
        int value, minimum, maximum, result;
    };
    // The last two rows have the minimum above the maximum and fix the order of the checks: 3 is
    // below 8 and gives 8 without then being cut to 2, while 9 passes the minimum and is cut to 2.
    const Case cases[] = {
        {5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {3, 8, 2, 8}, {9, 8, 2, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(Clamp(c.value, c.minimum, c.maximum), c.result)
            << c.value << " in " << c.minimum << ".." << c.maximum;
    }

    EXPECT_TRUE(ValuesEqual(7, 7));
    EXPECT_FALSE(ValuesEqual(7, -7));
    EXPECT_TRUE(VersionsEqual(0x10250214u, 0x10250214u));
    EXPECT_FALSE(VersionsEqual(5, 6));
}

TEST(TextScanTest, FindNoCaseAndFindLastWithin) {
    const char* text = "Relay(1); WAIT(20);";
    EXPECT_EQ(FindNoCase(text, "wait", 4), text + 10);
    EXPECT_EQ(FindNoCase(text, "waitXYZ", 4), text + 10) << "only the first n characters count";
    EXPECT_EQ(FindNoCase(text, "loop", 4), nullptr);
    EXPECT_EQ(FindNoCase(text, "(20);x", 10), nullptr) << "longer than what is left";
    EXPECT_EQ(FindNoCase("", "a", 1), nullptr);

    const char* list = "a;b;c;d";
    // The separators lie at 1, 3 and 5. A limit of 5 covers the indexes 0 to 4, so the one at 3 is
    // the last inside. A limit beyond the text, as in the next line, stops at its terminator.
    EXPECT_EQ(FindLastWithin(list, ";", 5), list + 3);
    EXPECT_EQ(FindLastWithin(list, ";", 100), list + 5);
    EXPECT_EQ(FindLastWithin(list, ";", 1), nullptr);
    const char* tail = "xxab";
    EXPECT_EQ(FindLastWithin(tail, "ab", 3), nullptr) << "must lie wholly within the limit";
    EXPECT_EQ(FindLastWithin(tail, "ab", 4), tail + 2);
}

TEST(TextScanTest, LengthUntilCharAndTokenLength) {
    size_t length = 99;
    EXPECT_TRUE(LengthUntilChar("key=value", &length, '='));
    EXPECT_EQ(length, 3u);
    // If the character is missing, the whole text counts and the call still succeeds. Only an
    // empty or null text fails, and then the length stays as it was.
    EXPECT_TRUE(LengthUntilChar("key", &length, '='));
    EXPECT_EQ(length, 3u);
    length = 99;
    EXPECT_FALSE(LengthUntilChar("", &length, '='));
    EXPECT_FALSE(LengthUntilChar(nullptr, &length, '='));
    EXPECT_EQ(length, 99u);

    struct Case {
        const char* text;
        int limit;
        int length;
    };
    // A token ends at a blank, a line end, the terminator or the limit. Leading whitespace is not
    // skipped but gives length 0.
    const Case cases[] = {{"abc def", 10, 3}, {" abc", 10, 0},   {"\nabc", 10, 0}, {"abcdef", 4, 4},
                          {"abc", 0, 0},      {"ab\r\n", 10, 2}, {"ab", 10, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLength(c.text, c.limit), c.length) << c.text << " / " << c.limit;
    }
}

TEST(TextScanTest, SkipsStopAtTheEnd) {
    // No terminator: the end pointer is the only bound.
    const char raw[] = {' ', '\t', '\r', '\n', ' ', '7', ' '};
    const char* end = raw + sizeof raw;

    const char* p = raw;
    SkipBlanks(&p, end);
    // Blanks are only space and tab, so this stops at the carriage return; SkipWhitespace goes on
    // over the line end to the 7.
    EXPECT_EQ(p, raw + 2);
    p = raw;
    SkipWhitespace(&p, end);
    EXPECT_EQ(p, raw + 5);
    p = raw;
    SkipWhitespace(&p, raw + 3);
    EXPECT_EQ(p, raw + 3);
    p = raw + 6;
    SkipBlanks(&p, end);
    EXPECT_EQ(p, end);

    const char blanks[] = {' ', '\t', '4', ' ', 'x'};
    EXPECT_EQ(SkipBlanksToDigit(blanks, blanks + 5), blanks + 2);
    EXPECT_EQ(SkipBlanksToDigit(blanks, blanks + 2), nullptr) << "the digit lies at the end";
    // The blank is skipped, but an x follows instead of a digit, so there is no result.
    EXPECT_EQ(SkipBlanksToDigit(blanks + 3, blanks + 5), nullptr);
}

// The range is narrowed in place to what lies between the first opening character and its partner.
// Nested pairs are matched up: in "f(a(b)c)d" the first closing character belongs to the inner
// pair, so the result is "a(b)c". When both characters are the same, as with quotes, the next one
// closes.
TEST(TextScanTest, FindEnclosed) {
    struct Case {
        const char* text;
        int limit;  // characters of the range; -1: the whole text
        char open, close;
        const char* inner;  // null: no match
    };
    const Case cases[] = {
        {"f(a(b)c)d", -1, '(', ')', "a(b)c"},
        {"(a)(b)", -1, '(', ')', "a"},
        {"on_unlock() { wait(20); }", -1, '{', '}', " wait(20); "},
        {"{}", -1, '{', '}', ""},
        // Closing characters before the first opening one are not part of any pair.
        {"x) foo(bar)", -1, '(', ')', "bar"},
        {"}}a{b{c}d}", -1, '{', '}', "b{c}d"},
        {"x)", -1, '(', ')', nullptr},
        {"(abc", -1, '(', ')', nullptr},
        {"(a(b)", -1, '(', ')', nullptr},
        {"ab", -1, '(', ')', nullptr},
        {"(abc)", 4, '(', ')', nullptr},  // the closing character lies at the end
        {"(abc)", 5, '(', ')', "abc"},
        {"say \"hi\";", -1, '"', '"', "hi"},
    };
    for (const auto& c : cases) {
        std::string text(c.text);  // exact size under ASan
        // Copied without a terminator, so that reading past the end leaves the allocation instead
        // of meeting a harmless zero.
        std::vector<char> range(text.begin(), text.end());
        const char* begin = range.data();
        const char* end = begin + (c.limit < 0 ? range.size() : static_cast<size_t>(c.limit));
        const char* const endBefore = end;
        bool found = FindEnclosed(&begin, &end, c.open, c.close);
        EXPECT_EQ(found, c.inner != nullptr) << c.text;
        if (found) {
            EXPECT_EQ(std::string(begin, end), c.inner) << c.text;
            // On a match the end points at the closing character itself, which still lies inside
            // the original range and can be read.
            EXPECT_EQ(*end, c.close);
        } else {
            // Without a match both pointers must stay, so the caller can go on with the range it
            // had.
            EXPECT_EQ(begin, range.data()) << c.text;
            EXPECT_EQ(end, endBefore) << c.text;
        }
    }
}

TEST(TextScanTest, TrimWhitespace) {
    char text[] = " \t ab c \r\n|x ";
    char* begin = text;
    char* end = std::strchr(text, '|');
    // Only the start is moved; the trailing whitespace is cut by writing a terminator into the
    // text, which must therefore be writable. Here it lands at index 7, right after "ab c", and
    // the blank inside stays.
    TrimWhitespace(&begin, end);
    EXPECT_EQ(begin, text + 3);
    EXPECT_STREQ(begin, "ab c");
    EXPECT_STREQ(end, "|x ") << "nothing at or after the end changes";

    char blanks[] = " \r\n ";
    begin = blanks;
    // A range of nothing but whitespace ends with the start at its end, not beyond it.
    TrimWhitespace(&begin, blanks + 4);
    EXPECT_EQ(begin, blanks + 4);
}

}  // namespace
