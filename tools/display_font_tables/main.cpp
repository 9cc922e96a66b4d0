// Writes api/converters/DisplayFontTables.cpp: the glyph widths of the display's large and small
// fonts, measured on DejaVu Sans. For each font it searches the pixel size and the constant padding
// that best match (least squares) the widths the display is known to use for a few characters,
// measuring a glyph either by its rendered ink width or by its advance width, whichever fits
// better; then it sets by hand the entries the width checks rely on.
//
//   MakeDisplayFontTables [font file] [output file]   (from the source root; build with
//   -DPANEL_FONT_TABLES=ON)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/converters/DisplayFontCharacters.h"

namespace {

// One character with its required width in pixels in each font. These rows serve twice: FitFont
// measures its error against them, and Widths then writes them over the computed values.
struct Known {
    uint16_t codePoint;
    int large;
    int small;
};

// The widths the display uses for these characters; the tables must reproduce them exactly.
const Known kKnown[] = {
    {0x0020, 21, 11}, {0x0021, 10, 6},  {0x0030, 24, 13}, {0x0040, 43, 23}, {0x0041, 28, 15},
    {0x0049, 8, 6},   {0x0057, 39, 21}, {0x0069, 9, 6},   {0x006D, 33, 18}, {0x0077, 35, 18},
    {0x0430, 21, 12}, {0x0436, 32, 17}, {0x0416, 38, 21}, {0x0429, 38, 21}, {0x0401, 21, 12},
};

// The limits Widths applies to one font. narrowest lies below minimum on purpose, so it can only
// be set after the clamping.
struct Font {
    const char* name;
    bool large;
    int minimum;    // every glyph but the narrowest
    int narrowest;  // apostrophe (and, in the large font, the vertical bar)
};

// The best match found so far. The huge starting error lets the first size that can be measured
// replace it.
struct Fit {
    double size = 0;
    bool advance = false;
    int padding = 0;
    double error = 1e300;
};

// Index of a character in the list that orders the width tables, or -1 when it is not listed. The
// callers index with the result directly, so each character in kKnown, and the apostrophe, bar and
// question mark, must be in that list.
int Position(uint16_t codePoint) {
    for (size_t i = 0; i < kDisplayFontGlyphCount; ++i) {
        if (kDisplayFontCharacters[i] == codePoint) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Ink and advance widths in whole pixels of every listed character at one size.
bool Measure(FT_Face face, double size, std::vector<int>& ink, std::vector<int>& advance) {
    // FreeType takes the size in 1/64 point, and at 72 dpi a point is one pixel: 8.25 becomes 528,
    // which is 8.25 pixels.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) {
        return false;
    }
    ink.assign(kDisplayFontGlyphCount, 0);
    advance.assign(kDisplayFontGlyphCount, 0);
    for (size_t i = 0; i < kDisplayFontGlyphCount; ++i) {
        // FT_LOAD_RENDER is needed for the ink width, because the bitmap exists only once the
        // glyph is rendered.
        if (FT_Load_Char(face, kDisplayFontCharacters[i], FT_LOAD_RENDER) != 0) {
            return false;
        }
        ink[i] = static_cast<int>(face->glyph->bitmap.width);
        // The advance is in 1/64 pixel; adding 32 before the shift rounds to the nearest pixel, so
        // 544 (8.5 pixels) gives 576 >> 6 = 9.
        advance[i] = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    return true;
}

// Tries every size from 8 to 48 in quarter pixels, each with both ways of measuring, and keeps the
// one with the smallest squared error over the known rows. A quarter is exact in binary, so the
// steps don't drift and 48 itself is tried.
Fit FitFont(FT_Face face, const Font& font) {
    Fit best;
    std::vector<int> ink;
    std::vector<int> advance;
    for (double size = 8.0; size <= 48.0; size += 0.25) {
        if (!Measure(face, size, ink, advance)) {
            continue;
        }
        for (bool useAdvance : {false, true}) {
            const std::vector<int>& measured = useAdvance ? advance : ink;
            double sum = 0;
            for (const Known& k : kKnown) {
                sum += (font.large ? k.large : k.small) - measured[Position(k.codePoint)];
            }
            // For a given size the mean difference is the constant that minimises the squared
            // error. It is rounded to whole pixels: differences adding up to 40 over the 15 rows
            // give 2.67, so 3.
            int padding = static_cast<int>(std::lround(sum / (sizeof kKnown / sizeof kKnown[0])));
            double error = 0;
            for (const Known& k : kKnown) {
                // The error is taken with the rounded padding, the one the table will really use.
                double d =
                    measured[Position(k.codePoint)] + padding - (font.large ? k.large : k.small);
                error += d * d;
            }
            // Strictly smaller, so on a tie the smaller size wins, and ink before advance.
            if (error < best.error) {
                best = {size, useAdvance, padding, error};
            }
        }
    }
    return best;
}

// Turns the fit into the final table. The order matters: the clamped values come first, then the
// known rows, then the entries set by hand, each step overwriting the one before.
std::vector<int> Widths(FT_Face face, const Font& font, const Fit& fit) {
    std::vector<int> ink;
    std::vector<int> advance;
    Measure(face, fit.size, ink, advance);
    const std::vector<int>& measured = fit.advance ? advance : ink;
    const int widest = font.large ? 43 : 23;
    std::vector<int> widths(kDisplayFontGlyphCount);
    for (size_t i = 0; i < kDisplayFontGlyphCount; ++i) {
        // Capped one below the widest so that "@", restored from the known rows, stays alone at 43
        // or 23. In the large font a computed 6 becomes 8 and a computed 45 becomes 42.
        widths[i] = std::min(std::max(measured[i] + fit.padding, font.minimum), widest - 1);
    }
    for (const Known& k : kKnown) {
        widths[Position(k.codePoint)] = font.large ? k.large : k.small;
    }
    widths[Position('\'')] = font.narrowest;
    if (font.large) {
        widths[Position('|')] = font.narrowest;
        widths[Position('?')] = 19;
    }
    return widths;
}

// Reads a text from the font's name table, or gives an empty one when no entry matches. Only
// Macintosh entries are taken, since the Windows ones are UTF-16 and could not be copied byte by
// byte into the output.
std::string SfntName(FT_Face face, FT_UShort id) {
    FT_SfntName name;
    for (FT_UInt i = 0; i < FT_Get_Sfnt_Name_Count(face); ++i) {
        if (FT_Get_Sfnt_Name(face, i, &name) == 0 && name.name_id == id &&
            name.platform_id == TT_PLATFORM_MACINTOSH) {
            // The text in the font has no terminating zero, so its length must be passed.
            return std::string(reinterpret_cast<const char*>(name.string), name.string_len);
        }
    }
    return "";
}

void WriteTable(std::ofstream& out, const char* name, const std::vector<int>& widths) {
    out << "const uint8_t " << name << "[kDisplayFontGlyphCount] = {\n";
    for (size_t i = 0; i < widths.size(); ++i) {
        // The widths are kept as int because a uint8_t would be streamed as a character instead of
        // a number.
        out << (i % 16 == 0 ? "    " : " ") << widths[i] << ",";
        // Sixteen values to a row; the second condition ends the last row when it is shorter.
        if (i % 16 == 15 || i + 1 == widths.size()) {
            out << "\n";
        }
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    const char* fontFile = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* outFile = argc > 2 ? argv[2] : "api/converters/DisplayFontTables.cpp";
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, fontFile, 0, &face) != 0) {
        std::fprintf(stderr, "cannot open %s\n", fontFile);
        return 1;
    }
    FT_Int major = 0;
    FT_Int minor = 0;
    FT_Int patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    const Font fonts[] = {{"kLargeFontWidths", true, 8, 7}, {"kSmallFontWidths", false, 5, 4}};

    // Opening empties the old tables, so it comes after the font has been loaded: a missing font
    // leaves them untouched.
    std::ofstream out(outFile);
    out << "// Written by tools/display_font_tables; run it again instead of editing.\n"
        << "// Font: " << face->family_name << " " << face->style_name << ", "
        << SfntName(face, TT_NAME_ID_VERSION_STRING) << " (fonts-dejavu-core), FreeType " << major
        << "." << minor << "." << patch << ".\n";
    // Kept until both fonts are done, because the comment line about each fit goes out ahead of
    // the include and the arrays.
    std::vector<std::vector<int>> tables;
    for (const Font& font : fonts) {
        Fit fit = FitFont(face, font);
        out << "// " << font.name << ": " << fit.size << " px, "
            << (fit.advance ? "advance" : "ink") << " width + " << fit.padding
            << " px (squared error " << fit.error << " over the known rows).\n";
        std::printf("%s: %.2f px, %s + %d, error %.0f\n", font.name, fit.size,
                    fit.advance ? "advance" : "ink", fit.padding, fit.error);
        tables.push_back(Widths(face, font, fit));
    }
    // This text repeats the limits from the fonts array and from Widths; change them together.
    out << "// Set by hand: the known rows; \"?\" 19 (large); apostrophe and \"|\" 7, every other "
           "glyph\n"
        << "// at least 8 (large); apostrophe 4, every other at least 5 (small); \"@\" alone the "
           "widest\n"
        << "// (43 and 23, every other at most 42 and 22).\n"
        << "#include \"api/converters/DisplayFont.h\"\n\n"
        << "// clang-format off\n";
    WriteTable(out, fonts[0].name, tables[0]);
    out << "\n";
    WriteTable(out, fonts[1].name, tables[1]);
    out << "// clang-format on\n";
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // A stream that could not be opened stays failed through all the output above, so a single
    // test here reports it.
    return out ? 0 : 1;
}
