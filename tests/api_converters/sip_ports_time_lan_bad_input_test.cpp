// Every reader of the SIP, ports, time and main network records over one table of bad input: none
// crashes (the suite runs under the sanitizers) and none takes what it cannot read.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/converters/ApiLanSettings.h"
#include "api/converters/ApiPortsSettings.h"
#include "api/converters/ApiSipSettings.h"
#include "api/converters/ApiTimeSettings.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs one table of malformed payloads through the readers, each wrapped as a function from text
// to taken or not taken. EveryKey gives all the known keys the same unfit value, so a reader meets
// it at whichever key it looks up first. Readers builds a new record for each call, so no input is
// helped or hurt by the one before. The second test skips the JSON and hands oversized or broken
// text straight to the account line and key=value readers, where for most values the check is only
// that the calls return.
const char* const kAllKeys[] = {
    // Broker keys.
    "account0", "account1", "regTimeout", "regCycleInterval", "regAttemptsInCycle", "rtspPort",
    "httpPort", "httpsPort", "dayStart", "nightStart", "timezone", "ntpPool",
    "customDateTimeEnabled", "dhcpEnabled", "ip", "broadcast", "netmask", "mtu", "gateway",
    "primaryDNS", "secondaryDNS", "vpnEnabled", "user", "password", "serverAddress", "mppeEnabled",
    "lcpEchoInterval", "lcpEchoFailure", "firewallEnabled", "ipList",
    // REST keys.
    "rtsp_port", "http_port", "https_port", "day_start", "night_start", "ntp_pool",
    "custom_datetime_enabled", "custom_datetime", "firewall_enabled", "white_list", "sip_1",
    "sip_2", "reg_timeout", "reg_cycle_interval", "reg_attempts_in_cycle", "servers_settings",
    "accounts_settings", "sip_account_id", "login", "sip_server", "sip_server_port",
    "sip_transport", "reg_interval", "nat_type", "stun_user", "stun_password", "stun_server",
    "stun_port", "sip_out_bound", "sip_out_bound_2", "video_codecs", "audio_codecs",
    "sip_server_url", "sip_proxy_url", "sip_proxy_port", "sip_proxy_transport", "sip_proxy_url2",
    "sip_proxy_port2", "sip_proxy_transport2", "acc_user", "acc_password"};

// The texts the long values go to: the account lines and the texts they are built from.
const std::vector<const char*> kTextKeys = {
    "account0",      "account1",      "login",    "password",   "sip_server",
    "sip_out_bound", "sip_proxy_url", "ntp_pool", "white_list", "ip"};

// An object with every key the readers know, or the given keys, set to one value.
std::string EveryKey(const std::string& value, const std::vector<const char*>& keys = {
                                                   std::begin(kAllKeys), std::end(kAllKeys)}) {
    // The value is pasted in as raw JSON, so a string has to bring its own quotes:
    // EveryKey("true") gives {"account0":true,...} and EveryKey("\"x\"") gives
    // {"account0":"x",...}.
    std::string text = "{";
    for (const char* key : keys) {
        // The text starts as "{", one character long, so a size above 1 means that a pair is
        // already there and a comma is due.
        text += std::string(text.size() > 1 ? "," : "") + "\"" + key + "\":" + value;
    }
    return text + "}";
}

std::string Repeat(const std::string& part, size_t count) {
    std::string text;
    // Space is reserved once because the counts are large: 100000 copies of the five characters
    // {"a": come to 500000 bytes.
    text.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

std::vector<std::string> BadInputs() {
    // This line is well formed apart from its length. It still belongs in the table because the
    // text keys leave out the integers the SIP section needs, so the broker reader has to refuse
    // the object.
    const std::string longLine = "<sip:" + std::string(65536, 'a') + "@srv>;auth_pass=pw";
    // Roughly in order: text that is no usable object, nesting 100000 levels deep with and without
    // its closing part, bytes that are not UTF-8, then objects with the wrong value under each
    // key. 1099511627776 is 2 to the power of 40, whose low 32 bits are all zero: a reader that
    // narrowed the number before checking it would see 0. 1e300 fits no integer type.
    std::vector<std::string> inputs = {
        "",
        "not json",
        "[]",
        "null",
        "{",
        "{\"a\":1}garbage",
        Repeat("[", 100000) + Repeat("]", 100000),
        Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000),
        Repeat("[", 100000),
        std::string("{\"ip\":\"\xff\xfe\xc0\"}"),
        "\xff\xfe{}",
        EveryKey("1099511627776"),
        EveryKey("-1099511627776"),
        EveryKey("1e300"),
        EveryKey("null"),
        EveryKey("true"),
        EveryKey("\"x\""),
        EveryKey("[]"),
        EveryKey("[1,\"a\",{}]"),
        EveryKey("{}"),
        EveryKey("{\"sip_account_id\":1099511627776}"),
        EveryKey("\"\xff\xfe\xc0\x80\""),
        EveryKey("\"" + Repeat("\\u0000", 4) + "\""),
        EveryKey(Repeat("[", 200) + Repeat("]", 200)),
        EveryKey("\"" + longLine + "\"", kTextKeys),
        EveryKey("\"" + std::string(65536, ';') + "\"", kTextKeys),
        EveryKey("\"" + Repeat("\\\"", 32768) + "\"", kTextKeys),
    };
    return inputs;
}

// The readers of one input; each returns whether it took the input.
std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> Readers() {
    // The broker readers return nothing, so their wrappers ask IsValid() afterwards; the REST
    // wrappers pass on the reader's own result. A new section reader is covered by adding a
    // wrapper here and its keys to kAllKeys.
    return {
        {"sip broker",
         [](const std::string& t) {
             ApiSipSettings s;
             s.FromMqttJson(t);
             return s.IsValid();
         }},
        {"sip json",
         [](const std::string& t) {
             ApiSipSettings s;
             std::string error = "parse error";
             return s.FromRestJson(RequestParams(t), error);
         }},
        {"sip separate",
         [](const std::string& t) {
             ApiSipSettings s;
             std::string error = "parse error";
             return s.FromRestSeparateJson(RequestParams(t), error);
         }},
        {"ports broker",
         [](const std::string& t) {
             ApiPortsSettings s;
             s.FromMqttJson(t);
             return s.IsValid();
         }},
        {"ports rest",
         [](const std::string& t) {
             ApiPortsSettings s;
             // Reading and range checking are separate steps for the ports, so the input counts as
             // taken only when both agree.
             return s.FromRestJson(t) && s.Validate();
         }},
        {"time broker",
         [](const std::string& t) {
             ApiTimeSettings s;
             s.FromMqttJson(t);
             return s.IsValid();
         }},
        {"time block",
         [](const std::string& t) {
             ApiTimeSettings s;
             return s.FromRestJson(t);
         }},
        {"lan broker",
         [](const std::string& t) {
             ApiLanSettings s;
             s.FromMqttJson(t);
             return s.IsValid();
         }},
        {"firewall",
         [](const std::string& t) {
             ApiLanSettings s;
             return s.FirewallFromRestJson(t);
         }},
    };
}

TEST(SipPortsTimeLanBadInput, NoReaderTakesBadInput) {
    LogCapture quiet;
    const std::vector<std::string> inputs = BadInputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (const auto& [name, read] : Readers()) {
            // The index is the position in BadInputs, so inserting a row shifts the numbers
            // reported for the rows after it.
            SCOPED_TRACE(std::string(name) + " input " + std::to_string(i));
            // Every key of the wrong type, or no usable object: nothing is taken. Only the
            // readers whose keys are all optional take an object that carries none of theirs.
            const bool optionalOnly =
                std::string(name) == "sip json" || std::string(name) == "sip separate";
            // Called for the optional readers too, whose answer is not checked: for them the input
            // only has to be survived.
            bool taken = read(inputs[i]);
            if (!optionalOnly) {
                EXPECT_FALSE(taken);
            }
        }
    }
}

TEST(SipPortsTimeLanBadInput, AccountLinesAndQueryPairs) {
    LogCapture quiet;
    const std::string big(65536, 'a');
    // Each line strains a different step of the reader: a very long login, a run of empty
    // parameters, quotes that may stay open, a port and an interval far beyond any integer,
    // repeated STUN separators and odd bytes. The NUL is appended as a character because inside
    // the literal it would end the string there and "b" would be lost.
    const std::vector<std::string> lines = {
        "<sip:" + big + "@srv>;auth_pass=pw",
        "<sip:1@s>" + std::string(65536, ';'),
        "<sip:1@s>;outbound=" + std::string(65535, '"'),
        "<" + std::string(65536, '>'),
        "<sip:1@s:" + std::string(65536, '9') + ">;auth_pass=p",
        "<sip:1@s>;regint=" + std::string(65536, '9'),
        "<sip:1@s>;stunserver=" + std::string(65536, ':'),
        "<sip:1@s>;stunserver=a:" + std::string(65536, '@'),
        "<sip:1@s>;\xff\xfe=\xc0\x80",
        std::string("<sip:1@s>;auth_pass=a") + '\0' + "b",
    };
    for (const std::string& line : lines) {
        ApiSipAccount account;
        account.FromAccountLine(line);
        ApiSipAccount back;
        // Whatever the first read left, complete or not, is written leniently and read again, so
        // half-filled accounts pass through the writer as well. Neither result is checked.
        back.FromAccountLine(account.ToAccountLine(true));
    }
    ApiSipAccount account;
    // Length alone is no reason to refuse a line: all 65536 characters of the login are kept.
    EXPECT_TRUE(account.FromAccountLine(lines[0]));
    EXPECT_EQ(big, account.login);

    ApiSipSettings settings;
    const std::vector<std::string> values = {
        big, "", "\xff\xfe", "1099511627776", "-0", std::string(65536, '9'), "\"" + big + "\""};
    for (const char* key : {"Acc1Login", "Acc1SipServerPort", "Acc1RegInterval", "Acc2StunPort",
                            "Acc2SipProxyPort2", "Acc2SipProxyUrl", "Acc1SipOutBound", "RegTimeout",
                            "Acc1NATType", "Acc2SipProxyTransport"}) {
        for (const std::string& value : values) {
            // One record serves all the pairs, so a value also meets the state left by those
            // accepted before it, such as a proxy URI waiting to be edited.
            settings.ApplyKeyValue({{key, value}});
        }
    }
    // The low 16 bits of this number are zero as well, so the refusal has to come from checking
    // the full value, not a shortened one.
    EXPECT_FALSE(settings.ApplyKeyValue({{"Acc1SipServerPort", "1099511627776"}}));
    // No integer type holds 65536 nines, so the conversion itself has to report the overflow.
    EXPECT_FALSE(settings.ApplyKeyValue({{"RegTimeout", std::string(65536, '9')}}));
}

}  // namespace
