// Turning the pixel rows of a Windows bitmap file held in memory, bottom-up into top-down: the
// display picture of the settings and of the image upload. The header is outside input, so the
// rows are bounded by the buffer whatever it claims.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The whole pixel rows of a bitmap file of size entries.
struct BitmapRowArea {
    size_t start = 0;   // first entry of the pixel data
    size_t length = 0;  // entries per row
    size_t rows = 0;    // whole rows between start and the end; 0 when there is nothing to turn
};

// The area for the header values: the pixel-data offset (bytes 10 to 13) and the image width
// (bytes 18 to 21) taken as the row length. No rows for a width of 0 or an offset at or beyond the
// end; a partial last row is not counted.
BitmapRowArea WholeBitmapRows(uint32_t pixelOffset, uint32_t width, size_t size);

// The 32-bit little-endian header value at entries at to at + 3 (each entry taken as a byte);
// entries must hold them.
template <class Entry>
uint32_t BitmapHeaderValue(const Entry* entries, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(entries[at + i]);
    }
    return value;
}

// Reverses the order of the whole pixel rows of the bitmap file in entries[size] in place, each
// row keeping the order of its own entries; the entries before the pixel data and a partial last
// row stay where they are, and a file too short for its header is left as it is.
template <class Entry>
void FlipBitmapRows(Entry* entries, size_t size) {
    constexpr size_t kHeaderSize = 22;  // through the width
    if (entries == nullptr || size < kHeaderSize) {
        return;
    }
    const BitmapRowArea area =
        WholeBitmapRows(BitmapHeaderValue(entries, 10), BitmapHeaderValue(entries, 18), size);
    if (area.rows < 2) {
        return;
    }
    // The whole area reversed puts the rows in reverse order with their entries backwards; each
    // row reversed again restores its own order.
    Entry* first = entries + area.start;
    Entry* end = first + area.rows * area.length;
    std::reverse(first, end);
    for (Entry* row = first; row != end; row += area.length) {
        std::reverse(row, row + area.length);
    }
}
