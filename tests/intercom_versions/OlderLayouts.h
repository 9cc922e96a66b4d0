// The key tables of the 14 layouts before the current one, and records and documents built from
// them byte by byte, independently of the models under test.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "intercom/versions/SettingsModelV10231123.h"
#include "intercom/versions/SettingsModelV10231221.h"
#include "intercom/versions/SettingsModelV10240130.h"
#include "intercom/versions/SettingsModelV10240226.h"
#include "intercom/versions/SettingsModelV10240503.h"
#include "intercom/versions/SettingsModelV10240514.h"
#include "intercom/versions/SettingsModelV10240606.h"
#include "intercom/versions/SettingsModelV10240717.h"
#include "intercom/versions/SettingsModelV10240723.h"
#include "intercom/versions/SettingsModelV10240906.h"
#include "intercom/versions/SettingsModelV10241004.h"
#include "intercom/versions/SettingsModelV10241007.h"
#include "intercom/versions/SettingsModelV10241122.h"
#include "intercom/versions/SettingsModelV10241204.h"
#include "tests/support/JsonText.h"

namespace older_layouts {

// As in the current layout's table; kSection rows give a section's block start and size.
enum Kind {
    kText,
    kSigned,
    kUnsigned,
    kByte,
    kFlag,
    // Has no bytes in the record: the expected value comes from the channel index in the row's
    // pointer.
    kChannelId,
    kJsonText,
    kTable16,
    kBitmask,
    kSection
};

// One key of a layout: where its value lies in the record and how its bytes are to be read.
struct Row {
    const char* pointer;
    Kind kind;
    int offset;
    // Counts bytes, except for kTable16, where it counts 16-bit entries and the field takes twice
    // as many bytes.
    int width;
    // Read only for kText, as a second limit beside width - 1; the smaller of the two cuts the
    // text.
    int maxLength;
    bool optional;
};

// clang-format off
inline const Row kRows10241204[] = {
#include "tests/intercom_versions/layout_10241204_table.inc"
};
inline const Row kRows10241122[] = {
#include "tests/intercom_versions/layout_10241122_table.inc"
};
inline const Row kRows10241007[] = {
#include "tests/intercom_versions/layout_10241007_table.inc"
};
inline const Row kRows10241004[] = {
#include "tests/intercom_versions/layout_10241004_table.inc"
};
inline const Row kRows10240906[] = {
#include "tests/intercom_versions/layout_10240906_table.inc"
};
inline const Row kRows10240723[] = {
#include "tests/intercom_versions/layout_10240723_table.inc"
};
inline const Row kRows10240717[] = {
#include "tests/intercom_versions/layout_10240717_table.inc"
};
inline const Row kRows10240606[] = {
#include "tests/intercom_versions/layout_10240606_table.inc"
};
inline const Row kRows10240514[] = {
#include "tests/intercom_versions/layout_10240514_table.inc"
};
inline const Row kRows10240503[] = {
#include "tests/intercom_versions/layout_10240503_table.inc"
};
inline const Row kRows10240226[] = {
#include "tests/intercom_versions/layout_10240226_table.inc"
};
inline const Row kRows10240130[] = {
#include "tests/intercom_versions/layout_10240130_table.inc"
};
inline const Row kRows10231221[] = {
#include "tests/intercom_versions/layout_10231221_table.inc"
};
inline const Row kRows10231123[] = {
#include "tests/intercom_versions/layout_10231123_table.inc"
};
// clang-format on

struct Layout {
    uint32_t version;
    size_t size;  // record bytes
    int sections;
    const Row* rows;
    size_t rowCount;
    // Hands back a raw pointer that the caller must own; Created wraps it at once.
    JsonObject* (*create)();
    VersionedSettingsModel* (*build)(const uint8_t* record);

    // With begin and end, a range-based for over a Layout walks its key rows.
    const Row* begin() const { return rows; }
    const Row* end() const { return rows + rowCount; }
};

// A constructor has no address to store, so this wrapper gives each model type a plain function
// pointer for Layout::build. The caller owns the result.
template <class Model>
VersionedSettingsModel* Build(const uint8_t* record) {
    return new Model(record);
}

// N is deduced from the array, so the row count always matches the table. Only the address of the
// rows is kept, so they must outlive the Layout, as the namespace-scope tables do.
template <class Model, size_t N>
constexpr Layout LayoutOf(const Row (&rows)[N]) {
    return {Model::kLayout, Model::kRecordSize, Model::kSectionCount, rows, N,
            &Model::Create, &Build<Model>};
}

// Newest first, each the one before the next in the migration table.
inline const Layout kLayouts[] = {
    LayoutOf<SettingsModelV10241204>(kRows10241204),
    LayoutOf<SettingsModelV10241122>(kRows10241122),
    LayoutOf<SettingsModelV10241007>(kRows10241007),
    LayoutOf<SettingsModelV10241004>(kRows10241004),
    LayoutOf<SettingsModelV10240906>(kRows10240906),
    LayoutOf<SettingsModelV10240723>(kRows10240723),
    LayoutOf<SettingsModelV10240717>(kRows10240717),
    LayoutOf<SettingsModelV10240606>(kRows10240606),
    LayoutOf<SettingsModelV10240514>(kRows10240514),
    LayoutOf<SettingsModelV10240503>(kRows10240503),
    LayoutOf<SettingsModelV10240226>(kRows10240226),
    LayoutOf<SettingsModelV10240130>(kRows10240130),
    LayoutOf<SettingsModelV10231221>(kRows10231221),
    LayoutOf<SettingsModelV10231123>(kRows10231123),
};

// An unknown version gives the first entry, the newest of these layouts, and not an error, so a
// caller that needs an exact match must compare the version of the result.
inline const Layout& LayoutByVersion(uint32_t version) {
    for (const Layout& layout : kLayouts) {
        if (layout.version == version) {
            return layout;
        }
    }
    return kLayouts[0];
}

inline std::string Hex(uint32_t version) {
    char text[16];
    // Pads to eight digits, so 0x1F becomes "0x0000001F"; with the terminator that is 11 of the 16
    // bytes.
    snprintf(text, sizeof text, "0x%08X", version);
    return text;
}

// Background for records before they are filled or written, so that bytes nobody touched can be
// told from written ones. PlaceByte avoids this value for the same reason.
constexpr uint8_t kFill = 0xAA;
using Record = std::vector<uint8_t>;

// Matches the whole pointer text and returns null when the layout lacks the key, which lets
// callers ask whether a key exists in a version.
inline const Row* RowOf(const Layout& layout, const std::string& pointer) {
    for (const Row& row : layout) {
        if (pointer == row.pointer) {
            return &row;
        }
    }
    return nullptr;
}

// Reads the low byte first, so bytes 34 12 give 0x1234. The width may be at most 4, since a larger
// shift would exceed the 32-bit value, and narrower fields are not sign-extended.
inline uint32_t LoadLe(const Record& r, int offset, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= uint32_t{r[offset + i]} << (8 * i);
    }
    return value;
}

// The inverse of LoadLe: the lowest byte goes to the lowest offset, and bits above the width are
// dropped.
inline void PutLe(Record& r, int offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        r[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A byte of a number field that tells its place: never 0xAA, rarely 0.
inline uint8_t PlaceByte(int offset, int i) {
    // Neighbouring bytes differ by 31 modulo 256, so a swapped byte order or a shifted offset
    // changes the value read. Offset 100 with i 1 gives 732, kept as 0xDC.
    uint8_t b = static_cast<uint8_t>(offset * 7 + i * 31 + 1);
    // Offset 207 with i 0 gives 1450, which is 0xAA in its low byte and so becomes 0x55.
    return b == kFill ? 0x55 : b;
}

// The record places of the motion detection area, or -1.
inline int AreaWidthAt(const Layout& layout) {
    const Row* row = RowOf(layout, "/motion_detection/areaWidth");
    return row != nullptr ? row->offset : -1;
}

// A record of 0xAA where no key lies, every key holding a value of its own: texts "k<offset>"
// (cut to the field), numbers from their offsets, flags 1 or 0 by offset, tables of offset-derived
// 16-bit values, an area of 20 x 10 (25 bitmask bytes, the other 71 zero) and the photo events
// text {"photoEvents":[3,5]}.
inline Record DistinctRecord(const Layout& layout) {
    Record r(layout.size, kFill);
    for (const Row& row : layout) {
        switch (row.kind) {
            case kText: {
                std::string text = "k" + std::to_string(row.offset);
                // One byte is kept for the terminator: at offset 12345 a field of width 4 holds
                // "k12". Bytes after the terminator stay 0xAA, so reading past the end of the text
                // would show.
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
                // Clears the upper bytes, which would otherwise keep 0xAA and not look like a
                // zero-extended byte.
                std::fill_n(&r[row.offset + 1], row.width - 1, 0);
                break;
            case kFlag:
                r[row.offset] = row.offset % 2;
                break;
            case kTable16:
                for (int i = 0; i < row.width; ++i) {
                    // Steps of 257 change both bytes from one entry to the next: at offset 100 the
                    // first two entries are 0x0517 and 0x0618.
                    PutLe(r, row.offset + 2 * i, (row.offset * 13 + i * 257 + 3) & 0xFFFF, 2);
                }
                break;
            case kJsonText: {
                const char text[] = "{\"photoEvents\":[3,5]}";
                // The size of the array includes the terminator, so 22 bytes are copied and the
                // text ends inside the field.
                std::memcpy(&r[row.offset], text, sizeof text);
                break;
            }
            case kBitmask:
                for (int i = 0; i < row.width; ++i) {
                    // The 25 must agree with the area set after the loop: 20 x 10 cells at one bit
                    // each fill 25 bytes.
                    r[row.offset + i] = i < 25 ? PlaceByte(row.offset, i) : 0;
                }
                break;
            case kChannelId:
            case kSection:
                break;
        }
    }
    const int area = AreaWidthAt(layout);
    if (area >= 0) {
        // Done after the loop, because the rows of the area keys have already put place bytes
        // here. The height is taken to lie in the byte right after the width.
        r[area] = 20;
        r[area + 1] = 10;
    }
    return r;
}

// The record a model fresh from Create writes over 0xAA.
inline Record ZeroWritten(const Layout& layout) {
    Record r(layout.size, kFill);
    for (const Row& row : layout) {
        switch (row.kind) {
            case kText:
            case kFlag:
                // Only one byte changes: an empty text is just its terminator, and the rest of the
                // field must still show 0xAA.
                r[row.offset] = 0;
                break;
            case kSigned:
            case kUnsigned:
            case kByte:
            case kBitmask:
                std::fill_n(&r[row.offset], row.width, 0);
                break;
            case kTable16:
                // The width counts entries, so the byte count is doubled.
                std::fill_n(&r[row.offset], 2 * row.width, 0);
                break;
            case kJsonText: {
                // An empty list is still written as an object with an empty array, not as an empty
                // text.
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

// The value a key should have in a model built from the record, read by the layout's rules.
inline rapidjson::Value Expected(const Layout& layout, const Row& row, const Record& r,
                                 rapidjson::Document::AllocatorType& a) {
    rapidjson::Value v;
    switch (row.kind) {
        case kText: {
            // Two limits apply. With width 33 and maxLength 31, a text of 40 characters without a
            // terminator is first measured as 32 and then cut to 31. The allocator overload of
            // SetString copies the characters, so the value does not depend on the record.
            size_t length = strnlen(reinterpret_cast<const char*>(&r[row.offset]), row.width - 1);
            length = std::min<size_t>(length, row.maxLength);
            v.SetString(reinterpret_cast<const char*>(&r[row.offset]),
                        static_cast<rapidjson::SizeType>(length), a);
            break;
        }
        case kSigned:
            // The cast brings back the sign of a 4-byte field; a narrower one comes out of LoadLe
            // zero-extended.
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
        // The 16 characters of "/video/channels/" put the index digit at position 16, so channel 0
        // gets id 1. Only one digit is read.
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
            const int area = AreaWidthAt(layout);
            // Rounds up to whole bytes, so 20 x 10 gives 207 / 8 = 25, and stops at 96 bytes. The
            // layout must have the areaWidth key, since its offset is used here as an index.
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
            // The length is bounded by the field, so a text without a terminator is not read
            // beyond it. Text that fails to parse, or has no photoEvents member, leaves the array
            // empty.
            text.Parse(start, strnlen(start, row.width));
            if (!text.HasParseError() && text.IsObject() && text.HasMember("photoEvents")) {
                for (auto& code : text["photoEvents"].GetArray()) {
                    v.PushBack(code.GetInt(), a);
                }
            }
            break;
        }
        // A section has no value of its own, so v stays null.
        case kSection:
            break;
    }
    return v;
}

// The JSON pointers of a document's values in document order: objects are walked, arrays of
// objects by index, arrays of numbers and scalars are values.
inline void Leaves(const rapidjson::Value& value, const std::string& at,
                   std::vector<std::string>& out) {
    // For example, {"a":{"b":1},"c":[{"d":2}],"e":[3,4]} gives /a/b, /c/0/d and /e. An empty array
    // counts as a value, while an empty object adds nothing. Only the first element decides
    // whether an array is walked.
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

// Writes compact JSON, so two values can be compared as strings and shown in a failure message.
inline std::string Text(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

inline rapidjson::Document Document(JsonObject& model) {
    rapidjson::Document doc;
    // Goes through the model's own JSON text, so checks see what the model really writes out.
    doc.Parse(JsonText(model).c_str());
    return doc;
}

inline std::unique_ptr<VersionedSettingsModel> Created(const Layout& layout) {
    JsonObject* model = layout.create();
    // The cast is not checked at run time; it relies on create making a VersionedSettingsModel, as
    // the Model types in kLayouts do.
    return std::unique_ptr<VersionedSettingsModel>(static_cast<VersionedSettingsModel*>(model));
}

inline std::unique_ptr<VersionedSettingsModel> Built(const Layout& layout, const Record& record) {
    // Only a pointer is passed on, without a length, so the record must have the full size of this
    // layout.
    return std::unique_ptr<VersionedSettingsModel>(layout.build(record.data()));
}

// The model written over 0xAA.
inline Record Written(const Layout& layout, VersionedSettingsModel& model, bool* ok = nullptr) {
    // Bytes the model does not write keep 0xAA, which makes the result comparable byte for byte
    // with DistinctRecord or ZeroWritten. The record is returned even if CloneTo reports failure,
    // so pass ok to learn of that.
    Record out(layout.size, kFill);
    const bool written = model.CloneTo(out.data());
    if (ok != nullptr) {
        *ok = written;
    }
    return out;
}

// Offsets where two records differ, for a readable failure.
inline std::vector<int> Differences(const Record& a, const Record& b) {
    std::vector<int> at;
    // Stops after 20 offsets and at the end of the shorter record. A difference in length is not
    // reported, so an empty result means equality only for records of the same size.
    for (size_t i = 0; i < a.size() && i < b.size() && at.size() < 20; ++i) {
        if (a[i] != b[i]) {
            at.push_back(static_cast<int>(i));
        }
    }
    return at;
}

}  // namespace older_layouts
