#include "shared/settings/UkdLineTables.h"

#include <unordered_set>

namespace {
constexpr int kHundredsByModel[] = {8, 1, 3, 5, 1, 8, 1, 5};
constexpr unsigned int kModelCount = sizeof kHundredsByModel / sizeof kHundredsByModel[0];
constexpr uint16_t kMaxLineNumber = 50000;
}  // namespace

int UkdHundredsInUse(unsigned int kkmtype) {
    return kkmtype < kModelCount ? kHundredsByModel[kkmtype] : 8;
}

bool CheckLineNumbers(const std::vector<uint16_t>& numbers) {
    std::unordered_set<uint16_t> seen;
    seen.reserve(numbers.size());
    for (uint16_t number : numbers) {
        if (number == 0 || number > kMaxLineNumber || !seen.insert(number).second) {
            return false;
        }
    }
    return true;
}

UkdLineRange UkdLineRangeOf(const UkdDeviceBlock& block) {
    UkdLineRange range;
    if (block.mode == 1) {
        // The board knows no unknown switch model: it gets the first hundred of line numbers.
        if (block.kkmtype >= kModelCount) {
            return {1, 100};
        }
        // Line 10 of the first hundred carries the lowest apartment number of the switch.
        range.first = block.hundred[0][10];
        range.last = static_cast<uint16_t>(range.first + 100 * UkdHundredsInUse(block.kkmtype) - 1);
    } else {
        range.first = block.digitHandset[0];
        range.last = static_cast<uint16_t>(range.first + 254);
    }
    return range;
}
