// Record files written byte by byte as the storage library lays them out, independent of the code
// under test: "OR", format 1, kind, layout version, body size, CRC-32 (reflected, 0xEDB88320) of
// header bytes 0..11 and the body; then the body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace record_fixture {

inline uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// damaged flips a bit of the check word.
template <class Body>
std::vector<uint8_t> RecordFile(uint32_t version, const Body& body, bool damaged = false,
                                uint8_t kind = 0) {
    std::vector<uint8_t> file{'O', 'R', 1, kind};
    PutU32(file, version);
    PutU32(file, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> checked(file);
    checked.insert(checked.end(), body.begin(), body.end());
    PutU32(file, Crc32(checked) ^ (damaged ? 1u : 0u));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

}  // namespace record_fixture
