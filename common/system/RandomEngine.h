// The process's 64-bit Mersenne Twister for the local broker accounts, and the kernel's random
// source for values that must not be predictable.
#pragma once

#include <cstdint>

// Mixed (exclusive or) into the low 32 bits of every seed.
constexpr uint32_t kRandomSeedMix = 0x6D2B79F5u;

// Reseeds the engine with seed ^ kRandomSeedMix (standard one-value MT19937-64 seeding).
void SeedRandomEngine(uint64_t seed);
// Uniform over 65535 .. 2^64 - 1.
uint64_t NextRandomNumber();
// Eight bytes from getrandom; false only when the kernel gives none.
bool NextSecureRandom64(uint64_t* value);
