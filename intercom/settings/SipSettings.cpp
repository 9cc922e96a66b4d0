/*
 * Holds two account lines and the registration timing, converts them to and from the stored block,
 * and logs what changed. Validate checks only the numbers, while the account texts are checked as
 * CloneTo copies them. Account lines go to the log through MaskPasswords, a single pass that finds
 * each '=', looks back for the parameter name and replaces the secret part of the value.
 */
#include "intercom/settings/SipSettings.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "common/text/TextFormat.h"
#include "intercom/settings/SectionChanges.h"
#include "json/Log.h"

namespace {
const char* const kTitle = "Sip";
const char* const kMask = "****";
// Taken from the block field, so the model's text limit follows the block's layout; both accounts
// use it.
constexpr int kAccountSize = sizeof(SipBlock::account0);
// The block keeps the cycle interval in 16 bits; a larger value would be stored cut.
constexpr unsigned int kMaxCycleInterval = 65535;

void SetText(JsonStringField* field, const char* blockField, size_t size) {
    field->SetValue(BlockText(blockField, size).c_str());
}

void LogAccountChange(const char* key, const char* oldLine, const char* newLine) {
    // The unmasked lines are compared, so a change of password alone is still logged, although
    // both sides may then read the same.
    if (std::strcmp(oldLine, newLine) != 0) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, key,
            SipSettings::MaskPasswords(oldLine).c_str(),
            SipSettings::MaskPasswords(newLine).c_str());
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsNameChar(char c) {
    // The cast matters for bytes above 127: isalnum is undefined for a negative char.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// The parameter name in front of the '=' at equals, blanks before the '=' allowed.
std::string NameBefore(const std::string& line, size_t equals) {
    size_t end = equals;
    while (end > 0 && IsBlank(line[end - 1])) {
        --end;
    }
    size_t begin = end;
    while (begin > 0 && IsNameChar(line[begin - 1])) {
        --begin;
    }
    return line.substr(begin, end - begin);
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    // The length test comes first, since the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

bool IsPasswordName(const std::string& name) {
    // Matching by ending also catches prefixed names such as "auth_pass".
    return EndsWithNoCase(name, "pass") || EndsWithNoCase(name, "password");
}

// A value runs to the next ';' (inside the address also to its '>'); a quoted value may hold
// both.
size_t ValueEnd(const std::string& line, size_t begin, bool inAddress) {
    size_t p = begin;
    if (p < line.size() && line[p] == '"') {
        ++p;
        while (p < line.size() && line[p] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. Without a closing quote the value runs to the end of the line, which hides
            // more rather than less.
            p += (line[p] == '\\' && p + 1 < line.size()) ? 2 : 1;
        }
        if (p < line.size()) {
            ++p;
        }
    }
    while (p < line.size() && line[p] != ';' && !(inAddress && line[p] == '>')) {
        ++p;
    }
    return p;
}

// "<medianat>:<user>:<password>@<host>" keeps all but the password readable. The host is after
// the last '@' and the password after the second ':', so either may be part of the password;
// without a medianat ("<user>:<password>@<host>") the password is after the only ':'.
std::string MaskStunPassword(const std::string& value) {
    const size_t at = value.rfind('@');
    if (at == std::string::npos) {
        return value;
    }
    const size_t first = value.find(':');
    // Also covers a value with no ':' at all, as npos is larger than any position. In
    // "bob@host:3478" the only ':' belongs to the host, so there is nothing to mask.
    if (first >= at) {
        return value;
    }
    const size_t second = value.find(':', first + 1);
    // "nat:bob:a:b@c@host" becomes "nat:bob:****@host". In "bob:pw@host:3478" the second ':' lies
    // after the '@', so the first one counts and the result is "bob:****@host:3478".
    const size_t from = (second < at ? second : first) + 1;
    return value.substr(0, from) + kMask + value.substr(at);
}
}  // namespace

SipSettings::SipSettings() {
    account0 = InsertValue("account0", "", kAccountSize, false);
    account1 = InsertValue("account1", "", kAccountSize, false);
    regTimeout = InsertValue("regTimeout", 5u, false);
    regCycleInterval = InsertValue("regCycleInterval", 60u, false);
    regAttemptsInCycle = InsertValue("regAttemptsInCycle", 5u, false);
}

SipSettings::SipSettings(const SipBlock* block) : SipSettings() {
    if (block == nullptr) {
        return;
    }
    SetText(account0, block->account0, sizeof(block->account0));
    SetText(account1, block->account1, sizeof(block->account1));
    regTimeout->value = block->regTimeout;
    regCycleInterval->value = block->regCycleInterval;
    regAttemptsInCycle->value = block->regAttemptsInCycle;
}

SipSettings::~SipSettings() = default;

bool SipSettings::CloneTo(SipBlock* block) const {
    // The numbers are written only after both account copies succeed.
    if (!CopyStringChecked(account0->value, block->account0, sizeof(block->account0)) ||
        !CopyStringChecked(account1->value, block->account1, sizeof(block->account1))) {
        return false;
    }
    block->regTimeout = static_cast<uint16_t>(regTimeout->value);
    block->regCycleInterval = static_cast<uint16_t>(regCycleInterval->value);
    block->regAttemptsInCycle = static_cast<uint16_t>(regAttemptsInCycle->value);
    return true;
}

bool SipSettings::Validate() const {
    const unsigned int timeout = regTimeout->value;
    const unsigned int interval = regCycleInterval->value;
    const unsigned int attempts = regAttemptsInCycle->value;
    // The upper limits all fit the block's 16-bit fields, so the casts in CloneTo lose nothing
    // after this check.
    if (timeout < 1 || timeout > 7200 || interval < 2 || interval > kMaxCycleInterval ||
        attempts < 1 || attempts > 1000) {
        Log("[E] SipSettings. Some values are not valid!");
        return false;
    }
    return true;
}

void SipSettings::LogChanges(const SipSettings& old) const {
    LogNumberChange(kTitle, "regTimeout", static_cast<int>(old.regTimeout->value),
                    static_cast<int>(regTimeout->value));
    LogNumberChange(kTitle, "regCycleInterval", static_cast<int>(old.regCycleInterval->value),
                    static_cast<int>(regCycleInterval->value));
    LogNumberChange(kTitle, "regAttemptsInCycle", static_cast<int>(old.regAttemptsInCycle->value),
                    static_cast<int>(regAttemptsInCycle->value));
    LogAccountChange("account0", old.account0->value, account0->value);
    LogAccountChange("account1", old.account1->value, account1->value);
}

// Example: "<sip:100@host>;auth_pass=abc;regint=60" gives
// "<sip:100@host>;auth_pass=****;regint=60".
std::string SipSettings::MaskPasswords(const char* text) {
    const std::string line(text);
    std::string masked;
    bool inAddress = false;
    size_t p = 0;
    while (p < line.size()) {
        const char c = line[p];
        if (c == '<') {
            inAddress = true;
        } else if (c == '>') {
            inAddress = false;
        }
        masked += c;
        ++p;
        if (c != '=') {
            continue;
        }
        // p is already past the '=', hence p - 1.
        const std::string name = NameBefore(line, p - 1);
        const bool password = IsPasswordName(name);
        if (!password && strcasecmp(name.c_str(), "stunserver") != 0) {
            continue;
        }
        // Blanks after the '=' are kept in the output and skipped here, so that ValueEnd sees an
        // opening quote as the first character of the value.
        while (p < line.size() && IsBlank(line[p])) {
            masked += line[p++];
        }
        const size_t end = ValueEnd(line, p, inAddress);
        masked += password ? std::string(kMask) : MaskStunPassword(line.substr(p, end - p));
        // Continuing behind the value keeps an '=', '<' or '>' inside it from being read as part
        // of the line's structure.
        p = end;
    }
    return masked;
}
