// The SIP section's REST forms: the key=value text, the query pairs, the JSON and separate bodies
// with their detail texts, the outbound proxy URIs, and the values refused because they would
// break out of their element of the account line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiSipSettings.h"
#include "tests/support/LogCapture.h"

namespace {

// Covers the forms in which REST clients see and change the SIP section: the key=value text, query
// pairs, and two JSON bodies. Section keys carry an "Acc1" or "Acc2" prefix that picks the
// account, while ApplyKeyValue on an account takes the bare name. A refused JSON body is explained
// through the error text, which names the key and the block it stood in. The same value checks
// serve these forms, since an accepted value later becomes an element of the account line and must
// not end that element early.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "text ends without a line feed";
    return lines;
}

TEST(SipTextForm, DefaultRecordGivesThirtyThreeLines) {
    const std::vector<std::string> lines = Lines(ApiSipSettings().ToKeyValueText());
    // Two accounts of 15 keys and three section values make 33. ASSERT stops here on a mismatch,
    // since the checks below index up to 32.
    ASSERT_EQ(33u, lines.size());
    const char* const keys[] = {"Login",        "Password",    "SipServer",  "SipServerPort",
                                "SipTransport", "RegInterval", "NATType",    "StunUser",
                                "StunPassword", "StunServer",  "StunPort",   "SipOutBound",
                                "SipOutBound2", "VideoCodecs", "AudioCodecs"};
    // Matched to the keys by position: 5060 is at index 3 for SipServerPort, 3600 at 5 for
    // RegInterval and 3478 at 10 for StunPort. A new key needs its value at the same place.
    const char* const values[] = {"", "", "",     "5060", "udp", "3600", "", "",
                                  "", "", "3478", "",     "",    "",     ""};
    for (int account = 0; account < 2; ++account) {
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ("Acc" + std::to_string(account + 1) + keys[i] + "=" + values[i],
                      lines[account * 15 + i]);
        }
    }
    EXPECT_EQ("RegTimeout=5", lines[30]);
    EXPECT_EQ("RegCycleInterval=60", lines[31]);
    EXPECT_EQ("RegAttemptsInCycle=5", lines[32]);
}

TEST(SipTextForm, SecretsAreMaskedAndKept) {
    ApiSipSettings settings;
    // Only the first account gets secrets, so the second shows that an empty password is written
    // as empty and not as a mask.
    settings.accounts[0].password = "pw";
    settings.accounts[0].stunPassword = "sp";
    const std::string text = settings.ToKeyValueText();
    EXPECT_NE(std::string::npos, text.find("Acc1Password=****\n"));
    EXPECT_NE(std::string::npos, text.find("Acc1StunPassword=****\n"));
    EXPECT_NE(std::string::npos, text.find("Acc2Password=\n"));
    // The whole text can be searched for "pw" because no key name contains it. The same search for
    // "sp" would hit the key SipTransport.
    EXPECT_EQ(std::string::npos, text.find("pw"));

    // "****" sent back keeps the stored secret in every form.
    ASSERT_TRUE(settings.ApplyKeyValue({{"Acc1Password", "****"}, {"Acc1StunPassword", "****"}}));
    std::string error = "parse error";
    // The mask also satisfies the keys this form requires, so a client can send back what it was
    // shown.
    ASSERT_TRUE(settings.FromRestJson(
        RequestParams(R"({"sip_1":{"login":"1","password":"****","sip_server":"s",)"
                      R"("sip_transport":"udp","stun_password":"****"}})"),
        error));
    ASSERT_TRUE(settings.FromRestSeparateJson(
        RequestParams(R"({"accounts_settings":{"sip_account_id":1,"acc_password":"****"},)"
                      R"("servers_settings":{"sip_account_id":1,"stun_password":"****"}})"),
        error));
    // Checked once after all three forms: if any of them had stored the mask as a password, it
    // would show here.
    EXPECT_EQ("pw", settings.accounts[0].password);
    EXPECT_EQ("sp", settings.accounts[0].stunPassword);
    // The broker form keeps them in clear for the SIP agent.
    EXPECT_NE(std::string::npos, settings.ToMqttJson(true).find("auth_pass=pw"));
}

// Used with prefixed section keys in one table and with bare account keys in another.
struct PairCase {
    const char* key;
    const char* value;
    bool ok;
};

TEST(SipTextForm, QueryPairsAndTheirChecks) {
    // The rows sit on both sides of each limit: the interval is refused at 29 and 65536 and taken
    // at 30, and a port is refused at 0 and 65536. An empty transport is taken for the account but
    // refused for its proxy. "tls" is refused here, although a line that already carries it can be
    // read from the broker.
    const PairCase cases[] = {
        {"Acc1RegInterval", "29", false},
        {"Acc1RegInterval", "30", true},
        {"Acc1RegInterval", "65536", false},
        {"Acc1SipServerPort", "0", false},
        {"Acc1SipServerPort", "65535", true},
        {"Acc2StunPort", "65536", false},
        {"Acc2StunPort", "x", false},
        {"Acc1SipTransport", "", true},
        {"Acc1SipTransport", "tls", false},
        {"Acc1NATType", "ice", true},
        {"Acc1NATType", "xyz", false},
        {"Acc1SipProxyTransport", "", false},
        {"Acc1SipProxyPort", "0", false},
        {"Acc1Foo", "1", false},
        {"Acc1", "1", false},
        {"RegTimeout", "7200", true},
        {"RegTimeout", "7201", false},
        {"RegTimeout", "0", false},
        // The intercom's range: 2..65535.
        {"RegCycleInterval", "65535", true},
        {"RegCycleInterval", "65536", false},
        {"RegCycleInterval", "86400", false},
        {"RegCycleInterval", "2", true},
        {"RegCycleInterval", "1", false},
        {"RegAttemptsInCycle", "1000", true},
        {"RegAttemptsInCycle", "1001", false},
        {"RegAttemptsInCycle", "1", true},
        {"RegAttemptsInCycle", "-1", false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        LogCapture log;
        ApiSipSettings settings;
        EXPECT_EQ(c.ok, settings.ApplyKeyValue({{c.key, c.value}}));
        // No refusal in this table is logged, not even "Acc1Foo" or "Acc1". The warning below is
        // for keys without a known account prefix, and "Acc3" counts as one of those.
        EXPECT_TRUE(log.Lines().empty());
    }

    LogCapture log;
    ApiSipSettings settings;
    EXPECT_FALSE(settings.ApplyKeyValue({{"Foo", "1"}}));
    EXPECT_EQ(std::vector<std::string>{"[W] unsupported sip param Foo"}, log.Lines());
    // An unknown key is named alone, whatever its spelling: its value may be a secret.
    for (const char* key : {"Acc3Password", "Acc3 Pass ", "Secret"}) {
        EXPECT_FALSE(settings.ApplyKeyValue({{key, "S1"}}));
        // The comparison is for equality, so the message ends with the key as it was sent,
        // trailing space included, and has no room for the value.
        EXPECT_EQ(std::string("[W] unsupported sip param ") + key, log.Lines().back());
    }

    // Two pairs in one call, one for an account and one for the section. The first account's
    // interval stays at 3600, which shows that the digit in the prefix picks the account.
    ASSERT_TRUE(settings.ApplyKeyValue({{"Acc2RegInterval", "45"}, {"RegTimeout", "9"}}));
    EXPECT_EQ(45, settings.accounts[1].regInterval);
    EXPECT_EQ(3600, settings.accounts[0].regInterval);
    EXPECT_EQ(9, settings.regTimeout);
}

TEST(SipTextForm, OutboundProxies) {
    ApiSipAccount account;
    // A bare host gets "sip:" put in front, a value that has it already is left alone, and an
    // empty value stays empty so that the proxy can be removed.
    ASSERT_TRUE(account.ApplyKeyValue("SipOutBound", "px.host"));
    EXPECT_EQ("sip:px.host", account.outbound);
    ASSERT_TRUE(account.ApplyKeyValue("SipOutBound", "sip:already"));
    EXPECT_EQ("sip:already", account.outbound);
    ASSERT_TRUE(account.ApplyKeyValue("SipOutBound2", ""));
    EXPECT_EQ("", account.outbound2);

    // With no URI stored yet, a proxy key creates one, with an empty host and udp as the
    // transport. The later keys edit that URI: "px" goes in before ":5070", then the transport and
    // the port are replaced. Each step builds on the one before, so they cannot be reordered
    // without changing the expected texts.
    ASSERT_TRUE(account.ApplyKeyValue("SipProxyPort2", "5070"));
    EXPECT_EQ("\"sip::5070;transport=udp\"", account.outbound2);
    ASSERT_TRUE(account.ApplyKeyValue("SipProxyUrl2", "px"));
    EXPECT_EQ("\"sip:px:5070;transport=udp\"", account.outbound2);
    ASSERT_TRUE(account.ApplyKeyValue("SipProxyTransport2", "tcp"));
    EXPECT_EQ("\"sip:px:5070;transport=tcp\"", account.outbound2);
    ASSERT_TRUE(account.ApplyKeyValue("SipProxyPort2", "6000"));
    EXPECT_EQ("\"sip:px:6000;transport=tcp\"", account.outbound2);

    // Query pairs apply in name order: the outbound first, then its proxy keys.
    ApiSipSettings settings;
    // The order of the list does not count: "Acc1SipOutBound" sorts before "Acc1SipProxyPort", so
    // "h" becomes "sip:h" first. An edit replaces a port but does not add one, so 5080 has no
    // effect.
    ASSERT_TRUE(settings.ApplyKeyValue({{"Acc1SipProxyPort", "5080"}, {"Acc1SipOutBound", "h"}}));
    EXPECT_EQ("sip:h", settings.accounts[0].outbound);  // no port to replace
    // Here the outbound is first set to "sip:h:5060" and then only the host is replaced, so the
    // port given with the outbound stays.
    ASSERT_TRUE(
        settings.ApplyKeyValue({{"Acc1SipProxyUrl", "q"}, {"Acc1SipOutBound", "sip:h:5060"}}));
    EXPECT_EQ("sip:q:5060", settings.accounts[0].outbound);
}

TEST(SipProxyUri, MakeAndEdit) {
    // Missing parts are filled in when a URI is made: no port gives 5060 and an empty transport
    // gives udp. The host is not filled in, so an empty one leaves "sip::".
    EXPECT_EQ("\"sip:h:5060;transport=udp\"", MakeProxyUri("h", std::nullopt, ""));
    EXPECT_EQ("\"sip::7;transport=tcp\"", MakeProxyUri("", 7, "tcp"));
    // An empty URI stays empty even when all the parts are given: editing does not create one,
    // that is left to MakeProxyUri.
    EXPECT_EQ("", EditProxyUri("", "h", 1, "tcp"));

    // An empty server or transport and port 0 mean that the part is not to be touched. A part is
    // replaced only where the URI has it: port 2 turns "sip:a:1" into "sip:a:2" but leaves
    // "sip:a;transport=udp" as it is. Text without the "sip:" scheme comes back unchanged.
    struct Case {
        const char* current;
        const char* server;
        int port;  // 0: none
        const char* transport;
        const char* edited;
    } cases[] = {
        {"sip:a:1;transport=udp", "b", 0, "", "sip:b:1;transport=udp"},
        {"sip:a;transport=udp", "b", 0, "", "sip:b;transport=udp"},
        {"sip:a", "b", 0, "", "sip:b"},
        {"sip:a:1;transport=udp", "", 2, "", "sip:a:2;transport=udp"},
        {"sip:a;transport=udp", "", 2, "", "sip:a;transport=udp"},
        {"sip:a:1", "", 2, "", "sip:a:2"},
        // The transport is replaced only up to a following ";" or quote.
        {"sip:a:1;transport=udp", "", 0, "tcp", "sip:a:1;transport=udp"},
        {"sip:a:1;transport=udp;lr", "", 0, "tcp", "sip:a:1;transport=tcp;lr"},
        {"sip:a:1;transport=udp", "", 0, "", "sip:a:1;transport=udp"},
        {"noscheme:1", "b", 2, "", "noscheme:1"},
        // A quoted URI stays quoted when its last part is replaced.
        {"\"sip:a\"", "b", 0, "", "\"sip:b\""},
        {"\"sip:a:1\"", "", 2, "", "\"sip:a:2\""},
        {"\"sip:a:1;transport=udp\"", "b", 2, "tcp", "\"sip:b:2;transport=tcp\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        std::optional<uint16_t> port;
        // Port 0 in the table becomes an empty optional, since passing 0 itself would ask for the
        // port to be replaced by 0.
        if (c.port != 0) {
            port = static_cast<uint16_t>(c.port);
        }
        EXPECT_EQ(c.edited, EditProxyUri(c.current, c.server, port, c.transport));
    }
}

// Every value that could end its element of the account line, open a quoted run or end the line.
TEST(SipTextForm, RefusesValuesThatBreakTheAccountLine) {
    // What is refused depends on where the value stands in the line. A login may hold ":" but not
    // "@", which ends it. A password may hold "@", ":" and "=", as it runs on to the next ";". A
    // server may not hold ":", where its port begins. An outbound with ";" is taken only as a
    // single quoted run: "\"sip:h\";x=\"" closes its quotes halfway and would add a parameter of
    // its own. Control characters are refused inside quotes too.
    const PairCase cases[] = {
        {"Login", "1;auth_pass=x", false},
        {"Login", "a@b", false},
        {"Login", "a\r\nb", false},
        {"Login", "a\x7f", false},
        {"Login", "a:b", true},
        {"Password", "p;regint=1", false},
        {"Password", "p\"", false},
        {"Password", "p@:=!", true},
        {"SipServer", "srv>;x=1", false},
        {"SipServer", "srv:5060", false},
        {"SipServer", "a@srv", false},
        {"SipServer", "<srv", false},
        {"StunServer", "h:1", false},
        {"StunServer", "u@h", false},
        {"StunUser", "u;stunpass=x", false},
        {"StunPassword", "p\n", false},
        {"VideoCodecs", "H264;x=1", false},
        {"AudioCodecs", "PCMU\t", false},
        {"AudioCodecs", "PCMU,PCMA", true},
        {"SipProxyUrl", "h:1", false},
        {"SipProxyUrl2", "h@x", false},
        {"SipProxyUrl", "h;x", false},
        {"SipOutBound", "sip:h;transport=tcp", false},
        {"SipOutBound", "\"sip:h;transport=tcp\"", true},
        {"SipOutBound2", "\"sip:h\";x=\"", false},
        {"SipOutBound2", "\"sip:h;\"x\"", false},
        {"SipOutBound", "\"sip:h\r\"", false},
        {"SipOutBound", "\"", false},
        {"SipOutBound", "\"sip:<h>\"", false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        ApiSipAccount account;
        EXPECT_EQ(c.ok, account.ApplyKeyValue(c.key, c.value));
    }

    // The JSON forms refuse the same with the key's detail.
    ApiSipSettings settings;
    std::string error = "parse error";
    // In the raw string \r\n are JSON escapes, so the password holds a real carriage return and
    // line feed once the body is parsed.
    EXPECT_FALSE(settings.FromRestJson(
        RequestParams(R"({"sip_1":{"login":"1","password":"p\r\nx","sip_server":"s",)"
                      R"("sip_transport":"udp"}})"),
        error));
    EXPECT_EQ("'password' in 'sip_1'", error);
    // Set again so that the text of the first refusal is not carried into the next call.
    error = "parse error";
    EXPECT_FALSE(settings.FromRestSeparateJson(
        RequestParams(R"({"servers_settings":{"sip_account_id":2,"sip_proxy_url":"a;b"}})"),
        error));
    EXPECT_EQ("'sip_proxy_url' in 'servers_settings'", error);
}

// Holds plain pointers, which suits the literal bodies of the separate form. The other table
// builds its bodies by joining strings and therefore stores std::string.
struct JsonCase {
    const char* body;
    const char* detail;  // null: accepted
};

TEST(SipJsonForms, DetailTexts) {
    // Lacks the transport on purpose of the first row, which expects exactly that key to be named;
    // the next line adds it and gives the smallest body that is accepted.
    const std::string account = R"("login":"1","password":"p","sip_server":"s")";
    const std::string full = account + R"(,"sip_transport":"udp")";
    // Rows that append a key already present in the shared part, such as "login":5 after
    // "login":"1", need the second value to be noticed. A number in quotes is the wrong type for a
    // port. An interval of 0 is accepted although 29 is not, so 0 stands outside the range check.
    // "sip_1" and "sip_2" are passed over when they are not objects, whereas section values are
    // refused with a detail that has no block name.
    const std::vector<std::pair<std::string, const char*>> jsonCases = {
        {"{\"sip_1\":{" + account + "}}", "'sip_transport' in 'sip_1'"},
        {"{\"sip_2\":{" + full + ",\"login\":5}}", "'login' in 'sip_2'"},
        {"{\"sip_1\":{\"password\":\"p\"}}", "'login' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"sip_server_port\":0}}", "'sip_server_port' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"sip_server_port\":\"5060\"}}", "'sip_server_port' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"nat_type\":\"xyz\"}}", "'nat_type' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"nat_type\":\"no\"}}", nullptr},
        {"{\"sip_1\":{" + full + ",\"reg_interval\":0}}", nullptr},
        {"{\"sip_1\":{" + full + ",\"reg_interval\":29}}", "'reg_interval' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"stun_port\":65536}}", "'stun_port' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"stun_port\":1099511627776}}", "'stun_port' in 'sip_1'"},
        {"{\"sip_1\":{" + full + ",\"sip_transport\":\"tls\"}}", "'sip_transport' in 'sip_1'"},
        {"{\"sip_1\":[1],\"sip_2\":\"x\"}", nullptr},
        {"{\"reg_timeout\":0}", "in 'reg_timeout'"},
        {"{\"reg_timeout\":7200,\"reg_cycle_interval\":86401}", "in 'reg_cycle_interval'"},
        {"{\"reg_attempts_in_cycle\":\"5\"}", "in 'reg_attempts_in_cycle'"},
        {"{}", nullptr},
    };
    for (const auto& [body, detail] : jsonCases) {
        SCOPED_TRACE(body);
        ApiSipSettings settings;
        settings.accounts[0].natType = "stun";
        std::string error = "parse error";
        // A null detail stands for an accepted body. The error text is then not looked at, so it
        // may still hold what the caller put in.
        EXPECT_EQ(detail == nullptr, settings.FromRestJson(RequestParams(body), error));
        if (detail != nullptr) {
            EXPECT_EQ(detail, error);
        }
    }

    // Each block has to say which account it is for. An id of 3, a missing id, an id in quotes or
    // a list in place of the object is refused for the block as a whole, with no key named. Once
    // the id is good, the detail names the key at fault. The interval follows the same rule as in
    // the other form: 0 is taken, 65536 is not.
    const JsonCase separateCases[] = {
        {R"({"servers_settings":{"sip_account_id":3}})", "parse error in 'servers_settings'"},
        {R"({"servers_settings":{"sip_server_url":"s"}})", "parse error in 'servers_settings'"},
        {R"({"servers_settings":[{"sip_account_id":1}]})", "parse error in 'servers_settings'"},
        {R"({"accounts_settings":{"sip_account_id":"1"}})", "parse error in 'accounts_settings'"},
        {R"({"accounts_settings":{"sip_account_id":1,"acc_user":5}})",
         "'acc_user' in 'accounts_settings'"},
        {R"({"servers_settings":{"sip_account_id":1,"stun_port":65536}})",
         "'stun_port' in 'servers_settings'"},
        {R"({"servers_settings":{"sip_account_id":1,"sip_proxy_transport":""}})",
         "'sip_proxy_transport' in 'servers_settings'"},
        {R"({"servers_settings":{"sip_account_id":1,"reg_interval":0}})", nullptr},
        {R"({"servers_settings":{"sip_account_id":2,"reg_interval":65536}})",
         "'reg_interval' in 'servers_settings'"},
        {R"({"reg_timeout":0})", "in 'reg_timeout'"},
    };
    for (const JsonCase& c : separateCases) {
        SCOPED_TRACE(c.body);
        ApiSipSettings settings;
        std::string error = "parse error";
        EXPECT_EQ(c.detail == nullptr, settings.FromRestSeparateJson(RequestParams(c.body), error));
        if (c.detail != nullptr) {
            EXPECT_EQ(c.detail, error);
        }
    }
}

TEST(SipJsonForms, ApplyToTheirAccount) {
    ApiSipSettings settings;
    // Seeded so that "no" in the body has something to clear: the field has to end up empty, not
    // hold the word "no".
    settings.accounts[1].natType = "stun";
    std::string error = "parse error";
    ASSERT_TRUE(settings.FromRestJson(
        RequestParams(R"({"sip_2":{"login":"102","password":"pw","sip_server":"srv",)"
                      R"("sip_server_port":5070,"sip_transport":"tcp","reg_interval":0,)"
                      R"("nat_type":"no","stun_server":"st","stun_port":3479,)"
                      R"("sip_out_bound":"px","video_codecs":"H264"},"reg_timeout":10})"),
        error));
    const ApiSipAccount& second = settings.accounts[1];
    EXPECT_EQ("102", second.login);
    EXPECT_EQ(5070, second.serverPort);
    EXPECT_EQ("tcp", second.transport);
    // The 0 is kept in the field. It matters when the account line is written, where an interval
    // of 0 leaves "regint" out.
    EXPECT_EQ(0, second.regInterval);
    EXPECT_EQ("", second.natType);
    EXPECT_EQ(3479, second.stunPort);
    // The bare host gets its "sip:" here as it does in the key=value form.
    EXPECT_EQ("sip:px", second.outbound);
    EXPECT_EQ(10, settings.regTimeout);
    // "sip_2" alone was sent, so the first account has to be as empty as before.
    EXPECT_EQ("", settings.accounts[0].login);

    // Works on the same record as above. Both blocks carry an id of their own, and here both name
    // account 1, so server and login meet in one account.
    ASSERT_TRUE(settings.FromRestSeparateJson(
        RequestParams(R"({"servers_settings":{"sip_account_id":1,"sip_server_url":"a",)"
                      R"("sip_server_port":5080,"sip_proxy_port":5070,"sip_proxy_url":"px"},)"
                      R"("accounts_settings":{"sip_account_id":1,"acc_user":"u"}})"),
        error));
    const ApiSipAccount& first = settings.accounts[0];
    EXPECT_EQ("a", first.server);
    EXPECT_EQ(5080, first.serverPort);
    // The port comes before the host in the body, yet the result is one complete URI with the
    // default transport, as the account had no outbound before.
    EXPECT_EQ("\"sip:px:5070;transport=udp\"", first.outbound);
    EXPECT_EQ("u", first.login);
    // The lenient rule is needed because no password was sent: the strict one would give an empty
    // line. The outbound keeps its quotes, since its ";" would otherwise end the element.
    EXPECT_EQ(
        "<sip:u@a:5080;transport=udp>;auth_pass=;regint=3600;sipnat=outbound;"
        "outbound=\"sip:px:5070;transport=udp\"",
        first.ToAccountLine(true));
}

}  // namespace
