/*
 * Measures a text by decoding it to code points, finding the position of each in the character
 * table and adding up the widths held there. Both fonts share that table, so a position is valid
 * in either width array.
 */
#include "api/converters/DisplayFont.h"

size_t Utf8DecodeToCodePoints(const char* text, uint16_t* out, size_t maxCount) {
    size_t count = 0;
    if (text == nullptr) {
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && *p != '\n' && count < maxCount) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out[count++] = c;
            ++p;
        } else if (c < 0xC0) {
            ++p;  // continuation byte without its start
        } else if (c < 0xE0) {
            // At the end of the text p[1] is the terminating zero, which fails this test, so
            // nothing past it is read. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            if (p[1] >= 0x80 && p[1] <= 0xBF) {
                out[count++] = static_cast<uint16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
            } else {
                out[count++] = '?';
                ++p;
            }
        } else {
            // Beyond 16 bits or the fonts' range: one "?", its continuation bytes skipped above.
            out[count++] = '?';
            ++p;
        }
    }
    return count;
}

const DisplayFont& DisplayFont::Large() {
    static const DisplayFont font(kLargeFontWidths, 3);
    return font;
}

const DisplayFont& DisplayFont::Small() {
    static const DisplayFont font(kSmallFontWidths, 1);
    return font;
}

size_t DisplayFont::PositionOf(uint16_t codePoint) {
    for (size_t i = 0; i < kDisplayFontGlyphCount; ++i) {
        if (kDisplayFontCharacters[i] == codePoint) {
            return i;
        }
    }
    return 0;
}

uint16_t DisplayFont::GetTextWidth(const char* text) const {
    // A buffer of the caller's own, so that measurements on two threads never meet.
    uint16_t codePoints[kMaxCodePoints];
    const size_t count = Utf8DecodeToCodePoints(text, codePoints, kMaxCodePoints);
    if (count == 0) {
        return 0;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = static_cast<uint16_t>(sum + widths_[PositionOf(codePoints[i])]);
    }
    // Taken off once per text: two characters missing from the large font give 21 + 21 - 3 = 39.
    // The narrowest glyphs, 7 and 4 pixels, exceed their fonts' corrections, so the result cannot
    // wrap below zero.
    return static_cast<uint16_t>(sum - spacingCorrection_);
}
