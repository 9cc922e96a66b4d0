/*
 * Checks and converts the small texts that pass between REST bodies, settings and the system. Most
 * functions stand alone and report failure through a bool or an empty result; an output argument
 * may be left as it was, so callers test the result first. A few build on each other:
 * SplitHostPort parses its port with ParseIntChecked, and the directory door functions share the
 * kOutputSetDoors limit. Character tests are plain ASCII comparisons, so the locale has no effect
 * on them.
 */
#include "api/server/TextUtilities.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "api/server/StaticTables.h"
#include "common/text/BitmapRows.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/SoundUploadLimits.h"

namespace {

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The last time ParseRestDateTime takes: 2036-01-01 12:00:00 UTC.
constexpr uint32_t kLastRestTime = 2082801600u;

}  // namespace

// Reads a decimal number from the start of the text, after optional white space and a sign. value
// is written only on success.
bool ParseIntChecked(const std::string& text, int32_t& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long parsed = std::strtol(start, &end, 10);
    // end == start means no digits were found. The INT32 bounds matter where long has 64 bits:
    // "3000000000" fits such a long but is refused here.
    if (end == start || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// "panel:5060" gives "panel" and 5060. Without a colon the whole text is the host and port keeps
// its value, so a caller can preset a default. The host is written after the port has parsed, so a
// failure changes neither.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    if (text.empty()) {
        return false;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text;
        return true;
    }
    int32_t value = 0;
    if (!ParseIntChecked(text.substr(colon + 1), value)) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    host = text.substr(0, colon);
    return true;
}

// The parsed address is thrown away; only the verdict of inet_pton counts. It wants four decimal
// parts, so shortened forms and the empty text fail.
bool IsValidIpv4Address(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsComplexPassword(const std::string& text) {
    static const char kSpecials[] = "$!%*?&_-";
    if (text.empty()) {
        return false;
    }
    bool digit = false, lower = false, upper = false, special = false;
    for (char c : text) {
        if (IsAsciiDigit(c)) {
            digit = true;
        } else if (IsLower(c)) {
            lower = true;
        } else if (IsUpper(c)) {
            // strchr also finds the terminating NUL of kSpecials, so without the first test a NUL
            // inside the password would count as a special character.
            upper = true;
        } else if (c != '\0' && std::strchr(kSpecials, c) != nullptr) {
            special = true;
        } else {
            return false;
        }
    }
    // Each bool adds 0 or 1: "Abc1" reaches 3 and passes, "abc1" reaches 2 and fails.
    return digit + lower + upper + special >= 3;
}

// Takes 1 to 32 hex digits in either case; an odd count is allowed.
bool IsValidHexKey(const std::string& text) {
    if (text.empty() || text.size() > 32) {
        return false;
    }
    for (char c : text) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    return true;
}

// Takes 4 to 16 digits, so the empty text is refused.
bool IsDigitString(const std::string& text) {
    if (text.size() < 4 || text.size() > 16) {
        return false;
    }
    for (char c : text) {
        if (!IsAsciiDigit(c)) {
            return false;
        }
    }
    return true;
}

bool ParseRestDateTime(const std::string& text, int32_t& time) {
    if (text.empty()) {
        time = 0;
        return true;
    }
    // 16 is the full length of the format, as in "31/12/2035 23:59".
    if (text.size() > 16) {
        return false;
    }
    long parsed = 0;
    if (!DateTimeHelper::ParseDateTime(text, parsed, "%d/%m/%Y %H:%M")) {
        return false;
    }
    // time is written before the range check below, so its value counts only when the function
    // returns true. An accepted time is at most kLastRestTime, which fits in int32_t.
    time = static_cast<int32_t>(parsed);
    return parsed >= 0 && static_cast<unsigned long>(parsed) <= kLastRestTime;
}

// Reads the file word by word, split at white space, and the first entry for the user wins.
// Everything after the first colon is returned, further colons included. A file that can't be
// opened yields no words and so "", the same as an unknown user.
std::string LookupPasswdFileEntry(const std::string& path, const std::string& user) {
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        size_t colon = word.find(':');
        if (colon != std::string::npos && word.compare(0, colon, user) == 0 &&
            colon == user.size()) {
            return word.substr(colon + 1);
        }
    }
    return "";
}

// Scans in ascending code order, so the lowest code wins if two share a name.
int32_t FindCodeByName(const std::string& name, const CodeNameTable& table) {
    for (const auto& entry : table) {
        if (entry.second == name) {
            return entry.first;
        }
    }
    return -1;
}

// Number n sets bit n - 1: {1, 3} gives 1 + 4 = 5. Duplicates change nothing.
uint32_t NumberListToMask(const std::vector<int32_t>& numbers) {
    uint32_t mask = 0;
    for (int32_t n : numbers) {
        // Numbers outside 1 to 32 are skipped, which also keeps the shift within the 32 bits of
        // the mask.
        if (n >= 1 && n <= 32) {
            mask |= 1u << (n - 1);
        }
    }
    return mask;
}

// An empty list passes, as all_of is true for no elements.
bool IsOutputSetDoorList(const std::vector<int32_t>& doors) {
    return std::all_of(doors.begin(), doors.end(),
                       [](int32_t door) { return door >= 1 && door <= kOutputSetDoors; });
}

uint32_t DirectoryDoorMask(const std::vector<int32_t>& doors) {
    // With six doors the second operand is 63. {2, 7} gives 2 + 64 = 66 from NumberListToMask, and
    // the mask cuts that to 2.
    return NumberListToMask(doors) & ((1u << kOutputSetDoors) - 1);
}

// The reverse of DirectoryDoorMask: 5 gives {1, 3}. Bits above the sixth are ignored.
std::vector<int32_t> MaskToNumberList(int32_t mask) {
    std::vector<int32_t> numbers;
    for (int bit = 0; bit < kOutputSetDoors; ++bit) {
        if ((mask & (1 << bit)) != 0) {
            numbers.push_back(bit + 1);
        }
    }
    return numbers;
}

// Up to eight DTMF symbols: digits, upper-case A to D, '*' and '#'. The empty code passes;
// lower-case letters do not.
bool IsValidDtmfCode(const std::string& text) {
    if (text.size() > 8) {
        return false;
    }
    for (char c : text) {
        if (!IsAsciiDigit(c) && !(c >= 'A' && c <= 'D') && c != '*' && c != '#') {
            return false;
        }
    }
    return true;
}

bool IsValidDtmfOutCode(const std::string& text) {
    return IsValidDtmfCode(text);
}

// The sound program's own limits: a sound it would refuse is never sent to it.
bool IsSoundSizeAllowed(const std::string& name, int32_t size) {
    // A name missing from the table has no limit here and is allowed. A size equal to the limit
    // passes.
    auto it = SoundNotifyEventTable().find(name);
    return it == SoundNotifyEventTable().end() ||
           size <= LargestSoundUpload(it->second.uploadTopic);
}

std::string UnixTimeText() {
    char text[32];
    // The cast makes the argument match %lld whatever the width of time_t.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::time(nullptr)));
    return text;
}

// "sipVolume" becomes "sip_volume" and "primaryDNS" becomes "primary_dns".
std::string CamelToSnakeCase(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 0) {
            out += IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
        } else if (IsUpper(c)) {
            // The look back uses the original text, where case is still intact. Only a lower-case
            // letter or digit before a capital brings an underscore, so a run of capitals stays
            // one word.
            char before = text[i - 1];
            if (IsLower(before) || IsAsciiDigit(before)) {
                out += '_';
            }
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::string FloatToText(float value, int decimals) {
    char buffer[64];
    // At least one decimal is printed so that there is always a point to stop the zero stripping;
    // otherwise 10 printed as "10" would shrink to "1". With two decimals, 2.5 goes from "2.50" to
    // "2.5" and 3 from "3.00" to "3".
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 1 ? 1 : decimals,
                          static_cast<double>(value));
    if (n < 0) {
        return "";
    }
    // snprintf returns the length the full text would need, so it is capped at what the buffer
    // really holds.
    std::string text(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// True means the interface list could be read, not that the interface was found; if it has no
// matching entry, ipv4 and mac stay as they were.
bool GetInterfaceAddress(const std::string& interface, std::string& ipv4, std::string& mac) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    // An interface has a separate entry for each of its addresses, so the loop runs on after a
    // match. With several IPv4 addresses the last one stays.
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address and must be tested before
        // sa_family is read.
        if (entry->ifa_name == nullptr || interface != entry->ifa_name ||
            entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = "";
            auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            ipv4 = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr ? text : "";
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            auto* link = reinterpret_cast<sockaddr_ll*>(entry->ifa_addr);
            // Six pairs of hex digits, five colons and the terminator make 18.
            char text[18];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0],
                          link->sll_addr[1], link->sll_addr[2], link->sll_addr[3],
                          link->sll_addr[4], link->sll_addr[5]);
            mac = text;
        }
    }
    // The entries belong to this list, so it is freed only after the addresses have been copied
    // into the strings.
    freeifaddrs(list);
    return true;
}

// Zero and negative times give "", so an unset time shows as blank.
std::string FormatUtcTime(int32_t time, const std::string& format) {
    if (time <= 0) {
        return "";
    }
    time_t seconds = time;
    tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr) {
        return "";
    }
    char text[256];
    // strftime returns 0 when the result does not fit, and the buffer is then undefined; building
    // the string from n gives "" in that case.
    size_t n = std::strftime(text, sizeof text, format.c_str(), &parts);
    return std::string(text, n);
}

// A state machine over single characters. With ';' as separator, a;"b;c";"d""e" gives the fields
// a, b;c and d"e.
std::vector<std::string> SplitQuoted(const std::string& line, char separator) {
    enum { kUnquoted, kQuoted, kAfterQuote } state = kUnquoted;
    // Starting with one field makes an empty line yield one empty field, and a trailing separator
    // an empty last one.
    std::vector<std::string> fields(1);
    for (char c : line) {
        switch (state) {
            case kUnquoted:
                if (c == separator) {
                    fields.emplace_back();
                } else if (c == '"') {
                    state = kQuoted;
                } else {
                    fields.back() += c;
                }
                break;
            case kQuoted:
                if (c == '"') {
                    state = kAfterQuote;
                } else {
                    fields.back() += c;
                }
                break;
            // A quote inside quotes is either the end or the first half of a doubled quote, which
            // only the next character can tell. A second quote adds one quote and returns to the
            // quoted state.
            case kAfterQuote:
                if (c == separator) {
                    fields.emplace_back();
                    state = kUnquoted;
                } else if (c == '"') {
                    fields.back() += '"';
                    state = kQuoted;
                } else {
                    state = kUnquoted;
                }
                break;
        }
    }
    return fields;
}

// Needs at least one digit but sets no upper length, unlike IsValidHexKey.
bool MatchesHexPattern(const std::string& text) {
    static const std::regex pattern("[0-9A-Fa-f]+", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

void BmpFlipRows(std::vector<uint8_t>& file) {
    FlipBitmapRows(file.data(), file.size());
}
