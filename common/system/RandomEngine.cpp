/*
 * Serves two unrelated kinds of random number: repeatable ones from one engine shared by the whole
 * process, and unpredictable ones straight from the kernel, which no seed affects.
 */
#include "common/system/RandomEngine.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace {

constexpr uint64_t kStartSeed = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kLowest = 65535;

std::mt19937_64 g_engine(kStartSeed);

}  // namespace

void SeedRandomEngine(uint64_t seed) {
    g_engine.seed(seed ^ kRandomSeedMix);
}

uint64_t NextRandomNumber() {
    // The top 65535 draws are rejected so that every value of the range is equally likely.
    constexpr uint64_t kLimit = UINT64_MAX - kLowest + 1;  // 2^64 - 65535
    uint64_t value;
    do {
        value = g_engine();
    } while (value >= kLimit);
    // The largest accepted draw is 2^64 - 65536, so the sum ends at 2^64 - 1 and cannot wrap.
    return value + kLowest;
}

bool NextSecureRandom64(uint64_t* value) {
    if (value == nullptr) {
        return false;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(value);
    size_t done = 0;
    // getrandom may be interrupted or deliver fewer bytes, so the loop asks for the rest.
    while (done < sizeof *value) {
        ssize_t n = getrandom(bytes + done, sizeof *value - done, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}
