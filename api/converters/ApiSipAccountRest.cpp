// The REST forms of one SIP account: the validating setter every form goes through, the text form
// and the JSON and separate objects, with the outbound proxy URI helpers.
#include "api/converters/ApiSipAccount.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "api/converters/SecretText.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"

namespace {

// A number from a text value within [low, high].
bool ParseNumber(const std::string& value, int32_t low, int32_t high, int32_t& number) {
    return ParseIntChecked(value, number) && number >= low && number <= high;
}

bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would all count as below 0x20; the
    // cast keeps UTF-8 text allowed.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// A value the account line carries as one element: nothing that ends the element (";"), the URI
// ("<", ">"), opens a quoted run ('"') or ends the line (control characters), nor any of extra.
bool IsSafeValue(const std::string& value, const char* extra = "") {
    for (char c : value) {
        if (IsControl(c) || c == ';' || c == '<' || c == '>' || c == '"') {
            return false;
        }
        // Callers name in extra the separators of the place the value goes to, such as ":@" for a
        // host. An empty value passes, which lets a field be cleared.
        for (const char* e = extra; *e != '\0'; ++e) {
            if (c == *e) {
                return false;
            }
        }
    }
    return true;
}

// An outbound proxy: a safe value, or one whole double-quoted URI that may hold ";".
bool IsSafeOutbound(const std::string& value) {
    if (IsSafeValue(value)) {
        return true;
    }
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return false;
    }
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        const char c = value[i];
        // A ";" is allowed here because SplitLineParams does not split inside quotes; an inner
        // quote would end the run early and let a following ";" split the value.
        if (IsControl(c) || c == '<' || c == '>' || c == '"') {
            return false;
        }
    }
    return true;
}

// The end of the URI part that starts at from: the first of stops, a double quote or the end.
// Stopping at the quote keeps a quoted URI closed when its last part is replaced.
size_t PartEnd(const std::string& text, size_t from, const char* stops) {
    const size_t end = text.find_first_of(std::string(stops) + "\"", from);
    return end == std::string::npos ? text.size() : end;
}

// The proxy keys of one outbound field: a host, a port or a transport of its URI.
bool ApplyProxyPart(std::string& field, const std::string& part, const std::string& value) {
    // Only the one given part is filled. EditProxyUri takes the empty ones as unchanged, while
    // MakeProxyUri writes 5060 and udp for them and leaves a missing host blank.
    std::string host;
    std::optional<uint16_t> port;
    std::string transport;
    if (part == "Url") {
        if (!IsSafeValue(value, ":@")) {
            return false;
        }
        host = value;
    } else if (part == "Port") {
        int32_t number = 0;
        if (!ParseNumber(value, 1, 65535, number)) {
            return false;
        }
        port = static_cast<uint16_t>(number);
    } else {
        if (value != "udp" && value != "tcp") {
            return false;
        }
        transport = value;
    }
    // The parts may come in any order: port 5070 on an empty field gives
    // "sip::5070;transport=udp", and a later host is inserted between the two colons.
    field = field.empty() ? MakeProxyUri(host, port, transport)
                          : EditProxyUri(field, host, port, transport);
    return true;
}

// "sip:" in front of a proxy that names no scheme.
void SetOutbound(std::string& field, const std::string& value) {
    field = value;
    // An empty value stays empty so that it clears the proxy; proxy:5070 becomes sip:proxy:5070.
    // The scheme is looked for anywhere in the text, because a quoted URI has it after the quote.
    if (!field.empty() && field.find("sip:") == std::string::npos) {
        field.insert(0, "sip:");
    }
}

// Reads a member of the JSON type its getter takes into a text value for ApplyKeyValue.
enum class Kind { kString, kInteger };

// One row of a REST form's table. The forms walk their table in order, and the first row that
// fails gives its name to the error.
struct RestKey {
    const char* name;
    Kind kind;
    bool required;
    const char* accountKey;  // null: handled by the caller
};

bool ReadValue(const RequestParams& params, const RestKey& key, bool& present, std::string& value) {
    // An absent key is no failure unless required; present tells the caller to leave its field
    // alone.
    present = params.Has(key.name);
    if (!present) {
        return !key.required;
    }
    if (key.kind == Kind::kString) {
        return params.GetString(key.name, value);
    }
    int32_t number = 0;
    if (!params.GetInt(key.name, number)) {
        return false;
    }
    // Turned back into text so that JSON integers can pass through the same checks in
    // ApplyKeyValue as text values.
    value = std::to_string(number);
    return true;
}

// "reg_interval", "sip_server_port" and "stun_port" of the JSON objects are stored directly.
bool StoreDirect(const RequestParams& params, const char* name, int32_t low, int32_t high,
                 bool zeroAllowed, const std::function<void(int32_t)>& store) {
    int32_t number = 0;
    if (!params.GetInt(name, number)) {
        return false;
    }
    // Zero passes ahead of the range where allowed: for reg_interval with 30 to 65535, 0 and 30
    // are stored and 29 is refused. As store gets only accepted numbers, the casts to uint16_t in
    // the port callbacks lose nothing.
    if (!(zeroAllowed && number == 0) && (number < low || number > high)) {
        return false;
    }
    store(number);
    return true;
}

std::string Quoted(const char* key) {
    return std::string("'") + key + "'";
}

}  // namespace

std::string MakeProxyUri(const std::string& server, std::optional<uint16_t> port,
                         const std::string& transport) {
    // The quotes are part of the value: without them SplitLineParams would end the outbound
    // element at the ";" before transport.
    return "\"sip:" + server + ":" + (port ? std::to_string(*port) : std::string("5060")) +
           ";transport=" + (transport.empty() ? std::string("udp") : transport) + "\"";
}

std::string EditProxyUri(const std::string& current, const std::string& server,
                         std::optional<uint16_t> port, const std::string& transport) {
    if (current.empty()) {
        return "";
    }
    std::string uri = current;
    if (!server.empty()) {
        const size_t sip = uri.find("sip:");
        if (sip != std::string::npos) {
            const size_t start = sip + 4;
            // The host runs up to the port's colon, or without one to ";", the closing quote or
            // the end. In "sip:old:5060;transport=udp", counted with its quotes, it is the text
            // from 5 up to 8.
            size_t end = uri.find(':', start);
            if (end == std::string::npos) {
                end = PartEnd(uri, start, ";");
            } else {
                end = std::min(end, PartEnd(uri, start, ""));
            }
            uri.replace(start, end - start, server);
        }
    }
    if (port) {
        const size_t sip = uri.find("sip:");
        if (sip != std::string::npos) {
            const size_t semicolon = uri.find(';', sip + 4);
            // The last colon before the ";" starts the port, at 8 in "sip:old:5060;transport=udp".
            // In a URI without a port the colon found is that of the scheme, at sip + 3; the bound
            // below rejects it and the URI stays unchanged.
            const size_t colon =
                semicolon == std::string::npos ? uri.rfind(':') : uri.rfind(':', semicolon);
            if (colon != std::string::npos && colon >= sip + 4) {
                const size_t start = colon + 1;
                uri.replace(start, PartEnd(uri, start, ";") - start, std::to_string(*port));
            }
        }
    }
    if (!transport.empty()) {
        const std::string name = "transport=";
        const size_t at = uri.find(name);
        if (at != std::string::npos) {
            const size_t start = at + name.size();
            const size_t end = uri.find_first_of(";\"", start);
            if (end != std::string::npos) {
                uri.replace(start, end - start, transport);
            }
        }
    }
    return uri;
}

// Keys that share a rule share a branch, and an unknown key is refused. The JSON forms call this
// too, so a rule changed here applies to them as well, save for the integers they store through
// StoreDirect.
bool ApiSipAccount::ApplyKeyValue(const std::string& key, const std::string& value) {
    int32_t number = 0;
    if (key == "Login") {
        // ParseSipUri ends the login at the first "@", so a@b would read back as a, with the rest
        // taken into the server.
        if (!IsSafeValue(value, "@")) {
            return false;
        }
        login = value;
    } else if (key == "Password" || key == "StunPassword") {
        if (!IsSafeValue(value)) {
            return false;
        }
        std::string& secret = key == "Password" ? password : stunPassword;
        // The stored secret is passed along so that the "****" shown by ToKeyValueText can be sent
        // back without replacing it.
        secret = KeptSecret(value, secret);
    } else if (key == "SipServer" || key == "StunServer") {
        // A ":" would be read back as the start of a port, and an "@" in a STUN server as the end
        // of credentials.
        if (!IsSafeValue(value, ":@")) {
            return false;
        }
        (key == "SipServer" ? server : stunServer) = value;
    } else if (key == "SipServerPort" || key == "StunPort") {
        // Port 0 is refused here, although ParsePort accepts it from an account line.
        if (!ParseNumber(value, 1, 65535, number)) {
            return false;
        }
        (key == "SipServerPort" ? serverPort : stunPort) = static_cast<uint16_t>(number);
    } else if (key == "SipTransport") {
        // Empty is stored as it is, not turned into udp; the account line then holds ";transport="
        // and reads back as empty again.
        if (!value.empty() && value != "tcp" && value != "udp") {
            return false;
        }
        transport = value;
    } else if (key == "RegInterval") {
        if (!ParseIntChecked(value, number)) {
            return false;
        }
        regInterval = number;
        if (number < 30 || number > 65535) {
            return false;
        }
    } else if (key == "NATType") {
        // Both are stored as empty, so ToAccountLine leaves medianat out and ToKeyValueText shows
        // an empty "NATType".
        if (value.empty() || value == "no") {
            natType.clear();
        } else if (value == "stun" || value == "turn" || value == "ice") {
            natType = value;
        } else {
            return false;
        }
    } else if (key == "StunUser" || key == "VideoCodecs" || key == "AudioCodecs") {
        if (!IsSafeValue(value)) {
            return false;
        }
        (key == "StunUser" ? stunUser : key == "VideoCodecs" ? videoCodecs : audioCodecs) = value;
    } else if (key == "SipOutBound" || key == "SipOutBound2") {
        if (!IsSafeOutbound(value)) {
            return false;
        }
        SetOutbound(key == "SipOutBound" ? outbound : outbound2, value);
    } else if (key == "SipProxyUrl" || key == "SipProxyPort" || key == "SipProxyTransport") {
        return ApplyProxyPart(outbound, key.substr(8), value);
    } else if (key == "SipProxyUrl2" || key == "SipProxyPort2" || key == "SipProxyTransport2") {
        // Besides the 8 characters of "SipProxy" the trailing "2" is cut: "SipProxyPort2" has 13
        // characters, and the 4 from position 8 are "Port".
        return ApplyProxyPart(outbound2, key.substr(8, key.size() - 9), value);
    } else {
        return false;
    }
    return true;
}

std::string ApiSipAccount::ToKeyValueText(const std::string& prefix) const {
    const auto secret = ShownSecret;
    // The proxy keys that ApplyKeyValue takes have no line of their own; what they change shows in
    // the "SipOutBound" and "SipOutBound2" values.
    const std::pair<const char*, std::string> lines[] = {
        {"Login", login},
        {"Password", secret(password)},
        {"SipServer", server},
        {"SipServerPort", std::to_string(serverPort)},
        {"SipTransport", transport},
        {"RegInterval", std::to_string(regInterval)},
        {"NATType", natType},
        {"StunUser", stunUser},
        {"StunPassword", secret(stunPassword)},
        {"StunServer", stunServer},
        {"StunPort", std::to_string(stunPort)},
        {"SipOutBound", outbound},
        {"SipOutBound2", outbound2},
        {"VideoCodecs", videoCodecs},
        {"AudioCodecs", audioCodecs},
    };
    std::string text;
    for (const auto& [key, value] : lines) {
        text += prefix + key + "=" + value + "\n";
    }
    return text;
}

bool ApiSipAccount::FromRestJson(const RequestParams& params, std::string& error) {
    // The order of the rows decides which key an error names when several are wrong. The rows
    // before it have been applied by then, so a caller that must keep the old account on failure
    // needs a copy. The three integers have no accountKey and are told apart by name below.
    static const RestKey kKeys[] = {
        {"login", Kind::kString, true, "Login"},
        {"password", Kind::kString, true, "Password"},
        {"sip_server", Kind::kString, true, "SipServer"},
        {"sip_server_port", Kind::kInteger, false, nullptr},
        {"sip_transport", Kind::kString, true, "SipTransport"},
        {"reg_interval", Kind::kInteger, false, nullptr},
        {"nat_type", Kind::kString, false, "NATType"},
        {"stun_user", Kind::kString, false, "StunUser"},
        {"stun_password", Kind::kString, false, "StunPassword"},
        {"stun_server", Kind::kString, false, "StunServer"},
        {"stun_port", Kind::kInteger, false, nullptr},
        {"sip_out_bound", Kind::kString, false, "SipOutBound"},
        {"sip_out_bound_2", Kind::kString, false, "SipOutBound2"},
        {"video_codecs", Kind::kString, false, "VideoCodecs"},
        {"audio_codecs", Kind::kString, false, "AudioCodecs"},
    };
    for (const RestKey& key : kKeys) {
        bool present = false;
        std::string value;
        bool ok = ReadValue(params, key, present, value);
        if (ok && present) {
            const std::string name = key.name;
            if (key.accountKey != nullptr) {
                ok = ApplyKeyValue(key.accountKey, value);
            } else if (name == "sip_server_port") {
                ok = StoreDirect(params, key.name, 1, 65535, false,
                                 [this](int32_t n) { serverPort = static_cast<uint16_t>(n); });
            } else if (name == "reg_interval") {
                // Stored directly because 0 is allowed here, which "RegInterval" in ApplyKeyValue
                // refuses.
                ok = StoreDirect(params, key.name, 30, 65535, true,
                                 [this](int32_t n) { regInterval = n; });
            } else {
                // Takes each remaining row without an accountKey, here only stun_port; a new one
                // needs its own branch or it would write stunPort.
                ok = StoreDirect(params, key.name, 1, 65535, false,
                                 [this](int32_t n) { stunPort = static_cast<uint16_t>(n); });
            }
        }
        if (!ok) {
            error = Quoted(key.name);
            return false;
        }
    }
    return true;
}

bool ApiSipAccount::FromRestSeparateServerJson(const RequestParams& params, std::string& error) {
    // No key is required, so an empty object changes nothing. The proxy rows build on one another:
    // with outbound empty, url p gives "sip:p:5060;transport=udp", then port 5070 and transport
    // tcp are edited into it.
    static const RestKey kKeys[] = {
        {"sip_server_url", Kind::kString, false, "SipServer"},
        {"sip_server_port", Kind::kInteger, false, "SipServerPort"},
        {"sip_proxy_url", Kind::kString, false, "SipProxyUrl"},
        {"sip_proxy_port", Kind::kInteger, false, "SipProxyPort"},
        {"sip_proxy_transport", Kind::kString, false, "SipProxyTransport"},
        {"sip_proxy_url2", Kind::kString, false, "SipProxyUrl2"},
        {"sip_proxy_port2", Kind::kInteger, false, "SipProxyPort2"},
        {"sip_proxy_transport2", Kind::kString, false, "SipProxyTransport2"},
        {"sip_transport", Kind::kString, false, "SipTransport"},
        {"reg_interval", Kind::kInteger, false, nullptr},
        {"nat_type", Kind::kString, false, "NATType"},
        {"stun_user", Kind::kString, false, "StunUser"},
        {"stun_password", Kind::kString, false, "StunPassword"},
        {"stun_server", Kind::kString, false, "StunServer"},
        {"stun_port", Kind::kInteger, false, "StunPort"},
        {"video_codecs", Kind::kString, false, "VideoCodecs"},
        {"audio_codecs", Kind::kString, false, "AudioCodecs"},
    };
    for (const RestKey& key : kKeys) {
        bool present = false;
        std::string value;
        bool ok = ReadValue(params, key, present, value);
        if (ok && present) {
            // A row without an accountKey is taken for reg_interval, the one such row in this
            // table.
            ok = key.accountKey != nullptr ? ApplyKeyValue(key.accountKey, value)
                                           : StoreDirect(params, key.name, 30, 65535, true,
                                                         [this](int32_t n) { regInterval = n; });
        }
        if (!ok) {
            error = Quoted(key.name);
            return false;
        }
    }
    return true;
}

bool ApiSipAccount::FromRestSeparateAccountJson(const RequestParams& params, std::string& error) {
    // Both rows need an accountKey, as the loop below passes it on without a null test.
    static const RestKey kKeys[] = {
        {"acc_user", Kind::kString, false, "Login"},
        {"acc_password", Kind::kString, false, "Password"},
    };
    for (const RestKey& key : kKeys) {
        bool present = false;
        std::string value;
        bool ok = ReadValue(params, key, present, value);
        if (ok && present) {
            ok = ApplyKeyValue(key.accountKey, value);
        }
        if (!ok) {
            error = Quoted(key.name);
            return false;
        }
    }
    return true;
}
