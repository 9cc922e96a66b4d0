/*
 * Tries an alias against its stored layout and matches dialled numbers and card texts, keeping no
 * state between calls.
 */
#include "storage/CallerAliasChecks.h"

#include <cstdint>

#include "storage/CallerAlias.h"
#include "storage/CallerAliasLayouts.h"

bool AliasStorable(const CallerAlias& alias) {
    uint8_t item[kCallerAliasItemBytes];
    return alias.ToBinary(item) > 0;
}

bool NumberReaches(const CallerAlias& alias, const char* number, bool* partialHit) {
    if (alias.Value()[0] == '\0') {
        return false;
    }
    const char* key = alias.Key();
    size_t i = 0;
    for (;; ++i) {
        char k = key[i];
        char n = number[i];
        if (k != n && !(k == '.' && n == '*')) {
            break;
        }
        if (n == '\0') {
            return true;
        }
    }
    // Key "12.5" with number "12" stops at i = 2 on the '.', and the '5' behind it makes this a
    // partial hit. The flag is never cleared here, so its starting value is up to the caller.
    if (key[i] == '.' && number[i] == '\0' && key[i + 1] != '\0') {
        *partialHit = true;
    }
    return false;
}

// "A1B2C" gives "B2A1C".
std::string PairsReversed(const std::string& card) {
    std::string out;
    size_t pairs = card.size() / 2;
    for (size_t i = pairs; i > 0; --i) {
        out.append(card, (i - 1) * 2, 2);
    }
    if (card.size() % 2 != 0) {
        out.push_back(card.back());
    }
    return out;
}
