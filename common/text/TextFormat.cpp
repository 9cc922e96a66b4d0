// Text copies and formatting.
#include "common/text/TextFormat.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxDuplicate = 16384;  // terminator included

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool CopyStringChecked(const char* text, char* dest, size_t size) {
    if (text == nullptr || dest == nullptr) {
        return false;
    }
    // strnlen looks at no more than size bytes, so a text without a terminator there is not read
    // further. A length equal to size leaves no room for the terminator and is refused.
    size_t length = strnlen(text, size);
    if (length >= size) {
        return false;
    }
    std::memcpy(dest, text, length + 1);
    return true;
}

bool BytesToHexText(const void* bytes, char* out, size_t n) {
    if (bytes == nullptr || out == nullptr) {
        return false;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Each byte gives its high half first, so 0x3F becomes "3F". With n of 0 only the terminator
    // is written.
    for (size_t i = 0; i < n; ++i) {
        *out++ = kDigits[p[i] >> 4];
        *out++ = kDigits[p[i] & 15];
    }
    *out = '\0';
    return true;
}

bool FormatInt(int32_t value, char* buffer, size_t size) {
    // The longest result, "-2147483648", takes 12 characters with its terminator, so a buffer of
    // 16 never cuts a number.
    if (buffer == nullptr || size < 16) {
        return false;
    }
    std::snprintf(buffer, size, "%d", static_cast<int>(value));
    return true;
}

bool FormatUInt(uint32_t value, char* buffer, size_t size) {
    if (buffer == nullptr || size < 16) {
        return false;
    }
    std::snprintf(buffer, size, "%u", static_cast<unsigned>(value));
    return true;
}

char* DuplicateText(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    // The scan stops at the limit: 16383 characters plus the terminator just fit, while a longer
    // text yields 16384 here and is refused.
    size_t length = strnlen(text, kMaxDuplicate);
    if (length + 1 > kMaxDuplicate) {
        return nullptr;
    }
    // A failed allocation also returns null, so the caller can't tell it from a refused text.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

void PadLeft(char* buffer, size_t size, const char* text, int width, char fill) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    if (text == nullptr) {
        text = "";
    }
    size_t length = std::strlen(text);
    // The comparison comes before the subtraction because unsigned lengths would wrap. Width 5
    // with "42" gives 3 fill characters; a width of 1, 0 or less gives none.
    size_t pad =
        width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    size_t at = 0;
    // The last byte stays reserved for the terminator. Fill goes in first, so a short buffer loses
    // the end of the text: size 4, width 5 and "42" filled with '0' give "000".
    for (; at < pad && at + 1 < size; ++at) {
        buffer[at] = fill;
    }
    for (size_t i = 0; i < length && at + 1 < size; ++i) {
        buffer[at++] = text[i];
    }
    buffer[at] = '\0';
}

char* ReplaceFirst(char* buffer, const char* pattern, const char* replacement, size_t size) {
    if (buffer == nullptr || pattern == nullptr || replacement == nullptr || *pattern == '\0') {
        return nullptr;
    }
    // The length is capped at size, so this terminator lands at buffer[size] at the latest, which
    // is why the buffer needs one byte more than size.
    size_t length = strnlen(buffer, size);
    buffer[length] = '\0';
    char* found = std::strstr(buffer, pattern);
    if (found == nullptr) {
        return nullptr;
    }
    size_t at = static_cast<size_t>(found - buffer);
    size_t patternLength = std::strlen(pattern);
    size_t replacementLength = std::strlen(replacement);
    size_t tailLength = length - at - patternLength;

    // Move the tail first (it may overlap where the replacement goes), keeping what fits.
    size_t tailAt = at + replacementLength;
    // Replacing "X" by "123" in "abXcd" with size 6 puts the tail at 5, where only one of its two
    // characters fits, giving "ab123c".
    if (tailAt < size) {
        size_t keep = tailLength < size - tailAt ? tailLength : size - tailAt;
        std::memmove(buffer + tailAt, buffer + at + patternLength, keep);
        buffer[tailAt + keep] = '\0';
    } else {
        // The replacement alone reaches the limit, so the whole tail is dropped.
        buffer[size] = '\0';
    }
    size_t room = size - at;
    std::memcpy(found, replacement, replacementLength < room ? replacementLength : room);
    return found;
}

void ToUpperText(const char* text, char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    size_t at = 0;
    if (text != nullptr) {
        // Each character is read before the same index is written, which is what lets out be text
        // itself.
        for (; text[at] != '\0' && at + 1 < size; ++at) {
            out[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        }
    }
    out[at] = '\0';
}

void RemoveWhitespace(const char* text, char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    size_t at = 0;
    if (text != nullptr) {
        // The write position never overtakes the read position, so the copy also works in place.
        for (; *text != '\0' && at + 1 < size; ++text) {
            if (!IsWhitespace(*text)) {
                out[at++] = *text;
            }
        }
    }
    out[at] = '\0';
}

bool SplitHostAndPort(const char* text, char* host, size_t hostSize, int* port) {
    if (text == nullptr || *text == '\0' || host == nullptr || port == nullptr) {
        return false;
    }
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return CopyStringChecked(text, host, hostSize);
    }
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(colon + 1, &end, 10);
    // No digit after the colon, as in "host:", leaves end where it started. The range test keeps
    // the later cast to int from changing the value.
    if (end == colon + 1 || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    // The host is measured before anything is written, so a host that is too long leaves both
    // outputs as they were.
    size_t hostLength = static_cast<size_t>(colon - text);
    if (hostLength >= hostSize) {
        return false;
    }
    std::memcpy(host, text, hostLength);
    host[hostLength] = '\0';
    *port = static_cast<int>(value);
    return true;
}
