/*
 * Turns coded setting values into readable text and writes a log line for a setting whose old and
 * new values differ. The comparing is done inside the Log functions, so a section model can pass
 * its fields without testing them first. Codes and relay masks are compared as numbers, and their
 * text is built just for the line that needs it.
 */
#include "shared/settings/SectionChanges.h"

#include <cstring>

#include "log/Log.h"

// The first matching row wins. The pointer returned belongs to the table or to a literal, so the
// caller must not free it.
const char* NameOfValue(const ValueName* table, size_t count, int value) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    return "??";
}

std::string RelaySetText(int mask) {
    if (mask == 0) {
        return "No relays are ON";
    }
    // Six relays use bits 0 to 5, which makes 63 the largest mask.
    if (mask < 0 || mask > 63) {
        return "??";
    }
    std::string text;
    // Mask 6 has bits 1 and 2 set and gives "Relay 2, Relay 3".
    for (int relay = 1; relay <= 6; ++relay) {
        if (mask & (1 << (relay - 1))) {
            if (!text.empty()) {
                text += ", ";
            }
            text += "Relay " + std::to_string(relay);
        }
    }
    return text;
}

std::string BlockText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

void LogNumberChange(const char* title, const char* key, int oldValue, int newValue) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%d, new value:%d", title, key, oldValue, newValue);
    }
}

void LogFlagChange(const char* title, const char* key, bool oldValue, bool newValue) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", title, key,
            oldValue ? "true" : "false", newValue ? "true" : "false");
    }
}

void LogTextChange(const char* title, const char* key, const char* oldText, const char* newText) {
    // Both texts must be non-null and terminated, as strcmp requires.
    if (std::strcmp(oldText, newText) != 0) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", title, key, oldText, newText);
    }
}

void LogNamedChange(const char* title, const char* key, const ValueName* table, size_t count,
                    int oldValue, int newValue) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", title, key,
            NameOfValue(table, count, oldValue), NameOfValue(table, count, newValue));
    }
}

void LogRelaySetChange(const char* title, const char* key, int oldMask, int newMask) {
    if (oldMask != newMask) {
        // The temporary strings live until the Log call returns, so their c_str pointers stay
        // valid for it.
        Log("[I] %s, field: %s, old value:%s, new value:%s", title, key,
            RelaySetText(oldMask).c_str(), RelaySetText(newMask).c_str());
    }
}

void LogSecretChange(const char* title, const char* key, const char* oldText, const char* newText) {
    if (std::strcmp(oldText, newText) != 0) {
        Log("[I] %s, field: %s, changed", title, key);
    }
}
