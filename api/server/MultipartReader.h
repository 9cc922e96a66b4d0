// Streaming reader of multipart/form-data upload bodies: hands on the part named "file" piece by
// piece as the body arrives, with the helpers that read the boundary and make the file name safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Reads a multipart/form-data body as it arrives and hands on the part named "file" in pieces of
// at most 1024 bytes; nothing of the body is held whole.
class MultipartReader {
public:
    enum class Event { kFileStart, kFileData, kFileEnd };
    // kFileStart carries the purified file name, kFileData a piece of at most kPiece bytes,
    // kFileEnd nothing (only when the part's closing delimiter was found). Returning false refuses
    // the file.
    using Sink = std::function<bool(Event, const char* data, size_t size)>;
    static constexpr size_t kPiece = 1024;
    // A part's header lines, their line ends included, may not take more than this.
    static constexpr size_t kMaxHeaderBlock = 4096;
    enum class Result { kMore, kMalformed, kRefused };

    MultipartReader(const std::string& boundary, Sink sink);
    // Feeds the next body bytes; any split gives the same events, since a piece is handed on only
    // once full or at its part's end. kMalformed and kRefused are final: later calls return the
    // same and hand on nothing.
    Result Feed(const char* data, size_t size);
    // The latest "file" part was closed by its delimiter. Every "file" part with a file name is
    // handed on in turn, each with its own kFileStart, as libwebsockets' form parser did; the
    // upload is whole only once closed() holds too.
    bool fileEnded() const { return fileEnded_; }
    // The body's closing delimiter "--boundary--" was seen; what follows it is ignored.
    bool closed() const { return closed_; }
    // Body bytes held back now (a piece being filled, a header line, a partial delimiter): at most
    // kPiece + kMaxHeaderBlock + the delimiter, whatever the body is.
    size_t held() const { return piece_.size() + line_.size() + matched_; }

private:
    enum class State {
        kData,            // preamble or a part's data, looking for the delimiter
        kAfterDelimiter,  // just past "--boundary"
        kPadding,         // blanks after the delimiter, before its line end
        kCloseDash,       // one '-' of the closing "--" seen
        kDelimiterLf,     // the delimiter line's CR seen
        kHeaders,         // a part's header lines
        kEpilogue,        // after the closing delimiter
        kMalformed,
        kRefused,
    };

    const char* ReadData(const char* p, const char* end);
    const char* ReadHeaders(const char* p, const char* end);
    void ReadDelimiterTail(char c);
    bool TakeData(const char* data, size_t size);
    bool EndPart();
    bool TakeHeaderLine();
    bool EndHeaders();
    bool Emit(Event event, const char* data, size_t size);

    std::string delimiter_;
    // For each prefix of the delimiter, the longest proper suffix that is also a prefix: a failed
    // match resumes there instead of dropping what could still begin the delimiter.
    std::vector<size_t> fallback_;
    Sink sink_;
    State state_ = State::kData;
    // Delimiter bytes matched and held back; the body's first line may start with "--boundary"
    // alone, as if a line end came before it.
    size_t matched_ = 2;
    bool filePart_ = false;
    bool fileEnded_ = false;
    bool closed_ = false;
    std::string piece_;
    std::string line_;
    size_t headerBytes_ = 0;
    std::string partName_;
    std::string partFileName_;
};

// The boundary parameter of a multipart Content-Type ("" when there is none): what follows
// "boundary=" up to a blank or ';', or a quoted value without its quotes.
std::string MultipartBoundary(const std::string& contentType);

// A client's file name made safe: cut to at most 254 bytes (and at a NUL), then ".." and the
// characters ':', '\\', '$' and '%' replaced by '_'. A '/' is left as it is.
std::string PurifyUploadFileName(const std::string& raw);
