/*
 * Turns the SIP agent's account line into fields and back, and works out which change to an
 * account such a line would lose. FromAccountLine cuts the line at the first ">": the URI before
 * it goes to ParseSipUri and ParseUriTransport, the parameters after it to ParseLineParams.
 * ToAccountLine writes the same syntax from the fields. FirstUncarried relies on both: it writes
 * an account, reads the line back and compares the two field by field, so a change to one
 * direction needs its match in the other.
 */
#include "api/converters/ApiSipAccount.h"

#include <array>
#include <vector>

#include "api/server/TextUtilities.h"
#include "log/Log.h"

namespace {

// A port from the agent's line: a number 0..65535.
bool ParsePort(const std::string& text, uint16_t& port) {
    int32_t value = 0;
    if (!ParseIntChecked(text, value) || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Splits at every ';' outside double quotes; the quotes stay in their token.
std::vector<std::string> SplitLineParams(const std::string& part) {
    // Starts with one empty token so that back() is valid from the first character. For
    // ;outbound="sip:p:5060;transport=tcp";regint=60 the tokens are an empty one, the whole
    // outbound with its quoted ";", and regint=60; ParseLineParams skips the empty one.
    std::vector<std::string> tokens(1);
    bool quoted = false;
    for (char c : part) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            tokens.emplace_back();
            continue;
        }
        tokens.back() += c;
    }
    return tokens;
}

}  // namespace

bool ApiSipAccount::FromAccountLine(const std::string& line) {
    *this = ApiSipAccount();
    if (line.empty()) {
        return true;
    }
    const size_t close = line.find('>');
    if (line[0] != '<' || close == std::string::npos) {
        return false;
    }
    // The URI is what stands between the brackets, such as sip:100@pbx:5062;transport=tcp; its
    // first ";" parts the address from the transport.
    const std::string uri = line.substr(1, close - 1);
    const size_t semicolon = uri.find(';');
    bool uriRead = false;
    if (semicolon != std::string::npos) {
        uriRead =
            ParseSipUri(uri.substr(0, semicolon)) && ParseUriTransport(uri.substr(semicolon + 1));
    } else {
        uriRead = ParseSipUri(uri);
    }
    // The parameters are read only after the URI was, and a failure leaves configured false with
    // the fields read until then still set.
    configured = uriRead && ParseLineParams(line.substr(close + 1));
    return configured;
}

bool ApiSipAccount::ParseSipUri(const std::string& address) {
    const size_t at = address.find('@');
    if (at == std::string::npos || address.compare(0, 4, "sip:") != 0 || at < 4) {
        return false;
    }
    // In sip:100@pbx:5062 the "@" is at 7, so the login is the 3 characters from 4. An empty login
    // passes, as the lenient form of ToAccountLine can write one.
    login = address.substr(4, at - 4);
    const std::string host = address.substr(at + 1);
    const size_t colon = host.find(':');
    if (colon == std::string::npos) {
        server = host;
        return true;
    }
    if (!ParsePort(host.substr(colon + 1), serverPort)) {
        return false;
    }
    server = host.substr(0, colon);
    return true;
}

bool ApiSipAccount::ParseUriTransport(const std::string& parameter) {
    const size_t equals = parameter.find('=');
    if (equals == std::string::npos || parameter.compare(0, equals, "transport") != 0) {
        return false;
    }
    transport = parameter.substr(equals + 1);
    return true;
}

bool ApiSipAccount::ParseLineParams(const std::string& part) {
    // Set by each accepted name=value pair, known or not, so a line whose parameters hold no such
    // pair fails. Pairs stored before a refused one stay.
    bool applied = false;
    for (const std::string& token : SplitLineParams(part)) {
        const size_t equals = token.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == token.size()) {
            continue;
        }
        const std::string name = token.substr(0, equals);
        const std::string value = token.substr(equals + 1);
        if (name == "auth_pass") {
            password = value;
        } else if (name == "medianat") {
            natType = value;
        } else if (name == "stunuser") {
            stunUser = value;
        } else if (name == "stunpass") {
            stunPassword = value;
        } else if (name == "stunserver") {
            // The text up to the first ":" is a prefix that is dropped. With
            // stun:user:pw@host:3479 that colon is at 4 and the "@" at 12, giving the credentials
            // user:pw, then host with port 3479. The credentials replace what earlier stunuser and
            // stunpass pairs set.
            const size_t colon = value.find(':');
            if (colon == std::string::npos) {
                stunServer = value;
            } else {
                std::string host = value.substr(colon + 1);
                const size_t at = value.find('@');
                if (at != std::string::npos) {
                    // An "@" in front of the first colon gives no credentials; the length at -
                    // colon - 1 would wrap around there.
                    const std::string credentials =
                        at > colon ? value.substr(colon + 1, at - colon - 1) : "";
                    const size_t split = credentials.find(':');
                    stunUser = credentials.substr(0, split);
                    if (split != std::string::npos) {
                        stunPassword = credentials.substr(split + 1);
                    }
                    host = value.substr(at + 1);
                }
                const size_t portColon = host.find(':');
                if (portColon != std::string::npos) {
                    if (!ParsePort(host.substr(portColon + 1), stunPort)) {
                        return false;
                    }
                    host.resize(portColon);
                }
                stunServer = host;
            }
        } else if (name == "outbound") {
            outbound = value;
        } else if (name == "outbound2") {
            outbound2 = value;
        } else if (name == "regint") {
            if (!ParseIntChecked(value, regInterval) || regInterval < 0) {
                return false;
            }
        } else if (name == "sipnat") {
            if (value != "outbound") {
                return false;
            }
        } else if (name == "video_codecs") {
            videoCodecs = value;
        } else if (name == "audio_codecs") {
            audioCodecs = value;
        } else {
            // Named only: what the agent does not know may still be a secret under another
            // spelling.
            Log("[W] unknown parameter %s", name.c_str());
        }
        applied = true;
    }
    return applied;
}

std::string ApiSipAccount::ToAccountLine(bool lenient) const {
    const bool writes = lenient ? !login.empty() || !server.empty() || !password.empty()
                                : !login.empty() && !server.empty() && !password.empty();
    if (!writes) {
        return "";
    }
    std::string line = "<sip:" + login + "@" + server + ":" + std::to_string(serverPort) +
                       ";transport=" + transport + ">;auth_pass=" + password;
    // An interval of 0 is left out, and a line without regint reads back as the default 3600, so
    // FirstUncarried counts a change to 0 as lost.
    if (regInterval > 0) {
        line += ";regint=" + std::to_string(regInterval);
    }
    if (!natType.empty()) {
        line += ";medianat=" + natType;
    }
    // The pair is written whole or not at all; a user without a password is therefore not carried.
    if (!stunUser.empty() && !stunPassword.empty()) {
        line += ";stunuser=" + stunUser + ";stunpass=" + stunPassword;
    }
    if (!stunServer.empty()) {
        // With no natType the value starts with ":", as in :host:3478. That colon is needed
        // because ParseLineParams drops the text up to the first one and would otherwise take 3478
        // for the host.
        line += ";stunserver=" + natType + ":" + stunServer + ":" + std::to_string(stunPort);
    }
    if (!outbound.empty() || !outbound2.empty()) {
        line += ";sipnat=outbound";
        if (!outbound.empty()) {
            line += ";outbound=" + outbound;
        }
        if (!outbound2.empty()) {
            line += ";outbound2=" + outbound2;
        }
    }
    if (!videoCodecs.empty()) {
        line += ";video_codecs=" + videoCodecs;
    }
    if (!audioCodecs.empty()) {
        line += ";audio_codecs=" + audioCodecs;
    }
    return line;
}

namespace {

// Each field as text, in the order of ApiSipAccount::Field.
std::array<std::string, ApiSipAccount::kFieldCount> FieldTexts(const ApiSipAccount& a) {
    // FirstUncarried casts an index of this array to Field, so a new field must go into both at
    // the same place. With too few entries the rest would silently be empty strings.
    return {a.login,
            a.password,
            a.server,
            std::to_string(a.serverPort),
            a.transport,
            a.natType,
            a.stunUser,
            a.stunPassword,
            a.stunServer,
            std::to_string(a.stunPort),
            a.outbound,
            a.outbound2,
            std::to_string(a.regInterval),
            a.videoCodecs,
            a.audioCodecs};
}

// The account as the intercom would hold it after the line written under the rule.
std::array<std::string, ApiSipAccount::kFieldCount> ReadBack(const ApiSipAccount& a, bool lenient) {
    // An account for which no line is written reads back as a default one, with port 5060,
    // transport udp and interval 3600, and is compared as such.
    ApiSipAccount back;
    back.FromAccountLine(a.ToAccountLine(lenient));
    return FieldTexts(back);
}

}  // namespace

bool ApiSipAccount::SameFields(const ApiSipAccount& other) const {
    return FieldTexts(*this) == FieldTexts(other);
}

ApiSipAccount::Field ApiSipAccount::FirstUncarried(const ApiSipAccount& original,
                                                   bool lenient) const {
    const auto asked = FieldTexts(*this);
    const auto before = FieldTexts(original);
    const auto back = ReadBack(*this, lenient);
    const auto beforeBack = ReadBack(original, lenient);
    bool changedAny = false;
    Field firstChanged = kFieldCount;
    Field firstLostChanged = kFieldCount;
    bool lostAny = false;
    for (int f = 0; f < kFieldCount; ++f) {
        const bool changed = asked[f] != before[f];
        // A field the old line did not carry either is no loss of this change.
        const bool lost = back[f] != asked[f] && (changed || beforeBack[f] == before[f]);
        if (changed && firstChanged == kFieldCount) {
            firstChanged = static_cast<Field>(f);
        }
        if (lost && changed && firstLostChanged == kFieldCount) {
            firstLostChanged = static_cast<Field>(f);
        }
        changedAny = changedAny || changed;
        lostAny = lostAny || lost;
    }
    if (!changedAny || !lostAny) {
        return kFieldCount;
    }
    if (ToAccountLine(lenient).empty()) {
        const bool removed = login.empty() && server.empty() && password.empty();
        // Login, server and password all cleared remove the account: what it held goes with it,
        // unless this change also asked for a value an empty account cannot hold.
        if (removed && firstLostChanged == kFieldCount) {
            return kFieldCount;
        }
        // What keeps the line from being written.
        if (login.empty()) {
            return kLogin;
        }
        return server.empty() ? kServer : kPassword;
    }
    // A changed field that is lost is named first. If only unchanged ones are lost, the first
    // change is named instead: clearing stunPassword also drops the stored stunUser from the line,
    // and kStunPassword is returned.
    return firstLostChanged != kFieldCount ? firstLostChanged : firstChanged;
}
