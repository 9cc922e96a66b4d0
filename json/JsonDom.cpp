#include "json/JsonDom.h"

#include <rapidjson/memorystream.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "json/FieldRead.h"

namespace jsondom {

namespace {

// Nesting that the fast recursive parse may reach before the text is handed to the iterative one.
constexpr unsigned kMaxRecursion = 32;

// Strict JSON. Text that is not UTF-8 is refused as well (it would be stored and published again to
// peers that take only UTF-8), but checked on the whole text at once (ValidUtf8) rather than by the
// reader character by character, which costs more than the rest of the parse.
constexpr unsigned kFlags = rapidjson::kParseDefaultFlags;

struct Discard {
    typedef char Ch;
    void Put(char) {}
};

// Whether [p, end) is UTF-8 as the reader's own encoding check sees it. Outside strings a byte
// above 7F is a parse error anyway, so checking the whole text equals checking its strings.
bool ValidUtf8(const char* p, const char* end) {
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    while (p < end) {
        while (end - p >= 8) {
            uint64_t word;
            memcpy(&word, p, sizeof word);
            if ((word & kHighBits) != 0) {
                break;
            }
            p += 8;
        }
        while (p < end && (static_cast<unsigned char>(*p) & 0x80) == 0) {
            ++p;
        }
        if (p == end) {
            return true;
        }
        rapidjson::MemoryStream stream(p, static_cast<size_t>(end - p));
        Discard discard;
        if (!rapidjson::UTF8<>::Validate(stream, discard)) {
            return false;
        }
        p += stream.Tell();
    }
    return true;
}

// Whether a decoded text holds a UTF-16 surrogate. The reader writes every escape as UTF-8 but a
// lone low surrogate (\uDC00..\uDFFF), which it encodes as ED B0..BF xx: not UTF-8, and the raw
// text check never sees it. (It refuses a lone high surrogate and a reversed pair itself.)
bool HoldsSurrogate(const char* text, size_t length) {
    const char* end = text + length;
    for (const char* p = text; p < end; ++p) {
        p = static_cast<const char*>(memchr(p, 0xED, static_cast<size_t>(end - p)));
        if (p == nullptr) {
            return false;
        }
        if (end - p > 1 && static_cast<unsigned char>(p[1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}

constexpr char kNotUtf8[] = "text is not UTF-8";

// Passes the parse events to the document, refuses a text that decodes to a surrogate (naming
// its member) and, when limited, stops the recursive parse once the nesting gets deeper than
// kMaxRecursion.
class DepthGuard {
public:
    DepthGuard(Document& document, bool limited, FieldRead& read)
        : document_(document), limited_(limited), read_(read) {}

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
        if (HoldsSurrogate(str, length)) {
            return read_.Refuse(key_.c_str(), kNotUtf8);
        }
        return document_.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        // A member name that is not UTF-8 is refused as raw text that is not.
        if (HoldsSurrogate(str, length)) {
            return false;
        }
        key_.assign(str, length);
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

    // The reader's own refusal of a surrogate escape names the member it stood in as well.
    void Refused(rapidjson::ParseErrorCode code) const {
        if (code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
            read_.Refuse(key_.c_str(), kNotUtf8);
        }
    }

    bool tooDeep = false;

private:
    bool Enter() {
        if (++depth_ > kMaxRecursion && limited_) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    Document& document_;
    bool limited_;
    FieldRead& read_;
    unsigned depth_ = 0;
    // The last member name read: the member of the value being read.
    std::string key_;
};

// The recursive parser is the faster one, but its stack use grows with the nesting; the iterative
// one accepts exactly the same texts with constant stack use. Texts nested deeper than
// kMaxRecursion, which no model has, are parsed again iteratively.
template <class Stream>
bool ParseStream(ParsedDocument& parsed, const Stream& text, FieldRead& read) {
    Document& document = parsed.document;
    bool ok = false;
    auto parse = [&](DepthGuard& guard, auto flags) {
        return [&, flags](Document&) {
            Stream stream = text;
            rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>
                reader(&parsed.pool.base);
            const rapidjson::ParseResult result =
                reader.Parse<decltype(flags)::value>(stream, guard);
            guard.Refused(result.Code());
            ok = !result.IsError();
            return ok;
        };
    };
    DepthGuard guard(document, true, read);
    auto recursive = parse(guard, std::integral_constant<unsigned, kFlags>());
    document.Populate(recursive);
    if (!guard.tooDeep) {
        return ok;
    }
    DepthGuard unlimited(document, false, read);
    auto iterative = parse(
        unlimited, std::integral_constant<unsigned, kFlags | rapidjson::kParseIterativeFlag>());
    document.Populate(iterative);
    return ok;
}

}  // namespace

bool Parse(ParsedDocument& parsed, const char* text, int length, FieldRead& read) {
    if (text == nullptr || length == 0) {
        return false;
    }
    if (length < 0) {
        return ParseStream(parsed, rapidjson::StringStream(text), read) &&
               ValidUtf8(text, text + strlen(text));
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
    if (!ParseStream(parsed, rapidjson::MemoryStream(text, size), read)) {
        return false;
    }
    const char* nul = static_cast<const char*>(memchr(text, '\0', size));
    return ValidUtf8(text, nul != nullptr ? nul : text + size);
}

void TextStream::Spill(size_t n) {
    std::vector<char>& text = grown != nullptr ? *grown : own;
    size_t used = Length();
    size_t size = text.size() * 2;
    if (size < used + n) {
        size = used + n;
    }
    if (size < kFirstTextSize) {
        size = kFirstTextSize;
    }
    bool inVector = begin == text.data();
    text.resize(size);
    if (!inVector) {
        memcpy(text.data(), begin, used);
    }
    begin = text.data();
    cur = begin + used;
    end = begin + text.size();
}

namespace {

// RapidJSON's Writer escapes exactly these: the control characters (b, t, n, f, r by name, the
// others as u00XX), the quote and the backslash.
const char kEscapes[256] = {
#define Z16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u',  'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,
    Z16, Z16, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,
    0,   0,   Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16
#undef Z16
};
const char kHexDigits[] = "0123456789ABCDEF";

// Characters of a string taken per reservation: a long base64 text does not reserve six times its
// length at once.
constexpr size_t kStringPiece = 256;

}  // namespace

namespace {

// Whether any of the eight bytes is one the writer escapes (below 20 hex, the quote, the
// backslash).
inline bool NeedsEscape(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t control = (word - kOnes * 0x20) & ~word;
    return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) !=
           0;
}

inline char* EscapeOne(unsigned char c, char* p) {
    const char escape = kEscapes[c];
    if (escape == 0) {
        *p++ = static_cast<char>(c);
    } else if (escape == 'u') {
        memcpy(p, "\\u00", 4);
        p[4] = kHexDigits[c >> 4];
        p[5] = kHexDigits[c & 15];
        p += 6;
    } else {
        p[0] = '\\';
        p[1] = escape;
        p += 2;
    }
    return p;
}

// The escaped form of in[0, n) at p (room for 6n characters); returns the end. Eight characters
// that need no escape are copied at once.
char* Escape(const unsigned char* in, size_t n, char* p) {
    const unsigned char* stop = in + n;
    while (stop - in >= 8) {
        uint64_t word;
        memcpy(&word, in, sizeof word);
        if (!NeedsEscape(word)) {
            memcpy(p, &word, sizeof word);
            p += 8;
            in += 8;
            continue;
        }
        for (int i = 0; i < 8; ++i) {
            p = EscapeOne(*in++, p);
        }
    }
    const size_t rest = static_cast<size_t>(stop - in);
    if (rest != 0 && n >= 8) {
        // The last eight bytes at once when none needs an escape: the ones before the rest were
        // then written unchanged just before p, so writing them again changes nothing.
        uint64_t word;
        memcpy(&word, stop - 8, sizeof word);
        if (!NeedsEscape(word)) {
            memcpy(p - (8 - rest), &word, sizeof word);
            return p + rest;
        }
    }
    while (in != stop) {
        p = EscapeOne(*in++, p);
    }
    return p;
}

}  // namespace

void TextWriter::Quoted(const char* text, size_t length, bool key) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t piece = length < kStringPiece ? length : kStringPiece;
    // Comma, quote, the piece escaped, closing quote and colon.
    char* p = os_.Room(piece * 6 + 4);
    if (comma_) {
        *p++ = ',';
    }
    *p++ = '"';
    for (;;) {
        p = Escape(in, piece, p);
        in += piece;
        length -= piece;
        if (length == 0) {
            break;
        }
        os_.cur = p;
        piece = length < kStringPiece ? length : kStringPiece;
        p = os_.Room(piece * 6 + 2);
    }
    *p++ = '"';
    if (key) {
        *p++ = ':';
    }
    os_.cur = p;
    comma_ = true;
}

void TextWriter::Literal(const char* text, size_t length) {
    char* p = os_.Room(length + 1);
    if (comma_) {
        *p++ = ',';
    }
    memcpy(p, text, length);
    os_.cur = p + length;
    comma_ = true;
}

void TextWriter::Int(int value) {
    char* p = os_.Room(12);
    if (comma_) {
        *p++ = ',';
    }
    os_.cur = rapidjson::internal::i32toa(value, p);
    comma_ = true;
}

void TextWriter::Uint(unsigned value) {
    char* p = os_.Room(11);
    if (comma_) {
        *p++ = ',';
    }
    os_.cur = rapidjson::internal::u32toa(value, p);
    comma_ = true;
}

}  // namespace jsondom
