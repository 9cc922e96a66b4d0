// The texts the board service's files share: a fixed-size field of the board or the device data
// as a text.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace BoardServiceTexts {

// The field up to its first NUL, or whole when it has none.
inline std::string Text(const char* bytes, size_t size) {
    return std::string(bytes, strnlen(bytes, size));
}

}  // namespace BoardServiceTexts
