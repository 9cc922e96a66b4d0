// Values shipped with the programs in the factory-defaults file under the device root, so that
// built-in passwords and similar values never sit in the code.
#pragma once

#include <string>

// Where the programs read the file (through DevicePath).
constexpr const char* kFactoryDefaultsFile = "/etc/panel/factory-defaults.conf";

// The value of key ("key=value" lines, '#' starts a comment line); false when the file cannot be
// read or has no such key. Logs an error line in both cases.
bool FactoryDefault(const char* key, std::string& value);
// As above, empty when missing.
std::string FactoryDefault(const char* key);
