// The streaming multipart reader: a table of upload bodies fed whole, split at every byte and one
// byte at a time; refusal and malformed ends; the boundary and file name helpers; and the same
// bodies given to libwebsockets' own form parser, which the upload path used before.
#include <gtest/gtest.h>
#include <libwebsockets.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/server/MultipartReader.h"
#include "tests/support/RawHttpClient.h"

namespace {

using Event = MultipartReader::Event;
using Result = MultipartReader::Result;

// The boundary XyZ makes "--XyZ" the delimiter that the builders below write out literally;
// changing it here alone would leave the bodies without a matching delimiter.
const std::string kType = "multipart/form-data; boundary=XyZ";
const std::string kClose = "--XyZ--\r\n";

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The line end after the data belongs to the next delimiter, not to the data. A part therefore
// starts without one, and parts followed by kClose can simply be joined into a body.
std::string Part(const std::string& disposition, const std::string& data) {
    return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + data + "\r\n";
}

// The field name "file" is what makes the reader hand a part on; a part named "other" is skipped
// even though it has a file name. The name goes in as it stands, so a quote in it would end the
// value early.
std::string FilePart(const std::string& fileName, const std::string& data) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

std::string FieldPart(const std::string& name, const std::string& value) {
    return Part("form-data; name=\"" + name + "\"", value);
}

// Built byte by byte because a string literal converted to std::string would stop at its first
// zero byte.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// Bytes that begin the delimiter, or nearly are it, without being it.
const std::string kNearDelimiter =
    "\r\n--XyQ\r\n--Xy\r\r\n--xyz\n--XyZ\r--XyZ\r\n-XyZ--XyZ\r\n\r\n-" + AllBytes() +
    "\r\n--X\r\n--Xy";

// A piece edge falls inside "\r\n--Xy": the held bytes must go into the right piece.
const std::string kStraddling = Repeat("ab\r\n--Xy-", 300);

// The client's name cut at 254 bytes lands between the two dots of a "..".
const std::string kLongName = "C:\\u$%20load\\" + Repeat("../", 90) + "x.bin";
// The prefix is 13 bytes long, so a cut at 254 leaves 241 for the dots: 80 whole "../" of 3 bytes
// and one single dot. Each pair of dots becomes two underscores, but the last dot has lost its
// partner and stays.
const std::string kLongNamePurified = "C__u__20load_" + Repeat("__/", 80) + ".";

// A header block of exactly the bound: the disposition line, a filler line and the empty line.
std::string HeaderBlockOf(size_t size) {
    const std::string first =
        "Content-Disposition: form-data; name=\"file\"; filename=\"h.bin\"\r\n";
    // This is the filler line without its padding, 8 bytes. The padding is what remains of the
    // size after the disposition line of 63 bytes, these 8 and the empty line's 2, so a size below
    // 73 would wrap around in the unsigned subtraction. The delimiter line is not counted.
    const std::string filler = "Xpad: \r\n";
    return "--XyZ\r\n" + first +
           "Xpad: " + std::string(size - first.size() - filler.size() - 2, 'p') + "\r\n\r\nh\r\n" +
           kClose;
}

// The count must not exceed the text's length: the difference would wrap around and substr would
// return the whole text. Callers pass 2 to drop a part's final line end, without which the
// delimiter cannot be complete.
std::string WithoutLast(const std::string& text, size_t count) {
    return text.substr(0, text.size() - count);
}

// Whether libwebsockets' form parser hands on the same file for a body: kStricter where this
// reader refuses what it let through, or reads a disposition it missed.
enum class Lws { kSame, kStricter };

struct Case {
    const char* label;
    std::string contentType;
    std::string body;
    // Written in the form Describe gives, in the order the sink is called; a file's data appears
    // once per piece.
    std::vector<std::string> events;
    // The result, then "ended" when the file's delimiter came and "closed" when the body's did.
    std::string end;
    Lws lws;
};

// A body of one group, under the content type kType unless it names its own.
struct Body {
    const char* label;
    std::string body;
    std::vector<std::string> events;
    // Entries that list three values leave this at kType, so a fourth value is needed just where
    // the header itself is under test.
    std::string contentType = kType;
};

// The file's delimiter and the body's came: libwebsockets hands on the same file.
const std::vector<Body>& Whole() {
    // Static, so that the returned reference stays valid and Cases can go through the list after
    // the call.
    static const std::vector<Body> bodies = {
        {"one file part",
         FilePart("a.bin", "hello") + kClose,
         {"start:a.bin", "data:hello", "end"}},
        {"file among other parts, preamble and epilogue",
         "a preamble\r\n" + FieldPart("mode", "x") +
             Part("form-data; name=\"other\"; filename=\"o.bin\"", "not this") +
             FilePart("b.bin", "wanted") + FieldPart("after", "y") + kClose + "epilogue\r\n" +
             FilePart("late.bin", "late"),
         {"start:b.bin", "data:wanted", "end"}},
        {"data near the delimiter",
         FilePart("n.bin", kNearDelimiter) + kClose,
         {"start:n.bin", "data:" + kNearDelimiter, "end"}},
        {"line end before the delimiter is not data",
         FilePart("l.txt", "line\r\n") + kClose,
         {"start:l.txt", "data:line\r\n", "end"}},
        {"data ending in a carriage return",
         FilePart("cr.bin", "cr\r") + kClose,
         {"start:cr.bin", "data:cr\r", "end"}},
        {"file in full pieces",
         FilePart("big.bin", kStraddling) + kClose,
         {"start:big.bin", "data:" + kStraddling.substr(0, 1024),
          "data:" + kStraddling.substr(1024, 1024), "data:" + kStraddling.substr(2048), "end"}},
        {"empty file", FilePart("e.bin", "") + kClose, {"start:e.bin", "end"}},
        {"two file parts",
         FilePart("one.bin", "first") + FilePart("two.bin", "second") + kClose,
         {"start:one.bin", "data:first", "end", "start:two.bin", "data:second", "end"}},
        {"long file name",
         FilePart(kLongName, "x") + kClose,
         {"start:" + kLongNamePurified, "data:x", "end"}},
        {"padding after delimiters",
         "--XyZ \t\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.bin\"\r\n\r\n"
         "padded\r\n--XyZ-- \r\n",
         {"start:p.bin", "data:padded", "end"}},
        {"header block at its bound",
         HeaderBlockOf(MultipartReader::kMaxHeaderBlock),
         {"start:h.bin", "data:h", "end"}},
        {"quoted boundary",
         FilePart("q.bin", "quoted") + kClose,
         {"start:q.bin", "data:quoted", "end"},
         "multipart/form-data; boundary=\"XyZ\""},
        {"quoted boundary with a blank",
         "--X yZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"q.bin\"\r\n\r\n"
         "quoted\r\n--X yZ--\r\n",
         {"start:q.bin", "data:quoted", "end"},
         "multipart/form-data; boundary=\"X yZ\"; charset=utf-8"},
    };
    return bodies;
}

// Whole bodies that libwebsockets reads otherwise: it misses the disposition this reader takes.
const std::vector<Body>& WholeStricter() {
    static const std::vector<Body> bodies = {
        {"disposition without blanks or quotes",
         "--XyZ\r\ncontent-disposition:form-data;name=file;filename=plain.bin\r\n\r\nplain\r\n" +
             kClose,
         {"start:plain.bin", "data:plain", "end"}},
        {"semicolon inside a quoted file name",
         FilePart("a;b.txt", "s") + kClose,
         {"start:a;b.txt", "data:s", "end"}},
    };
    return bodies;
}

// The body closed without a file part.
const std::vector<Body>& NoFile() {
    static const std::vector<Body> bodies = {
        {"no file part", FieldPart("mode", "x") + FieldPart("name", "y") + kClose, {}},
        {"file field without a file name",
         Part("form-data; name=\"file\"", "abc") +
             Part("form-data; name=\"file\"; filename=\"\"", "def") + kClose,
         {}},
    };
    return bodies;
}

// The body stops before the file's delimiter: more is awaited.
const std::vector<Body>& Cut() {
    // Data goes out in pieces of 1024 bytes or at the file's end. Of the 1500 bytes in the first
    // body 1024 are handed on and 476 stay held, while the short files "cut" and "second" show no
    // data event at all.
    static const std::vector<Body> bodies = {
        {"file cut before its delimiter",
         WithoutLast(FilePart("c.bin", std::string(1500, 'c')), 2),
         {"start:c.bin", "data:" + std::string(1024, 'c')}},
        {"file cut inside its delimiter", FilePart("c.bin", "cut") + "--Xy", {"start:c.bin"}},
        {"second file part cut short",
         FilePart("one.bin", "first") + WithoutLast(FilePart("two.bin", "second"), 2),
         {"start:one.bin", "data:first", "end", "start:two.bin"}},
    };
    return bodies;
}

// The file "d.bin" ended, the body's closing delimiter has not come.
const std::vector<Body>& Unclosed() {
    static const std::vector<Body> bodies = [] {
        // The file's end is reported as soon as the delimiter's own bytes are there. A body that
        // stops right after "--XyZ" already has its "end", although what follows could still make
        // it the closing delimiter or a malformed one.
        const auto ended = [](const char* label, const std::string& rest) {
            return Body{
                label, FilePart("d.bin", "whole") + rest, {"start:d.bin", "data:whole", "end"}};
        };
        return std::vector<Body>{ended("body without the closing delimiter", "--XyZ\r\n"),
                                 ended("body ending at a delimiter", "--XyZ")};
    }();
    return bodies;
}

// Refused as malformed before any file.
const std::vector<Body>& MalformedHead() {
    // Since the header block is judged before the file is announced, none of these bodies gives an
    // event. In the second one substr(7) takes off the part's own "--XyZ" line, so that the
    // nameless header line comes first in the same block.
    static const std::vector<Body> bodies = {
        {"header line without a colon",
         "--XyZ\r\nContent-Disposition form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\nx\r\n" +
             kClose,
         {}},
        {"header line without a name",
         "--XyZ\r\n: form-data\r\n" + FilePart("a.bin", "x").substr(7) + kClose,
         {}},
        {"header line ending in a bare line feed",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\n\r\nx\r\n" +
             kClose,
         {}},
        {"stray carriage return in a header line",
         "--XyZ\r\nContent-Disposition: form-data;\r name=\"file\"; filename=\"a.bin\"\r\n\r\nx"
         "\r\n" +
             kClose,
         {}},
        {"header block one byte over its bound",
         HeaderBlockOf(MultipartReader::kMaxHeaderBlock + 1),
         {}},
        {"empty boundary", FilePart("a.bin", "x") + kClose, {}, "multipart/form-data; boundary="},
    };
    return bodies;
}

// Refused as malformed after a whole file "a.bin".
const std::vector<Body>& MalformedAfterFile() {
    static const std::vector<Body> bodies = [] {
        // The events up to "end" stay as they were handed on, for the trouble lies behind the
        // file's delimiter. A sink must therefore look at the result too: a finished file does not
        // mean a well-formed body.
        const auto after = [](const char* label, const std::string& rest) {
            return Body{label, FilePart("a.bin", "x") + rest, {"start:a.bin", "data:x", "end"}};
        };
        return std::vector<Body>{
            after("bad header after the file", "--XyZ\r\nno colon here\r\n\r\n" + kClose),
            after("other bytes after a delimiter", "--XyZjunk\r\n\r\nskipped\r\n" + kClose),
            after("one dash after a delimiter", "--XyZ-x\r\n")};
    }();
    return bodies;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        const struct {
            // References into the static lists above; the bodies are copied once, into the cases
            // themselves.
            const std::vector<Body>& bodies;
            // Must be spelled exactly as Reading::End builds it, since the two are compared as
            // text.
            const char* end;
            Lws lws;
        } groups[] = {
            {Whole(), "more ended closed", Lws::kSame},
            {NoFile(), "more closed", Lws::kSame},
            {Cut(), "more", Lws::kSame},
            {Unclosed(), "more ended", Lws::kSame},
            {WholeStricter(), "more ended closed", Lws::kStricter},
            {MalformedHead(), "malformed", Lws::kStricter},
            {MalformedAfterFile(), "malformed ended", Lws::kStricter},
        };
        std::vector<Case> all;
        for (const auto& group : groups) {
            for (const Body& b : group.bodies) {
                all.push_back({b.label, b.contentType, b.body, b.events, group.end, group.lws});
            }
        }
        return all;
    }();
    return cases;
}

// The bytes come with a length and may contain zeros, so the strings are built from both.
std::string Describe(Event event, const char* data, size_t size) {
    switch (event) {
        case Event::kFileStart:
            return "start:" + std::string(data, size);
        case Event::kFileData:
            return "data:" + std::string(data, size);
        case Event::kFileEnd:
            // An end event carries no bytes. If it ever did, this text would match no expected
            // list and the case would fail.
            return size == 0 ? "end" : "end with bytes";
    }
    return "?";
}

// The backslash is escaped as well, so an escape in a failure message cannot be mistaken for data:
// a line feed prints as \x0a and a backslash as \x5c.
std::string Printable(const std::string& text) {
    std::string out;
    // Unsigned, because a negative char would be widened with its sign and print more than two hex
    // digits, cut off by the small buffer.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// What one reader handed on for a body fed in given pieces.
struct Reading {
    std::vector<std::string> events;
    Result result = Result::kMore;
    bool fileEnded = false;
    bool closed = false;
    // After a final result, a whole further upload gave the same result and nothing else.
    bool finalKept = true;
    size_t mostHeld = 0;

    std::string End() const {
        // Indexed by the numeric value of Result, so the order must follow that enum; a value
        // added there needs a text here, or the lookup picks a wrong one or runs past the array.
        static const char* const kResults[] = {"more", "malformed", "refused"};
        return std::string(kResults[static_cast<int>(result)]) + (fileEnded ? " ended" : "") +
               (closed ? " closed" : "");
    }
    // The final result has to be kept as well: a reader with the right events that changes its
    // answer on later input does not match.
    bool Matches(const Case& c) const { return finalKept && events == c.events && End() == c.end; }
    std::string Text() const {
        std::string text = End() + (finalKept ? "" : ", final result not kept") + ", events:";
        for (const auto& event : events) {
            text += "\n  " + Printable(event);
        }
        return text;
    }
};

// Feeds the body cut at the given positions (ascending).
Reading FeedAt(const std::string& contentType, const std::string& body,
               const std::vector<size_t>& cuts) {
    Reading run;
    MultipartReader reader(MultipartBoundary(contentType),
                           [&run](Event event, const char* data, size_t size) {
                               run.events.push_back(Describe(event, data, size));
                               return true;
                           });
    size_t at = 0;
    // The body's end closes the last piece, so no cuts means one piece. Cuts of {3} in a body of
    // 10 bytes give bytes 0 to 2 and 3 to 9. A cut at 0 or at the end adds an empty Feed, which
    // must change nothing.
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    for (size_t end : ends) {
        const Result result = reader.Feed(body.data() + at, end - at);
        // A final result stays final whatever the later pieces hold.
        if (run.result != Result::kMore && result != run.result) {
            run.finalKept = false;
        }
        // The first final result is the one recorded; later pieces are still fed, but merely
        // checked against it.
        if (run.result == Result::kMore) {
            run.result = result;
        }
        run.mostHeld = std::max(run.mostHeld, reader.held());
        at = end;
    }
    // Both flags are read before the extra upload below, so they describe the body under test
    // alone.
    run.fileEnded = reader.fileEnded();
    run.closed = reader.closed();
    if (run.result != Result::kMore) {
        const size_t before = run.events.size();
        const std::string more = FilePart("more.bin", "more") + kClose;
        // The order of the operands matters: Feed has to run before the events are counted again.
        // If the result has already changed once, the extra upload is not fed.
        run.finalKept = run.finalKept && reader.Feed(more.data(), more.size()) == run.result &&
                        run.events.size() == before;
    }
    return run;
}

// The most a reader may hold between two calls: a full piece, a header block at its bound and one
// delimiter. The delimiter is the boundary with a line end and two dashes in front, 7 bytes for
// XyZ.
size_t HeldBound(const std::string& contentType) {
    return MultipartReader::kPiece + MultipartReader::kMaxHeaderBlock +
           MultipartBoundary(contentType).size() + 4;
}

TEST(MultipartReaderTest, BodiesFedWhole) {
    for (const Case& c : Cases()) {
        const Reading run = FeedAt(c.contentType, c.body, {});
        EXPECT_TRUE(run.Matches(c)) << c.label << ": " << run.Text();
    }
}

TEST(MultipartReaderTest, BodiesSplitAtEveryByteGiveTheSameEvents) {
    for (const Case& c : Cases()) {
        // Runs from 0 to the size inclusive, so the empty first and the empty last piece are
        // covered too.
        for (size_t cut = 0; cut <= c.body.size(); ++cut) {
            const Reading run = FeedAt(c.contentType, c.body, {cut});
            if (!run.Matches(c)) {
                ADD_FAILURE() << c.label << ", cut at " << cut << ": " << run.Text();
                // One failing cut is enough for a body, as its neighbours would likely repeat the
                // same long text; the remaining bodies still run.
                break;
            }
        }
    }
}

TEST(MultipartReaderTest, BodiesFedOneByteAtATimeGiveTheSameEvents) {
    for (const Case& c : Cases()) {
        std::vector<size_t> cuts;
        // Starts at 1 and stops before the size, since FeedAt adds the end itself: a body of 5
        // bytes gets the cuts 1, 2, 3 and 4 and so five pieces of one byte.
        for (size_t at = 1; at < c.body.size(); ++at) {
            cuts.push_back(at);
        }
        const Reading run = FeedAt(c.contentType, c.body, cuts);
        EXPECT_TRUE(run.Matches(c)) << c.label << ": " << run.Text();
        // Checked here because single bytes let held() be read after each byte, where a passing
        // peak inside a larger piece would go unseen.
        EXPECT_LE(run.mostHeld, HeldBound(c.contentType)) << c.label;
    }
}

// Large parts pass through in pieces: neither the file nor a skipped field is gathered.
TEST(MultipartReaderTest, LargePartsAreNotHeld) {
    std::string file(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        // Every run of seven is the delimiter but for its last byte.
        file[i] = i % 7 == 6 ? static_cast<char>('Q' + i / 7 % 3) : "\r\n--Xy"[i % 7];
    }
    const std::string body =
        FieldPart("big", std::string(300 * 1024, 'f')) + FilePart("large.bin", file) + kClose;
    std::string gathered;
    size_t pieces = 0;
    bool fullPieces = true;
    MultipartReader reader("XyZ", [&](Event event, const char* data, size_t size) {
        if (event == Event::kFileData) {
            // Every piece but the last is a full one.
            fullPieces = fullPieces && gathered.size() % MultipartReader::kPiece == 0;
            gathered.append(data, size);
            ++pieces;
        }
        return true;
    });
    size_t mostHeld = 0;
    // 4000 is a multiple neither of the 1024-byte piece nor of the 7-byte run, so the edges of the
    // fed blocks keep moving against both.
    for (size_t at = 0; at < body.size(); at += 4000) {
        ASSERT_EQ(reader.Feed(body.data() + at, std::min<size_t>(4000, body.size() - at)),
                  Result::kMore);
        mostHeld = std::max(mostHeld, reader.held());
    }
    EXPECT_TRUE(reader.fileEnded());
    EXPECT_TRUE(reader.closed());
    // Compared inside EXPECT_TRUE, so that a failure does not print two strings of 300 KB.
    EXPECT_TRUE(gathered == file);
    EXPECT_TRUE(fullPieces);
    // The division rounds up: 307217 bytes in pieces of 1024 make 300 full ones and a last one of
    // 17 bytes, 301 in all.
    EXPECT_EQ(pieces, (file.size() + MultipartReader::kPiece - 1) / MultipartReader::kPiece);
    EXPECT_LE(mostHeld, HeldBound(kType));
}

// Whichever event the sink turns down, nothing follows it, in one call or byte by byte.
TEST(MultipartReaderTest, RefusedFileEndsTheReading) {
    // 2500 bytes make two full pieces and one of 452, so the first file gives three data events
    // and the refusal can fall on a first, a middle and a last piece.
    const std::string data = kStraddling.substr(0, 2500);
    const std::string body = FilePart("r.bin", data) + FilePart("s.bin", "second") + kClose;
    const std::vector<std::string> all = {"start:r.bin",
                                          "data:" + data.substr(0, 1024),
                                          "data:" + data.substr(1024, 1024),
                                          "data:" + data.substr(2048),
                                          "end",
                                          "start:s.bin",
                                          "data:second",
                                          "end"};
    for (size_t refuse = 0; refuse < all.size(); ++refuse) {
        for (size_t step : {body.size(), size_t{1}}) {
            std::vector<std::string> events;
            MultipartReader reader("XyZ", [&](Event event, const char* bytes, size_t size) {
                events.push_back(Describe(event, bytes, size));
                // The event is recorded before the answer, so the count is refuse + 1 exactly at
                // the chosen one: with refuse 0 the very first event is turned down. Later events
                // would be accepted, but they would show up in the list and fail the comparison.
                return events.size() != refuse + 1;
            });
            Result result = Result::kMore;
            // Feeding goes on after the refusal, and result is overwritten each time. In the run
            // byte by byte the last Feed must therefore still answer kRefused.
            for (size_t at = 0; at < body.size(); at += step) {
                result = reader.Feed(body.data() + at, std::min(step, body.size() - at));
            }
            const std::vector<std::string> expected(
                all.begin(), all.begin() + static_cast<std::ptrdiff_t>(refuse + 1));
            EXPECT_EQ(result, Result::kRefused) << "refused event " << refuse << ", step " << step;
            EXPECT_TRUE(events == expected) << "refused event " << refuse << ", step " << step;
            EXPECT_EQ(reader.Feed(body.data(), body.size()), Result::kRefused);
            EXPECT_EQ(events.size(), expected.size());
        }
    }
}

TEST(MultipartBoundaryTest, ReadsTheParameterAsBefore) {
    // An unquoted value ends at a blank or a semicolon, a quoted one at the closing quote or,
    // without one, at the end of the header. A quote counts just at the start of the value, and
    // the parameter's name is matched in lower case alone. Without a boundary the result is empty,
    // which the reader takes as malformed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"multipart/form-data; boundary=XyZ", "XyZ"},
        {"multipart/form-data; boundary=XyZ; charset=utf-8", "XyZ"},
        {"multipart/form-data; boundary=XyZ more", "XyZ"},
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
         "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"multipart/form-data; boundary=\"XyZ\"", "XyZ"},
        {"multipart/form-data; boundary=\"a b;c\"; charset=utf-8", "a b;c"},
        {"multipart/form-data; boundary=\"XyZ", "XyZ"},
        {"multipart/form-data; boundary=\"\"", ""},
        {"multipart/form-data; boundary=Xy\"Z\"", "Xy\"Z\""},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data; boundary=;x", ""},
        {"multipart/form-data", ""},
        {"multipart/form-data; Boundary=XyZ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MultipartBoundary(c.first), c.second) << c.first;
    }
}

TEST(PurifyUploadFileNameTest, CutThenPurified) {
    // Dots are replaced in pairs from the left, so "x...y" keeps its third dot and a single dot
    // stays. Slashes are kept. A zero byte ends the name, which is why that entry is built with an
    // explicit length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.bin", "plain.bin"},
        {"../../etc/passwd", "__/__/etc/passwd"},
        {"x...y", "x__.y"},
        {"....", "____"},
        {".", "."},
        {"a:b\\c$d%e", "a_b_c_d_e"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string(300, 'n'), std::string(254, 'n')},
        {kLongName, kLongNamePurified},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PurifyUploadFileName(c.first), c.second) << Printable(c.first);
    }
}

std::string LwsPurified(const std::string& raw) {
    char name[256] = {};
    // lws_strncpy counts the terminator in its size, so 255 keeps at most 254 characters, the same
    // cut that PurifyUploadFileName makes.
    lws_strncpy(name, raw.c_str(), 255);
    lws_filename_purify_inplace(name);
    return name;
}

// Every name up to five characters over the characters that matter, and long names around the
// cut, against libwebsockets' own purifier.
TEST(PurifyUploadFileNameTest, SameAsLibwebsockets) {
    const std::string alphabet = "./\\:$%a";
    std::vector<std::string> names = {""};
    for (size_t start = 0, length = 0; length < 5; ++length) {
        // Fixed before the inner loop, because the list grows while it is being read. Each round
        // extends just the names of the round before: 7, 49, 343, 2401 and 16807 names, 19608 with
        // the empty one.
        const size_t end = names.size();
        for (size_t i = start; i < end; ++i) {
            for (char c : alphabet) {
                names.push_back(names[i] + c);
            }
        }
        start = end;
    }
    // These lengths move a pair of dots across the cut at 254. At 255 the first dot is the last
    // character kept and its partner is dropped, so it must stay a dot.
    for (size_t length = 250; length <= 258; ++length) {
        names.push_back(std::string(length - 2, 'a') + "..");
        names.push_back(std::string(length - 3, 'a') + "..x");
        names.push_back(Repeat("../", length / 3 + 1).substr(0, length));
    }
    names.push_back(kLongName);
    for (const std::string& name : names) {
        ASSERT_EQ(PurifyUploadFileName(name), LwsPurified(name)) << Printable(name);
    }
}

// libwebsockets' form parser on a loopback port, driven the way the upload path drove it: the
// "file" part's start, its data and whether its delimiter came.
class LwsFormParser {
public:
    struct Part {
        std::string name;
        std::string data;
        bool ended = false;
        // Lets whole lists of parts be compared with == in the test at the end.
        bool operator==(const Part& other) const {
            return std::tie(name, data, ended) == std::tie(other.name, other.data, other.ended);
        }
    };

    LwsFormParser() {
        lws_set_log_level(LLL_ERR, nullptr);
        protocols_[0].name = "http";
        protocols_[0].callback = &LwsFormParser::Callback;
        // libwebsockets allocates this much zeroed memory per connection, so a Session starts with
        // a null spa and open at false without a constructor.
        protocols_[0].per_session_data_size = sizeof(Session);
        lws_context_creation_info info;
        std::memset(&info, 0, sizeof info);
        // Port 0 lets the system choose a free port; the number is read back once the context is
        // listening.
        info.port = 0;
        info.iface = "127.0.0.1";
        info.protocols = protocols_;
        // The callback is static and finds its object again through this pointer.
        info.user = this;
        info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
        context_ = lws_create_context(&info);
        if (context_ == nullptr) {
            // Leaves port_ at 0 and starts no thread. The test checks the port, and the destructor
            // tests the context before it joins.
            return;
        }
        port_ = lws_get_vhost_listen_port(lws_get_vhost_by_name(context_, "default"));
        // The callbacks for requests run on this thread, while Parse waits on the caller's; what
        // they share is guarded by mutex_.
        loop_ = std::thread([this] {
            while (!stop_) {
                lws_service(context_, 0);
            }
        });
    }
    ~LwsFormParser() {
        if (context_ != nullptr) {
            // The order matters: the flag is set first, then lws_cancel_service wakes a loop that
            // may be waiting inside lws_service, and the context is destroyed after the join, when
            // the loop can no longer use it.
            stop_ = true;
            lws_cancel_service(context_);
            loop_.join();
            lws_context_destroy(context_);
        }
    }
    int port() const { return port_; }

    // The parts handed on for the body; false when the parser gave up or the body never ended.
    bool Parse(const std::string& contentType, const std::string& body, std::vector<Part>* parts) {
        {
            // Held for this block alone. If Parse kept the lock while waiting for the connection
            // to close, the callbacks would block on it and the close would never come.
            std::lock_guard<std::mutex> guard(mutex_);
            parts_.clear();
            completed_ = false;
            failed_ = false;
        }
        test_support::RawHttpClient client(port_);
        // The length sent is that of the body as given, so a multipart body that was cut short
        // still completes as a request, and Parse succeeds with a part that has not ended.
        client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        // The parser's side closes the connection once the body is in or refused.
        const bool closed = client.WaitClosed(60000);
        std::lock_guard<std::mutex> guard(mutex_);
        *parts = parts_;
        return closed && completed_ && !failed_;
    }

private:
    // Lives in raw memory from libwebsockets and no constructor or destructor is run, so it can
    // hold plain pointers and flags but no strings or vectors.
    struct Session {
        LwsFormParser* owner;
        lws_spa* spa;
        bool open;
    };

    static int OnChunk(void* data, const char* name, const char* fileName, char* bytes, int length,
                       lws_spa_fileupload_states state) {
        auto* session = static_cast<Session*>(data);
        LwsFormParser& owner = *session->owner;
        std::lock_guard<std::mutex> guard(owner.mutex_);
        switch (state) {
            case LWS_UFS_OPEN:
                // Parts of another name leave open at false, and their bytes are dropped below.
                if (name != nullptr && std::strcmp(name, "file") == 0) {
                    owner.parts_.push_back(
                        {LwsPurified(fileName != nullptr ? fileName : ""), "", false});
                    session->open = true;
                }
                return 0;
            case LWS_UFS_CONTENT:
            case LWS_UFS_FINAL_CONTENT:
                if (session->open) {
                    // There is a last part whenever open is set, since the two are set together.
                    // The final call may bring bytes too, so they are added before the part is
                    // marked as ended.
                    owner.parts_.back().data.append(bytes, static_cast<size_t>(length));
                    if (state == LWS_UFS_FINAL_CONTENT) {
                        owner.parts_.back().ended = true;
                        session->open = false;
                    }
                }
                return 0;
            default:
                return 0;
        }
    }

    static int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
        auto* session = static_cast<Session*>(user);
        switch (reason) {
            case LWS_CALLBACK_HTTP:
                // Set when the request's headers are in, before the body events that use the
                // owner.
                session->owner =
                    static_cast<LwsFormParser*>(lws_context_user(lws_get_context(wsi)));
                return 0;
            case LWS_CALLBACK_HTTP_BODY:
                if (session->spa == nullptr) {
                    static const char* const kNames[] = {"file"};
                    // Created with the first bytes of a body and kept in the session for the
                    // following ones. The session is passed as the last argument and comes back as
                    // the data of OnChunk.
                    session->spa = lws_spa_create(wsi, kNames, 1, 1024, OnChunk, session);
                }
                if (session->spa == nullptr ||
                    lws_spa_process(session->spa, static_cast<const char*>(in),
                                    static_cast<int>(len)) != 0) {
                    // Taken after lws_spa_process has returned, because that call runs OnChunk,
                    // which locks the same mutex; a std::mutex must not be locked twice by one
                    // thread.
                    std::lock_guard<std::mutex> guard(session->owner->mutex_);
                    session->owner->failed_ = true;
                    return -1;
                }
                return 0;
            case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
                if (session->spa != nullptr) {
                    lws_spa_finalize(session->spa);
                }
                // Finalizing can call OnChunk as well, so the lock has to wait until it is done.
                std::lock_guard<std::mutex> guard(session->owner->mutex_);
                session->owner->completed_ = true;
                // No reply is sent: a nonzero return closes the connection, and that close is what
                // Parse waits for.
                return -1;
            }
            case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
            case LWS_CALLBACK_CLOSED_HTTP:
                if (session != nullptr && session->spa != nullptr) {
                    lws_spa_destroy(session->spa);
                    // Both closing events may arrive for one connection; the null pointer keeps
                    // the second from destroying the parser again.
                    session->spa = nullptr;
                }
                break;
            default:
                break;
        }
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }

    // The zeroed second entry ends the list. libwebsockets keeps using the array while the context
    // lives, so it is a member and not a local of the constructor.
    lws_protocols protocols_[2] = {};
    lws_context* context_ = nullptr;
    int port_ = 0;
    // Written by the destructor's thread and read by the loop, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread loop_;
    // Guards parts_, completed_ and failed_.
    std::mutex mutex_;
    std::vector<Part> parts_;
    bool completed_ = false;
    bool failed_ = false;
};

// The reader's events as parts; the data of a part cut short is left out, since the two parsers
// hand on different amounts of it before giving up.
std::vector<LwsFormParser::Part> PartsOf(const std::vector<std::string>& events) {
    std::vector<LwsFormParser::Part> parts;
    for (const std::string& event : events) {
        if (event.compare(0, 6, "start:") == 0) {
            parts.push_back({event.substr(6), "", false});
        } else if (event.compare(0, 5, "data:") == 0) {
            // Pieces are joined, as the two parsers may divide the same data differently. A
            // "start:" event always precedes data in a reading, so there is a part to add to.
            parts.back().data += event.substr(5);
        } else if (event == "end") {
            parts.back().ended = true;
        }
    }
    for (auto& part : parts) {
        if (!part.ended) {
            part.data.clear();
        }
    }
    return parts;
}

std::string PartsText(const std::vector<LwsFormParser::Part>& parts) {
    std::string text;
    for (const auto& part : parts) {
        // Prints the full size but at most the first 80 bytes, which keeps a failure on a large
        // file readable.
        text += "\n  " + Printable(part.name) + (part.ended ? " ended, " : " cut, ") +
                std::to_string(part.data.size()) + " bytes: " + Printable(part.data.substr(0, 80));
    }
    return text;
}

TEST(MultipartReaderTest, SameFileAsLibwebsocketsFormParser) {
    LwsFormParser lws;
    ASSERT_GT(lws.port(), 0);
    for (const Case& c : Cases()) {
        // Bodies marked kStricter are left out because the two parsers are expected to differ on
        // them.
        if (c.lws != Lws::kSame) {
            continue;
        }
        std::vector<LwsFormParser::Part> theirs;
        ASSERT_TRUE(lws.Parse(c.contentType, c.body, &theirs)) << c.label;
        // The same clearing that PartsOf does for this reader; without it the cut bodies would
        // differ in data although both sides agree that the file did not end.
        for (auto& part : theirs) {
            if (!part.ended) {
                part.data.clear();
            }
        }
        const std::vector<LwsFormParser::Part> ours =
            PartsOf(FeedAt(c.contentType, c.body, {}).events);
        EXPECT_TRUE(ours == theirs)
            << c.label << "\nours:" << PartsText(ours) << "\nlibwebsockets:" << PartsText(theirs);
    }
}

}  // namespace
