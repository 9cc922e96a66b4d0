#include "intercom/calls/LineAddressing.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "storage/MainSettingsRecord.h"

namespace {

// Hundred tables searched for each "kkmtype"; larger types search all eight.
constexpr int kTablesByType[8] = {8, 1, 3, 5, 1, 8, 1, 5};
constexpr unsigned kApartmentMax = 50000;
// The digital line's table holds its handsets group by group across: entry i is handset
// i / 17 + 1 of group i % 17, and a group numbers 15 handsets.
constexpr unsigned kDigitHandsetGroups = 17;
constexpr unsigned kDigitHandsetsPerGroup = 15;

// The leading digits as an apartment number of 1..50000, else 0.
unsigned ApartmentOf(const char* number) {
    if (number == nullptr || !std::isdigit(static_cast<unsigned char>(number[0])))
        return 0;
    unsigned value = 0;
    for (const char* p = number; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > std::numeric_limits<uint16_t>::max())
            return 0;
    }
    return value >= 1 && value <= kApartmentMax ? value : 0;
}

int Result(unsigned address, char* out, size_t size) {
    if (out != nullptr && size > 0)
        std::snprintf(out, size, "%u", address);
    return address != 0 ? 1 : 0;
}

}  // namespace

int FindKkmAddress(const char* number, const UkdDeviceBlock& ukd, char* out, size_t size) {
    const unsigned apartment = ApartmentOf(number);
    if (apartment == 0)
        return Result(0, out, size);
    const int tables = ukd.kkmtype < 8 ? kTablesByType[ukd.kkmtype] : 8;
    for (int i = 0; i < tables; ++i) {
        for (int j = 0; j < 100; ++j) {
            if (ukd.hundred[i][j] != apartment)
                continue;
            const unsigned digit = j == 0 ? 100u : static_cast<unsigned>(10 * (j % 10) + j / 10);
            return Result(100u * static_cast<unsigned>(i) + digit, out, size);
        }
    }
    return Result(0, out, size);
}

int FindDigitHandsetAddress(const char* number, const UkdDeviceBlock& ukd, char* out, size_t size) {
    const unsigned apartment = ApartmentOf(number);
    if (apartment == 0)
        return Result(0, out, size);
    for (unsigned i = 0; i < kDigitHandsetCount; ++i) {
        if (ukd.digitHandset[i] == apartment)
            return Result(
                i / kDigitHandsetGroups + 1 + kDigitHandsetsPerGroup * (i % kDigitHandsetGroups),
                out, size);
    }
    return Result(0, out, size);
}
