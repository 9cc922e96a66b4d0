/*
 * Looks up values by key in a text file of key=value lines. The bool overload opens and scans the
 * file anew on each call and stops at the first matching line. The text-field overload builds on
 * it and turns a missing or oversized value into an empty string.
 */
#include "storage/FactoryDefaults.h"

#include <fstream>

#include "log/Log.h"
#include "platform/os/DevicePath.h"

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool FactoryDefault(const char* key, std::string& value) {
    std::string path = DevicePath(kFactoryDefaultsFile);
    std::ifstream file(path);
    if (!file) {
        Log("[E] Factory defaults: cannot read %s", path.c_str());
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Only the first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
        size_t equals = line.find('=');
        if (equals == std::string::npos || Trimmed(line).rfind('#', 0) == 0) {
            continue;
        }
        if (Trimmed(line.substr(0, equals)) == key) {
            value = Trimmed(line.substr(equals + 1));
            return true;
        }
    }
    Log("[E] Factory defaults: no value for '%s' in %s", key, path.c_str());
    return false;
}

std::string FactoryDefault(const char* key, size_t fieldSize) {
    std::string value;
    if (!FactoryDefault(key, value)) {
        return std::string();
    }
    // The >= keeps a byte for the terminator: a field of 8 takes at most 7 characters.
    if (value.size() >= fieldSize) {
        Log("[E] Factory defaults: value of '%s' does not fit its field of %zu bytes", key,
            fieldSize);
        return std::string();
    }
    return value;
}
