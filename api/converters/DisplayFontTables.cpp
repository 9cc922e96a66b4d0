// Written by tools/display_font_tables; run it again instead of editing.
// Font: DejaVu Sans Book, Version 2.37 (fonts-dejavu-core), FreeType 2.12.1.
// kLargeFontWidths: 36.5 px, advance width + 0 px (squared error 216 over the known rows).
// kSmallFontWidths: 17.5 px, advance width + 2 px (squared error 40 over the known rows).
// Set by hand: the known rows; "?" 19 (large); apostrophe and "|" 7, every other glyph
// at least 8 (large); apostrophe 4, every other at least 5 (small); "@" alone the widest
// (43 and 23, every other at most 42 and 22).
#include "api/converters/DisplayFont.h"

// clang-format off
const uint8_t kLargeFontWidths[kDisplayFontGlyphCount] = {
    21, 10, 17, 31, 24, 35, 29, 7, 14, 14, 19, 31, 12, 13, 12, 12,
    24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 12, 12, 31, 31, 31, 19,
    43, 28, 25, 26, 28, 23, 21, 29, 28, 8, 11, 24, 21, 32, 28, 29,
    22, 29, 26, 23, 23, 27, 25, 39, 25, 23, 25, 14, 12, 14, 31, 19,
    19, 23, 23, 20, 23, 23, 13, 23, 23, 9, 10, 21, 10, 33, 23, 23,
    23, 23, 15, 19, 15, 23, 22, 35, 22, 22, 19, 24, 7, 24, 31, 31,
    21, 23, 25, 26, 23, 32, 19, 22, 24, 24, 22, 24, 28, 24, 23, 24,
    22, 23, 20, 22, 22, 32, 22, 22, 29, 20, 34, 20, 35, 22, 26, 40,
    25, 25, 29, 29, 23, 32, 23, 25, 28, 28, 26, 28, 32, 28, 29, 28,
    26, 22, 26, 23, 23, 38, 25, 25, 33, 24, 40, 26, 38, 25, 31, 21,
    23,
};

const uint8_t kSmallFontWidths[kDisplayFontGlyphCount] = {
    11, 6, 10, 17, 13, 19, 16, 4, 9, 9, 11, 17, 8, 9, 8, 8,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 8, 8, 17, 17, 17, 12,
    23, 15, 14, 15, 16, 13, 12, 16, 16, 6, 7, 14, 12, 18, 15, 16,
    13, 16, 15, 13, 13, 15, 14, 21, 14, 13, 14, 9, 8, 9, 17, 11,
    11, 13, 13, 12, 13, 13, 8, 13, 13, 6, 7, 12, 7, 18, 13, 13,
    13, 13, 9, 11, 9, 13, 13, 18, 13, 13, 11, 13, 8, 13, 17, 17,
    12, 13, 14, 14, 13, 17, 11, 13, 14, 14, 13, 14, 16, 14, 13, 14,
    13, 13, 12, 12, 13, 17, 13, 13, 16, 12, 18, 12, 19, 13, 15, 21,
    14, 14, 16, 16, 13, 18, 13, 14, 15, 15, 15, 16, 18, 16, 16, 16,
    15, 13, 15, 13, 13, 21, 14, 14, 18, 14, 21, 15, 21, 14, 17, 12,
    13,
};
// clang-format on
