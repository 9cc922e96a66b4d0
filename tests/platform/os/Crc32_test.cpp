// The records' CRC-32 against the standard check value and a bit-by-bit reference, whole and
// split at every offset.
#include "platform/os/Crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

uint32_t BitwiseCrc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

TEST(Crc32Test, MatchesTheCheckValueAndABitwiseReference) {
    const char check[] = "123456789";
    EXPECT_EQ(crc32(0, check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32(0x1234u, check, 0), 0x1234u);

    std::vector<uint8_t> bytes(310);
    uint32_t seed = 12345;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // Every length around the eight-byte steps, and every split into two calls at every offset.
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 299u}) {
        for (size_t start : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "length " << length << " start " << start);
            std::vector<uint8_t> part(bytes.begin() + start, bytes.begin() + start + length);
            uint32_t whole = crc32(0, part.data(), part.size());
            EXPECT_EQ(whole, BitwiseCrc32(part));
            for (size_t split = 0; split <= length; ++split) {
                uint32_t crc = crc32(0, part.data(), split);
                ASSERT_EQ(crc32(crc, part.data() + split, length - split), whole);
            }
        }
    }
}

}  // namespace
