// Value helpers of the settings models: comparisons, limits and stores into record fields.
#pragma once

#include <cstdint>

bool ValuesEqual(int a, int b);

// The layout version test of the configuration restore.
bool VersionsEqual(uint32_t a, uint32_t b);

// value limited to minimum..maximum; the minimum wins when the value is below it.
int Clamp(int value, int minimum, int maximum);

// Store a value into a record field of that width (32, 32, 32, 16, 8, 8, 8 bits); false for a null
// field. Fields of packed records may be unaligned, so they are written byte-wise.
bool PutInt32(int32_t value, void* field);
bool PutUInt32(uint32_t value, void* field);
bool PutInt(int value, void* field);
bool PutInt16(int16_t value, void* field);
bool PutUInt8(uint8_t value, void* field);
bool PutChar(char value, void* field);
// Stored as one byte, 1 or 0.
bool PutBool(bool value, void* field);

// Reverses n bytes in place; false for null or n below 1.
bool ReverseBytes(void* bytes, int n);
