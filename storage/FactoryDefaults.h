// Values shipped with the programs in the factory-defaults file under the device root, so that
// built-in passwords and similar values never sit in the code.
#pragma once

#include <cstddef>
#include <string>

// Where the programs read the file (through DevicePath).
constexpr const char* kFactoryDefaultsFile = "/etc/panel/factory-defaults.conf";

// The value of key ("key=value" lines, '#' starts a comment line), without the blanks, tabs and
// CR around it; false when the file cannot be read or has no such key. Logs an error line in both
// cases.
bool FactoryDefault(const char* key, std::string& value);
// The value for a text field of fieldSize bytes (its terminator included); empty when missing or
// when it does not fit, with an error line naming the key, so that a value is never cut short.
std::string FactoryDefault(const char* key, size_t fieldSize);
