// Little-endian 16 and 32-bit numbers inside byte buffers: the board's frames, the stored records
// and the firmware images keep their numbers low byte first, whatever the host's order.
#pragma once

#include <cstdint>

inline uint16_t GetLe16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t GetLe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void SetLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void SetLe32(uint8_t* at, uint32_t value) {
    SetLe16(at, static_cast<uint16_t>(value));
    SetLe16(at + 2, static_cast<uint16_t>(value >> 16));
}
