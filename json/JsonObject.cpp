/*
 * Keeps a model's fields in registration order and reads, writes, copies and compares them as one
 * JSON object. The InsertValue calls build fields in memory blocks owned by the object, and
 * registering a name again updates the field of that kind. A read parses the text, matches members
 * to fields in one pass and leaves each field a hint that its own FromJson uses up. Writing walks
 * the fields straight into a text writer, and the size, buffer, vector and callback forms all
 * share that walk.
 */
#include "json/JsonObject.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "json/FieldRead.h"
#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonDom.h"
#include "json/JsonStringArray.h"
#include "log/Log.h"

JsonObject::JsonObject() : free_(inline_), limit_(inline_ + sizeof inline_) {}

// Header at the start of a heap block; the usable memory follows at kBlockHeader. The chain runs
// from the newest block to the oldest.
struct JsonObject::Block {
    Block* next;
};

namespace {
// Fields hold pointers and integers; text buffers need no alignment at all.
constexpr size_t kAlign = alignof(void*);
// Rounded up to the alignment so that the first piece handed out after the header is aligned too.
constexpr size_t kBlockHeader = (sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
// Blocks after the inline one: a model that outgrows it is a big one.
constexpr size_t kBlockSize = 4096;
constexpr size_t kFirstFieldSlots = 8;
}  // namespace

JsonObject::~JsonObject() {
    // Fields lie inside the blocks, so their destructors must run before the blocks are freed.
    for (JsonField* field : fields_) {
        if (field->ownsMemory_) {
            field->~JsonField();
        }
    }
    while (blocks_ != nullptr) {
        Block* next = blocks_->next;
        blocks_->~Block();
        ::operator delete(blocks_);
        blocks_ = next;
    }
}

// Hands out the next piece of the current block, its size rounded up to the alignment: with 8-byte
// pointers, 13 becomes 16. When the rest is too small it is abandoned and a new block begins,
// larger than kBlockSize if the request needs it. Pieces are not given back one by one; they go
// with the object.
void* JsonObject::Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(limit_ - free_) < size) {
        size_t capacity = size > kBlockSize ? size : kBlockSize;
        blocks_ = new (::operator new(kBlockHeader + capacity)) Block{blocks_};
        free_ = reinterpret_cast<char*>(blocks_) + kBlockHeader;
        limit_ = free_ + capacity;
    }
    void* memory = free_;
    free_ += size;
    return memory;
}

// Only the array of pointers moves when it is full (8 slots, then 16, 32), so field pointers
// already returned to callers stay valid.
void JsonObject::Append(JsonField* field) {
    if (fields_.count == fields_.capacity) {
        // The old array stays in its block until the object goes.
        size_t capacity = fields_.capacity == 0 ? kFirstFieldSlots : fields_.capacity * 2;
        // The slots are pointers, sized as such.
        // NOLINTNEXTLINE(bugprone-sizeof-expression)
        auto** data = static_cast<JsonField**>(Allocate(capacity * sizeof(JsonField*)));
        if (fields_.count != 0) {
            // NOLINTNEXTLINE(bugprone-sizeof-expression)
            memcpy(data, fields_.data, fields_.count * sizeof(JsonField*));
        }
        fields_.data = data;
        fields_.capacity = capacity;
    }
    fields_.data[fields_.count++] = field;
}

// Builds a field in the object's blocks and records its name's length and hash, which
// AssignMembers and Existing compare first. It also sets two bits of a 128-bit filter, each chosen
// by seven bits of the hash: hash 65 sets bit 1 of word 1 (65 & 63 = 1) and, as 65 >> 7 is 0, bit
// 0 of word 0.
template <class Field, class... Args>
Field* JsonObject::Make(NameKey key, Args&&... args) {
    Field* field = new (Allocate(sizeof(Field))) Field(std::forward<Args>(args)...);
    field->nameLength_ = static_cast<unsigned int>(key.length);
    field->nameHash_ = key.hash;
    nameBits_[(key.hash >> 6) & 1] |= 1ull << (key.hash & 63);
    nameBits_[(key.hash >> 13) & 1] |= 1ull << ((key.hash >> 7) & 63);
    Append(field);
    return field;
}

bool JsonObject::FromJson(void* value, FieldRead& read) {
    jsondom::Value* object = jsondom::In(value);
    if (object == nullptr || !object->IsObject()) {
        if (!read.Quiet()) {
            Log("[E] JsonObject::TryParse. document should be an object");
        }
        return false;
    }
    // AssignMembers gives a member to the first field of its name only. With namesakes of
    // different kinds the others would look missing, so then each field searches for itself.
    bool hinted = !sharedNames_;
    if (hinted) {
        AssignMembers(object);
    }
    // The walk stops at the first refusal and undoes nothing: fields before it keep what they have
    // just read, so a failed read can leave the model partly changed.
    bool ok = true;
    for (JsonField* field : fields_) {
        if (!field->FromJson(object, read)) {
            if (!read.Quiet()) {
                Log("[E] JsonObject::TryParse. error in field '%s'", field->name);
            }
            read.Refuse(field->name, "has a value that does not fit it");
            ok = false;
            break;
        }
    }
    if (hinted && !ok) {
        // Every field takes its hint when it reads; those not reached must not keep one: the next
        // document may sit at the same address.
        for (JsonField* field : fields_) {
            field->hintObject_ = nullptr;
        }
    }
    return ok;
}

namespace {

// memcmp(a, b, n) == 0 for the short texts of member names, without a library call for the
// common lengths.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    // Two loads that overlap cover every length in the range: for 11 bytes they take 0-7 and 3-10.
    // memcpy keeps them valid at any address. The next branch does the same with four bytes: for 5
    // they take 0-3 and 1-4.
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, a, 8);
        memcpy(&b0, b, 8);
        memcpy(&a1, a + n - 8, 8);
        memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a0, a1, b0, b1;
        memcpy(&a0, a, 4);
        memcpy(&b0, b, 4);
        memcpy(&a1, a + n - 4, 4);
        memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return memcmp(a, b, n) == 0;
}

}  // namespace

// One pass over the members: each field gets the first member of its name. Members usually come
// in registration order, so the search starts at the field after the last match.
void JsonObject::AssignMembers(void* object) {
    // Every field is marked, matched or not: a null hintMember_ with hintObject_ set tells
    // LookupMember that the member is absent, without another search.
    for (JsonField* field : fields_) {
        field->hintObject_ = object;
        field->hintMember_ = nullptr;
    }
    const size_t count = fields_.size();
    if (count == 0) {
        return;
    }
    size_t cursor = 0;
    for (jsondom::Value::Member& member : jsondom::In(object)->GetObject()) {
        const char* name = member.name.GetString();
        const size_t length = member.name.GetStringLength();
        // The search wraps around once. With fields a, b, c and members a, c, b: a leaves the
        // cursor at 1, c is found at the second try and leaves it at 3, and b starts over from 0.
        // A member no field knows costs a full round and leaves the cursor alone.
        size_t i = cursor;
        for (size_t tried = 0; tried < count; ++tried, ++i) {
            if (i == count) {
                i = 0;
            }
            const JsonField* field = fields_[i];
            if (field->nameLength_ == length && SameBytes(field->name, name, length)) {
                // A repeated name keeps its first member, as jsondom::Member does, so hinted and
                // unhinted reads agree.
                if (fields_[i]->hintMember_ == nullptr) {
                    fields_[i]->hintMember_ = &member.value;
                }
                cursor = i + 1;
                break;
            }
        }
    }
}

bool JsonObject::ParseAndRead(void* document, const char* text, int length, FieldRead& read) {
    if (text == nullptr || length == 0) {
        return false;
    }
    auto& parsed = *static_cast<jsondom::ParsedDocument*>(document);
    if (!jsondom::Parse(parsed, text, length, read)) {
        Log("[I] JsonObject::FromJsonString. has parse error");
        return false;
    }
    // The document is itself the root value: RapidJSON's Document derives from Value, which is how
    // In() reads this pointer.
    return FromJson(&parsed.document, read);
}

// The document lives on the stack and is gone on return; a caller that still needs it afterwards
// uses BeginFromJsonString.
bool JsonObject::FromJsonString(const char* text, int length, FieldRead& read) {
    jsondom::ParsedDocument parsed;
    return ParseAndRead(&parsed, text, length, read);
}

// Same read, but the parsed document is handed to the caller, who must pass it to
// EndFromJsonString. Null means that the text was empty, did not parse or was refused by a field;
// nothing is left to release then.
void* JsonObject::BeginFromJsonString(const char* text, int length, FieldRead& read) {
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    auto* parsed = new jsondom::ParsedDocument;
    if (!ParseAndRead(parsed, text, length, read)) {
        delete parsed;
        return nullptr;
    }
    return parsed;
}

// Null is accepted and does nothing, so the result of a failed BeginFromJsonString can be passed
// on.
void JsonObject::EndFromJsonString(void* document) {
    delete static_cast<jsondom::ParsedDocument*>(document);
}

// Fields are paired by name, not by position, so the two models may differ: a field without a
// counterpart keeps its value.
void JsonObject::CloneFrom(JsonObject* other) {
    if (other == nullptr || other == this) {
        return;
    }
    for (JsonField* field : fields_) {
        if (JsonField* source = other->FindField(field->name)) {
            field->CloneFrom(source);
        }
    }
}

// Unlike CloneFrom, this pairs fields by position: the same fields registered in another order
// compare unequal.
bool JsonObject::Equals(JsonObject* other) {
    if (other == nullptr || other->fields_.size() != fields_.size()) {
        return false;
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!fields_[i]->Equals(other->fields_[i])) {
            return false;
        }
    }
    return true;
}

void JsonObject::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    // Makes the value an empty object first, since AddMember in the fields' ToJson needs one and a
    // model without fields must still give {}.
    o.value.SetObject();
    for (JsonField* field : fields_) {
        field->ToJson(out);
    }
}

void JsonObject::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.StartObject();
    for (JsonField* field : fields_) {
        field->WriteJson(writer);
    }
    w.EndObject();
}

// The returned length is that of the stored text, so a cut does not show in it: {"a":1} into a
// buffer of 5 stores the four characters {"a" and returns 4. A buffer of GetSize() + 1 holds
// everything.
int JsonObject::ToJsonString(char* buffer, int size) {
    return jsondom::WriteInto(buffer, size, [this](void* writer) { WriteJson(writer); });
}

int JsonObject::ToJsonText(std::vector<char>& text) {
    return jsondom::WriteGrowing(text, [this](void* writer) { WriteJson(writer); });
}

// Does the full writing work and keeps only the length, so it costs about as much as producing the
// text.
int JsonObject::GetSize() {
    return jsondom::Measure([this](void* writer) { WriteJson(writer); });
}

// The text belongs to this call: the callback must copy what it wants to keep. Without a callback
// only the length is returned.
int JsonObject::ToJsonString(void* context, void (*callback)(void*, const char*, int)) {
    std::vector<char> text;
    int length = ToJsonText(text);
    if (callback != nullptr) {
        callback(context, text.data(), length);
    }
    return length;
}

int JsonObject::ToJsonString(void* context, bool (*callback)(void*, const char*, int),
                             bool& delivered) {
    std::vector<char> text;
    int length = ToJsonText(text);
    // delivered is only ever cleared, so the caller must set it to true beforehand; a null
    // callback leaves it as it was.
    if (callback != nullptr && !callback(context, text.data(), length)) {
        delivered = false;
    }
    return length;
}

JsonField* JsonObject::FindField(const char* name) {
    for (JsonField* field : fields_) {
        if (strcmp(field->name, name) == 0) {
            return field;
        }
    }
    return nullptr;
}

JsonObject::NameKey JsonObject::KeyOf(const char* name) {
    const size_t length = strlen(name);
    // Length, the first and the last (up to) eight bytes: enough to tell member names apart. Fixed
    // size loads only, overlapping for short names.
    uint64_t head = 0;
    // Up to 16 bytes, apart from the empty name, every byte takes part: three bytes are all picked
    // one by one, and shorter names repeat some. In longer names the middle is left out, so two
    // names can share a hash and Existing still compares the bytes.
    uint64_t tail = 0;
    if (length >= 8) {
        memcpy(&head, name, 8);
        memcpy(&tail, name + length - 8, 8);
    } else if (length >= 4) {
        uint32_t first;
        uint32_t last;
        memcpy(&first, name, 4);
        memcpy(&last, name + length - 4, 4);
        head = first;
        tail = last;
    } else if (length > 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(name);
        head = bytes[0] | static_cast<uint64_t>(bytes[length / 2]) << 8 |
               static_cast<uint64_t>(bytes[length - 1]) << 16;
    }
    // The upper half is kept because the high bits of a product depend on far more of the input
    // than the low ones.
    uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail + length) * 0xC2B2AE3D27D4EB4Full;
    return {length, static_cast<unsigned int>(mixed >> 32)};
}

// The first registered field of that name and kind. A name registered again with another kind
// gets a field of its own rather than a wrong cast.
template <class Field>
Field* JsonObject::Existing(const char* name, NameKey key) {
    // Make sets both bits for each name, so a clear one proves the name is new and spares the
    // walk. Two set bits may come from other names; the loop below decides.
    if ((nameBits_[(key.hash >> 6) & 1] & (1ull << (key.hash & 63))) == 0 ||
        (nameBits_[(key.hash >> 13) & 1] & (1ull << ((key.hash >> 7) & 63))) == 0) {
        return nullptr;
    }
    for (JsonField* field : fields_) {
        if (field->nameHash_ == key.hash && field->nameLength_ == key.length &&
            memcmp(field->name, name, key.length) == 0) {
            if (auto* same = dynamic_cast<Field*>(field)) {
                return same;
            }
            sharedNames_ = true;  // the caller appends a namesake of another kind
        }
    }
    return nullptr;
}

// Registering the name again changes the value alone: size and optional keep what the first call
// gave. The name must not be null, and the field keeps the pointer.
JsonStringField* JsonObject::InsertValue(const char* name, const char* value, int size,
                                         bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonStringField>(name, key)) {
        field->SetValue(value);
        return field;
    }
    // The text buffer comes from the object's blocks as well, so it lives exactly as long as the
    // field that uses it.
    char* buffer =
        static_cast<char*>(Allocate(static_cast<size_t>(JsonStringField::BufferSize(size))));
    return Make<JsonStringField>(key, name, value, size, optional, buffer);
}

JsonUIntField* JsonObject::InsertValue(const char* name, unsigned int value, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonUIntField>(name, key)) {
        field->value = value;
        return field;
    }
    return Make<JsonUIntField>(key, name, value, optional);
}

JsonIntField* JsonObject::InsertValue(const char* name, int value, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonIntField>(name, key)) {
        field->value = value;
        return field;
    }
    return Make<JsonIntField>(key, name, value, optional);
}

JsonUCharField* JsonObject::InsertValue(const char* name, unsigned char value, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonUCharField>(name, key)) {
        field->value = value;
        return field;
    }
    return Make<JsonUCharField>(key, name, value, optional);
}

JsonBoolField* JsonObject::InsertValue(const char* name, bool value, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonBoolField>(name, key)) {
        field->value = value;
        return field;
    }
    return Make<JsonBoolField>(key, name, value, optional);
}

// Registering a nested model again copies its values in: the argument stays its caller's.
JsonObjectField* JsonObject::InsertValue(const char* name, JsonObject* object, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonObjectField>(name, key)) {
        if (field->value != nullptr) {
            // A null object changes nothing here, as CloneFrom returns at once.
            field->value->CloneFrom(object);
        }
        return field;
    }
    return Make<JsonObjectField>(key, name, object, optional);
}

JsonArrayField* JsonObject::InsertValue(const char* name, JsonArray* list, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonArrayField>(name, key)) {
        field->SetValue(list);
        return field;
    }
    return Make<JsonArrayField>(key, name, list, optional);
}

JsonIntArrayField* JsonObject::InsertValue(const char* name, IntArray* array) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonIntArrayField>(name, key)) {
        field->SetValue(array);
        return field;
    }
    return Make<JsonIntArrayField>(key, name, array);
}

JsonDataField* JsonObject::InsertValue(const char* name, unsigned char* bytes, int size,
                                       bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonDataField>(name, key)) {
        field->SetValue(bytes, size);
        return field;
    }
    return Make<JsonDataField>(key, name, bytes, size, optional);
}

JsonStringArrayField* JsonObject::InsertValue(const char* name, JsonStringArray* list,
                                              bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonStringArrayField>(name, key)) {
        if (field->value != nullptr) {
            field->value->CloneFrom(list);
        }
        return field;
    }
    return Make<JsonStringArrayField>(key, name, list, optional);
}

JsonVarCharField* JsonObject::InsertVarCharField(const char* name, const char* value, int maxSize,
                                                 bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonVarCharField>(name, key)) {
        field->SetValue(value, value != nullptr ? static_cast<unsigned int>(strlen(value)) : 0);
        return field;
    }
    // A negative maximum becomes 0; cast directly, -1 would turn into 4294967295.
    return Make<JsonVarCharField>(key, name, value,
                                  static_cast<unsigned int>(maxSize > 0 ? maxSize : 0), optional);
}

// Unlike InsertValue, an existing field is pointed at the new object instead of copying its
// values. The previous object is neither changed nor freed, and the new one must stay alive while
// this model uses it.
JsonObjectField* JsonObject::ReInsertValue(const char* name, JsonObject* object, bool optional) {
    const NameKey key = KeyOf(name);
    if (auto* field = Existing<JsonObjectField>(name, key)) {
        field->value = object;
        return field;
    }
    return Make<JsonObjectField>(key, name, object, optional);
}
