// Change lines and block text reads shared by the settings section models.
#pragma once

#include <cstddef>
#include <string>

// One entry of a coded value's name table.
struct ValueName {
    int value;
    const char* name;
};

// The name of value in the table, "??" when the table does not cover it.
const char* NameOfValue(const ValueName* table, size_t count, int value);

// A relay bit mask (bit i - 1 for relay i) as text: "No relays are ON", "Relay 1, Relay 3", or
// "??" above 63.
std::string RelaySetText(int mask);

// The text of a fixed-size block field, cut at size even when the record lacks the terminator.
std::string BlockText(const char* field, size_t size);

// Change lines "[I] <title>, field: <key>, ..." written only when the values differ.
void LogNumberChange(const char* title, const char* key, int oldValue, int newValue);
void LogFlagChange(const char* title, const char* key, bool oldValue, bool newValue);
void LogTextChange(const char* title, const char* key, const char* oldText, const char* newText);
void LogNamedChange(const char* title, const char* key, const ValueName* table, size_t count,
                    int oldValue, int newValue);
void LogRelaySetChange(const char* title, const char* key, int oldMask, int newMask);
// Secrets never show their values, only that they changed.
void LogSecretChange(const char* title, const char* key, const char* oldText, const char* newText);
