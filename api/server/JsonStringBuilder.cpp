/*
 * Builds JSON text by appending to one string that starts with its opening bracket. Each value
 * added leaves a comma behind it, so the add methods need no notion of first or last, and Finish
 * settles the end by turning the last comma into the closing bracket. Strings pass through
 * AppendJsonString and floats through AppendFormatted, while nested builders are finished first
 * and then go in as raw text. Nothing may be added after Finish, since it would land behind the
 * closing bracket.
 */
#include "api/server/JsonStringBuilder.h"

#include <cinttypes>
#include <cstdio>

#include "api/server/RequestParams.h"

namespace {

void AppendFormatted(std::string& out, const char* format, double value, int decimals) {
    char buffer[64];
    // snprintf returns the length the whole text needs, even when it was cut. The largest float
    // has 39 integer digits, so 2 decimals fit, while 24 decimals need 64 characters and leave no
    // room for the NUL.
    int n = std::snprintf(buffer, sizeof buffer, format, decimals, value);
    if (n >= static_cast<int>(sizeof buffer)) {
        // Very large values: size the text exactly.
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(&big[0], big.size(), format, decimals, value);
        big.resize(static_cast<size_t>(n));
        out += big;
    } else if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

// Reads up to the first NUL, so text must not be null. Bytes from 0x20 up, UTF-8 sequences
// included, are copied unchanged apart from the quote and the backslash.
void AppendJsonString(std::string& out, const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, because a UTF-8 byte in a signed char would be negative and be taken for a
        // control character below.
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

JsonStringBuilder::JsonStringBuilder(bool isArray) : isArray(isArray), text(isArray ? "[" : "{") {}

void JsonStringBuilder::Key(const char* key) {
    text += '"';
    text += key;
    text += "\":";
}

JsonStringBuilder& JsonStringBuilder::AddInt(const char* key, int32_t value) {
    Key(key);
    text += std::to_string(value);
    text += ',';
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddUInt(const char* key, uint32_t value) {
    Key(key);
    text += std::to_string(value);
    text += ',';
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddFloat(const char* key, float value) {
    return AddFloatPrecision(key, value, 2);
}

// A negative count is raised to 0, because printf treats a negative precision as absent and would
// write six decimals.
JsonStringBuilder& JsonStringBuilder::AddFloatPrecision(const char* key, float value,
                                                        int decimals) {
    Key(key);
    AppendFormatted(text, "%.*f", static_cast<double>(value), decimals < 0 ? 0 : decimals);
    text += ',';
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddBool(const char* key, bool value) {
    Key(key);
    text += value ? "true," : "false,";
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddNull(const char* key) {
    Key(key);
    text += "null,";
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddEmptyString(const char* key) {
    Key(key);
    text += "\"\",";
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddString(const char* key, const char* value) {
    AppendJsonString(text, key);
    text += ':';
    AppendJsonString(text, value != nullptr ? value : "");
    text += ',';
    return *this;
}

// The json goes in unchecked and must be one complete value.
JsonStringBuilder& JsonStringBuilder::AddRawValue(const char* key, const std::string& json) {
    Key(key);
    text += json;
    text += ',';
    return *this;
}

// Closes nested in place, so the caller can't add to it afterwards.
JsonStringBuilder& JsonStringBuilder::AddObject(const char* key, JsonStringBuilder& nested) {
    nested.Finish();
    return AddRawValue(key, nested.text);
}

JsonStringBuilder& JsonStringBuilder::AddItem(const std::string& item) {
    // An empty text is no JSON value: adding it would leave a bare comma in the list.
    if (item.empty()) {
        return *this;
    }
    text += item;
    text += ',';
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddStringItems(const std::vector<std::string>& texts) {
    for (const std::string& item : texts) {
        AppendJsonString(text, item.c_str());
        text += ',';
    }
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddIntItems(const std::vector<uint8_t>& values) {
    for (uint8_t v : values) {
        // to_string widens the byte to int, so 65 is written as "65" and not as the letter A.
        text += std::to_string(v);
        text += ',';
    }
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddIntItemsFrom(const std::vector<int32_t>& values) {
    for (int32_t v : values) {
        text += std::to_string(v);
        text += ',';
    }
    return *this;
}

JsonStringBuilder& JsonStringBuilder::AddParamsItems(const std::vector<RequestParams>& items) {
    for (const RequestParams& item : items) {
        text += item.ToJson();
        text += ',';
    }
    return *this;
}

// A text ending in a comma has it replaced: {"a":1, becomes {"a":1}. A builder with nothing added
// has no comma, so "[" becomes "[]". A text already ending in its bracket is left alone, which
// makes a second call harmless.
std::string JsonStringBuilder::Finish() {
    if (text.empty()) {
        return text;
    }
    char closing = isArray ? ']' : '}';
    if (text.back() != closing) {
        if (text.size() >= 2 && text.back() == ',') {
            text.back() = closing;
        } else {
            text += closing;
        }
    }
    return text;
}
