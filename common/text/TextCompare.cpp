// Text comparisons.
#include "common/text/TextCompare.h"

#include <cctype>
#include <cstring>

#include "common/text/TextParse.h"

bool StrEqual(const char* a, const char* b, int n) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // With n of 0 strncmp compares nothing, so two non-null texts count as equal.
    if (n < 0) {
        return std::strcmp(a, b) == 0;
    }
    return std::strncmp(a, b, static_cast<size_t>(n)) == 0;
}

bool StrEqualNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Both pointers advance together. A shorter text differs from the longer one at its
    // terminator, so the loop ends before either pointer passes its own end.
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) {
            return false;
        }
        if (ca == 0) {
            return true;
        }
    }
}

bool TextEqualsInt(const char* text, int value) {
    int32_t parsed = 0;
    return ParseInt(text, &parsed) && parsed == value;
}
