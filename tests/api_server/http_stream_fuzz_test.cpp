// A bounded fuzz run over raw HTTP byte streams: mutated requests, split at random places, first
// through the request reader alone (many, fast) and then against a running server on loopback.
// Whatever the bytes, the reader always moves on, and the server never spins, never stops serving
// and answers a good request on another connection after each stream. PANEL_FUZZ_SEED and
// PANEL_FUZZ_SECONDS change the seed and the time (a failure prints the seed to run it again).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/server/HttpListener.h"
#include "api/server/HttpRequestParser.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/RawHttpClient.h"

namespace {

using test_support::RawHttpClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Well-formed requests and a few odd ones, so that mutations start close to what the reader
// accepts and get past the request line. "Authorization: ok" is what the handlers below answer
// with 200. The upload announces 120 bytes but carries 87, so on its own it leaves the server
// waiting for the rest. The list is built once, on the first call.
const std::vector<std::string>& Seeds() {
    static const std::vector<std::string> seeds = {
        "GET /v1/version HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /v1/version HTTP/1.1\r\nHost: x\r\n\r\nPOST /v1/reboot HTTP/1.1\r\nHost: "
        "x\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
        "POST /v1/a HTTP/1.1\r\nAuthorization: ok\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
        "0\r\n\r\nGET /v1/b?x=%41+b HTTP/1.1\r\n\r\n",
        "PATCH /v1/settings HTTP/1.1\r\nAuthorization: ok\r\nExpect: 100-continue\r\n"
        "Content-Length: 7\r\n\r\n{\"a\":1}",
        "GET /v1/x HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n",
        "POST /v1/upload/a HTTP/1.1\r\nAuthorization: ok\r\nContent-Type: multipart/form-data; "
        "boundary=XyZ\r\nContent-Length: 120\r\n\r\n--XyZ\r\nContent-Disposition: form-data; "
        "name=\"file\"; filename=\"a.bin\"\r\n\r\ndata\r\n--XyZ--\r\n",
        "DELETE /v1/../../x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
        "PUT /v1/x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
    };
    return seeds;
}

// Without the variable the number is fixed, so runs draw the same random sequence. The text is
// read as decimal, and text that is no number counts as 0.
uint64_t Seed() {
    const char* text = getenv("PANEL_FUZZ_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 20261216;
}

// The variable replaces the fallback of both tests: "20" gives each of them 20000 ms. The minimum
// stream counts at their ends stay the same, so a very short time can fail them.
std::chrono::milliseconds Budget(std::chrono::milliseconds fallback) {
    const char* text = getenv("PANEL_FUZZ_SECONDS");
    return text != nullptr ? std::chrono::milliseconds(std::atoll(text) * 1000) : fallback;
}

// One seed, or two spliced, changed in a few random ways.
std::string Mutate(std::mt19937_64& random) {
    const auto& seeds = Seeds();
    std::string bytes = seeds[random() % seeds.size()];
    // One time in four the start of one seed is joined to the tail of another. The + 1 lets a cut
    // fall at the very end, so either part may be empty or whole.
    if (random() % 4 == 0) {
        const std::string& other = seeds[random() % seeds.size()];
        bytes = bytes.substr(0, random() % (bytes.size() + 1)) +
                other.substr(random() % (other.size() + 1));
    }
    // Pieces that carry meaning in HTTP framing, which random bytes would seldom form. The last is
    // built by count, since a literal holding just a zero byte would give an empty string.
    static const std::string kTokens[] = {"\r\n",
                                          "\n",
                                          " ",
                                          ":",
                                          "\r\n\r\n",
                                          "0\r\n",
                                          "%",
                                          "\t",
                                          "..",
                                          "Content-Length: 99999\r\n",
                                          "Transfer-Encoding: chunked\r\n",
                                          std::string(1, '\0')};
    const int changes = 1 + static_cast<int>(random() % 6);
    // A splice or an erase can leave nothing, and the modulo by the size below would then divide
    // by zero.
    for (int i = 0; i < changes && !bytes.empty(); ++i) {
        const size_t at = random() % bytes.size();
        switch (random() % 5) {
            case 0:
                // Flips a single bit, which often gives a near neighbour: bit 0 turns the digit 6
                // into 7.
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
                break;
            case 1:
                // Removes one to eight bytes; erase stops at the end of the string when fewer are
                // left.
                bytes.erase(at, 1 + random() % 8);
                break;
            case 2:
                bytes.insert(at, kTokens[random() % (sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 3:
                bytes.insert(at, std::string(1 + random() % 300, static_cast<char>(random())));
                break;
            default:
                // Repeats up to 63 of the bytes at this place, so "ab" may become "abab". substr
                // makes a copy first, so the string is not inserted into itself.
                bytes.insert(at, bytes.substr(at, random() % 64));
                break;
        }
    }
    return bytes;
}

TEST(HttpStreamFuzzTest, TheReaderAlwaysMovesOn) {
    std::mt19937_64 random(Seed());
    const auto end = Clock::now() + Budget(5s);
    size_t streams = 0;
    while (Clock::now() < end) {
        const std::string bytes = Mutate(random);
        HttpRequestParser parser;
        size_t offset = 0;
        // Every step takes bytes, or ends a request, or fails for good: never the same step twice
        // on the same bytes.
        for (int steps = 0; steps < 100000; ++steps) {
            // Bytes the reader did not take are offered again from offset, in a chunk of a new
            // random size. Once the stream is used up the chunk is empty, and the reader must then
            // ask for more, which ends the loop.
            const size_t chunk = std::min(bytes.size() - offset, 1 + random() % 200);
            size_t used = 0;
            const char* piece = nullptr;
            size_t size = 0;
            const auto step = parser.Next(bytes.data() + offset, chunk, &used, &piece, &size);
            ASSERT_LE(used, chunk) << "seed " << Seed();
            if (step == HttpRequestParser::Step::kBody) {
                // Body bytes are a view into the caller's buffer and must lie within the part just
                // taken, so the buffer has to stay in place until they are used.
                ASSERT_GE(piece, bytes.data() + offset);
                ASSERT_LE(piece + size, bytes.data() + offset + used);
            }
            offset += used;
            if (step == HttpRequestParser::Step::kError) {
                ASSERT_NE(parser.errorStatus(), 0);
                break;
            }
            if (step == HttpRequestParser::Step::kDone) {
                parser.Reset();
            } else if (step == HttpRequestParser::Step::kNeedMore) {
                // Asking for more while leaving bytes untaken would make a caller that waits for
                // new input stall on input it already has.
                ASSERT_EQ(used, chunk) << "seed " << Seed();
                if (offset == bytes.size()) {
                    break;
                }
            } else if (step == HttpRequestParser::Step::kHead) {
                ASSERT_FALSE(parser.head().method.empty());
                ASSERT_EQ(parser.head().path[0], '/');
            }
        }
        ++streams;
    }
    // A run that got through only a few streams would have proved little, however clean it looked.
    EXPECT_GT(streams, 1000u);
}

// RUSAGE_SELF counts user and system time of the whole process, so the server loop on its own
// thread is included. The caller sleeps between its two readings, which leaves that loop as the
// main thing measured.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(HttpStreamFuzzTest, NoStreamHoldsTheServer) {
    int port = 0;
    std::unique_ptr<HttpListener> server;
    // Another process can take the port between picking it and binding it, so a failed start drops
    // the listener and tries again with a new port, five times at most.
    for (int attempt = 0; attempt < 5 && !server; ++attempt) {
        port = PickFreePort();
        server = std::make_unique<HttpListener>(static_cast<uint16_t>(port), "/tmp/up", "");
        HttpTimeouts waits;
        // Short waits let the server give up on unfinished streams quickly. They also have to stay
        // below the one-second pause after the streams, or old connections would still be timing
        // out while the idle loop is measured.
        waits.keepAliveMs = 300;
        waits.headMs = 300;
        waits.bodyIdleMs = 300;
        waits.bodyTotalMs = 600;
        waits.writeIdleMs = 300;
        server->SetTimeouts(waits);
        for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
            // The good request below goes to /v1/ok and expects 200, so this handler has to serve
            // paths under /v1 as well. Sending the body back makes the server write answers of
            // varying size. PUT has no handler, though one of the seeds uses it.
            server->AddHandler(method, "/v1", [](HttpRequest& request) {
                HttpResponse response;
                response.status = request.authorization == "ok" ? 200 : 401;
                response.SetBody(request.body);
                return response;
            });
        }
        // The data callback accepts each piece and keeps nothing, so uploads run through the
        // multipart reading without touching the disk here.
        server->AddUploadHandler(
            "/v1/upload/:name",
            [](HttpRequest& request) {
                HttpResponse response;
                response.status = request.authorization == "ok" ? 200 : 401;
                return response;
            },
            [](int, const std::vector<uint8_t>&) { return true; });
        if (!server->Start()) {
            server.reset();
        }
    }
    ASSERT_TRUE(server);
    std::atomic<bool> stop{false};
    // The loop uses server and stop by reference, so it has to be joined before either goes away.
    std::thread loop([&] {
        while (!stop) {
            server->Service();
        }
    });
    // One more than the seed, so this test does not replay the streams of the reader test.
    // Messages still print Seed() itself, the value to put into the variable.
    std::mt19937_64 random(Seed() + 1);
    const auto end = Clock::now() + Budget(15s);
    size_t streams = 0;
    while (Clock::now() < end) {
        // A few streams at once, each split at random places and left open or closed early.
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        for (int i = 0; i < 4; ++i) {
            auto client = std::make_unique<RawHttpClient>(port);
            const std::string bytes = Mutate(random);
            for (size_t at = 0; at < bytes.size();) {
                const size_t piece = 1 + random() % 512;
                client->Send(bytes.substr(at, piece));
                at += piece;
            }
            // About half are closed right after sending, perhaps before an answer is written. The
            // others stay open in clients until the round ends, and so are still there when the
            // good request is sent.
            if (random() % 2 == 0) {
                client->Close();
            }
            clients.push_back(std::move(client));
            ++streams;
        }
        RawHttpClient good(port);
        good.Send("GET /v1/ok HTTP/1.1\r\nAuthorization: ok\r\n\r\n");
        const std::string answer = good.ReadAnswer(60000);
        // rfind with position 0 can match only at the start, so this tests a prefix without
        // searching the rest of the answer.
        ASSERT_EQ(0u, answer.rfind("HTTP/1.1 200", 0))
            << "seed " << Seed() << " after " << streams << " streams: " << answer;
    }
    // Once the streams are over, the loop idles: no step wakes for a connection it cannot serve.
    std::this_thread::sleep_for(1s);
    const double before = ThreadCpuSeconds();
    std::this_thread::sleep_for(1s);
    // A loop that spins would use close to a full second of processor time here; 0.05 allows five
    // percent of one core.
    EXPECT_LT(ThreadCpuSeconds() - before, 0.05) << "seed " << Seed();
    // The flag is set before Cancel, so the loop finds it set when Service returns and does not go
    // round again; join then waits for the thread to finish.
    stop = true;
    server->Cancel();
    loop.join();
    EXPECT_GT(streams, 100u);
}

}  // namespace
