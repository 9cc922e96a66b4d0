// Reads HTTP/1.x requests from a connection's bytes as they arrive: the head whole, then the body
// by its length or its chunks, so that pipelined requests are told apart exactly and nothing a
// client sends can make the reader loop or grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HttpRequestHead {
    std::string method;
    // Percent-decoded, with "." and ".." segments resolved and repeated slashes folded.
    std::string path;
    // As sent, after the '?'.
    std::string query;
    int minorVersion = 1;
    // Names in lower case, in the order sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // -1 when the request says no length (no body, or a chunked one).
    int64_t contentLength = -1;
    bool chunked = false;
    bool keepAlive = true;
    bool expectContinue = false;

    // The value of the first header of that lower-case name, or null.
    const std::string* Find(const char* name) const;
    bool HasBody() const { return chunked || contentLength > 0; }
};

class HttpRequestParser {
public:
    // The request line and headers together; a larger head is refused (431).
    static constexpr size_t kMaxHead = 16384;
    // The request line alone (414 beyond it).
    static constexpr size_t kMaxRequestLine = 8192;
    static constexpr size_t kMaxHeaders = 100;

    enum class Step {
        // Every byte given was taken; more are needed.
        kNeedMore,
        // The head is whole: head() holds it. The body (if any) follows on the next calls.
        kHead,
        // A piece of the body, pointing into the bytes given.
        kBody,
        // The request is whole; the bytes after it belong to the next one (Reset first).
        kDone,
        // The bytes are no request: errorStatus() says which answer fits (400, 414, 431, 501,
        // 505). Final until Reset.
        kError,
    };

    // Takes bytes from data; used tells how many. A kBody step sets piece to bytes within data.
    Step Next(const char* data, size_t size, size_t* used, const char** piece, size_t* pieceSize);
    // Ready for the next request on the same connection.
    void Reset();

    const HttpRequestHead& head() const { return head_; }
    int errorStatus() const { return errorStatus_; }
    // Some byte of the current request (a stray blank line included) was taken.
    bool Started() const { return phase_ != Phase::kStart || headBytes_ > 0; }
    bool InBody() const;

private:
    enum class Phase {
        kStart,
        kHead,
        kLengthBody,
        kChunkSize,
        kChunkData,
        kChunkDataEnd,
        kTrailers,
        kDone,
        kError
    };

    Step Fail(int status);
    // Takes one line of the head (without its line end); false when it was refused.
    bool TakeHeadLine(const std::string& line);
    bool TakeRequestLine(const std::string& line);
    bool TakeHeaderLine(const std::string& line);
    bool FinishHead();
    // Reads bytes up to a line end into line_; true when a whole line is in it.
    bool ReadLine(const char* data, size_t size, size_t* at, size_t limit, int tooLong);

    Phase phase_ = Phase::kStart;
    HttpRequestHead head_;
    std::string line_;
    size_t headBytes_ = 0;
    int64_t left_ = 0;
    int errorStatus_ = 0;
    bool sawRequestLine_ = false;
};

// A path from a request target: percent-decoded, "." and ".." resolved, slashes folded; false
// for an escape that is not two hex digits or that decodes to NUL.
bool NormalizeRequestPath(const std::string& raw, std::string* path);
// "%41" and "+" decoded as a form value is; false for a broken escape or a NUL.
bool DecodeQueryText(const std::string& raw, std::string* text);
