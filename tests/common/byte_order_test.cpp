// Numbers low byte first: each value read back from the bytes written, and the bytes checked by
// hand, with the high bit set so that a sign extension or a lost byte shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/os/ByteOrder.h"

namespace {

TEST(ByteOrderTest, NumbersGoLowByteFirst) {
    struct Case {
        uint32_t value;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {0x00000000u, {0x00, 0x00, 0x00, 0x00}},
        {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
        {0x80FF0180u, {0x80, 0x01, 0xFF, 0x80}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // One byte each side stays untouched.
        std::array<uint8_t, 6> buffer;
        buffer.fill(0xA5);
        SetLe32(buffer.data() + 1, c.value);
        const std::array<uint8_t, 4> written = {buffer[1], buffer[2], buffer[3], buffer[4]};
        EXPECT_EQ(written, c.bytes);
        EXPECT_EQ(buffer[0], 0xA5);
        EXPECT_EQ(buffer[5], 0xA5);
        EXPECT_EQ(GetLe32(c.bytes.data()), c.value);

        const uint16_t low = static_cast<uint16_t>(c.value);
        buffer.fill(0xA5);
        SetLe16(buffer.data() + 1, low);
        EXPECT_EQ(buffer[1], c.bytes[0]);
        EXPECT_EQ(buffer[2], c.bytes[1]);
        EXPECT_EQ(buffer[3], 0xA5);
        EXPECT_EQ(GetLe16(c.bytes.data()), low);
    }
}

}  // namespace
