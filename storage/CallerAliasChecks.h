// What an alias must pass on its way into the directory, and the matches the searches make of a
// dialled number or a card against a record.
#pragma once

#include <string>

class CallerAlias;

// A text of a record or a request; null reads as empty.
inline const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Whether the alias would be refused by its own layout on the next store.
bool AliasStorable(const CallerAlias& alias);

// Whether the dialled number reaches the alias: its key agrees character by character up to the
// number's end, a '.' of the key standing for a '*' of the number. partialHit is set when the
// number ended where the key has a '.' with more after it (dialling on may still reach it).
bool NumberReaches(const CallerAlias& alias, const char* number, bool* partialHit);

// Character pairs in reverse order, an odd last character kept last: the card read the other way.
std::string PairsReversed(const std::string& card);
