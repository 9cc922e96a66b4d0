// Apartment-range records written byte by byte from the layout table, independent of the code
// under test: L, house length and bytes, adr length and bytes, start and end (four bytes each, low
// first), call length and bytes, os, and in layout 0xA0221028 ct.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/storage/RecordFileFixture.h"

namespace range_fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes Record(const std::string& house, const std::string& adr, uint32_t start, uint32_t end,
                    const std::string& call, uint8_t os, bool withCt, uint8_t ct = 0) {
    Bytes record{0};
    record.push_back(static_cast<uint8_t>(house.size()));
    record.insert(record.end(), house.begin(), house.end());
    record.push_back(static_cast<uint8_t>(adr.size()));
    record.insert(record.end(), adr.begin(), adr.end());
    record_fixture::PutU32(record, start);
    record_fixture::PutU32(record, end);
    record.push_back(static_cast<uint8_t>(call.size()));
    record.insert(record.end(), call.begin(), call.end());
    record.push_back(os);
    if (withCt) {
        record.push_back(ct);
    }
    record[0] = static_cast<uint8_t>(record.size() - 1);
    return record;
}

inline Bytes Join(const std::vector<Bytes>& records) {
    Bytes body;
    for (const Bytes& record : records) {
        body.insert(body.end(), record.begin(), record.end());
    }
    return body;
}

// Current records of house "<n>", address "A", apartments n * 10 + 1 .. n * 10 + 10.
inline Bytes Numbered(int count, bool withCt = true) {
    Bytes body;
    for (int n = 0; n < count; ++n) {
        Bytes record = Record(std::to_string(n % 10000), "A", static_cast<uint32_t>(n) * 10 + 1,
                              static_cast<uint32_t>(n) * 10 + 10, "XXXXYYYY", 1, withCt);
        body.insert(body.end(), record.begin(), record.end());
    }
    return body;
}

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace range_fixture
