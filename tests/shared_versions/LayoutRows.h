// What the current and the older layouts' key tables share: the row of a key, records filled
// from the rows byte by byte, the value a key should read back, and the walk of a document.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json/JsonObject.h"
#include "json/JsonText.h"

namespace layout_rows {

// kSection rows (older tables only) give a section's block start and size.
enum Kind {
    kText,
    kSigned,
    kUnsigned,
    kByte,
    kFlag,
    kChannelId,
    kJsonText,
    kTable16,
    kBitmask,
    kSection
};

struct Row {
    const char* pointer;
    Kind kind;
    int offset;
    int width;
    int maxLength;
    bool optional;
};

constexpr uint8_t kFill = 0xAA;
using Record = std::vector<uint8_t>;

inline uint32_t LoadLe(const Record& r, int offset, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= uint32_t{r[offset + i]} << (8 * i);
    }
    return value;
}

inline void PutLe(Record& r, int offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        r[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A byte of a number field that tells its place: never 0xAA, rarely 0.
inline uint8_t PlaceByte(int offset, int i) {
    uint8_t b = static_cast<uint8_t>(offset * 7 + i * 31 + 1);
    return b == kFill ? 0x55 : b;
}

// A record of 0xAA where no key lies, every key holding a value of its own: texts "k<offset>"
// (cut to the field), numbers from their offsets, flags 1 or 0 by offset, tables of offset-derived
// 16-bit values, an area of 20 x 10 (25 bitmask bytes, the other 71 zero) and the photo events
// text {"photoEvents":[3,5]}. area is the offset of the area's width (its height follows), or -1.
template <class Rows>
Record DistinctRecord(const Rows& rows, size_t size, int area) {
    Record r(size, kFill);
    for (const Row& row : rows) {
        switch (row.kind) {
            case kText: {
                std::string text = "k" + std::to_string(row.offset);
                text.resize(std::min<size_t>(text.size(), row.width - 1));
                std::memcpy(&r[row.offset], text.data(), text.size());
                r[row.offset + text.size()] = 0;
                break;
            }
            case kSigned:
            case kUnsigned:
                for (int i = 0; i < row.width; ++i) {
                    r[row.offset + i] = PlaceByte(row.offset, i);
                }
                break;
            case kByte:
                // A byte kept in a wider field: the device stores it zero-extended.
                r[row.offset] = PlaceByte(row.offset, 0);
                std::fill_n(&r[row.offset + 1], row.width - 1, 0);
                break;
            case kFlag:
                r[row.offset] = row.offset % 2;
                break;
            case kTable16:
                for (int i = 0; i < row.width; ++i) {
                    PutLe(r, row.offset + 2 * i, (row.offset * 13 + i * 257 + 3) & 0xFFFF, 2);
                }
                break;
            case kJsonText: {
                const char text[] = "{\"photoEvents\":[3,5]}";
                std::memcpy(&r[row.offset], text, sizeof text);
                break;
            }
            case kBitmask:
                for (int i = 0; i < row.width; ++i) {
                    r[row.offset + i] = i < 25 ? PlaceByte(row.offset, i) : 0;
                }
                break;
            case kChannelId:
            case kSection:
                break;
        }
    }
    if (area >= 0) {
        r[area] = 20;
        r[area + 1] = 10;
    }
    return r;
}

// The record a model fresh from Create writes over 0xAA.
template <class Rows>
Record ZeroWritten(const Rows& rows, size_t size) {
    Record r(size, kFill);
    for (const Row& row : rows) {
        switch (row.kind) {
            case kText:
            case kFlag:
                r[row.offset] = 0;
                break;
            case kSigned:
            case kUnsigned:
            case kByte:
            case kBitmask:
                std::fill_n(&r[row.offset], row.width, 0);
                break;
            case kTable16:
                std::fill_n(&r[row.offset], 2 * row.width, 0);
                break;
            case kJsonText: {
                const char text[] = "{\"photoEvents\":[]}";
                std::memcpy(&r[row.offset], text, sizeof text);
                break;
            }
            case kChannelId:
            case kSection:
                break;
        }
    }
    return r;
}

// The value a key should have in a model built from the record, read by the layout's rules;
// area as for DistinctRecord.
inline rapidjson::Value Expected(const Row& row, const Record& r, int area,
                                 rapidjson::Document::AllocatorType& a) {
    rapidjson::Value v;
    switch (row.kind) {
        case kText: {
            size_t length = strnlen(reinterpret_cast<const char*>(&r[row.offset]), row.width - 1);
            length = std::min<size_t>(length, row.maxLength);
            v.SetString(reinterpret_cast<const char*>(&r[row.offset]),
                        static_cast<rapidjson::SizeType>(length), a);
            break;
        }
        case kSigned:
            v.SetInt(static_cast<int32_t>(LoadLe(r, row.offset, row.width)));
            break;
        case kUnsigned:
            v.SetUint(LoadLe(r, row.offset, row.width));
            break;
        case kByte:
            v.SetUint(r[row.offset]);
            break;
        case kFlag:
            v.SetBool(r[row.offset] != 0);
            break;
        case kChannelId:
            // "/video/channels/<n>/id"
            v.SetInt(row.pointer[16] - '0' + 1);
            break;
        case kTable16:
            v.SetArray();
            for (int i = 0; i < row.width; ++i) {
                v.PushBack(LoadLe(r, row.offset + 2 * i, 2), a);
            }
            break;
        case kBitmask: {
            v.SetArray();
            const int bytes = std::min(96, (r[area] * r[area + 1] + 7) / 8);
            for (int i = 0; i < bytes; ++i) {
                v.PushBack(r[row.offset + i], a);
            }
            break;
        }
        case kJsonText: {
            v.SetArray();
            rapidjson::Document text;
            const char* start = reinterpret_cast<const char*>(&r[row.offset]);
            text.Parse(start, strnlen(start, row.width));
            if (!text.HasParseError() && text.IsObject() && text.HasMember("photoEvents")) {
                for (auto& code : text["photoEvents"].GetArray()) {
                    v.PushBack(code.GetInt(), a);
                }
            }
            break;
        }
        case kSection:
            break;
    }
    return v;
}

// The JSON pointers of a document's values in document order: objects are walked, arrays of
// objects by index, arrays of numbers and scalars are values.
inline void Leaves(const rapidjson::Value& value, const std::string& at,
                   std::vector<std::string>& out) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            Leaves(member.value, at + "/" + member.name.GetString(), out);
        }
    } else if (value.IsArray() && !value.Empty() && value[0].IsObject()) {
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
            Leaves(value[i], at + "/" + std::to_string(i), out);
        }
    } else {
        out.push_back(at);
    }
}

inline std::string Text(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

inline rapidjson::Document Document(JsonObject& model) {
    rapidjson::Document doc;
    doc.Parse(JsonText(model).c_str());
    return doc;
}

}  // namespace layout_rows
