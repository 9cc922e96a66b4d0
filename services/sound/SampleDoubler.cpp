/*
 * Each sample goes to an even output place and the midpoint to its successor follows it; the last
 * sample has no successor and is written twice.
 */
#include "services/sound/SampleDoubler.h"

#include "platform/os/ByteOrder.h"

namespace {
constexpr int kSamples = 160;

int Sample(const uint8_t* input, int i) {
    return static_cast<int16_t>(GetLe16(input + 2 * i));
}
}  // namespace

void DoubleSampleRate(const uint8_t* input, int16_t* output) {
    for (int i = 0; i < kSamples - 1; ++i) {
        // Kept as int, since next - x can reach 65535. From 100 to 103 the midpoint is 101; from 0
        // to -3 it is -1.
        int x = Sample(input, i);
        int next = Sample(input, i + 1);
        output[2 * i] = static_cast<int16_t>(x);
        // Integer division truncates toward zero, as the device does.
        output[2 * i + 1] = static_cast<int16_t>(x + (next - x) / 2);
    }
    int last = Sample(input, kSamples - 1);
    output[2 * kSamples - 2] = static_cast<int16_t>(last);
    output[2 * kSamples - 1] = static_cast<int16_t>(last);
}
