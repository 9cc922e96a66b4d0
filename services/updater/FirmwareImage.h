// The camera firmware image as the updater sees it: the header words it checks, the CRC-64 of the
// partition, the kernel command line keys that name the partitions and the settings layout
// versions an image supports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text/FirmwareLimits.h"

constexpr uint32_t kImageMagic = 0xA694F08E;
constexpr uint32_t kBlockSize = 65536;
constexpr uint64_t kPartitionSize = kFirmwarePartitionBytes;
constexpr uint32_t kMinImageLength = 0x10000;
constexpr uint32_t kMaxImageLength = 0x8000000;

// Header offsets.
constexpr size_t kMagicOffset = 4;
constexpr size_t kVersionOffset = 12;
constexpr size_t kLengthOffset = 24;
constexpr size_t kSecondLengthOffset = 28;
constexpr size_t kChecksumOffset = 32;
constexpr size_t kGenerationOffset = 40;
constexpr size_t kVersionsOffset = 48;

uint32_t ReadWord(const uint8_t* bytes, size_t offset);
uint64_t ReadWord64(const uint8_t* bytes, size_t offset);
void WriteWord(uint8_t* bytes, size_t offset, uint32_t value);

// Magic and both length fields in range.
bool IsImageHeaderValid(const uint8_t* header);

// CRC-64 with the ECMA-182 polynomial, most significant bit first, from register 0; call again
// with the result to continue. The image's checksum is the complement of the final register.
uint64_t Crc64Update(uint64_t crc, const void* data, size_t length);

// The value after key on the first line of "/proc/cmdline", up to the next blank. False when the
// file cannot be read, the key is absent, no blank follows the value or the value has size
// characters or more.
bool ReadCmdlineValue(const char* key, char* out, size_t size);

// The settings layout versions of an image: the 14 keys of the storage versions model in its
// order, then three words that are never sent.
constexpr int kVersionKeys = 14;
constexpr int kVersionWords = 17;
struct VersionSet {
    uint32_t words[kVersionWords];
};

// The words at header offsets 48 to 112.
VersionSet VersionSetOfHeader(const uint8_t* header);
// True when a compared key states a version (non-zero) below the current one.
bool NeedsDowngrade(const VersionSet& set);
// The set of an older release whose image carries that checksum; null when none does.
const VersionSet* FindKnownRelease(uint64_t checksum);
// The JSON of the storage versions model of the 14 keys.
int VersionSetJson(const VersionSet& set, char* out, int size);
