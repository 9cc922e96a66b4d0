// The request reader over byte streams: every split of the same bytes reads the same requests,
// pipelined requests are told apart exactly, and what is no request is refused with the fitting
// status instead of being guessed at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/server/HttpRequestParser.h"

namespace {

// What the reader made of the bytes, fed in pieces of at most `step` bytes: one entry per head
// ("GET /path?query"), the body joined, "done", or "error <status>".
std::vector<std::string> Read(const std::string& bytes, size_t step) {
    std::vector<std::string> seen;
    HttpRequestParser parser;
    std::string body;
    std::string pending;
    // The bound is inclusive, so a last round may run with an empty piece: three bytes at step 1
    // give rounds at 0, 1, 2 and 3. substr accepts a start equal to the size, and a step of size +
    // 1 leaves just the round at 0, which feeds the bytes whole.
    for (size_t at = 0; at <= bytes.size(); at += step) {
        pending += bytes.substr(at, step);
        size_t offset = 0;
        // One piece can hold several steps, such as a head, its body and the next head, so Next is
        // called again on what is left until it asks for more. The guard ends the loop should the
        // reader hand out steps without end.
        for (int guard = 0; guard < 100000; ++guard) {
            size_t used = 0;
            const char* piece = nullptr;
            size_t size = 0;
            const auto result =
                parser.Next(pending.data() + offset, pending.size() - offset, &used, &piece, &size);
            offset += used;
            if (result == HttpRequestParser::Step::kNeedMore) {
                // Asking for more means the piece has been taken whole: a half-read line is kept
                // inside the parser, and the caller need not offer those bytes again.
                EXPECT_EQ(offset, pending.size());
                break;
            }
            if (result == HttpRequestParser::Step::kError) {
                // An error ends the reading, so this entry is the last one. Body bytes gathered
                // before it are dropped, since a body is listed only when its request is done.
                seen.push_back("error " + std::to_string(parser.errorStatus()));
                return seen;
            }
            if (result == HttpRequestParser::Step::kHead) {
                const auto& head = parser.head();
                seen.push_back(head.method + " " + head.path +
                               (head.query.empty() ? "" : "?" + head.query));
            } else if (result == HttpRequestParser::Step::kBody) {
                // A body step has to carry bytes. They are joined because their borders follow the
                // split: "abc" may come as one piece or as three, yet must give one entry. append
                // copies them before pending is erased.
                EXPECT_GT(size, 0u);
                body.append(piece, size);
            } else {
                // A request without a body, or with a length of zero, goes from its head straight
                // to done and gets no body entry.
                if (!body.empty()) {
                    seen.push_back("body " + body);
                }
                body.clear();
                seen.push_back("done");
                // Makes the parser ready for the next request on the same stream; the loop goes on
                // at offset, where a pipelined request begins.
                parser.Reset();
            }
        }
        pending.erase(0, offset);
    }
    return seen;
}

// The same reading whatever the pieces: whole, one byte at a time, and a few sizes between.
std::vector<std::string> ReadEverySplit(const std::string& bytes) {
    const std::vector<std::string> whole = Read(bytes, bytes.size() + 1);
    // A step of 1 cuts inside line ends, chunk sizes and escapes, and the others move the cuts
    // elsewhere. For streams shorter than 64 bytes the last step is a single piece again.
    for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
        EXPECT_EQ(Read(bytes, step), whole) << "pieces of " << step;
    }
    // A mismatch is reported but does not end the run. The caller still compares this reading with
    // the expected one, so splits that agree on a wrong reading fail too.
    return whole;
}

using Seen = std::vector<std::string>;

TEST(HttpRequestParserTest, RequestsAreToldApartWhateverTheSplit) {
    struct Case {
        const char* name;
        std::string bytes;
        Seen seen;
    };
    // Errors in the request line or a header stand alone, while those in chunks follow the head
    // entry, since the head is handed out before the body is read. Chunk sizes are hexadecimal: 0a
    // announces the ten bytes after abc. With a chunk size of 1 and the data "ab", the b stands
    // where the line end must be. The value with the zero byte is built with an explicit length
    // because a plain literal would end at that byte.
    const Case cases[] = {
        {"plain get", "GET /v1/version HTTP/1.1\r\nHost: x\r\n\r\n", {"GET /v1/version", "done"}},
        {"pipelined get then post with a body",
         "GET /v1/version HTTP/1.1\r\nHost: x\r\n\r\nPOST /v1/reboot HTTP/1.1\r\nHost: "
         "x\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
         {"GET /v1/version", "done", "POST /v1/reboot", "body {\"a\":1}", "done"}},
        {"chunked body, extension and trailer, then a pipelined get",
         "POST /v1/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0a\r\n0123456789"
         "\r\n0\r\nTrailer: 1\r\n\r\nGET /v1/b?q=1 HTTP/1.1\r\n\r\n",
         {"POST /v1/a", "body abc0123456789", "done", "GET /v1/b?q=1", "done"}},
        {"bare line ends and a stray blank line before the request",
         "\r\nDELETE /v1/x HTTP/1.0\nContent-Length: 2\n\nok",
         {"DELETE /v1/x", "body ok", "done"}},
        {"length zero",
         "PATCH /v1/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         {"PATCH /v1/x", "done"}},
        {"obs-fold", "GET /v1/x HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", {"error 400"}},
        {"length beside a coding",
         "POST /v1/x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"error 400"}},
        {"two lengths that differ",
         "POST /v1/x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
         {"error 400"}},
        {"a coding other than chunked",
         "POST /v1/x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         {"error 501"}},
        {"another protocol version", "GET /v1/x HTTP/2.0\r\n\r\n", {"error 505"}},
        {"no version", "GET /v1/x\r\n\r\n", {"error 400"}},
        {"a target that is no path", "GET v1/x HTTP/1.1\r\n\r\n", {"error 400"}},
        {"a header without a colon", "GET /v1/x HTTP/1.1\r\nNoColon\r\n\r\n", {"error 400"}},
        {"a blank in a header name", "GET /v1/x HTTP/1.1\r\nHost : x\r\n\r\n", {"error 400"}},
        {"a control byte in a value",
         std::string("GET /v1/x HTTP/1.1\r\nX: a\0b\r\n\r\n", 28),
         {"error 400"}},
        {"a broken chunk size",
         "POST /v1/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         {"POST /v1/x", "error 400"}},
        {"chunk data longer than its size",
         "POST /v1/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         {"POST /v1/x", "error 400"}},
        {"a broken escape in the path", "GET /v1/%zz HTTP/1.1\r\n\r\n", {"error 400"}},
        {"a NUL in the path", "GET /v1/a%00b HTTP/1.1\r\n\r\n", {"error 400"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEverySplit(c.bytes), c.seen);
    }
}

TEST(HttpRequestParserTest, LengthsNoBodyCanHaveAreRefused) {
    // A length is plain digits up to 2147483647: a sign is refused even on zero, and so is one
    // more than the limit. The twenty nines do not fit in 64 bits, so a value that wraps around
    // must not pass for a small one.
    for (const char* length :
         {"abc", "-5", "-0", "+7", "12x", "1 2", "2147483648", "99999999999999999999", ""}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(Read(std::string("POST /v1/x HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n",
                       1000),
                  Seen{"error 400"});
    }
    // The largest length passes, with the blanks around it stripped. No body follows, so the
    // reader hands out the head and then waits for more.
    EXPECT_EQ(Read("POST /v1/x HTTP/1.1\r\nContent-Length:  2147483647 \r\n\r\n", 1000).front(),
              "POST /v1/x");
}

TEST(HttpRequestParserTest, HeadsAndLinesAreBounded) {
    const std::string longTarget =
        "GET /" + std::string(HttpRequestParser::kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Read(longTarget, 4096), Seen{"error 414"});
    // Without a line end the refusal comes as soon as the line is too long, not at its end.
    EXPECT_EQ(Read("GET /" + std::string(100000, 'a'), 4096), Seen{"error 414"});
    std::string manyHeaders = "GET /v1/x HTTP/1.1\r\n";
    // The bound is inclusive, which gives one field more than kMaxHeaders.
    for (size_t i = 0; i <= HttpRequestParser::kMaxHeaders; ++i) {
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    }
    EXPECT_EQ(Read(manyHeaders + "\r\n", 4096), Seen{"error 431"});
    // A single value as long as the whole head may be. The request line before it was fine, hence
    // 431 and not 414.
    EXPECT_EQ(Read("GET /v1/x HTTP/1.1\r\nX: " + std::string(HttpRequestParser::kMaxHead, 'v') +
                       "\r\n\r\n",
                   4096),
              Seen{"error 431"});
    // Blank lines before a request count against the head too.
    std::string blanks;
    // Two bytes a line make twice kMaxHead. No request line has been read by then, so the status
    // is the one for an overlong line.
    for (size_t i = 0; i < HttpRequestParser::kMaxHead; ++i) {
        blanks += "\r\n";
    }
    EXPECT_EQ(Read(blanks, 4096), Seen{"error 414"});
    // A URI of 4000 bytes is a request like any other.
    const std::string path = "/v1/" + std::string(4000, 'a');
    // The request is 4021 bytes long and comes in five pieces, so its first line has to be put
    // together across four borders.
    EXPECT_EQ(Read("GET " + path + " HTTP/1.1\r\n\r\n", 1000).front(), "GET " + path);
}

TEST(HttpRequestParserTest, HeadFieldsAreReadAsTheClientMeantThem) {
    struct Case {
        std::string head;
        bool keepAlive;
        bool expectContinue;
    };
    // Without a Connection field the version decides: 1.1 keeps the connection, 1.0 does not. The
    // field overrides either default, its options are compared without regard to case, and close
    // wins when both are listed.
    const Case cases[] = {
        {"GET /v1/x HTTP/1.1\r\n\r\n", true, false},
        {"GET /v1/x HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", false, false},
        {"GET /v1/x HTTP/1.0\r\n\r\n", false, false},
        {"GET /v1/x HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", true, false},
        {"POST /v1/x HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        HttpRequestParser parser;
        size_t used = 0;
        const char* piece = nullptr;
        size_t size = 0;
        ASSERT_EQ(parser.Next(c.head.data(), c.head.size(), &used, &piece, &size),
                  HttpRequestParser::Step::kHead);
        // The head step takes the bytes up to and including the blank line and does not wait for a
        // body: the last case announces one byte that is never sent.
        EXPECT_EQ(used, c.head.size());
        EXPECT_EQ(parser.head().keepAlive, c.keepAlive);
        EXPECT_EQ(parser.head().expectContinue, c.expectContinue);
    }
    HttpRequestParser parser;
    const std::string head = "GET /v1/x HTTP/1.1\r\nAUTHORIZATION:  Basic abc  \r\n\r\n";
    size_t used = 0;
    const char* piece = nullptr;
    size_t size = 0;
    ASSERT_EQ(parser.Next(head.data(), head.size(), &used, &piece, &size),
              HttpRequestParser::Step::kHead);
    // ASSERT and not EXPECT, because the next check dereferences the pointer. Names match without
    // regard to case, and blanks around the value are cut off while the one inside stays.
    ASSERT_NE(parser.head().Find("authorization"), nullptr);
    EXPECT_EQ(*parser.head().Find("authorization"), "Basic abc");
}

TEST(HttpRequestParserTest, PathsAndQueriesAreDecodedOnce) {
    // Escapes are decoded before dot segments are resolved, so %2e%2e climbs like two plain dots
    // and %2F becomes a separator. A climb above the root stays at the root. Repeated slashes
    // shrink to one, but a slash at the end is kept.
    const std::pair<const char*, const char*> paths[] = {
        {"/v1/../x", "/x"},       {"/v1/%2e%2e/x", "/x"},
        {"/../../v1/a", "/v1/a"}, {"//v1//a/./b/", "/v1/a/b/"},
        {"/v1/a%20b", "/v1/a b"}, {"/", "/"},
        {"/v1/a%2Fb", "/v1/a/b"}, {"/v1/apartments/16", "/v1/apartments/16"},
    };
    for (const auto& [raw, wanted] : paths) {
        std::string path;
        ASSERT_TRUE(NormalizeRequestPath(raw, &path)) << raw;
        EXPECT_EQ(path, wanted) << raw;
    }
    std::string text;
    // The & and = that come out of escapes are plain text, so a query has to be split into pairs
    // before its parts are decoded.
    ASSERT_TRUE(DecodeQueryText("a+b%26c%3D", &text));
    EXPECT_EQ(text, "a b&c=");
    // In turn: no digit, one digit, a digit that is not hexadecimal, and an escape that would put
    // a zero byte into the text.
    for (const char* broken : {"%", "%4", "%G0", "a%00"}) {
        EXPECT_FALSE(DecodeQueryText(broken, &text)) << broken;
    }
}

}  // namespace
