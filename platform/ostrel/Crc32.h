// CRC-32 (reflected, polynomial 0xEDB88320) that guards the stored records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Continues a CRC over more bytes; start with crc 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

}  // namespace ostrel
