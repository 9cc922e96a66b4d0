/*
 * Turns the bytes of one HTTP/1.x request into a head and body pieces, in whatever portions they
 * arrive. Next runs a state machine over phase_: the request line and header lines first, then a
 * body framed by length or by chunks, then the end. ReadLine gathers unfinished lines in line_
 * between calls, and FinishHead picks the body's framing from the headers. The first failure sets
 * a status and holds the parser in its error phase. Reset must come before the next request on the
 * same connection, since a finished parser takes no more input.
 */
#include "api/server/HttpRequestParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBadRequest = 400;
constexpr int kUriTooLong = 414;
constexpr int kHeadTooLarge = 431;
constexpr int kNotImplemented = 501;
constexpr int kVersionNotSupported = 505;
// A chunk-size line: up to 16 hex digits and a short extension.
constexpr size_t kMaxChunkLine = 256;
// Chunk sizes and lengths beyond this are no body the server would take anyway.
constexpr int64_t kMaxLength = 0x7fffffff;
constexpr size_t kMaxMethod = 16;

// OR with 0x20 folds upper case onto lower case, so one range covers both: 'A' (0x41) becomes 'a'
// (0x61).
bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    // strchr also finds the terminating NUL of its list, so without the zero test a NUL byte would
    // pass as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
    });
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast keeps bytes from 0x80 up from reaching tolower as negative values, which is
        // undefined.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Only blanks and tabs are taken off; other control characters stay in the text, for the caller's
// check to refuse.
std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return "";
    }
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Gives 0 to 15, or -1 for a character that is no hex digit, in either case: 'B' folds to 'b' and
// gives 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes %XX escapes (and '+' when asked); false for a broken escape or a NUL.
bool Unescape(const std::string& raw, bool plusIsBlank, std::string* out) {
    out->clear();
    out->reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie within the text: "%4" has size 2 and fails at i = 0, as 0 + 2
            // >= 2, while "%41" passes and gives 'A'.
            if (i + 2 >= raw.size()) {
                return false;
            }
            const int high = HexValue(raw[i + 1]);
            const int low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            c = ' ';
        }
        // Tested after decoding, so a raw NUL and "%00" are refused alike.
        if (c == '\0') {
            return false;
        }
        out->push_back(c);
    }
    return true;
}

// Digits only, within the largest length taken.
bool ParseLength(const std::string& text, int64_t* length) {
    // Ten digits are enough for kMaxLength (2147483647) and can't overflow the 64-bit value, so
    // the range is checked once, after the loop. Leading zeros count as digits too.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > kMaxLength) {
        return false;
    }
    *length = value;
    return true;
}

}  // namespace

// The comparison is exact and TakeHeaderLine stores names in lower case, so the name asked for
// must be lower case. Of repeated headers the first is returned; null means there is none.
const std::string* HttpRequestHead::Find(const char* name) const {
    for (const auto& header : headers) {
        if (header.first == name) {
            return &header.second;
        }
    }
    return nullptr;
}

// Escapes are decoded before the split, so "%2e%2e" and "%2F" act just like ".." and "/". For
// example "/a/%2e%2e//b/" gives "/b/": "a" is pushed and popped again, and the empty segment is
// dropped. The result begins with "/" even for empty input.
bool NormalizeRequestPath(const std::string& raw, std::string* path) {
    std::string decoded;
    if (!Unescape(raw, false, &decoded)) {
        return false;
    }
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        std::string segment = decoded.substr(start, end - start);
        if (segment == "..") {
            // A ".." at the root has nothing to pop and is dropped, so the path can't climb above
            // "/".
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    path->assign("/");
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            path->push_back('/');
        }
        path->append(segments[i]);
    }
    // A trailing slash is kept, since routes may tell "/a/" from "/a". With no segments left the
    // path is already "/" and must not become "//".
    if (!segments.empty() && decoded.size() > 1 && decoded.back() == '/') {
        path->push_back('/');
    }
    return true;
}

// Unlike in a path, '+' stands for a blank here: "a+b%2Bc" gives "a b+c".
bool DecodeQueryText(const std::string& raw, std::string* text) {
    return Unescape(raw, true, text);
}

bool HttpRequestParser::InBody() const {
    return phase_ == Phase::kLengthBody || phase_ == Phase::kChunkSize ||
           phase_ == Phase::kChunkData || phase_ == Phase::kChunkDataEnd ||
           phase_ == Phase::kTrailers;
}

void HttpRequestParser::Reset() {
    phase_ = Phase::kStart;
    head_ = HttpRequestHead();
    // The swap also frees the line's memory, which clear() would keep for as long as the
    // connection idles.
    std::string().swap(line_);
    headBytes_ = 0;
    left_ = 0;
    errorStatus_ = 0;
    sawRequestLine_ = false;
}

// The first failure wins: a later one can't replace the status already set. The phase stays kError
// until Reset.
HttpRequestParser::Step HttpRequestParser::Fail(int status) {
    if (phase_ != Phase::kError) {
        errorStatus_ = status;
        phase_ = Phase::kError;
    }
    return Step::kError;
}

// Takes bytes up to the next line feed into line_, and returns true once the line is whole. False
// means either that more input is needed or that the parser failed; callers tell the two apart by
// phase_. An unfinished line stays in line_ with its bytes counted as used, so the caller must not
// pass them again. A caller done with a line must leave line_ empty for the next one.
bool HttpRequestParser::ReadLine(const char* data, size_t size, size_t* at, size_t limit,
                                 int tooLong) {
    const char* from = data + *at;
    const void* found = std::memchr(from, '\n', size - *at);
    const size_t take = found != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(found) - from) + 1
                            : size - *at;
    // The head, and the trailers after a chunked body, are bounded as a whole.
    if (phase_ == Phase::kStart || phase_ == Phase::kHead || phase_ == Phase::kTrailers) {
        // Line ends and blank lines count as well, so a client can't stretch the head with many
        // short lines. Before the request line is accepted, running over gives 414, afterwards
        // 431.
        headBytes_ += take;
        if (headBytes_ > kMaxHead) {
            Fail(sawRequestLine_ ? kHeadTooLarge : kUriTooLong);
            return false;
        }
    }
    // The line end itself is not kept; a CR before it is dropped below.
    line_.append(from, found != nullptr ? take - 1 : take);
    *at += take;
    // One byte over the limit is let through because it may be the CR. This runs before the line
    // feed is seen, so an endless line fails early instead of filling memory.
    if (line_.size() > limit + 1) {
        Fail(tooLong);
        return false;
    }
    if (found == nullptr) {
        return false;
    }
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    if (line_.size() > limit) {
        Fail(tooLong);
        return false;
    }
    return true;
}

bool HttpRequestParser::TakeRequestLine(const std::string& line) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    // Exactly two blanks are allowed; a third anywhere fails the request.
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        Fail(kBadRequest);
        return false;
    }
    head_.method = line.substr(0, first);
    const std::string target = line.substr(first + 1, second - first - 1);
    const std::string version = line.substr(second + 1);
    if (!IsToken(head_.method) || head_.method.size() > kMaxMethod || target.empty() ||
        target[0] != '/') {
        Fail(kBadRequest);
        return false;
    }
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            Fail(kBadRequest);
            return false;
        }
    }
    // The form must be "HTTP/d.d", 8 characters with the digits at 5 and 7. A broken form gets
    // 400, a sound one with a major version other than 1 gets 505.
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        Fail(kBadRequest);
        return false;
    }
    if (version[5] != '1') {
        Fail(kVersionNotSupported);
        return false;
    }
    head_.minorVersion = version[7] - '0';
    // This is the version's default, on for 1.1 and off for 1.0; a Connection header may change it
    // in FinishHead.
    head_.keepAlive = head_.minorVersion >= 1;
    // For "/a?x=1#y" the path is "/a" and the query "x=1". The query stays encoded, so that its
    // parts can be split before DecodeQueryText turns an escaped '&' into a plain one.
    std::string rawPath = target.substr(0, target.find_first_of("?#"));
    const size_t question = target.find('?');
    if (question != std::string::npos) {
        const size_t hash = target.find('#', question);
        head_.query =
            target.substr(question + 1, hash == std::string::npos ? hash : hash - question - 1);
    }
    if (!NormalizeRequestPath(rawPath, &head_.path)) {
        Fail(kBadRequest);
        return false;
    }
    sawRequestLine_ = true;
    return true;
}

bool HttpRequestParser::TakeHeaderLine(const std::string& line) {
    // A folded line (obs-fold) is refused rather than guessed at.
    if (line[0] == ' ' || line[0] == '\t') {
        Fail(kBadRequest);
        return false;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        Fail(kBadRequest);
        return false;
    }
    std::string name = line.substr(0, colon);
    // A blank before the colon, as in "Host : a", makes the name no token and is refused here.
    if (!IsToken(name)) {
        Fail(kBadRequest);
        return false;
    }
    std::string value = Trim(line.substr(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // A tab inside the value is allowed, and so are bytes from 0x80 up. A CR in mid-line is
        // caught here, as ReadLine drops only the last one.
        if ((u < 0x20 && u != '\t') || u == 0x7f) {
            Fail(kBadRequest);
            return false;
        }
    }
    if (head_.headers.size() >= kMaxHeaders) {
        Fail(kHeadTooLarge);
        return false;
    }
    head_.headers.emplace_back(Lower(std::move(name)), std::move(value));
    return true;
}

// Runs once, at the blank line after the headers, and moves phase_ to the body's first phase, or
// to kDone when there is no body. Next sees from that change that the head is complete.
bool HttpRequestParser::FinishHead() {
    const std::string* encoding = nullptr;
    const std::string* length = nullptr;
    for (const auto& header : head_.headers) {
        const std::string& name = header.first;
        if (name == "transfer-encoding") {
            if (encoding != nullptr) {
                Fail(kBadRequest);
                return false;
            }
            encoding = &header.second;
        } else if (name == "content-length") {
            // Two lengths that differ leave the body's end to a guess.
            if (length != nullptr && *length != header.second) {
                Fail(kBadRequest);
                return false;
            }
            length = &header.second;
        } else if (name == "connection") {
            size_t start = 0;
            const std::string tokens = Lower(header.second);
            while (start <= tokens.size()) {
                size_t end = tokens.find(',', start);
                if (end == std::string::npos) {
                    end = tokens.size();
                }
                const std::string token = Trim(tokens.substr(start, end - start));
                if (token == "close") {
                    head_.keepAlive = false;
                } else if (token == "keep-alive" && head_.minorVersion == 0) {
                    head_.keepAlive = true;
                }
                start = end + 1;
            }
        } else if (name == "expect") {
            head_.expectContinue = Lower(header.second) == "100-continue";
        }
    }
    // A length beside a transfer coding could frame the body two ways.
    if (encoding != nullptr) {
        // HTTP/1.0 has no chunked coding, so it is refused there even without a length.
        if (length != nullptr || head_.minorVersion == 0) {
            Fail(kBadRequest);
            return false;
        }
        // The value must be "chunked" alone; a list such as "gzip, chunked" gets 501, as no other
        // coding is undone here.
        if (Lower(*encoding) != "chunked") {
            Fail(kNotImplemented);
            return false;
        }
        head_.chunked = true;
        phase_ = Phase::kChunkSize;
        return true;
    }
    if (length != nullptr) {
        if (!ParseLength(*length, &head_.contentLength)) {
            Fail(kBadRequest);
            return false;
        }
    }
    if (head_.contentLength > 0) {
        left_ = head_.contentLength;
        phase_ = Phase::kLengthBody;
    } else {
        phase_ = Phase::kDone;
    }
    return true;
}

// Returns false only after Fail has set the status, which Next relies on when it reports the
// error.
bool HttpRequestParser::TakeHeadLine(const std::string& line) {
    if (!sawRequestLine_) {
        // Blank lines before a request are tolerated (a client's stray line end).
        return line.empty() || TakeRequestLine(line);
    }
    if (line.empty()) {
        return FinishHead();
    }
    return TakeHeaderLine(line);
}

// Each call returns at the first event: a head, a body piece, the end, an error or a lack of
// input. The caller goes on from *used with the rest. *piece and *pieceSize are set for kBody
// only, and the piece points into the caller's data, so it is good only while that buffer stays
// unchanged.
HttpRequestParser::Step HttpRequestParser::Next(const char* data, size_t size, size_t* used,
                                                const char** piece, size_t* pieceSize) {
    size_t at = 0;
    for (;;) {
        switch (phase_) {
            case Phase::kStart:
            case Phase::kHead: {
                const size_t limit = sawRequestLine_ ? kMaxHead : kMaxRequestLine;
                if (!ReadLine(data, size, &at, limit,
                              sawRequestLine_ ? kHeadTooLarge : kUriTooLong)) {
                    *used = at;
                    return phase_ == Phase::kError ? Step::kError : Step::kNeedMore;
                }
                const std::string line = std::move(line_);
                line_.clear();
                if (!TakeHeadLine(line)) {
                    *used = at;
                    return Step::kError;
                }
                // A blank line before the request leaves the phase at kStart. A phase past kHead
                // means FinishHead has chosen the framing.
                if (phase_ == Phase::kStart && sawRequestLine_) {
                    phase_ = Phase::kHead;
                } else if (phase_ != Phase::kStart && phase_ != Phase::kHead) {
                    std::string().swap(line_);
                    // The trailers get a count of their own, not what the head left over.
                    headBytes_ = 0;
                    *used = at;
                    return Step::kHead;
                }
                break;
            }
            case Phase::kLengthBody:
            case Phase::kChunkData: {
                // Tested before the input, so once the last piece is handed out a call with no
                // bytes still reaches kDone for a length body.
                if (left_ == 0) {
                    phase_ = phase_ == Phase::kLengthBody ? Phase::kDone : Phase::kChunkDataEnd;
                    break;
                }
                if (at == size) {
                    *used = at;
                    return Step::kNeedMore;
                }
                // With left_ at 10 and 4 bytes at hand the piece is 4 bytes, and 6 stay due for
                // later calls.
                const size_t take =
                    static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(size - at)));
                *piece = data + at;
                *pieceSize = take;
                at += take;
                left_ -= static_cast<int64_t>(take);
                *used = at;
                return Step::kBody;
            }
            case Phase::kChunkSize: {
                if (!ReadLine(data, size, &at, kMaxChunkLine, kBadRequest)) {
                    *used = at;
                    return phase_ == Phase::kError ? Step::kError : Step::kNeedMore;
                }
                // An extension after ';' is ignored: "1a;x=y" leaves "1a", which is 1 * 16 + 10 =
                // 26 bytes.
                const std::string sizeText = Trim(line_.substr(0, line_.find(';')));
                line_.clear();
                int64_t value = 0;
                // Eight hex digits can't overflow the 64-bit value; a size such as "ffffffff" is
                // then refused by kMaxLength.
                bool ok = !sizeText.empty() && sizeText.size() <= 8;
                for (size_t i = 0; ok && i < sizeText.size(); ++i) {
                    const int digit = HexValue(sizeText[i]);
                    ok = digit >= 0;
                    value = value * 16 + (ok ? digit : 0);
                }
                if (!ok || value > kMaxLength) {
                    *used = at;
                    return Fail(kBadRequest);
                }
                left_ = value;
                phase_ = value == 0 ? Phase::kTrailers : Phase::kChunkData;
                break;
            }
            case Phase::kChunkDataEnd: {
                // With a limit of 0 only a bare line end may follow the chunk's data; another byte
                // there means the size was wrong.
                if (!ReadLine(data, size, &at, 0, kBadRequest)) {
                    *used = at;
                    return phase_ == Phase::kError ? Step::kError : Step::kNeedMore;
                }
                phase_ = Phase::kChunkSize;
                break;
            }
            case Phase::kTrailers: {
                if (!ReadLine(data, size, &at, kMaxHead, kHeadTooLarge)) {
                    *used = at;
                    return phase_ == Phase::kError ? Step::kError : Step::kNeedMore;
                }
                // Trailer lines are read and dropped, never added to the headers; an empty one
                // ends the body.
                const bool end = line_.empty();
                line_.clear();
                if (end) {
                    phase_ = Phase::kDone;
                }
                break;
            }
            // Takes no bytes, so a pipelined request stays in the caller's buffer until Reset.
            case Phase::kDone:
                *used = at;
                return Step::kDone;
            case Phase::kError:
                *used = at;
                return Step::kError;
        }
    }
}
