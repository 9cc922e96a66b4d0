// The frame formats of an external Wiegand card reader: the bit count the reader settings choose,
// the code bytes a frame of that length carries and the name the settings change lines give it.
// The settings checks, the REST converter and the card reading all go by this one table.
#pragma once

#include <cstddef>

struct WiegandFormat {
    int bits;
    int codeBytes;
    const char* name;
};

constexpr WiegandFormat kWiegandFormats[] = {
    {26, 3, "Wiegand 26"}, {32, 4, "Wiegand 32"}, {34, 4, "Wiegand 34"}, {40, 5, "Wiegand 40"},
    {42, 5, "Wiegand 42"}, {56, 7, "Wiegand 56"}, {58, 7, "Wiegand 58"}, {64, 8, "Wiegand 64"}};

constexpr size_t kWiegandFormatCount = sizeof(kWiegandFormats) / sizeof(kWiegandFormats[0]);

// The format of a bit count; null for a length the reader does not send.
inline const WiegandFormat* FindWiegandFormat(int bits) {
    for (const WiegandFormat& format : kWiegandFormats) {
        if (format.bits == bits) {
            return &format;
        }
    }
    return nullptr;
}
