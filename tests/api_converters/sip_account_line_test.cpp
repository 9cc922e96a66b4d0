// The SIP section's broker form: account lines read in the SIP agent's syntax and written under the
// strict and lenient rules, and the section payload around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiSipSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks how a SIP account line turns into account fields and back. Lines go through
// FromAccountLine, and the tests compare its result, the configured flag and the fields it leaves
// behind, including those left by a failed read. Writing goes through ToAccountLine, where false
// asks for the strict rule and true for the lenient one, and the written line is often read back.
// The last two tests wrap a pair of accounts and three registration integers into the section's
// JSON, where one bad line or key makes the whole record not valid while the parts already read
// stay in place.
struct LineCase {
    const char* line;
    bool configured;
    const char* login;
    const char* server;
    uint16_t serverPort;
    const char* transport;
    const char* password;
    int32_t regInterval;
};

TEST(SipAccountLine, ReadsTheAgentSyntax) {
    // The rows also fix what a failed read leaves behind. A line that stops at a bad parameter
    // keeps what came before it: "auth_pass=pw;regint=-5" fails with the password "pw" and the
    // interval -5 in the record. A bad port keeps the login but leaves the server empty and the
    // port at 5060. A wrong scheme, a missing "@" or a missing bracket leaves the login empty too.
    const LineCase cases[] = {
        // No parameter part: URI read, not configured.
        {"<sip:101@srv>", false, "101", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv:5070;transport=tcp>;auth_pass=pw", true, "101", "srv", 5070, "tcp", "pw",
         3600},
        {"<sip:@srv>;auth_pass=", false, "", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv>;regint=0", true, "101", "srv", 5060, "udp", "", 0},
        {"<sip:101@srv>;regint=120;sipnat=outbound", true, "101", "srv", 5060, "udp", "", 120},
        // Failures: other URI parameter, bad or negative regint, other sipnat, bad ports.
        {"<sip:101@srv;maddr=x>;auth_pass=pw", false, "101", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv;transport>;auth_pass=pw", false, "101", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv>;regint=abc", false, "101", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv>;auth_pass=pw;regint=-5", false, "101", "srv", 5060, "udp", "pw", -5},
        {"<sip:101@srv>;sipnat=inbound", false, "101", "srv", 5060, "udp", "", 3600},
        {"<sip:101@srv:-1>;auth_pass=pw", false, "101", "", 5060, "udp", "", 3600},
        {"<sip:101@srv:65536>;auth_pass=pw", false, "101", "", 5060, "udp", "", 3600},
        {"<sip:101@srv:x>;auth_pass=pw", false, "101", "", 5060, "udp", "", 3600},
        {"<sips:101@srv>;auth_pass=pw", false, "", "", 5060, "udp", "", 3600},
        {"<sip:101srv>;auth_pass=pw", false, "", "", 5060, "udp", "", 3600},
        {"sip:101@srv;auth_pass=pw", false, "", "", 5060, "udp", "", 3600},
        {"<sip:101@srv;auth_pass=pw", false, "", "", 5060, "udp", "", 3600},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        ApiSipAccount account;
        // Seeded so that leftovers show: the rows without "auth_pass" expect an empty password, so
        // a read has to clear the old fields first, even when the line then fails.
        account.password = "old";
        EXPECT_EQ(c.configured, account.FromAccountLine(c.line));
        // Result and flag agree for all rows of this table. They part only for the empty line,
        // checked in the next test, which is accepted without being configured.
        EXPECT_EQ(c.configured, account.configured);
        EXPECT_EQ(c.login, account.login);
        EXPECT_EQ(c.server, account.server);
        EXPECT_EQ(c.serverPort, account.serverPort);
        EXPECT_EQ(c.transport, account.transport);
        EXPECT_EQ(c.password, account.password);
        EXPECT_EQ(c.regInterval, account.regInterval);
    }
}

TEST(SipAccountLine, ParameterPartDetails) {
    LogCapture log;
    ApiSipAccount account;
    // One line with many cases. A pair is split at its first "=", so the password is "a=b". A ";"
    // inside double quotes does not end the element, so the outbound URI keeps its transport. An
    // empty token, a token without "=", one without a name and one without a value are all passed
    // over.
    ASSERT_TRUE(account.FromAccountLine(
        "<sip:101@srv>;auth_pass=a=b;foo=bar;;novalue;=x;empty=;medianat=turn;"
        "outbound=\"sip:px;transport=tcp\";outbound2=sip:p2;video_codecs=H264;audio_codecs=PCMA"));
    EXPECT_EQ("a=b", account.password);
    EXPECT_TRUE(log.Contains("[W] unknown parameter foo"));
    // The one line is the warning for "foo": the skipped tokens leave no trace in the log.
    EXPECT_EQ(1u, log.Lines().size());
    EXPECT_EQ("turn", account.natType);
    EXPECT_EQ("\"sip:px;transport=tcp\"", account.outbound);
    EXPECT_EQ("sip:p2", account.outbound2);
    EXPECT_EQ("H264", account.videoCodecs);
    EXPECT_EQ("PCMA", account.audioCodecs);

    // An unknown pair alone still counts as applied.
    EXPECT_TRUE(account.FromAccountLine("<sip:101@srv>;x=1"));
    EXPECT_TRUE(log.Contains("[W] unknown parameter x"));
    // Password names other than "auth_pass" are unknown here, in whatever spelling: an unknown
    // parameter is logged by its name alone.
    EXPECT_TRUE(
        account.FromAccountLine("<sip:101@srv>;AUTH_PASS=S1;Stun_Pass=S2;password=S3;"
                                "proxy=sip:u:S4@p;Auth_Pass = S5;pass word=S6"));
    // Names are compared exactly, case and spaces included. "Auth_Pass " is reported with its
    // trailing space, so the name is not trimmed before the lookup.
    for (const char* line :
         {"[W] unknown parameter AUTH_PASS", "[W] unknown parameter Stun_Pass",
          "[W] unknown parameter password", "[W] unknown parameter proxy",
          "[W] unknown parameter Auth_Pass ", "[W] unknown parameter pass word"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    // Goes through the whole captured log and not just the latest warning, so a value printed by
    // any of the reads above fails here.
    for (const std::string& line : log.Lines()) {
        for (const char* secret : {"S1", "S2", "S3", "S4", "S5", "S6"}) {
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
    }
    // Only skipped tokens: nothing applied.
    EXPECT_FALSE(account.FromAccountLine("<sip:101@srv>;;a;=b;c="));
    // The empty line is a valid, unconfigured account.
    EXPECT_TRUE(account.FromAccountLine(""));
    EXPECT_FALSE(account.configured);
    // Earlier reads filled this same object with the login 101, so the empty login shows that the
    // empty line resets the account.
    EXPECT_EQ("", account.login);
}

TEST(SipAccountLine, StunServerForms) {
    struct Case {
        const char* value;
        bool ok;
        const char* user;
        const char* password;
        const char* server;
        uint16_t port;
    } cases[] = {
        {"stun:su:sp@stun.host:3479", true, "su", "sp", "stun.host", 3479},
        {"turn:su@stun.host", true, "su", "", "stun.host", 3478},
        {"stun.host", true, "", "", "stun.host", 3478},
        {":stun.host:3480", true, "", "", "stun.host", 3480},
        {"stun:stun.host:65536", false, "", "", "", 3478},
        {"stun:stun.host:-2", false, "", "", "", 3478},
        {"stun:stun.host:port", false, "", "", "", 3478},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ApiSipAccount account;
        // The rest of the line is minimal and readable, so the result depends on the STUN value
        // alone.
        EXPECT_EQ(c.ok, account.FromAccountLine(std::string("<sip:1@s>;stunserver=") + c.value));
        EXPECT_EQ(c.user, account.stunUser);
        EXPECT_EQ(c.password, account.stunPassword);
        EXPECT_EQ(c.server, account.stunServer);
        EXPECT_EQ(c.port, account.stunPort);
    }
}

// Fills the three fields the strict rule asks for; the rest keep the defaults that the expected
// lines show: port 5060, udp and interval 3600. All the arguments are strings, so a password and
// server given in the wrong order still compile.
ApiSipAccount Account(const std::string& login, const std::string& password,
                      const std::string& server) {
    ApiSipAccount account;
    account.login = login;
    account.password = password;
    account.server = server;
    return account;
}

TEST(SipAccountLine, WritesUnderTheStrictAndLenientRules) {
    const ApiSipAccount full = Account("101", "pw", "10.0.0.5");
    // Default port, transport and interval are written out in full, not left for the reader to
    // fill in.
    EXPECT_EQ("<sip:101@10.0.0.5:5060;transport=udp>;auth_pass=pw;regint=3600",
              full.ToAccountLine(false));
    EXPECT_EQ(full.ToAccountLine(false), full.ToAccountLine(true));

    // The strict rule answers an incomplete account with an empty line. The lenient one writes it
    // with the gaps left open, here nothing before "@" and nothing after "auth_pass=".
    const ApiSipAccount serverOnly = Account("", "", "10.0.0.6");
    EXPECT_EQ("", serverOnly.ToAccountLine(false));
    EXPECT_EQ("<sip:@10.0.0.6:5060;transport=udp>;auth_pass=;regint=3600",
              serverOnly.ToAccountLine(true));
    EXPECT_EQ("", Account("101", "", "srv").ToAccountLine(false));
    // Even the lenient rule writes nothing for an account that has no data at all.
    EXPECT_EQ("", ApiSipAccount().ToAccountLine(true));

    ApiSipAccount noInterval = full;
    // An interval of 0 does not survive a round trip: the writer leaves "regint" out, and a line
    // without it reads as 3600. Only an explicit "regint=0" gives 0.
    noInterval.regInterval = 0;
    const std::string line = noInterval.ToAccountLine(false);
    EXPECT_EQ(std::string::npos, line.find("regint")) << line;
    ApiSipAccount back;
    EXPECT_TRUE(back.FromAccountLine(line));
    EXPECT_EQ(3600, back.regInterval);

    ApiSipAccount stun = full;
    stun.stunServer = "host";
    const std::string stunLine = stun.ToAccountLine(false);
    // The NAT type is used as the scheme of the server value. When it is empty the colon still
    // stands in front of the host, and the reader takes that form back with an empty NAT type.
    EXPECT_NE(std::string::npos, stunLine.find(";stunserver=:host:3478")) << stunLine;
    EXPECT_TRUE(back.FromAccountLine(stunLine));
    EXPECT_EQ("host", back.stunServer);
    EXPECT_EQ(3478, back.stunPort);
    EXPECT_EQ("", back.natType);
}

TEST(SipAccountLine, EveryFieldRoundTrips) {
    // The values differ from the defaults, such as 5070 for 5060 and 3479 for 3478, so a field
    // lost on the way would fall back and show.
    ApiSipAccount account = Account("101", "pw", "srv");
    account.serverPort = 5070;
    account.transport = "tcp";
    account.regInterval = 120;
    account.natType = "stun";
    account.stunUser = "su";
    account.stunPassword = "sp";
    account.stunServer = "stun.host";
    account.stunPort = 3479;
    // The quotes belong to the stored value. Without them the ";" before "transport" would end the
    // element when the line is read.
    account.outbound = "\"sip:px:5070;transport=tcp\"";
    account.outbound2 = "sip:p2";
    account.videoCodecs = "H264";
    account.audioCodecs = "PCMU,PCMA";
    const std::string line = account.ToAccountLine(false);
    // "sipnat=outbound" has no field of its own here: it comes with the outbound proxy and is
    // missing from the lines written without one. "medianat" and the scheme in "stunserver" both
    // come from natType.
    EXPECT_EQ(
        "<sip:101@srv:5070;transport=tcp>;auth_pass=pw;regint=120;medianat=stun;stunuser=su;"
        "stunpass=sp;stunserver=stun:stun.host:3479;sipnat=outbound;"
        "outbound=\"sip:px:5070;transport=tcp\";outbound2=sip:p2;video_codecs=H264;"
        "audio_codecs=PCMU,PCMA",
        line);
    ApiSipAccount back;
    ASSERT_TRUE(back.FromAccountLine(line));
    // Comparing the two written lines covers all the written fields in one check.
    EXPECT_EQ(account.ToAccountLine(true), back.ToAccountLine(true));

    // A STUN user without its password writes neither.
    account.stunPassword.clear();
    EXPECT_EQ(std::string::npos, account.ToAccountLine(false).find("stunuser"));
}

TEST(SipSettingsPayload, ReadsAndWritesTheSection) {
    ApiSipSettings settings;
    // A new record is not valid until a payload has been read, yet it can be filled by hand and
    // written, as the next lines do.
    EXPECT_FALSE(settings.IsValid());
    settings.accounts[0] = Account("101", "pw", "10.0.0.5");
    EXPECT_EQ(
        "{\"account0\":\"<sip:101@10.0.0.5:5060;transport=udp>;auth_pass=pw;regint=3600\","
        "\"account1\":\"\",\"regTimeout\":5,\"regCycleInterval\":60,\"regAttemptsInCycle\":5}",
        settings.ToMqttJson(false));

    ApiSipSettings read;
    read.FromMqttJson(
        "{\"account0\":\"\",\"account1\":\"\",\"regTimeout\":7,\"regCycleInterval\":61,"
        "\"regAttemptsInCycle\":3}");
    // Empty account lines are fine: valid says that the section could be read, not that an account
    // is configured.
    EXPECT_TRUE(read.IsValid());
    EXPECT_EQ(7, read.regTimeout);
    EXPECT_EQ(61, read.regCycleInterval);
    EXPECT_EQ(3, read.regAttemptsInCycle);

    // Both lines are read even when the first fails; the record is then not valid.
    read.FromMqttJson(
        "{\"account0\":\"<sip:1@s>;regint=x\",\"account1\":\"<sip:2@t>;auth_pass=p\","
        "\"regTimeout\":5,\"regCycleInterval\":60,\"regAttemptsInCycle\":5}");
    EXPECT_FALSE(read.IsValid());
    EXPECT_EQ("p", read.accounts[1].password);
    // The second account looks usable although the record as a whole was refused, so a caller has
    // to ask IsValid() and cannot go by the configured flag.
    EXPECT_TRUE(read.accounts[1].configured);

    // Keys are read in order, each integer kept as soon as it is read.
    read.FromMqttJson(
        "{\"account0\":\"\",\"account1\":\"\",\"regTimeout\":9,\"regCycleInterval\":\"60\","
        "\"regAttemptsInCycle\":5}");
    // A refused payload is not rolled back. The interval in quotes fails the read after regTimeout
    // has already become 9, so the record now mixes new and earlier values.
    EXPECT_FALSE(read.IsValid());
    EXPECT_EQ(9, read.regTimeout);
    EXPECT_EQ(60, read.regCycleInterval);
    read.FromMqttJson("{\"account0\":\"\",\"regTimeout\":5}");
    // Missing keys are not filled with defaults: without the second account line and the other two
    // integers the section is not valid.
    EXPECT_FALSE(read.IsValid());
}

TEST(SipSettingsPayload, AnAccountNotChangedGoesBackAsItWasRead) {
    const std::string first = "<sip:101@10.0.0.5:5060;transport=udp>;auth_pass=pw;regint=3600";
    // Lines a rebuild from the fields would not give back byte for byte.
    const char* const heldLines[] = {
        // No port, parameters in another order, "sipnat" without an outbound proxy.
        "<sip:200@pbx.example;transport=tcp>;auth_pass=pw2;audio_codecs=PCMA;regint=600;"
        "sipnat=outbound",
        // No server: the strict rule would write no line at all.
        "<sip:200@:5060;transport=udp>;auth_pass=pw2",
        // No interval: rebuilt, it would gain the default one.
        "<sip:200@pbx.example:5061;transport=tls>;auth_pass=pw2;medianat=ice",
        // STUN credentials inside the server value.
        "<sip:200@pbx.example:5060;transport=udp>;auth_pass=pw2;regint=60;"
        "stunserver=stun:u:p@stun.example:3479",
    };
    for (const char* held : heldLines) {
        SCOPED_TRACE(held);
        JsonStringBuilder section;
        section.AddString("account0", first)
            .AddString("account1", held)
            .AddInt("regTimeout", 5)
            .AddInt("regCycleInterval", 60)
            .AddInt("regAttemptsInCycle", 5);
        ApiSipSettings settings;
        settings.FromMqttJson(section.Finish());
        // All the held lines have to read as valid, also the one without a server, which the
        // strict rule could not write.
        ASSERT_TRUE(settings.IsValid());

        // Account 1 changed through the JSON form, account 2 not named.
        RequestParams params;
        // Only the password differs from the first line, which is enough for that account to be
        // rebuilt from its fields.
        ASSERT_TRUE(
            params.Parse(R"({"sip_1":{"login":"101","password":"newpw","sip_server":"10.0.0.5",)"
                         R"("sip_transport":"udp"}})"));
        std::string error = "parse error";
        ASSERT_TRUE(settings.FromRestJson(params, error)) << error;
        // Both rules are tried because a held line takes precedence over them: the line without a
        // server has to come back under the strict rule as well.
        for (bool lenient : {false, true}) {
            RequestParams sent;
            ASSERT_TRUE(sent.Parse(settings.ToMqttJson(lenient)));
            std::string lines[2];
            ASSERT_TRUE(sent.GetString("account0", lines[0]));
            ASSERT_TRUE(sent.GetString("account1", lines[1]));
            EXPECT_EQ("<sip:101@10.0.0.5:5060;transport=udp>;auth_pass=newpw;regint=3600",
                      lines[0]);
            EXPECT_EQ(held, lines[1]);
        }

        // Once changed, account 2 is written from its fields.
        settings.accounts[1].login = "201";
        EXPECT_EQ(settings.accounts[1].ToAccountLine(true), [&] {
            RequestParams sent;
            std::string line;
            sent.Parse(settings.ToMqttJson(true));
            sent.GetString("account1", line);
            return line;
        }());
    }
}

}  // namespace
