// A display picture for the transfer tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An 8-bit bitmap of 320 x 200 after a 1078-byte header: 65078 bytes, each row telling its number.
inline std::string Bitmap() {
    std::string file(65078, '\0');
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, 65078);
    put(10, 1078);
    put(14, 40);
    put(18, 320);
    put(22, 200);
    for (size_t i = 26; i < 1078; ++i) {
        file[i] = static_cast<char>(i * 7);
    }
    for (size_t row = 0; row < 200; ++row) {
        for (size_t x = 0; x < 320; ++x) {
            file[1078 + row * 320 + x] = static_cast<char>(row ^ (x * 3));
        }
    }
    return file;
}
