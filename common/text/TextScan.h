// Searching and scanning of the output script compiler and the command parsers. Ranges end at an
// exclusive end pointer; nothing at or beyond it is read.
#pragma once

#include <cstddef>

// First case-insensitive match of the first min(length of word, n) characters of word; null for a
// null or empty text or no match.
const char* FindNoCase(const char* text, const char* word, int n);

// The last occurrence of pattern that lies wholly within the first limit characters of text; null
// when not even the first one does (or the pattern is empty).
const char* FindLastWithin(const char* text, const char* pattern, int limit);

// Characters before the first c, or the whole length; false for a null or empty text.
bool LengthUntilChar(const char* text, size_t* length, char c);

// Advance *cursor over spaces and tabs (SkipBlanks) or also CR and LF (SkipWhitespace), never to
// or beyond end.
void SkipBlanks(const char** cursor, const char* end);
void SkipWhitespace(const char** cursor, const char* end);
inline void SkipBlanks(char** cursor, const char* end) {
    SkipBlanks(const_cast<const char**>(cursor), end);
}
inline void SkipWhitespace(char** cursor, const char* end) {
    SkipWhitespace(const_cast<const char**>(cursor), end);
}

// Length of the leading run of non-whitespace, at most limit; 0 when text starts with whitespace
// or limit is not positive.
int TokenLength(const char* text, int limit);

// After spaces and tabs, the position when it is before end and holds a decimal digit, else null.
const char* SkipBlanksToDigit(const char* text, const char* end);

// Finds the first open character in [*begin, *end) and its matching close character (nested pairs
// counted; close characters before the first open one are passed over). On success *begin is the
// character after the opening one and *end the closing one; on failure both are untouched.
bool FindEnclosed(const char** begin, const char** end, char open, char close);
inline bool FindEnclosed(char** begin, char** end, char open, char close) {
    return FindEnclosed(const_cast<const char**>(begin), const_cast<const char**>(end), open,
                        close);
}

// Moves *begin over leading whitespace and overwrites trailing whitespace before end with
// terminators.
void TrimWhitespace(char** begin, char* end);
