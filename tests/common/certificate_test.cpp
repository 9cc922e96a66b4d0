// Certificate checks on certificates and keys made by the openssl tool for this run: RSA pairs
// that match and that don't, CA and server certificates, an EC pair, broken and cut texts.
#include "common/system/CertificateChecks.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/ScratchRoot.h"

namespace {

// Builds key and certificate files with the openssl command line once for the suite, loads their
// text into a shared map by file name, and runs tables of inputs through the certificate check
// functions. The suite setup has to fill the map before a test asks for a text, because the tables
// hold raw pointers into the map's strings. After a row's calls the tests also look at OpenSSL's
// error queue, so a check that gives the right answer but leaves an error behind still fails.
class CertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new ScratchRoot();
        const std::string dir = root_->Path();
        // The order matters: server.crt needs ca.crt, ca.key and server.csr from the commands
        // before it, and both rewritten server keys need server.key.
        const std::string commands[] = {
            // Root CA, and a server certificate it signs (no basic constraints).
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
            " -subj /CN=Test-Root -addext basicConstraints=critical,CA:TRUE",
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
            " -subj /CN=server",
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out server.crt -days 2",
            // Self-signed, explicitly not a CA.
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.crt -days 2"
            " -subj /CN=leaf -addext basicConstraints=CA:FALSE",
            // The server key in the traditional RSA form and encrypted.
            "openssl rsa -in server.key -traditional -out server-rsa.key",
            "openssl pkey -in server.key -aes128 -passout pass:secret -out server-enc.key",
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ec.key -out ec.crt -days 2 -subj /CN=ec",
        };
        for (const std::string& command : commands) {
            // A std::system call starts its own shell, so the cd is repeated for each command.
            std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(line.c_str()), 0) << command;
        }
        for (const char* name : {"ca.crt", "server.crt", "leaf.crt", "ec.crt", "server.key",
                                 "server-rsa.key", "server-enc.key", "leaf.key", "ec.key"}) {
            std::ifstream in(dir + "/" + name);
            std::stringstream text;
            text << in.rdbuf();
            (*pem_)[name] = text.str();
            // A file that could not be opened leaves the stream empty, so this also catches a
            // missing file.
            ASSERT_FALSE((*pem_)[name].empty()) << name;
        }
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    // The pointer stays good while the map entry is unchanged; adding other names does not move
    // it. A name that was not loaded yields an empty text, not an error, so a typo here shows up
    // as a refused certificate or key.
    static const char* Pem(const std::string& name) { return (*pem_)[name].c_str(); }

    static ScratchRoot* root_;
    static std::map<std::string, std::string>* pem_;
};

ScratchRoot* CertificateTest::root_ = nullptr;
std::map<std::string, std::string>* CertificateTest::pem_ = new std::map<std::string, std::string>;

TEST_F(CertificateTest, RecognisesCertificatesAndCaCertificates) {
    const std::string ca = Pem("ca.crt");
    const std::string cut = ca.substr(0, ca.size() / 2);
    const std::string caWithTail = ca + "garbage that is not PEM";
    // One character in the middle is replaced, so the length and both marker lines stay intact and
    // the refusal must come from the body.
    const std::string broken = [&] {
        std::string text = ca;
        text[text.size() / 2] = '*';  // not base64
        return text;
    }();
    std::string noEnd = ca.substr(0, ca.find("-----END"));
    // A length of 0 takes the text up to its terminator; another length bounds what is read. So
    // the CA text with a garbage tail passes when given ca.size(), and the good CA text fails when
    // given half of it. The EC row expects an authority although its command names no basic
    // constraints: openssl req -x509 takes them from its stock configuration, which sets CA:TRUE.
    struct Case {
        const char* name;
        const char* text;
        size_t length;
        bool certificate;
        bool authority;
    } cases[] = {
        {"root CA", ca.c_str(), 0, true, true},
        {"server signed by the CA", Pem("server.crt"), 0, true, false},
        {"self-signed, CA:FALSE", Pem("leaf.crt"), 0, true, false},
        {"EC certificate", Pem("ec.crt"), 0, true, true},
        {"root CA with its exact length", caWithTail.c_str(), ca.size(), true, true},
        {"root CA cut by the length", ca.c_str(), ca.size() / 2, false, false},
        {"certificate cut in the middle", cut.c_str(), 0, false, false},
        {"broken base64", broken.c_str(), 0, false, false},
        {"no end line", noEnd.c_str(), 0, false, false},
        {"private key", Pem("server.key"), 0, false, false},
        {"empty text", "", 0, false, false},
        {"null", nullptr, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsCertificatePemValid(c.text, c.length), c.certificate);
        EXPECT_EQ(IsCaCertificatePem(c.text, c.length), c.authority);
        // Both CA checks must agree on every row, refused and null texts included.
        EXPECT_EQ(IsCaCertificate(c.text, c.length), c.authority);
        // Peeking does not remove an entry, so an error left by one row would also fail the rows
        // after it.
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(CertificateTest, MatchesOnlyTheRsaKeyOfTheCertificate) {
    const std::string server = Pem("server.crt");
    const std::string cut = server.substr(0, server.size() / 2);
    // A match means the certificate holds the public half of the key. Having signed the
    // certificate is not enough, so ca.crt with server.key is refused. The EC files do belong
    // together and are still refused, since RSA is the one key type accepted, and the encrypted
    // key is refused because no passphrase is passed.
    struct Case {
        const char* name;
        const char* certificate;
        const char* key;
        bool match;
    } cases[] = {
        {"pair", Pem("server.crt"), Pem("server.key"), true},
        {"pair, traditional key form", Pem("server.crt"), Pem("server-rsa.key"), true},
        {"other pair", Pem("leaf.crt"), Pem("leaf.key"), true},
        {"key of another pair", Pem("server.crt"), Pem("leaf.key"), false},
        {"issuer's certificate", Pem("ca.crt"), Pem("server.key"), false},
        {"encrypted key", Pem("server.crt"), Pem("server-enc.key"), false},
        {"EC pair", Pem("ec.crt"), Pem("ec.key"), false},
        {"RSA certificate, EC key", Pem("server.crt"), Pem("ec.key"), false},
        {"EC certificate, RSA key", Pem("ec.crt"), Pem("server.key"), false},
        {"cut certificate", cut.c_str(), Pem("server.key"), false},
        {"key given as certificate", Pem("server.key"), Pem("server.key"), false},
        {"certificate given as key", Pem("server.crt"), Pem("server.crt"), false},
        {"no certificate", nullptr, Pem("server.key"), false},
        {"no key", Pem("server.crt"), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CertificateMatchesKey(c.certificate, c.key), c.match);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

}  // namespace
