// One SIP account of the REST API's copy of the SIP section: its account line in the SIP agent's
// syntax (read from "settings/sip/get", written for "settings/sip/set") and its REST forms, the
// key=value text, the JSON object and the separate server and credential objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class RequestParams;

class ApiSipAccount {
public:
    ApiSipAccount() = default;

    // Resets every field, then reads the line; true when it parsed completely, and for the empty
    // line (which leaves the account unconfigured).
    bool FromAccountLine(const std::string& line);
    // "" unless login, server and password are all set (strict) or one of them is (lenient).
    std::string ToAccountLine(bool lenient) const;

    // Steps of FromAccountLine: "sip:login@server[:port]", "transport=...", ";name=value..."
    bool ParseSipUri(const std::string& address);
    bool ParseUriTransport(const std::string& parameter);
    bool ParseLineParams(const std::string& part);

    // One text-form key without its account prefix. Values that could break the account line out
    // of its element are refused; "****" for a password keeps the stored one.
    bool ApplyKeyValue(const std::string& key, const std::string& value);
    // The fifteen text-form lines, each the prefix, the key, "=", the value and "\n"; passwords
    // that are set are written "****".
    std::string ToKeyValueText(const std::string& prefix) const;

    // The fields in the order a refusal looks at them; the REST forms name each by its own key.
    enum Field {
        kLogin,
        kPassword,
        kServer,
        kServerPort,
        kTransport,
        kNatType,
        kStunUser,
        kStunPassword,
        kStunServer,
        kStunPort,
        kOutbound,
        kOutbound2,
        kRegInterval,
        kVideoCodecs,
        kAudioCodecs,
        kFieldCount
    };
    // The field of a change from original that the account line under the rule would not carry
    // (it would read back otherwise): a value asked for, or one the change would drop with it.
    // kFieldCount when the line carries the change whole, or nothing was changed.
    Field FirstUncarried(const ApiSipAccount& original, bool lenient) const;
    // Every field equal (the configured flag aside): a change left this account as it was.
    bool SameFields(const ApiSipAccount& other) const;

    // The REST objects; on false the error text is the failing key in single quotes.
    bool FromRestJson(const RequestParams& params, std::string& error);
    bool FromRestSeparateServerJson(const RequestParams& params, std::string& error);
    bool FromRestSeparateAccountJson(const RequestParams& params, std::string& error);

    std::string login;
    std::string password;
    std::string server;
    uint16_t serverPort = 5060;
    std::string transport = "udp";
    std::string natType;
    std::string stunUser;
    std::string stunPassword;
    std::string stunServer;
    uint16_t stunPort = 3478;
    std::string outbound;
    std::string outbound2;
    int32_t regInterval = 3600;
    std::string videoCodecs;
    std::string audioCodecs;
    bool configured = false;
};

// "\"sip:<server>:<port, 5060 when none>;transport=<transport, udp when empty>\"", quotes included.
std::string MakeProxyUri(const std::string& server, std::optional<uint16_t> port,
                         const std::string& transport);
// The URI with each given part (a server or transport that is not empty, a port) replaced in
// place; the empty URI stays empty.
std::string EditProxyUri(const std::string& current, const std::string& server,
                         std::optional<uint16_t> port, const std::string& transport);
