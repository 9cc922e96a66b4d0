#include "api/server/MultipartReader.h"

#include <strings.h>

#include <cstring>
#include <utility>

namespace {

// Longest file name kept, as the 255-byte name buffer of the earlier upload path left it.
constexpr size_t kMaxFileName = 254;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlank(text[start])) {
        ++start;
    }
    while (end > start && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

// Names and file names are C strings to whatever uses them later.
std::string CutAtNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// A parameter value with its quotes taken out. A backslash is kept as it is: browsers of old sent
// Windows paths in file names, and quotes inside a name come percent-encoded.
std::string Unquote(const std::string& value) {
    std::string out;
    for (char c : Trim(value)) {
        if (c != '"') {
            out += c;
        }
    }
    return out;
}

// The name and filename parameters of a Content-Disposition value. Its type (form-data or
// another) is not checked, as it never was; a ';' inside quotes belongs to the value.
void ReadDisposition(const std::string& value, std::string* name, std::string* fileName) {
    std::vector<std::string> params;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            params.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    params.push_back(current);
    for (size_t i = 1; i < params.size(); ++i) {
        const size_t equals = params[i].find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = Trim(params[i].substr(0, equals));
        if (strcasecmp(key.c_str(), "name") == 0) {
            *name = CutAtNul(Unquote(params[i].substr(equals + 1)));
        } else if (strcasecmp(key.c_str(), "filename") == 0) {
            *fileName = CutAtNul(Unquote(params[i].substr(equals + 1)));
        }
    }
}

}  // namespace

MultipartReader::MultipartReader(const std::string& boundary, Sink sink)
    : delimiter_("\r\n--" + boundary), fallback_(delimiter_.size(), 0), sink_(std::move(sink)) {
    // A boundary is at least one character: "\r\n--" alone would end a part at any dashed line.
    if (boundary.empty()) {
        state_ = State::kMalformed;
    }
    for (size_t i = 1, k = 0; i < delimiter_.size(); ++i) {
        while (k > 0 && delimiter_[i] != delimiter_[k]) {
            k = fallback_[k - 1];
        }
        if (delimiter_[i] == delimiter_[k]) {
            ++k;
        }
        fallback_[i] = k;
    }
}

MultipartReader::Result MultipartReader::Feed(const char* data, size_t size) {
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        switch (state_) {
            case State::kData:
                p = ReadData(p, end);
                break;
            case State::kHeaders:
                p = ReadHeaders(p, end);
                break;
            case State::kAfterDelimiter:
            case State::kPadding:
            case State::kCloseDash:
            case State::kDelimiterLf:
                ReadDelimiterTail(*p++);
                break;
            case State::kEpilogue:
            case State::kMalformed:
            case State::kRefused:
                p = end;
                break;
        }
    }
    if (state_ == State::kMalformed) {
        return Result::kMalformed;
    }
    return state_ == State::kRefused ? Result::kRefused : Result::kMore;
}

const char* MultipartReader::ReadData(const char* p, const char* end) {
    while (p < end) {
        if (matched_ == 0) {
            // Nothing can end the part before the delimiter's first byte: the run up to it is data.
            const void* found = std::memchr(p, delimiter_[0], static_cast<size_t>(end - p));
            const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
            if (!TakeData(p, static_cast<size_t>(stop - p))) {
                return end;
            }
            p = stop;
            if (p == end) {
                break;
            }
        }
        const char c = *p++;
        size_t next = matched_;
        while (next > 0 && delimiter_[next] != c) {
            next = fallback_[next - 1];
        }
        if (delimiter_[next] == c) {
            ++next;
        }
        // What the match gives up is data: the held delimiter bytes it no longer covers, and this
        // byte when it begins no new match.
        const size_t released = matched_ + 1 - next;
        const size_t fromHeld = released < matched_ ? released : matched_;
        if (!TakeData(delimiter_.data(), fromHeld) || (released > matched_ && !TakeData(&c, 1))) {
            return end;
        }
        matched_ = next;
        if (matched_ == delimiter_.size()) {
            matched_ = 0;
            if (!EndPart()) {
                return end;
            }
            state_ = State::kAfterDelimiter;
            return p;
        }
    }
    return p;
}

bool MultipartReader::TakeData(const char* data, size_t size) {
    if (!filePart_) {
        return true;
    }
    while (size > 0) {
        const size_t room = kPiece - piece_.size();
        const size_t take = size < room ? size : room;
        piece_.append(data, take);
        data += take;
        size -= take;
        if (piece_.size() == kPiece) {
            if (!Emit(Event::kFileData, piece_.data(), piece_.size())) {
                return false;
            }
            piece_.clear();
        }
    }
    return true;
}

bool MultipartReader::EndPart() {
    if (!filePart_) {
        return true;
    }
    filePart_ = false;
    if (!piece_.empty() && !Emit(Event::kFileData, piece_.data(), piece_.size())) {
        return false;
    }
    piece_.clear();
    if (!Emit(Event::kFileEnd, nullptr, 0)) {
        return false;
    }
    fileEnded_ = true;
    return true;
}

// After "--boundary": "--" closes the body; blanks and a line end lead to the next part's headers.
void MultipartReader::ReadDelimiterTail(char c) {
    switch (state_) {
        case State::kAfterDelimiter:
            if (c == '-') {
                state_ = State::kCloseDash;
                return;
            }
            [[fallthrough]];
        case State::kPadding:
            if (IsBlank(c)) {
                state_ = State::kPadding;
            } else if (c == '\r') {
                state_ = State::kDelimiterLf;
            } else {
                state_ = State::kMalformed;
            }
            return;
        case State::kCloseDash:
            if (c == '-') {
                closed_ = true;
                state_ = State::kEpilogue;
            } else {
                state_ = State::kMalformed;
            }
            return;
        case State::kDelimiterLf:
            if (c == '\n') {
                state_ = State::kHeaders;
                headerBytes_ = 0;
                line_.clear();
                partName_.clear();
                partFileName_.clear();
            } else {
                state_ = State::kMalformed;
            }
            return;
        default:
            return;
    }
}

const char* MultipartReader::ReadHeaders(const char* p, const char* end) {
    while (p < end && state_ == State::kHeaders) {
        const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
        const char* stop = found != nullptr ? static_cast<const char*>(found) + 1 : end;
        const size_t size = static_cast<size_t>(stop - p);
        headerBytes_ += size;
        if (headerBytes_ > kMaxHeaderBlock) {
            state_ = State::kMalformed;
            return end;
        }
        line_.append(p, size);
        p = stop;
        if (found != nullptr && !TakeHeaderLine()) {
            return end;
        }
    }
    return p;
}

// One whole header line, its line end included; an empty one ends the block.
bool MultipartReader::TakeHeaderLine() {
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
        state_ = State::kMalformed;
        return false;
    }
    line_.resize(line_.size() - 2);
    if (line_.empty()) {
        return EndHeaders();
    }
    const size_t colon = line_.find(':');
    const std::string field = Trim(line_.substr(0, colon));
    if (colon == std::string::npos || field.empty() || line_.find('\r') != std::string::npos) {
        state_ = State::kMalformed;
        return false;
    }
    if (strcasecmp(field.c_str(), "Content-Disposition") == 0) {
        // A repeated line replaces the earlier one.
        partName_.clear();
        partFileName_.clear();
        ReadDisposition(line_.substr(colon + 1), &partName_, &partFileName_);
    }
    line_.clear();
    return true;
}

// Only a part named "file" that carries a file name is the upload; a "file" field without one
// (an empty file input sends filename="") is skipped like any other field.
bool MultipartReader::EndHeaders() {
    // The line's room is not needed again until the next part: a long upload does not keep it.
    std::string().swap(line_);
    state_ = State::kData;
    if (partName_ != "file" || partFileName_.empty()) {
        return true;
    }
    filePart_ = true;
    fileEnded_ = false;
    piece_.reserve(kPiece);
    const std::string name = PurifyUploadFileName(partFileName_);
    return Emit(Event::kFileStart, name.data(), name.size());
}

bool MultipartReader::Emit(Event event, const char* data, size_t size) {
    if (!sink_(event, data, size)) {
        state_ = State::kRefused;
        filePart_ = false;
        return false;
    }
    return true;
}

std::string MultipartBoundary(const std::string& contentType) {
    const size_t at = contentType.find("boundary=");
    if (at == std::string::npos) {
        return "";
    }
    size_t start = at + 9;
    if (start < contentType.size() && contentType[start] == '"') {
        // libwebsockets took a quoted boundary without its quotes; its blanks and ';' belong to it.
        ++start;
        return contentType.substr(start, contentType.find('"', start) - start);
    }
    return contentType.substr(start, contentType.find_first_of(" ;", start) - start);
}

std::string PurifyUploadFileName(const std::string& raw) {
    std::string name = CutAtNul(raw).substr(0, kMaxFileName);
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            name[i] = '_';
            name[i + 1] = '_';
        }
        const char c = name[i];
        if (c == ':' || c == '\\' || c == '$' || c == '%') {
            name[i] = '_';
        }
    }
    return name;
}
