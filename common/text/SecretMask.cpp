#include "common/text/SecretMask.h"

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <strings.h>

#include <cctype>
#include <cstring>

const char kSecretMask[] = "****";

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsNameChar(char c) {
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
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// A value runs to the next ';' (inside the address also to its '>'); a quoted value may hold
// both.
size_t ValueEnd(const std::string& line, size_t begin, bool inAddress) {
    size_t p = begin;
    if (p < line.size() && line[p] == '"') {
        ++p;
        while (p < line.size() && line[p] != '"') {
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
    if (first >= at) {
        return value;
    }
    const size_t second = value.find(':', first + 1);
    const size_t from = (second < at ? second : first) + 1;
    return value.substr(0, from) + kSecretMask + value.substr(at);
}

// The length of a "sip:" or "sips:" scheme at p (letter case ignored), 0 when there is none. A
// scheme counts only where an address can begin.
size_t SchemeAt(const std::string& line, size_t p) {
    if (p > 0 && (IsNameChar(line[p - 1]) || line[p - 1] == ':')) {
        return 0;
    }
    for (const char* scheme : {"sip:", "sips:"}) {
        const size_t length = std::strlen(scheme);
        if (line.size() - p >= length && strncasecmp(line.c_str() + p, scheme, length) == 0) {
            return length;
        }
    }
    return 0;
}

// Where the user part of an address that starts at user ends with its '@', npos when the address
// has no user part. The user part ends before the address's parameters, its end or a blank.
size_t UserInfoEnd(const std::string& line, size_t user) {
    size_t at = std::string::npos;
    for (size_t p = user; p < line.size(); ++p) {
        const char c = line[p];
        if (c == ';' || c == '>' || c == '"' || c == ',' || IsBlank(c)) {
            break;
        }
        if (c == '@') {
            at = p;
        }
    }
    return at;
}

// Copies parse events to the writer with the value of every secret key masked, and stops the
// parse once the copy is longer than the limit. Both sides keep their own stacks, so no nesting
// depth reaches the call stack.
class JsonSecretMask {
public:
    using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
    using SizeType = rapidjson::SizeType;

    JsonSecretMask(Writer& out, const rapidjson::StringBuffer& buffer, size_t limit)
        : out_(out), buffer_(buffer), limit_(limit) {}

    bool Null() { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Null(); }
    bool Bool(bool b) { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Bool(b); }
    bool Int(int i) { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Int(i); }
    bool Uint(unsigned i) { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Uint(i); }
    bool Int64(int64_t i) { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Int64(i); }
    bool Uint64(uint64_t i) {
        return Scalar() ? out_.String(kSecretMask) : Room() && out_.Uint64(i);
    }
    bool Double(double d) { return Scalar() ? out_.String(kSecretMask) : Room() && out_.Double(d); }
    // The number's own text, not the quoted form the writer's RawNumber gives.
    bool RawNumber(const char* s, SizeType n, bool) {
        return Scalar() ? out_.String(kSecretMask)
                        : Room() && out_.RawValue(s, n, rapidjson::kNumberType);
    }
    bool String(const char* s, SizeType n, bool copy) {
        return Scalar() ? out_.String(kSecretMask) : Room() && out_.String(s, n, copy);
    }
    bool Key(const char* s, SizeType n, bool copy) {
        secretNext_ = IsSecretName(std::string(s, n));
        return Room() && out_.Key(s, n, copy);
    }
    bool StartObject() {
        secretNext_ = false;
        return Room() && out_.StartObject();
    }
    bool EndObject(SizeType n) { return out_.EndObject(n); }
    bool StartArray() {
        secretNext_ = false;
        return Room() && out_.StartArray();
    }
    bool EndArray(SizeType n) { return out_.EndArray(n); }

    bool Full() const { return full_; }

private:
    // Whether this scalar is a secret's value; the next one is not.
    bool Scalar() {
        const bool secret = secretNext_;
        secretNext_ = false;
        return secret;
    }
    bool Room() {
        full_ = buffer_.GetSize() > limit_;
        return !full_;
    }

    Writer& out_;
    const rapidjson::StringBuffer& buffer_;
    const size_t limit_;
    bool secretNext_ = false;
    bool full_ = false;
};

std::string LengthNote(const char* what, size_t length) {
    return std::string("... (") + what + std::to_string(length) + " bytes)";
}

// The longest start of text within limit bytes that does not end inside a UTF-8 sequence.
size_t CutAtCharacter(const std::string& text, size_t limit) {
    while (limit > 0 && limit < text.size() &&
           (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

}  // namespace

bool IsSecretName(const std::string& name) {
    return EndsWithNoCase(name, "pass") || EndsWithNoCase(name, "password");
}

std::string MaskSecrets(const std::string& line) {
    std::string masked;
    bool inAddress = false;
    size_t p = 0;
    while (p < line.size()) {
        // The address's user:password: the password runs from the first ':' to the last '@'.
        if (const size_t scheme = SchemeAt(line, p)) {
            const size_t user = p + scheme;
            const size_t at = UserInfoEnd(line, user);
            const size_t colon = line.find(':', user);
            masked.append(line, p, user - p);
            p = user;
            if (at != std::string::npos && colon < at) {
                masked.append(line, user, colon + 1 - user);
                masked += kSecretMask;
                p = at;
            }
            continue;
        }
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
        const std::string name = NameBefore(line, p - 1);
        const bool password = IsSecretName(name);
        if (!password && strcasecmp(name.c_str(), "stunserver") != 0) {
            continue;
        }
        while (p < line.size() && IsBlank(line[p])) {
            masked += line[p++];
        }
        const size_t end = ValueEnd(line, p, inAddress);
        masked += password ? std::string(kSecretMask) : MaskStunPassword(line.substr(p, end - p));
        p = end;
    }
    return masked;
}

std::string MaskSecretValue(const std::string& name, const std::string& value) {
    if (IsSecretName(name)) {
        return kSecretMask;
    }
    if (strcasecmp(name.c_str(), "stunserver") == 0) {
        return MaskStunPassword(value);
    }
    return MaskSecrets(value);
}

std::string CutForLog(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    return text.substr(0, CutAtCharacter(text, limit)) + LengthNote("", text.size());
}

std::string MaskJsonForLog(const std::string& text, size_t limit) {
    rapidjson::StringBuffer buffer;
    JsonSecretMask::Writer writer(buffer);
    JsonSecretMask mask(writer, buffer, limit);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const bool parsed = !reader.Parse<kFlags>(stream, mask).IsError();
    std::string masked(buffer.GetString(), buffer.GetSize());
    if (mask.Full()) {
        return masked.substr(0, CutAtCharacter(masked, limit)) + LengthNote("", text.size());
    }
    if (!parsed || text.find('\0') != std::string::npos) {
        return masked + LengthNote("not JSON, ", text.size());
    }
    return masked;
}

bool IsLockedPassword(const std::string& password) {
    return !password.empty() && password[0] == '#';
}

bool OpensLogin(const std::string& password) {
    return !password.empty() && !IsLockedPassword(password);
}
