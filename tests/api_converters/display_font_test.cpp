// The display fonts: the glyph width tables, text widths against the display's 320 pixels, and
// the UTF-8 decoding the measurement uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/DisplayFont.h"

namespace {

struct Row {
    uint16_t codePoint;
    int large;
    int small;
};

// Widths of single glyphs, as GlyphWidth gives them. A text comes out slightly narrower than the
// sum of these, see TextWidths.
const Row kTellingRows[] = {
    {0x0020, 21, 11}, {0x0021, 10, 6},  {0x0030, 24, 13}, {0x0040, 43, 23}, {0x0041, 28, 15},
    {0x0049, 8, 6},   {0x0057, 39, 21}, {0x0069, 9, 6},   {0x006D, 33, 18}, {0x0077, 35, 18},
    {0x0430, 21, 12}, {0x0436, 32, 17}, {0x0416, 38, 21}, {0x0429, 38, 21}, {0x0401, 21, 12},
};

// Goes through PositionOf, since GlyphWidth takes a place in the character list and not a code
// point. A character that is not drawn would yield the width of the space.
int Width(const DisplayFont& font, uint16_t codePoint) {
    return font.GlyphWidth(DisplayFont::PositionOf(codePoint));
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Returns just the code points the decoder reports. The buffer is one element longer than the
// limit passed on, and resize then cuts it to the returned count.
std::vector<uint16_t> Decode(const std::string& text, size_t maxCount = 200) {
    std::vector<uint16_t> out(maxCount + 1, 0xFFFF);
    out.resize(Utf8DecodeToCodePoints(text.c_str(), out.data(), maxCount));
    return out;
}

// The positions tie each width to its character, so a shifted list would give wrong widths
// everywhere. Printable ASCII takes 0 to 94, the 32 small Russian letters 95 to 126, the 32
// capitals 127 to 158, and the two forms of Ё follow.
TEST(DisplayFontTest, CharacterListOrder) {
    EXPECT_EQ(0x0020, kDisplayFontCharacters[0]);
    EXPECT_EQ(0x007E, kDisplayFontCharacters[94]);
    EXPECT_EQ(0x044E, kDisplayFontCharacters[95]);   // ю opens the KOI8-R order
    EXPECT_EQ(0x044A, kDisplayFontCharacters[126]);  // ъ closes the small letters
    EXPECT_EQ(0x042E, kDisplayFontCharacters[127]);
    EXPECT_EQ(0x0401, kDisplayFontCharacters[159]);
    EXPECT_EQ(0x0451, kDisplayFontCharacters[160]);
    EXPECT_EQ(0u, DisplayFont::PositionOf(0x00E9));  // not drawn: the space
}

TEST(DisplayFontTest, TellingRowsAndWidthLimits) {
    const DisplayFont& large = DisplayFont::Large();
    const DisplayFont& small = DisplayFont::Small();
    for (const Row& row : kTellingRows) {
        EXPECT_EQ(row.large, Width(large, row.codePoint)) << std::hex << row.codePoint;
        EXPECT_EQ(row.small, Width(small, row.codePoint)) << std::hex << row.codePoint;
    }
    EXPECT_EQ(19, Width(large, '?'));
    EXPECT_EQ(7, Width(large, '\''));
    EXPECT_EQ(7, Width(large, '|'));
    EXPECT_EQ(4, Width(small, '\''));
    for (size_t i = 0; i < kDisplayFontGlyphCount; ++i) {
        const uint16_t c = kDisplayFontCharacters[i];
        SCOPED_TRACE(c);
        // '@' is 43 and 23 wide, one above each upper limit, and its widths are already checked in
        // the table.
        if (c == '@') {
            continue;
        }
        EXPECT_LE(large.GlyphWidth(i), 42);
        EXPECT_LE(small.GlyphWidth(i), 22);
        // Both are 7 wide in the large font, below the lower limit of 8. In the small font only
        // the apostrophe, at 4, needs the exception.
        if (c != '\'' && c != '|') {
            EXPECT_GE(large.GlyphWidth(i), 8);
        }
        if (c != '\'') {
            EXPECT_GE(small.GlyphWidth(i), 5);
        }
    }
}

TEST(DisplayFontTest, TextWidths) {
    const DisplayFont& large = DisplayFont::Large();
    const DisplayFont& small = DisplayFont::Small();
    struct Case {
        const DisplayFont& font;
        std::string text;
        int width;
    };
    // A text's width is the sum of its glyphs less 3 in the large font or 1 in the small one: "WW"
    // is 39 + 39 - 3 = 75, and 15 small "W" with "!" are 315 + 6 - 1 = 320. Pairs at 320 and 321
    // sit on both sides of the display's edge. Measuring stops after 200 code points, so 250 small
    // "W" give 200 * 21 - 1 = 4199, and a leading newline leaves nothing to measure.
    const Case cases[] = {
        {large, "W", 36},
        {large, "WW", 75},
        {small, "W", 20},
        {small, Repeat("W", 8), 167},
        {small, Repeat("W", 15), 314},
        {small, Repeat("W", 16), 335},
        {small, Repeat("W", 15) + "!", 320},
        {small, Repeat("W", 14) + "A0", 321},
        {large, Repeat("W", 7) + "@'", 320},
        {large, Repeat("W", 7) + "@I", 321},
        {large, "\xC3\xA9", 18},      // é: not drawn, a space
        {large, "\xE2\x82\xAC", 16},  // €: three bytes, a question mark
        {large, "\nWWW", 0},
        {large, "", 0},
        {small, Repeat("W", 250), 4199},
        {large, "\xD0\x96", 35},  // Ж
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.width, c.font.GetTextWidth(c.text)) << c.text;
    }
    EXPECT_EQ(0, large.GetTextWidth(static_cast<const char*>(nullptr)));
}

TEST(DisplayFontTest, DecoderSteps) {
    // A continuation byte without a lead byte is dropped. The literal is split because 'A' is a
    // hex digit and would otherwise join the escape.
    EXPECT_EQ((std::vector<uint16_t>{'A'}), Decode("\x80"
                                                   "A"));
    // A lead byte without its continuation gives one question mark, and the byte after it is still
    // decoded on its own.
    EXPECT_EQ((std::vector<uint16_t>{'?', 'A'}), Decode("\xC3"
                                                        "A"));
    // Sequences of three or four bytes collapse into a single question mark, not one for each
    // byte.
    EXPECT_EQ((std::vector<uint16_t>{'?'}), Decode("\xF0\x9F\x98\x80"));
    EXPECT_EQ((std::vector<uint16_t>{'?', 'x'}), Decode("\xE2\x82\xAC"
                                                        "x"));
    // Two-byte sequences are decoded in full: D0 96 is (0x10 << 6) | 0x16 = 0x0416.
    EXPECT_EQ((std::vector<uint16_t>{0x0416, 0x0451}), Decode("\xD0\x96\xD1\x91"));
    EXPECT_EQ((std::vector<uint16_t>{'a', 'b'}), Decode("ab\ncd"));
    EXPECT_EQ((std::vector<uint16_t>{'?'}), Decode("\xC3"));  // cut short at the end
    EXPECT_EQ(3u, Decode("abcdef", 3).size());
}

}  // namespace
