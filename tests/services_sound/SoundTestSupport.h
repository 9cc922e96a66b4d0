// Helpers of the sound tests: PCM files with a recognisable content, the packet records of the
// recording sink, and the expected packet of a block.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumaret/Lumaret.h"
#include "tests/support/ProgramUnderTest.h"

namespace sound_test {

using test_support::CountOf;
using test_support::ReadBytes;
using test_support::WaitUntil;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A sound of `bytes` bytes whose samples carry the mark in their high byte, so that a packet tells
// which file it came from; the low byte counts, giving steps up and down.
inline std::string Pcm(size_t bytes, uint8_t mark) {
    std::string pcm(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        pcm[i] = static_cast<char>(i % 2 == 0 ? (i * 37) % 251 : mark);
    }
    return pcm;
}

// The mark of the sound a packet came from (the high byte of its first sample).
inline uint8_t MarkOf(const AudioOutPacket& packet) {
    return packet.input[1];
}

inline std::vector<AudioOutPacket> Records(const std::string& path) {
    std::string bytes = ReadBytes(path);
    std::vector<AudioOutPacket> records(bytes.size() / sizeof(AudioOutPacket));
    if (!records.empty()) {
        memcpy(records.data(), bytes.data(), records.size() * sizeof(AudioOutPacket));
    }
    return records;
}

// The 320 output samples of a block of 320 bytes, worked out sample by sample from the rule:
// y[2i] = x[i], y[2i+1] = x[i] + (x[i+1] - x[i]) / 2 truncated toward zero, the last two x[159].
inline std::vector<int16_t> Doubled(const uint8_t* block) {
    std::vector<long> x(160);
    for (int i = 0; i < 160; ++i) {
        long v = block[2 * i] | (block[2 * i + 1] << 8);
        x[i] = v >= 32768 ? v - 65536 : v;
    }
    std::vector<int16_t> y(320);
    for (int i = 0; i < 159; ++i) {
        long d = x[i + 1] - x[i];
        long half = d >= 0 ? d / 2 : -((-d) / 2);
        y[2 * i] = static_cast<int16_t>(x[i]);
        y[2 * i + 1] = static_cast<int16_t>(x[i] + half);
    }
    y[318] = y[319] = static_cast<int16_t>(x[159]);
    return y;
}

inline std::vector<int16_t> Output(const AudioOutPacket& packet) {
    return std::vector<int16_t>(packet.output, packet.output + 320);
}

}  // namespace sound_test
