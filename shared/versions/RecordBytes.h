// Little-endian numbers and zero-terminated texts at fixed, possibly unaligned, record positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/Utf8Cut.h"

namespace record_bytes {

// width: 1 to 4 bytes.
inline uint32_t Load(const uint8_t* at, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    }
    return value;
}

// The low width bytes of value.
inline void Store(uint8_t* at, uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The text of a field of width bytes: up to its first zero byte, never past width - 1 bytes.
inline size_t TextLength(const uint8_t* at, size_t width) {
    return width == 0 ? 0 : strnlen(reinterpret_cast<const char*>(at), width - 1);
}

// The text cut to width - 1 bytes (never inside a character), then one zero byte; the bytes after
// that zero are left alone.
inline void StoreText(uint8_t* at, const char* text, size_t width) {
    if (width == 0) {
        return;
    }
    const size_t length = Utf8CutLength(text, strlen(text), width - 1);
    std::memcpy(at, text, length);
    at[length] = 0;
}

}  // namespace record_bytes
