// Table-driven CRC-32 (eight bytes per step) and CRC-8.
#include "platform/os/Crc.h"

#include <array>

#include "platform/os/ByteOrder.h"

namespace {

using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the byte-wise table; table k advances a byte that still has k bytes to pass, so that
// eight bytes go through in one step (a 1.4 MB record is checked on every read).
constexpr Crc32Tables MakeCrc32Tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
    return t;
}

constexpr Crc32Tables kCrc32 = MakeCrc32Tables();

constexpr std::array<uint8_t, 256> MakeCrc8Table() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80) ? static_cast<uint8_t>((c << 1) ^ 0x2F) : static_cast<uint8_t>(c << 1);
        }
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8Table();

}  // namespace

uint32_t crc32(uint32_t previous, const void* data, size_t length) {
    if (data == nullptr || length == 0) {
        return previous;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~previous;
    // Words are read low byte first, so the result does not depend on the host's byte order.
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t low = c ^ GetLe32(p);
        const uint32_t high = GetLe32(p + 4);
        c = kCrc32[7][low & 0xFF] ^ kCrc32[6][(low >> 8) & 0xFF] ^ kCrc32[5][(low >> 16) & 0xFF] ^
            kCrc32[4][low >> 24] ^ kCrc32[3][high & 0xFF] ^ kCrc32[2][(high >> 8) & 0xFF] ^
            kCrc32[1][(high >> 16) & 0xFF] ^ kCrc32[0][high >> 24];
    }
    for (; length > 0; --length) {
        c = kCrc32[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

uint32_t CalcCrc32(uint32_t previous, const uint32_t* words, size_t count) {
    return crc32(previous, words, count * sizeof(uint32_t));
}

uint8_t CalcCrc8(uint8_t initial, const void* data, uint16_t length) {
    if (data == nullptr) {
        return initial;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t c = initial;
    for (uint16_t i = 0; i < length; ++i) {
        c = kCrc8[c ^ p[i]];
    }
    return c;
}
