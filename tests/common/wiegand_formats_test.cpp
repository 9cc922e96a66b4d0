// The Wiegand format table: a row's code bytes must hold the frame less its two parity bits, its
// name must give its length, and a length between two rows must not be found.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/payloads/WiegandFormats.h"

namespace {

TEST(WiegandFormatsTest, RowsAgreeWithTheirBitCount) {
    std::set<int> lengths;
    for (const WiegandFormat& format : kWiegandFormats) {
        SCOPED_TRACE(format.bits);
        EXPECT_TRUE(lengths.insert(format.bits).second);
        EXPECT_EQ(format.codeBytes, (format.bits - 2 + 7) / 8);
        EXPECT_EQ(std::string(format.name), "Wiegand " + std::to_string(format.bits));
        EXPECT_EQ(FindWiegandFormat(format.bits), &format);
    }
    for (int bits : {0, 25, 27, 33, 36, 57, 65, 255, -26}) {
        EXPECT_EQ(FindWiegandFormat(bits), nullptr) << bits;
    }
}

}  // namespace
