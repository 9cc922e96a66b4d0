// The two built-in fonts of the panel's small display, as far as the REST API needs them: how many
// pixels a line of text takes, so that a text that would run off the display is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/converters/DisplayFontCharacters.h"

// Glyph widths in pixels, in the order of kDisplayFontCharacters (DisplayFontTables.cpp).
extern const uint8_t kLargeFontWidths[kDisplayFontGlyphCount];
extern const uint8_t kSmallFontWidths[kDisplayFontGlyphCount];

// Decodes UTF-8 into 16-bit code points the way the display does: it stops at the end, at a line
// feed or after maxCount code points; a character of three or four bytes, or a two-byte start
// without its continuation, becomes "?"; a stray continuation byte is skipped. Returns the count.
size_t Utf8DecodeToCodePoints(const char* text, uint16_t* out, size_t maxCount);

class DisplayFont {
public:
    // Code points measured at most; the rest of a longer text is not looked at.
    static constexpr size_t kMaxCodePoints = 200;

    DisplayFont(const uint8_t* widths, uint16_t spacingCorrection)
        : widths_(widths), spacingCorrection_(spacingCorrection) {}

    // Cyclic lines (mode 5) and three lines at once (mode 6).
    static const DisplayFont& Large();
    static const DisplayFont& Small();

    // Width in pixels: the glyph widths less the spacing correction, as a 16-bit sum; 0 for a null
    // or empty text. Characters the font lacks are measured as spaces.
    uint16_t GetTextWidth(const char* text) const;
    uint16_t GetTextWidth(const std::string& text) const { return GetTextWidth(text.c_str()); }

    uint8_t GlyphWidth(size_t position) const { return widths_[position]; }
    static size_t PositionOf(uint16_t codePoint);

private:
    const uint8_t* widths_;
    uint16_t spacingCorrection_;
};
