// Where to cut a UTF-8 text so that it fits a field without splitting a character.
#pragma once

#include <cstddef>

// The largest length <= room at which text (of length bytes) can be cut without leaving part of
// a multi-byte character behind. Bytes that are not UTF-8 are cut where they fall.
inline size_t Utf8CutLength(const char* text, size_t length, size_t room) {
    if (length <= room) {
        return length;
    }
    size_t cut = room;
    // A character is at most four bytes: at most three continuation bytes to step back over.
    for (int i = 0; i < 3 && cut > 0; ++i) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
            return cut;
        }
        --cut;
    }
    return (static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 ? cut : room;
}
