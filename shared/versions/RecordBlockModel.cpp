/*
 * Moves values between a raw record block and JSON fields as key tables direct. AddKeys creates a
 * field per key and remembers the pair in bound_; NumbersFit and WriteKeys then walk those pairs.
 * The key's kind decides which field type is created and which type the field is later cast to, so
 * the three switches on kind must agree. NumbersFit is a separate step, and WriteBlock does not
 * call it.
 */
#include "shared/versions/RecordBlockModel.h"

#include "json/FieldRead.h"
#include "shared/versions/RecordBytes.h"

using record_bytes::Load;
using record_bytes::Store;

bool RecordBlockModel::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    return true;
}

bool RecordBlockModel::NumbersFit(FieldRead& read) const {
    for (const BoundKey& bound : bound_) {
        const RecordKey& key = *bound.key;
        // 64 bits hold both the signed and the unsigned 32-bit values without change.
        int64_t value = 0;
        if (key.kind == RecordKind::Signed) {
            value = static_cast<JsonIntField*>(bound.field)->value;
            // A 32-bit field holds any signed value as it is.
            if (key.width >= 4) {
                continue;
            }
        } else if (key.kind == RecordKind::Unsigned) {
            value = static_cast<JsonUIntField*>(bound.field)->value;
        } else if (key.kind == RecordKind::Byte) {
            value = static_cast<JsonUCharField*>(bound.field)->value;
        } else {
            // Texts and flags have no number to check.
            continue;
        }
        // An Unsigned 70000 in a 2-byte field is refused, for example; the first refusal ends the
        // check.
        if (!Fits(value, key.width)) {
            return read.Refuse(key.name, "%lld does not fit its %u bytes",
                               static_cast<long long>(value), static_cast<unsigned>(key.width));
        }
    }
    return true;
}

// May be called several times on one model, each call adding to bound_. The key table is kept by
// pointer, so it must outlive the model. A null block gives empty texts, zeros and false flags.
void RecordBlockModel::AddKeys(const RecordKey* keys, size_t count, const uint8_t* block) {
    bound_.reserve(bound_.size() + count);
    for (size_t i = 0; i < count; ++i) {
        const RecordKey& key = keys[i];
        const uint8_t* at = block != nullptr ? block + key.offset : nullptr;
        JsonField* field = nullptr;
        switch (key.kind) {
            case RecordKind::Text: {
                // The field may hold no zero byte: take at most width - 1 bytes of it.
                char text[JsonStringField::kMaxSize];
                size_t length = 0;
                if (at != nullptr) {
                    length = record_bytes::TextLength(at, key.width);
                    if (length >= sizeof text) {
                        // Cuts a text longer than the local buffer, leaving room for the zero byte
                        // set below.
                        length = sizeof text - 1;
                    }
                    std::memcpy(text, at, length);
                }
                text[length] = 0;
                field = InsertValue(key.name, text, key.size, key.optional);
                break;
            }
            case RecordKind::Signed:
                // The cast to int selects the signed field type, which NumbersFit and WriteKeys
                // rely on when they cast the field back.
                field =
                    InsertValue(key.name, at != nullptr ? static_cast<int>(Load(at, key.width)) : 0,
                                key.optional);
                break;
            case RecordKind::Unsigned:
                field =
                    InsertValue(key.name, at != nullptr ? Load(at, key.width) : 0u, key.optional);
                break;
            case RecordKind::Byte:
                // A wider field gives its lowest byte.
                field = InsertValue(key.name, static_cast<unsigned char>(at != nullptr ? at[0] : 0),
                                    key.optional);
                break;
            case RecordKind::Flag:
                // Only the first byte of a flag counts, whatever its width, and WriteKeys sets
                // only that byte.
                field = InsertValue(key.name, at != nullptr && at[0] != 0, key.optional);
                break;
        }
        // Stores the address of the table's element, not a copy of the key.
        bound_.push_back({&key, field});
    }
}

// Unlike AddKeys, this needs a real block. Bytes outside the bound keys keep their contents.
void RecordBlockModel::WriteKeys(uint8_t* block) {
    for (const BoundKey& bound : bound_) {
        const RecordKey& key = *bound.key;
        uint8_t* at = block + key.offset;
        switch (key.kind) {
            case RecordKind::Text:
                record_bytes::StoreText(at, static_cast<JsonStringField*>(bound.field)->value,
                                        key.width);
                break;
            case RecordKind::Signed:
                // The conversion to unsigned keeps the bit pattern: -60 becomes 0xFFFFFFC4.
                Store(at, static_cast<uint32_t>(static_cast<JsonIntField*>(bound.field)->value),
                      key.width);
                break;
            case RecordKind::Unsigned:
                Store(at, static_cast<JsonUIntField*>(bound.field)->value, key.width);
                break;
            case RecordKind::Byte:
                // Stores over the key's full width, although AddKeys took only the lowest byte
                // from it.
                Store(at, static_cast<JsonUCharField*>(bound.field)->value, key.width);
                break;
            case RecordKind::Flag:
                at[0] = static_cast<JsonBoolField*>(bound.field)->value ? 1 : 0;
                break;
        }
    }
}
