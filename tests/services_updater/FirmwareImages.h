// Camera firmware images for the updater tests, built with reference checksums worked out bit by
// bit: the CRC-64 the header stores (ECMA-182 polynomial, register 0, one final complement, as
// crcmod gives it) and zlib's CRC-32 of the acknowledgements.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace updater_test {

constexpr size_t kBlock = 65536;
constexpr size_t kPartition = 0xE30000;
constexpr size_t kBlocks = kPartition / kBlock;

inline uint64_t ReferenceCrc64(const std::string& bytes) {
    uint64_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= static_cast<uint64_t>(byte) << 56;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 63) != 0 ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
        }
    }
    return ~crc;
}

inline uint32_t ReferenceCrc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

inline void Put32(std::string& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i));
    }
}

inline void Put64(std::string& bytes, size_t offset, uint64_t value) {
    Put32(bytes, offset, static_cast<uint32_t>(value));
    Put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

inline uint32_t Get32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

struct ImageSpec {
    uint32_t major = 2, minor = 5, patch = 7;
    uint32_t generation = 5;
    uint32_t versions[17] = {};  // header words 48 to 112
    uint32_t seed = 1;
};

// The checksum over the bytes with offsets 32 to 47 as 0xFF, as the partition check reads them.
inline uint64_t PartitionChecksum(std::string bytes) {
    memset(&bytes[32], 0xFF, 16);
    return ReferenceCrc64(bytes);
}

// A whole partition's worth of image with a valid header and checksum.
inline std::string MakeImage(const ImageSpec& spec) {
    std::string image(kPartition, '\0');
    uint32_t x = spec.seed * 2654435761u + 1;
    for (size_t i = 0; i < image.size(); ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<char>(x >> 16);
    }
    Put32(image, 4, 0xA694F08E);
    Put32(image, 12, spec.major);
    Put32(image, 16, spec.minor);
    Put32(image, 20, spec.patch);
    Put32(image, 24, 0x10000);
    Put32(image, 28, 0x8000000);
    Put32(image, 40, spec.generation);
    for (int i = 0; i < 17; ++i) {
        Put32(image, 48 + 4 * static_cast<size_t>(i), spec.versions[i]);
    }
    Put64(image, 32, PartitionChecksum(image));
    return image;
}

// A chunk message: flags, 24-bit block number, length field, data.
inline std::string Chunk(uint32_t n, uint8_t flags, const std::string& data,
                         uint32_t lengthField = kBlock) {
    std::string chunk(8, '\0');
    Put32(chunk, 0, n << 8 | flags);
    Put32(chunk, 4, lengthField);
    return chunk + data;
}

inline std::string BlockOf(const std::string& image, size_t n) {
    return image.substr(n * kBlock, kBlock);
}

}  // namespace updater_test
