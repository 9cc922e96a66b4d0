#include "api/server/RequestParams.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "api/server/JsonStringBuilder.h"

namespace {

using rapidjson::Document;
using rapidjson::SizeType;
using rapidjson::Value;

// Writing a value back recurses once per nesting level; bodies are at most 61440 bytes, but a
// text of brackets alone could still nest deep enough to exhaust the stack. No REST body nests
// anywhere near this.
constexpr unsigned kMaxNesting = 256;

// Whether a decoded text can be taken: no NUL (a stored text would end at it) and UTF-8 through
// and through (escapes may decode to a lone surrogate, raw bytes to anything).
bool TakenText(const char* text, SizeType length) {
    const char* const end = text + length;
    const char* p = text;
    // Most texts are ASCII without a NUL: nothing more to check.
    while (p < end && static_cast<unsigned char>(*p) - 1u < 0x7Fu) {
        ++p;
    }
    if (p == end) {
        return true;
    }
    if (memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr) {
        return false;
    }
    struct Discard {
        void Put(char) {}
    } discard;
    rapidjson::MemoryStream stream(p, static_cast<size_t>(end - p));
    while (stream.Tell() < static_cast<size_t>(end - p)) {
        if (!rapidjson::UTF8<>::Validate(stream, discard)) {
            return false;
        }
    }
    return true;
}

// Builds the document, refuses nesting beyond kMaxNesting and refuses a text (member name or
// value) that TakenText refuses.
class NestingGuard {
public:
    explicit NestingGuard(Document& document) : document_(document) {}
    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* s, SizeType n, bool copy) { return document_.RawNumber(s, n, copy); }
    bool String(const char* s, SizeType n, bool copy) {
        if (!TakenText(s, n)) {
            refusedText_ = key_;
            return false;
        }
        return document_.String(s, n, copy);
    }
    bool Key(const char* s, SizeType n, bool copy) {
        if (!TakenText(s, n)) {
            // Named as far as it can be: its bytes up to the first that cannot be taken.
            std::string name(s, strnlen(s, n));
            while (!name.empty() && !TakenText(name.data(), static_cast<SizeType>(name.size()))) {
                name.pop_back();
            }
            refusedText_ = name;
            return false;
        }
        if (depth_ == 1) {
            member_.assign(s, n);
        }
        key_.assign(s, n);
        return document_.Key(s, n, copy);
    }
    bool StartObject() { return ++depth_ <= kMaxNesting && document_.StartObject(); }
    bool EndObject(SizeType n) {
        --depth_;
        return document_.EndObject(n);
    }
    bool StartArray() { return ++depth_ <= kMaxNesting && document_.StartArray(); }
    bool EndArray(SizeType n) {
        --depth_;
        return document_.EndArray(n);
    }

    // The member of the top object the reader was in ("" for a top array or value).
    const std::string& Member() const { return member_; }
    // The member whose text was refused, or whose text the reader refused for a surrogate escape
    // without its partner: the last member name read (the array's for an element).
    const std::optional<std::string>& RefusedText(rapidjson::ParseErrorCode code) {
        if (code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid) {
            refusedText_ = key_;
        }
        return refusedText_;
    }

private:
    Document& document_;
    unsigned depth_ = 0;
    std::string member_;
    std::string key_;
    std::optional<std::string> refusedText_;
};

// refused (when given) is set when the text is refused for one member's value: a number no double
// holds (1e400), the member of the top object it stood in; a text RefusedText names, that member.
bool ParseText(Document& document, const std::string& text,
               std::optional<std::string>* refused = nullptr) {
    NestingGuard guard(document);
    bool ok = false;
    auto generate = [&](Document&) {
        rapidjson::StringStream stream(text.c_str());
        rapidjson::Reader reader;
        const rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseIterativeFlag>(stream, guard);
        ok = !result.IsError();
        if (refused != nullptr) {
            if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
                *refused = guard.Member();
            } else if (result.IsError() && guard.RefusedText(result.Code())) {
                *refused = guard.RefusedText(result.Code());
            }
        }
        if (ok) {
            // The reader stops at a NUL; anything after it is not one JSON value.
            ok = stream.Tell() == text.size() ||
                 text.find_first_not_of(" \t\r\n", stream.Tell()) == std::string::npos;
        }
        return ok;
    };
    document.Populate(generate);
    return ok;
}

std::string Write(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A JSON string's bytes, none of them a NUL.
bool WholeText(const Value& value, std::string& out) {
    if (!value.IsString() || memchr(value.GetString(), '\0', value.GetStringLength()) != nullptr) {
        return false;
    }
    out.assign(value.GetString(), value.GetStringLength());
    return true;
}

}  // namespace

RequestParams::RequestParams(const std::string& json) {
    Parse(json);
}

RequestParams RequestParams::FromMember(const RequestParams& source, const std::string& name) {
    RequestParams result;
    auto it = source.values.find(name);
    if (it != source.values.end()) {
        result.Parse(it->second);
    }
    return result;
}

bool RequestParams::ParseMember(const RequestParams& source, const std::string& name,
                                RequestParams& target) {
    auto it = source.values.find(name);
    if (it == source.values.end()) {
        return false;
    }
    std::string text = it->second;  // source and target may be one map
    return target.Parse(text);
}

bool RequestParams::GetParams(const std::string& name, RequestParams& target) const {
    return ParseMember(*this, name, target);
}

bool RequestParams::Parse(const std::string& json) {
    values.clear();
    refused_.reset();
    Document document;
    if (!ParseText(document, json, &refused_)) {
        // A number out of range in a top array or value has no member to name.
        if (refused_ && refused_->empty()) {
            refused_.reset();
        }
        return false;
    }
    if (document.IsObject()) {
        for (auto& member : document.GetObject()) {
            std::string name(member.name.GetString(), member.name.GetStringLength());
            if (name.empty()) {
                return false;
            }
            values[name] = Write(member.value);
        }
        return true;
    }
    if (document.IsArray()) {
        values[""] = Write(document);
        return true;
    }
    return false;
}

std::string RequestParams::ToJson() const {
    std::string out = "{";
    bool first = true;
    for (const auto& entry : values) {
        if (!first) {
            out += ',';
        }
        first = false;
        AppendJsonString(out, entry.first.c_str());
        out += ':';
        Document document;
        if (ParseText(document, entry.second)) {
            out += entry.second;
        } else {
            AppendJsonString(out, entry.second.c_str());
        }
    }
    out += '}';
    return out;
}

bool RequestParams::SetIfPresent(const std::string& name, const std::string& valueText) {
    auto it = values.find(name);
    if (it == values.end()) {
        return false;
    }
    it->second = valueText;
    return true;
}

namespace {

bool Lookup(const ParamMap& values, const std::string& name, Document& document) {
    auto it = values.find(name);
    return it != values.end() && ParseText(document, it->second);
}

}  // namespace

bool RequestParams::GetUInt(const std::string& name, uint32_t& out) const {
    Document d;
    if (!Lookup(values, name, d) || !d.IsUint()) {
        return false;
    }
    out = d.GetUint();
    return true;
}

bool RequestParams::GetInt(const std::string& name, int32_t& out) const {
    Document d;
    if (!Lookup(values, name, d) || !d.IsInt()) {
        return false;
    }
    out = d.GetInt();
    return true;
}

bool RequestParams::GetFloat(const std::string& name, float& out) const {
    Document d;
    if (!Lookup(values, name, d) || !d.IsNumber()) {
        return false;
    }
    out = static_cast<float>(d.GetDouble());
    return true;
}

bool RequestParams::GetBool(const std::string& name, bool& out) const {
    Document d;
    if (!Lookup(values, name, d) || !d.IsBool()) {
        return false;
    }
    out = d.GetBool();
    return true;
}

bool RequestParams::GetString(const std::string& name, std::string& out) const {
    Document d;
    return Lookup(values, name, d) && WholeText(d, out);
}

bool RequestParams::GetText(const std::string& name, std::string& out) const {
    return GetString(name, out);
}

namespace {

// The elements of the array under name, each taken by take (false at the first it refuses; the
// elements before it stay). An empty text (a map filled from a URL) is an empty list.
template <class Item, class Take>
bool GetList(const ParamMap& values, const std::string& name, std::vector<Item>& out, Take take) {
    auto it = values.find(name);
    if (it == values.end()) {
        return false;
    }
    out.clear();
    if (it->second.empty()) {
        return true;
    }
    Document d;
    if (!ParseText(d, it->second) || !d.IsArray()) {
        return false;
    }
    for (const Value& item : d.GetArray()) {
        if (!take(item, out)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool RequestParams::GetStringList(const std::string& name, std::vector<std::string>& out) const {
    return GetList(values, name, out, [](const Value& item, std::vector<std::string>& list) {
        std::string text;
        if (!WholeText(item, text)) {
            return false;
        }
        list.push_back(std::move(text));
        return true;
    });
}

bool RequestParams::GetIntList(const std::string& name, std::vector<int32_t>& out) const {
    return GetList(values, name, out, [](const Value& item, std::vector<int32_t>& list) {
        if (!item.IsInt()) {
            return false;
        }
        list.push_back(item.GetInt());
        return true;
    });
}

std::vector<RequestParams> RequestParams::GetObjectVector(const std::string& name) const {
    std::vector<RequestParams> result;
    Document d;
    if (!Lookup(values, name, d) || !d.IsArray()) {
        return result;
    }
    for (const Value& item : d.GetArray()) {
        if (!item.IsObject()) {
            continue;
        }
        RequestParams params;
        if (params.Parse(Write(item))) {
            result.push_back(std::move(params));
        }
    }
    return result;
}

std::list<RequestParams> RequestParams::GetObjectList(const std::string& name) const {
    std::vector<RequestParams> items = GetObjectVector(name);
    return std::list<RequestParams>(std::make_move_iterator(items.begin()),
                                    std::make_move_iterator(items.end()));
}

bool RequestParams::GetObjectArray(const std::string& name, std::vector<RequestParams>& out) const {
    Document d;
    if (!Lookup(values, name, d) || !d.IsArray()) {
        return false;
    }
    out.clear();
    for (const Value& item : d.GetArray()) {
        RequestParams params;
        if (!item.IsObject() || !params.Parse(Write(item))) {
            return false;
        }
        out.push_back(std::move(params));
    }
    return true;
}
