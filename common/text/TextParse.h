// Number, flag and hex readers of the settings models and the command parsers.
#pragma once

#include <cstddef>
#include <cstdint>

// Signed 32-bit number after optional blanks and tabs; hexadecimal after "0x"/"0X", else decimal;
// characters after the number are ignored. False (result untouched) for a null argument, no digit
// or a value out of range.
bool ParseInt(const char* text, int32_t* result);

// The same for an unsigned 32-bit number; a leading minus sign negates as the standard conversion
// does ("-1" is 0xFFFFFFFF).
bool ParseUInt(const char* text, uint32_t* result);

// 1 for a text that begins with "true", 0 for one that begins with "false", in any letter case.
bool ParseBool(const char* text, uint8_t* result);

// Hex digits (either case) to bytes; an odd count makes the first digit a byte of its own. out is
// zeroed first. Returns the bytes written, 0 for a non-hex character or more than 2 * size digits.
size_t ParseHexBytes(const char* text, void* out, size_t size);
// The value of one hex digit (either case), -1 for any other character.
int HexDigitValue(char c);

// ParseHexBytes gave at least one byte.
bool ParseHexChecked(const char* text, void* out, size_t size);
