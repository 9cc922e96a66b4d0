// Number, flag and hex readers.
#include "common/text/TextParse.h"

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* SkipBlanksAndTabs(const char* p) {
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return p;
}

int BaseOf(const char* p) {
    // The second character is read only after a '0', so an empty text is not read past its
    // terminator.
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
}

}  // namespace

bool ParseInt(const char* text, int32_t* result) {
    if (text == nullptr || result == nullptr) {
        return false;
    }
    const char* p = SkipBlanksAndTabs(text);
    char* end = nullptr;
    errno = 0;
    // The base is chosen here rather than by strtoll, so a leading zero does not mean octal: "010"
    // is 10 and "0x10" is 16.
    long long value = std::strtoll(p, &end, BaseOf(p));
    // The conversion runs in 64 bits, so a value just outside 32 bits is still exact and can be
    // refused; ERANGE covers anything larger.
    if (end == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX ||
        (errno != 0 && value == 0)) {
        return false;
    }
    *result = static_cast<int32_t>(value);
    return true;
}

bool ParseUInt(const char* text, uint32_t* result) {
    if (text == nullptr || result == nullptr) {
        return false;
    }
    const char* p = SkipBlanksAndTabs(text);
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(p, &end, BaseOf(p));
    if (end == p || errno == ERANGE || (errno != 0 && value == 0)) {
        return false;
    }
    // The standard conversion negates the magnitude after a minus sign; the magnitude itself must
    // fit 32 bits.
    const char* sign = p;
    // strtoull skips more kinds of whitespace than SkipBlanksAndTabs, so the sign is looked for
    // past the same characters.
    while (*sign == ' ' || (*sign >= '\t' && *sign <= '\r')) {
        ++sign;
    }
    // For "-1" the conversion gives the largest 64-bit value; negating it again yields magnitude
    // 1, which fits, and the cast stores 0xFFFFFFFF. "-4294967296" has magnitude 2^32 and is
    // refused.
    unsigned long long magnitude = *sign == '-' ? 0 - value : value;
    if (magnitude > UINT32_MAX) {
        return false;
    }
    *result = static_cast<uint32_t>(value);
    return true;
}

bool ParseBool(const char* text, uint8_t* result) {
    if (text == nullptr || result == nullptr) {
        return false;
    }
    // Only the beginning is compared, so "TRUE;" also gives 1. Other texts, "1" and "0" among
    // them, return false and leave the result untouched.
    if (strncasecmp(text, "true", 4) == 0) {
        *result = 1;
        return true;
    }
    if (strncasecmp(text, "false", 5) == 0) {
        *result = 0;
        return true;
    }
    return false;
}

size_t ParseHexBytes(const char* text, void* out, size_t size) {
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    uint8_t* bytes = static_cast<uint8_t*>(out);
    std::memset(bytes, 0, size);
    // Check every digit before writing so a bad text leaves the output all zero.
    size_t digits = 0;
    for (; text[digits] != '\0'; ++digits) {
        // The length test comes first, so the scan ends at the first digit that would not fit.
        if (digits >= 2 * size || HexDigitValue(text[digits]) < 0) {
            return 0;
        }
    }
    size_t count = (digits + 1) / 2;
    const char* p = text;
    for (size_t i = 0; i < count; ++i) {
        int value = HexDigitValue(*p++);
        // "ABC" has three digits and fills two bytes: the lone first digit gives 0x0A, then the
        // pair gives 0xBC.
        if (i == 0 && digits % 2 == 1) {
            bytes[i] = static_cast<uint8_t>(value);
            continue;
        }
        bytes[i] = static_cast<uint8_t>((value << 4) | HexDigitValue(*p++));
    }
    return count;
}

bool ParseHexChecked(const char* text, void* out, size_t size) {
    // An empty text converts to zero bytes and so fails here too.
    return ParseHexBytes(text, out, size) > 0;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
