// Text copies and formatting of the settings models and the services.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies text with its terminator only when it is shorter than size; false (dest untouched) for a
// null argument or a text that does not fit.
bool CopyStringChecked(const char* text, char* dest, size_t size);

// 2n upper-case hex digits, first byte first, and a terminator; out must hold 2n + 1 characters.
bool BytesToHexText(const void* bytes, char* out, size_t n);

// "%d" / "%u" into the buffer, only when it holds at least 16 characters.
bool FormatInt(int32_t value, char* buffer, size_t size);
bool FormatUInt(uint32_t value, char* buffer, size_t size);

// A malloc'ed copy with terminator (free it); null for a null text or one of more than 16383
// characters.
char* DuplicateText(const char* text);

// Writes max(width - length, 0) fill characters, the text and a terminator into buffer, cut to
// size - 1 characters.
void PadLeft(char* buffer, size_t size, const char* text, int width, char fill);

// Replaces the first occurrence of pattern in buffer by replacement in place, moving the rest of
// the text; the result is cut to size characters (buffer holds size + 1). Returns the position of
// the replacement, null when the pattern does not occur.
char* ReplaceFirst(char* buffer, const char* pattern, const char* replacement, size_t size);

// Upper-case copy with terminator, cut to size - 1 characters; out may be text itself. A null text
// gives an empty output.
void ToUpperText(const char* text, char* out, size_t size);

// Copy without spaces, tabs, CR and LF, cut to size - 1 characters; out may be text itself. A null
// text gives an empty output.
void RemoveWhitespace(const char* text, char* out, size_t size);

// Splits "host[:port]". Without ":" the whole text is the host and *port is untouched; otherwise
// the port is the decimal number after the first ":" and the host the part before it. False, with
// nothing changed, for an empty text, a port that is not a number or a host that does not fit
// hostSize.
bool SplitHostAndPort(const char* text, char* host, size_t hostSize, int* port);
