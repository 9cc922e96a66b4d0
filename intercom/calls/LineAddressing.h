// Translation of an apartment number into the handset line's address: the hundred tables of the
// coordinate-matrix line and the table of the digital line.
#pragma once

#include <cstddef>

struct UkdDeviceBlock;

// The entries of the digital line's table, and so the highest handset number it addresses.
constexpr unsigned kDigitHandsetCount = 255;

// 1 with the address as "%u" in out when found, else 0 with "0".
int FindKkmAddress(const char* number, const UkdDeviceBlock& ukd, char* out, size_t size);
int FindDigitHandsetAddress(const char* number, const UkdDeviceBlock& ukd, char* out, size_t size);
