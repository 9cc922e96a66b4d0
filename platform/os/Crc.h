// Checksums: the CRC-32 of backup signatures and records, the CRC-8 of the board's serial frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320, inverted before and after), continued from
// previous: pass 0 to start, and a result as previous to extend it over the next bytes.
uint32_t crc32(uint32_t previous, const void* data, size_t length);

// crc32 over the count words as they lie in memory.
uint32_t CalcCrc32(uint32_t previous, const uint32_t* words, size_t count);

// CRC-8 with polynomial 0x2F, most significant bit first, no reflection and no final inversion;
// from 0 it is CRC-8/OPENSAFETY.
uint8_t CalcCrc8(uint8_t initial, const void* data, uint16_t length);
