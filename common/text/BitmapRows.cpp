#include "common/text/BitmapRows.h"

BitmapRowArea WholeBitmapRows(uint32_t pixelOffset, uint32_t width, size_t size) {
    BitmapRowArea area;
    if (width == 0 || pixelOffset >= size) {
        return area;
    }
    area.start = pixelOffset;
    area.length = width;
    // Division only: a huge width gives no rows instead of an overflowing product.
    area.rows = (size - area.start) / area.length;
    return area;
}
