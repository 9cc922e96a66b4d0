// Searching and scanning of texts.
#include "common/text/TextScan.h"

#include <cctype>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsWhitespace(char c) {
    return IsBlank(c) || c == '\r' || c == '\n';
}

bool SameNoCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

const char* FindNoCase(const char* text, const char* word, int n) {
    if (text == nullptr || word == nullptr || *text == '\0') {
        return nullptr;
    }
    // An empty word, or n of 0 or less, leaves a length of 0, which matches at the first character
    // of any non-empty text.
    size_t wordLength = n > 0 ? strnlen(word, static_cast<size_t>(n)) : 0;
    for (const char* p = text; *p != '\0'; ++p) {
        size_t i = 0;
        while (i < wordLength && p[i] != '\0' && SameNoCase(p[i], word[i])) {
            ++i;
        }
        if (i == wordLength) {
            return p;
        }
        if (p[i] == '\0') {
            return nullptr;  // the rest of the text is shorter than the word
        }
    }
    return nullptr;
}

const char* FindLastWithin(const char* text, const char* pattern, int limit) {
    if (text == nullptr || pattern == nullptr || *pattern == '\0' || limit <= 0) {
        return nullptr;
    }
    // Only the first limit bytes are examined, so the text needs no terminator if it is at least
    // that long.
    size_t length = strnlen(text, static_cast<size_t>(limit));
    size_t patternLength = std::strlen(pattern);
    const char* last = nullptr;
    // Adding on the left avoids an unsigned wrap when the pattern is longer than the text. The
    // scan goes on after a match so that the last one wins: "ab" in "abab" gives position 2 with
    // limit 4, but 0 with limit 3.
    for (size_t at = 0; at + patternLength <= length; ++at) {
        if (std::memcmp(text + at, pattern, patternLength) == 0) {
            last = text + at;
        }
    }
    return last;
}

bool LengthUntilChar(const char* text, size_t* length, char c) {
    if (text == nullptr || *text == '\0' || length == nullptr) {
        return false;
    }
    // Searching for '\0' finds the terminator itself and so also gives the whole length.
    const char* found = std::strchr(text, c);
    *length = found != nullptr ? static_cast<size_t>(found - text) : std::strlen(text);
    return true;
}

void SkipBlanks(const char** cursor, const char* end) {
    if (cursor == nullptr || *cursor == nullptr) {
        return;
    }
    // The bound is tested before the character is read; a cursor already at end stays there.
    while (*cursor < end && IsBlank(**cursor)) {
        ++*cursor;
    }
}

void SkipWhitespace(const char** cursor, const char* end) {
    if (cursor == nullptr || *cursor == nullptr) {
        return;
    }
    while (*cursor < end && IsWhitespace(**cursor)) {
        ++*cursor;
    }
}

int TokenLength(const char* text, int limit) {
    if (text == nullptr || limit <= 0) {
        return 0;
    }
    int length = 0;
    // The limit is tested before the character, so a text without a terminator is read no further
    // than limit.
    while (length < limit && text[length] != '\0' && !IsWhitespace(text[length])) {
        ++length;
    }
    return length;
}

const char* SkipBlanksToDigit(const char* text, const char* end) {
    if (text == nullptr) {
        return nullptr;
    }
    while (text < end && IsBlank(*text)) {
        ++text;
    }
    // The position is tested again because the blanks may have run up to end, where nothing may be
    // read.
    return text < end && *text >= '0' && *text <= '9' ? text : nullptr;
}

bool FindEnclosed(const char** begin, const char** end, char open, char close) {
    if (begin == nullptr || end == nullptr || *begin == nullptr || *end == nullptr) {
        return false;
    }
    const char* opening = *begin;
    // Closing characters before the first opening one belong to no pair.
    while (opening < *end && *opening != open) {
        ++opening;
    }
    if (opening >= *end) {
        return false;
    }
    // depth counts pairs opened inside the first one. In "(a(b)c)" the inner pair raises it to 1
    // and back to 0, so the last character is the match and the range becomes "a(b)c".
    int depth = 0;
    for (const char* p = opening + 1; p < *end; ++p) {
        // The closing test comes before the opening one, so when open and close are the same
        // character, such as a quote, the next occurrence ends the range.
        if (*p == close && depth == 0) {
            *begin = opening + 1;
            *end = p;
            return true;
        }
        if (*p == open) {
            ++depth;
        } else if (*p == close) {
            --depth;
        }
    }
    return false;
}

void TrimWhitespace(char** begin, char* end) {
    if (begin == nullptr || *begin == nullptr || end == nullptr) {
        return;
    }
    while (*begin < end && IsWhitespace(**begin)) {
        ++*begin;
    }
    // end is a local copy, so the caller sees the new end only through the terminators written.
    // When the text is all whitespace, the first loop has already moved *begin to end and nothing
    // is overwritten.
    while (end > *begin && IsWhitespace(end[-1])) {
        *--end = '\0';
    }
}
