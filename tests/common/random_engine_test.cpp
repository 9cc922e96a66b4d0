// The process's random engine for the local broker accounts and the kernel random source.
#include "common/system/RandomEngine.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

TEST(RandomEngineTest, IsTheStandardEngineSeededWithTheMixedSeed) {
    // 5489 is the standard engine's default seed; its first output is published with the
    // standard (14514284786278117030).
    SeedRandomEngine(5489u ^ kRandomSeedMix);
    EXPECT_EQ(NextRandomNumber(), 14514284786278117030ull + 65535u);

    for (uint64_t seed : {0ull, 1ull, 0x0123456789ABCDEFull, ~0ull}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 reference(seed ^ kRandomSeedMix);
        SeedRandomEngine(seed);
        for (int i = 0; i < 1000; ++i) {
            uint64_t expected = reference();
            if (expected >= ~0ull - 65534u) {
                continue;  // a rejected draw; too rare to meet here
            }
            ASSERT_EQ(NextRandomNumber(), expected + 65535u);
        }
    }
}

TEST(RandomEngineTest, NeverBelowTheRangeAndReseedingRepeats) {
    SeedRandomEngine(42);
    uint64_t first = NextRandomNumber();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_GE(NextRandomNumber(), 65535u);
    }
    SeedRandomEngine(42);
    EXPECT_EQ(NextRandomNumber(), first);
    SeedRandomEngine(43);
    EXPECT_NE(NextRandomNumber(), first);
}

TEST(RandomEngineTest, SecureValuesDiffer) {
    std::set<uint64_t> values;
    for (int i = 0; i < 8; ++i) {
        uint64_t value = 0;
        ASSERT_TRUE(NextSecureRandom64(&value));
        values.insert(value);
    }
    EXPECT_EQ(values.size(), 8u);
    EXPECT_FALSE(NextSecureRandom64(nullptr));
}

}  // namespace
