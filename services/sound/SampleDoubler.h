// Doubles the rate of one block of 160 samples (8000 to 16000 per second) by halfway points,
// without looking at the next block.
#pragma once

#include <cstdint>

// input: 320 bytes of 16-bit little-endian samples; output: 320 samples.
void DoubleSampleRate(const uint8_t* input, int16_t* output);
