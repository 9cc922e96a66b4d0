// Bad input for the readers of the REST records: texts that are no JSON object, deep nesting, huge
// numbers, and a good text with each value in turn replaced by a wrong one or left out.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string>
#include <vector>

namespace bad_input {

using rapidjson::Document;
using rapidjson::Value;
inline std::string Write(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

inline std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

inline std::string LongArray(size_t count, const std::string& item) {
    return "[" + Repeat(item + ",", count - 1) + item + "]";
}

// Texts that are bad whatever the reader; member names a member the readers know, wrapped in an
// array.
inline std::vector<std::string> GenericBadTexts(const std::string& member) {
    return {
        "",
        "not json",
        "[]",
        "null",
        "{}",
        "[{\"" + member + "\":1}]",
        "{\"a\":1",
        "{\"\":1}",
        "\"text\"",
        "1099511627776",
        Repeat("[", 100000) + Repeat("]", 100000),
        Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000),
        "{\"x\":" + Repeat("[", 100000) + "}",
        "{\"name\":\"\xFF\xFE\xC3\"}",
        std::string("{\"a\":1}\0{\"b\":2}", 15),
        "{\"a\":1} trailing",
    };
}

inline const char* const kBadValues[] = {
    "null", "true",  "1.5", "-1", "1099511627776", "-1099511627776", "4294967295", "2147483648",
    "\"\"", "\"x\"", "[]",  "{}", "[1,\"a\"]",     "\"\xFF\xFE\"",   "\"\xC3\"",   "0",
};

// The good text with, in turn, each value at each place (members and items three levels deep)
// replaced by each bad value, and each member left out.
inline std::vector<std::string> Variants(const std::string& good) {
    std::vector<std::string> out;
    Document document;
    document.Parse(good.c_str());
    EXPECT_FALSE(document.HasParseError()) << good;
    std::function<void(Value&, int)> walk = [&](Value& value, int depth) {
        if (depth > 3) {
            return;
        }
        auto each = [&](Value& slot) {
            Value saved;
            saved.CopyFrom(slot, document.GetAllocator());
            for (const char* bad : kBadValues) {
                Document replacement(&document.GetAllocator());
                replacement.Parse(bad);
                slot.CopyFrom(replacement, document.GetAllocator());
                out.push_back(Write(document));
            }
            slot.CopyFrom(saved, document.GetAllocator());
            walk(slot, depth + 1);
        };
        if (value.IsObject()) {
            for (auto& member : value.GetObject()) {
                each(member.value);
            }
            for (size_t i = 0; i < value.MemberCount(); ++i) {
                Value copy;
                copy.CopyFrom(value, document.GetAllocator());
                value.EraseMember(value.MemberBegin() + i);
                out.push_back(Write(document));
                value.Swap(copy);
            }
        } else if (value.IsArray()) {
            for (auto& item : value.GetArray()) {
                each(item);
            }
        }
    };
    walk(document, 0);
    return out;
}

}  // namespace bad_input
