// The downloader against Python's http.server on loopback, plain and TLS: status and body, the
// request headers, certificates checked against OpenSSL's trust paths, and the bounds on size and
// time that make a download count as no response; against a misbehaving peer, that only a whole
// answer counts.
#include "api/clients/HttpDownloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/api_clients/HttpTestServer.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace http_test;
using namespace std::chrono_literals;

std::string Url(const char* scheme, int port, const std::string& path) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

// Builds a fresh downloader per call, so neither bounds nor state carry over between downloads and
// a changed environment is seen by the next one. The default bound of 1 << 20 is 1048576 bytes,
// the size the tests of the body limit are built around.
HttpDownloader::Result Download(const std::string& url, size_t maxBytes = 1 << 20,
                                int32_t maxMs = 10000) {
    HttpDownloader downloader(maxBytes, maxMs);
    return downloader.Get("GET", url, {{"Accept", "*/*"}, {"Connection", "close"}}, {});
}

// Copies by length, so zero bytes in a body survive the comparison with the expected string.
std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(HttpDownloaderUrl, SplitsSchemeHostPortAndPath) {
    // Where ok is false, the columns after it are not compared. Port 70000 is refused because it
    // does not fit the 16 bits of a port (at most 65535), and the twenty-digit one must not wrap
    // into a valid number. The scheme is matched with its case, so "HTTP" is refused, and a URL
    // needs a slash after the host.
    const struct {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
        bool tls;
    } cases[] = {
        {"http://example.org/a/b.pcm", true, "example.org", 80, "/a/b.pcm", false},
        {"https://example.org/s?x=1", true, "example.org", 443, "/s?x=1", true},
        {"http://h:8080/p", true, "h", 8080, "/p", false},
        {"https://h:8443x/p", true, "h", 8443, "/p", true},  // digits up to the first other one
        {"http://h/", true, "h", 80, "/", false},
        {"http://h", false, "", 0, "", false},
        {"http://h:/p", false, "", 0, "", false},
        {"http://h:x1/p", false, "", 0, "", false},
        {"http://h:70000/p", false, "", 0, "", false},
        {"http://h:99999999999999999999/p", false, "", 0, "", false},
        {"ftp://h/p", false, "", 0, "", false},
        {"HTTP://h/p", false, "", 0, "", false},
        {"", false, "", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Declared inside the loop so that a result of the row before cannot pass for this one's.
        std::string host, path;
        uint16_t port = 0;
        bool tls = false;
        ASSERT_EQ(c.ok, HttpDownloader::ParseUrl(c.url, host, port, path, tls));
        if (c.ok) {
            EXPECT_EQ(c.host, host);
            EXPECT_EQ(c.port, port);
            EXPECT_EQ(c.path, path);
            EXPECT_EQ(c.tls, tls);
        }
    }
}

class HttpDownloaderTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process: a CA file left set here would change which
    // certificates later tests accept.
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }
    ScratchRoot root_;
};

TEST_F(HttpDownloaderTest, PlainDownloadGivesStatusAndBodyWithTheGivenHeaders) {
    HttpTestServer server(root_.Path(), false);
    ASSERT_NE(0, server.Port());
    std::string sound(1000, '\0');
    // The pattern runs through every byte value, zero included, so a body cut at a zero byte or
    // altered as text would show. The values wrap at 256: i = 20 gives 260, stored as 4.
    for (size_t i = 0; i < sound.size(); ++i) {
        sound[i] = static_cast<char>(i * 13);
    }
    server.Put("s.pcm", sound);
    HttpDownloader::Result got = Download(Url("http", server.Port(), "/s.pcm"));
    EXPECT_EQ(200, got.status);
    EXPECT_EQ(sound, Text(got.body));
    // The server's record holds the method, the path and the Accept value, which shows that the
    // header given in Download was really sent.
    EXPECT_NE(std::string::npos, server.Requests().find("GET /s.pcm */*")) << server.Requests();

    // An error status is still an answer, so it comes through as 404 and not as -1.
    EXPECT_EQ(404, Download(Url("http", server.Port(), "/none.pcm")).status);
}

TEST_F(HttpDownloaderTest, NoResponseAtAllIsMinusOne) {
    int port = PickFreePort();  // nobody listens there
    // The first URL is well formed and fails at connecting; the other two are of the kinds
    // ParseUrl refuses. The caller sees the same -1 and empty body for both causes.
    const std::string urls[] = {
        Url("http", port, "/s.pcm"),
        "http://127.0.0.1:" + std::to_string(port),  // no path: not even tried
        "ftp://127.0.0.1/s.pcm",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        HttpDownloader::Result got = Download(url);
        EXPECT_EQ(-1, got.status);
        EXPECT_TRUE(got.body.empty());
    }
}

TEST_F(HttpDownloaderTest, BodiesOverTheBoundAndSilentServersCountAsNoResponse) {
    HttpTestServer server(root_.Path(), false);
    ASSERT_NE(0, server.Port());
    // The bound is inclusive: 1048576 bytes are accepted and 1048577 are not.
    server.Put("max.pcm", std::string(1 << 20, 'a'));
    server.Put("over.pcm", std::string((1 << 20) + 1, 'a'));
    HttpDownloader::Result max = Download(Url("http", server.Port(), "/max.pcm"));
    EXPECT_EQ(200, max.status);
    EXPECT_EQ(size_t{1} << 20, max.body.size());
    EXPECT_EQ(-1, Download(Url("http", server.Port(), "/over.pcm")).status);

    // Without a length the bound still holds while the bytes keep coming.
    auto before = std::chrono::steady_clock::now();
    // The bound here is 65536 bytes, passed explicitly in place of the default.
    EXPECT_EQ(-1, Download(Url("http", server.Port(), "/nolength"), 64 * 1024).status);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);

    // Restarted so that the silent exchange is timed alone, without the download before it.
    before = std::chrono::steady_clock::now();
    HttpDownloader::Result silent = Download(Url("http", server.Port(), "/silent"), 1 << 20, 500);
    EXPECT_EQ(-1, silent.status);
    // Well before the server's own minute of silence ends.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TEST_F(HttpDownloaderTest, TlsNeedsACertificateTheTrustPathsVouchFor) {
    const std::string certs = root_.Make("/certs/x");
    // Cuts the last part off, so a path ending in /certs/x becomes the folder ending in /certs,
    // where the certificates and ca.pem go.
    const std::string certFolder = certs.substr(0, certs.rfind('/'));
    ASSERT_TRUE(MakeCertificates(certFolder));
    HttpTestServer server(root_.Path(), true, certFolder);
    ASSERT_NE(0, server.Port());
    server.Put("s.pcm", "pcm-bytes");

    // The test's CA is unknown to the system store.
    EXPECT_EQ(-1, Download(Url("https", server.Port(), "/s.pcm")).status);

    // Must come after the refused download above, which needs the CA to be still unknown. OpenSSL
    // takes the file named here in place of its default CA file, and the final 1 replaces a value
    // already set.
    setenv("SSL_CERT_FILE", (certFolder + "/ca.pem").c_str(), 1);
    HttpDownloader::Result got = Download(Url("https", server.Port(), "/s.pcm"));
    EXPECT_EQ(200, got.status);
    EXPECT_EQ("pcm-bytes", Text(got.body));
    EXPECT_EQ(404, Download(Url("https", server.Port(), "/none")).status);
    // Plain HTTP to the TLS port gets no status.
    EXPECT_EQ(-1, Download(Url("http", server.Port(), "/s.pcm"), 1 << 20, 2000).status);
}

}  // namespace

// Only a whole answer counts; a status is whatever the peer said, taken as it is.
TEST_F(HttpDownloaderTest, AnAnswerCountsOnlyWholeAndEachBoundSaysItEnded) {
    test_support::MisbehavingPeer peer(root_.Path());
    ASSERT_NE(0, peer.HttpPort());
    peer.Release();
    using Outcome = HttpDownloader::Outcome;
    // Failed exchanges share status -1 and an empty body, so the outcome alone tells a cut answer
    // from one too large or too late. Statuses such as 401 and 302 are whole answers with their
    // bodies; the redirect is handed back, not followed. A 204 is whole with no body at all.
    const struct {
        const char* path;
        int32_t status;
        Outcome outcome;
        size_t bytes;
    } cases[] = {
        {"/whole", 200, Outcome::kWhole, 1000},
        {"/chunked", 200, Outcome::kWhole, 1000},
        {"/status/204", 204, Outcome::kWhole, 0},
        {"/status/202", 202, Outcome::kWhole, 1000},
        {"/status/401", 401, Outcome::kWhole, 1000},
        {"/status/302", 302, Outcome::kWhole, 1000},
        {"/cut", -1, Outcome::kCut, 0},
        {"/chunked-cut", -1, Outcome::kCut, 0},
        {"/flood", -1, Outcome::kTooLarge, 0},
        {"/flood-length", -1, Outcome::kTooLarge, 0},
        {"/trickle", -1, Outcome::kTimedOut, 0},
        {"/hang", -1, Outcome::kTimedOut, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The 1000-byte answers lie far below the 200000 allowed, while the floods exceed it. The
        // 1500 ms bound is what ends /trickle and /hang.
        HttpDownloader::Result got = Download(Url("http", peer.HttpPort(), c.path), 200000, 1500);
        EXPECT_EQ(c.status, got.status);
        EXPECT_EQ(c.outcome, got.outcome);
        EXPECT_EQ(c.bytes, got.body.size());
    }
    // Refused on the length announced, before the body.
    EXPECT_EQ(1, test_support::CountOf(peer.Notes(), "gone http /flood-length\n"));
}

TEST_F(HttpDownloaderTest, AnExchangeNoLongerWantedEndsAtOnce) {
    test_support::MisbehavingPeer peer(root_.Path());
    ASSERT_NE(0, peer.HttpPort());
    // Atomic because the leaving thread writes it while the download is still running and asking
    // for it.
    std::atomic<bool> wanted{true};
    // Waits until the peer has noted the request, so the stop falls in the middle of a running
    // exchange and not before it began.
    std::thread leave([&] {
        ASSERT_TRUE(test_support::WaitUntil(
            [&] { return peer.Notes().find("http /hang") != std::string::npos; }, 60s));
        wanted = false;
    });
    // Lives outside the block so that the downloader is already destroyed when the result and the
    // peer's notes are checked.
    HttpDownloader::Result got;
    {
        // The bound is far off: only the leave ends it.
        HttpDownloader downloader(1 << 20, 600000, [&] { return !wanted; });
        // Blocks this thread; the way out is the callback returning true once wanted is false.
        got = downloader.Get("GET", Url("http", peer.HttpPort(), "/hang"),
                             {{"Connection", "close"}}, {});
    }
    // The thread holds references to peer and wanted, so it has to end before they go out of
    // scope.
    leave.join();
    EXPECT_EQ(-1, got.status);
    EXPECT_EQ(HttpDownloader::Outcome::kStopped, got.outcome);
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return peer.Notes().find("gone http /hang") != std::string::npos; }, 60s));
}
