#include "json/JsonDom.h"

#include <rapidjson/memorystream.h>

namespace jsondom {

namespace {

// Nesting that the fast recursive parse may reach before the text is handed to the iterative one.
constexpr unsigned kMaxRecursion = 32;

// Strict JSON, and text that is not UTF-8 is refused: it would be stored and published again to
// peers that take only UTF-8.
constexpr unsigned kFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseValidateEncodingFlag;

// Passes the parse events to the document and stops the recursive parse once the nesting gets
// deeper than kMaxRecursion.
class DepthGuard {
public:
    explicit DepthGuard(Document& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return document_.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return document_.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return document_.Key(str, length, copy);
    }
    bool StartObject() { return Enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --depth_;
        return document_.EndObject(count);
    }
    bool StartArray() { return Enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --depth_;
        return document_.EndArray(count);
    }

    bool tooDeep = false;

private:
    bool Enter() {
        if (++depth_ > kMaxRecursion) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    Document& document_;
    unsigned depth_ = 0;
};

// The recursive parser is the faster one, but its stack use grows with the nesting; the iterative
// one accepts exactly the same texts with constant stack use. Texts nested deeper than
// kMaxRecursion, which no model has, are parsed again iteratively.
template <class Stream>
bool ParseStream(ParsedDocument& parsed, const Stream& text) {
    Document& document = parsed.document;
    DepthGuard guard(document);
    bool ok = false;
    auto recursive = [&](Document&) {
        Stream stream = text;
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>
            reader(&parsed.pool.base);
        ok = !reader.Parse<kFlags>(stream, guard).IsError();
        return ok;
    };
    document.Populate(recursive);
    if (!guard.tooDeep) {
        return ok;
    }
    Stream stream = text;
    document.ParseStream<kFlags | rapidjson::kParseIterativeFlag, rapidjson::UTF8<>>(stream);
    return !document.HasParseError();
}

}  // namespace

bool Parse(ParsedDocument& parsed, const char* text, int length) {
    if (text == nullptr || length == 0) {
        return false;
    }
    if (length < 0) {
        return ParseStream(parsed, rapidjson::StringStream(text));
    }
    size_t size = static_cast<size_t>(length);
    if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        text += 3;
        size -= 3;
    }
    // The stream reads a NUL at its end; the reader takes a NUL anywhere as the end of the text,
    // so NUL padding after the value inside the bound is accepted.
    return ParseStream(parsed, rapidjson::MemoryStream(text, size));
}

}  // namespace jsondom
