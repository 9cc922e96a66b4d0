// The one masking rule of every program's log lines.
#include "common/text/SecretMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row holds a raw line and the exact text MaskSecrets must give back, so masking too much
// fails just as masking too little does. Whatever the length of the secret, the mask is four
// asterisks, and an empty auth_pass gets it too, so the log does not show that the password was
// blank. The parameter's own spelling and the blanks round '=' stay as written.
TEST(SecretMask, SipLinePasswordsAreMasked) {
    // Quoted values decide where a mask ends. In auth_pass="p;w";x=1 the semicolon inside the
    // quotes belongs to the password, and so does one after an escaped quote, so the mask runs to
    // the closing quote and x=1 survives. A quote that is not closed masks to the end of the line.
    // In stunserver and address rows the last '@' ends the password: alice:p:w@x@host becomes
    // alice:****@host.
    const struct {
        const char* line;
        const char* masked;
    } cases[] = {
        {"", ""},
        {"<sip:100@pbx>;video_codecs=H264", "<sip:100@pbx>;video_codecs=H264"},
        // auth_pass: at the end, before the next parameter, empty, any case, blanks round '='.
        {"<sip:100@pbx>;auth_pass=abc;medianat=ice", "<sip:100@pbx>;auth_pass=****;medianat=ice"},
        {"<sip:100@pbx>;auth_pass=abc", "<sip:100@pbx>;auth_pass=****"},
        {"<sip:100@pbx>;auth_pass=;x=1", "<sip:100@pbx>;auth_pass=****;x=1"},
        {"<sip:100@pbx>;AUTH_PASS=abc", "<sip:100@pbx>;AUTH_PASS=****"},
        {"<sip:100@pbx>;AUTH_PASS = x", "<sip:100@pbx>;AUTH_PASS = ****"},
        {"<sip:100@pbx>;Auth_Pass\t=\tx y;medianat=ice",
         "<sip:100@pbx>;Auth_Pass\t=\t****;medianat=ice"},
        {"<sip:1@a>;auth_pass=\"p;w\";x=1", "<sip:1@a>;auth_pass=****;x=1"},
        {"<sip:1@a>;auth_pass=\"p\\\";w\";x=1", "<sip:1@a>;auth_pass=****;x=1"},
        {"<sip:1@a>;auth_pass=\"open", "<sip:1@a>;auth_pass=****"},
        {"auth_pass=a;auth_pass=b", "auth_pass=****;auth_pass=****"},
        // Other password parameters.
        {"<sip:1@a>;password=abc;x=1", "<sip:1@a>;password=****;x=1"},
        {"<sip:1@a>;PassWord = abc", "<sip:1@a>;PassWord = ****"},
        {"<sip:1@a>;turnpass=abc;x=1", "<sip:1@a>;turnpass=****;x=1"},
        {"<sip:1@a>;Stun_PASS =abc", "<sip:1@a>;Stun_PASS =****"},
        {"<sip:1@a>;passport=P1;pass_hint=h", "<sip:1@a>;passport=P1;pass_hint=h"},
        // Inside the address a parameter also ends at the closing bracket.
        {"<sip:1@a;password=abc>;x=1", "<sip:1@a;password=****>;x=1"},
        // stunserver: only the password between the user and the host.
        {"<sip:1@a>;stunserver=stun:alice:pw@stun.example.net",
         "<sip:1@a>;stunserver=stun:alice:****@stun.example.net"},
        {"<sip:1@a>;stunserver=stun:alice:pw@stun.example.net:3478;x=1",
         "<sip:1@a>;stunserver=stun:alice:****@stun.example.net:3478;x=1"},
        {"<sip:1@a>;STUNSERVER = ice:alice:p:w@x@stun.example.net",
         "<sip:1@a>;STUNSERVER = ice:alice:****@stun.example.net"},
        {"<sip:1@a>;stunserver=ice::pw@host", "<sip:1@a>;stunserver=ice::****@host"},
        {"<sip:1@a>;stunserver=ice:alice:@host", "<sip:1@a>;stunserver=ice:alice:****@host"},
        {"<sip:1@a>;stunserver=alice:pw@host", "<sip:1@a>;stunserver=alice:****@host"},
        {"<sip:1@a>;stunserver=stun.example.net:3478;x=1",
         "<sip:1@a>;stunserver=stun.example.net:3478;x=1"},
        {"<sip:1@a>;stunserver=ice:stun.example.net", "<sip:1@a>;stunserver=ice:stun.example.net"},
        {"<sip:1@a>;stunserver=", "<sip:1@a>;stunserver="},
        // The address's user:password, with or without brackets, any scheme case.
        {"<sip:100:SecA3@h>", "<sip:100:****@h>"},
        {"<sip:100:SecA3@h:5060;transport=tcp>;auth_pass=x",
         "<sip:100:****@h:5060;transport=tcp>;auth_pass=****"},
        {"<SIPS:100:p:w@x@h>", "<SIPS:100:****@h>"},
        {"<sip:100:@h>", "<sip:100:****@h>"},
        {"sip:100:SecA3@h", "sip:100:****@h"},
        {"<sip:1@a>;outbound=\"sip:proxy:pw@p.example;lr\"",
         "<sip:1@a>;outbound=\"sip:proxy:****@p.example;lr\""},
        // No password in these addresses.
        {"<sip:100@h:5060>", "<sip:100@h:5060>"},
        {"<sip:h:5060;transport=udp>", "<sip:h:5060;transport=udp>"},
        {"<sip:100@h>;x=nosip:a:b@c", "<sip:100@h>;x=nosip:a:b@c"},
        // All at once, as the cloud writes the line.
        {"<sip:100@pbx.example.net;transport=tls>;auth_pass=S1;video_codecs=h264;medianat=ice;"
         "stunserver=ice:alice:S2@stun.example.net;password=S3",
         "<sip:100@pbx.example.net;transport=tls>;auth_pass=****;video_codecs=h264;medianat=ice;"
         "stunserver=ice:alice:****@stun.example.net;password=****"},
    };
    for (const auto& c : cases) {
        // A failed comparison shows the expected and the masked text but not the input, so the
        // trace adds the raw line.
        SCOPED_TRACE(c.line);
        // The masked text must come back as a string object: with plain char pointers on both
        // sides EXPECT_EQ would compare addresses.
        EXPECT_EQ(c.masked, MaskSecrets(c.line));
    }
}

// Here the name and the value arrive apart, so there is no parameter boundary to find. PASSWORD
// with "S1;x=1" is masked whole, while within a line the mask would stop at the semicolon. For
// other names the value itself is searched: proxy keeps its user and host and loses just S3.
TEST(SecretMask, ParameterValuesAreMaskedByTheirName) {
    const struct {
        const char* name;
        const char* value;
        const char* masked;
    } cases[] = {
        {"auth_pass", "S1", "****"},
        {"AUTH_PASS", "S1", "****"},
        {"Auth_Pass", "", "****"},
        {"PASSWORD", "S1;x=1", "****"},
        {"stunPass", "S1", "****"},
        {"STUNSERVER", "ice:alice:S2@stun.example.net", "ice:alice:****@stun.example.net"},
        {"proxy", "sip:u:S3@p.example", "sip:u:****@p.example"},
        {"passport", "P1", "P1"},
        {"medianat", "ice", "ice"},
    };
    for (const auto& c : cases) {
        // The value S1 occurs in several rows, so the trace needs the name to tell them apart.
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(c.masked, MaskSecretValue(c.name, c.value));
    }
}

}  // namespace
