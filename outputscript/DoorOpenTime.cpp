/*
 * Rewrites a script as text: it finds the first signal marker, takes the nearest "wait(" before it
 * and swaps the number between them. The result is parsed before it is handed out, so on every
 * other outcome the caller's string keeps its old value.
 */
#include "outputscript/DoorOpenTime.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "outputscript/Scripts.h"

namespace {

// The board's script field keeps one byte for the closing zero.
constexpr size_t kScriptLimit = 1535;

}  // namespace

ScriptTimeResult ReplaceDoorOpenTime(const char* script, size_t size, int seconds,
                                     std::string& out) {
    const std::string text(script, strnlen(script, size));
    const size_t marker = text.find(");signal(9);");
    if (marker == std::string::npos) {
        return ScriptTimeResult::NoMarker;
    }
    const size_t prefix = text.rfind("wait(", marker);
    if (prefix == std::string::npos) {
        return ScriptTimeResult::NoPrefix;
    }
    const size_t begin = prefix + 5;
    const std::string number = text.substr(begin, marker - begin);
    if (number.empty()) {
        return ScriptTimeResult::NoNumber;
    }
    // Digits only also means the wait must stand directly before the signal:
    // "wait(5);relay(1);signal(9);" gives "5);relay(1" here and ends as BadTime.
    for (char c : number) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return ScriptTimeResult::BadTime;
        }
    }
    // With 45 seconds, "wait(30000);signal(9);" becomes "wait(45000);signal(9);".
    std::string replaced =
        text.substr(0, begin) + std::to_string(seconds * 1000) + text.substr(marker);
    if (replaced.size() > kScriptLimit) {
        return ScriptTimeResult::TooLong;
    }
    ScriptEventSpan spans[kScriptEventCount];
    if (!Scripts::ParseText(replaced.data(), replaced.data() + replaced.size(), spans)) {
        return ScriptTimeResult::NoParse;
    }
    out = std::move(replaced);
    return ScriptTimeResult::Replaced;
}
