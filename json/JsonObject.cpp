#include "json/JsonObject.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonDom.h"
#include "json/JsonStringArray.h"
#include "json/Log.h"

// Most models have a few fields; start with room for them rather than growing one by one.
JsonObject::JsonObject() {
    fields_.reserve(8);
}

struct JsonObject::Block {
    Block* next;
    size_t used;
    size_t capacity;
};

namespace {
constexpr size_t kAlign = 16;
constexpr size_t kBlockHeader = (sizeof(void*) * 3 + kAlign - 1) & ~(kAlign - 1);
constexpr size_t kFirstBlock = 512;
constexpr size_t kLargestBlock = 4096;
}  // namespace

JsonObject::~JsonObject() {
    for (JsonField* field : fields_) {
        field->~JsonField();
    }
    while (blocks_ != nullptr) {
        Block* next = blocks_->next;
        blocks_->~Block();
        ::operator delete(blocks_);
        blocks_ = next;
    }
}

void* JsonObject::Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    Block* block = blocks_;
    if (block == nullptr || block->capacity - block->used < size) {
        size_t capacity = block == nullptr ? kFirstBlock : block->capacity * 2;
        if (capacity > kLargestBlock) {
            capacity = kLargestBlock;
        }
        if (capacity < size) {
            capacity = size;
        }
        block = new (::operator new(kBlockHeader + capacity)) Block{blocks_, 0, capacity};
        blocks_ = block;
    }
    void* memory = reinterpret_cast<char*>(block) + kBlockHeader + block->used;
    block->used += size;
    return memory;
}

template <class Field, class... Args>
Field* JsonObject::Make(Args&&... args) {
    Field* field = new (Allocate(sizeof(Field))) Field(std::forward<Args>(args)...);
    fields_.push_back(field);
    return field;
}

bool JsonObject::FromJson(void* value) {
    jsondom::Value* object = jsondom::In(value);
    if (object == nullptr || !object->IsObject()) {
        Log("[E] JsonObject::TryParse. document should be an object");
        return false;
    }
    bool hinted = !sharedNames_;
    if (hinted) {
        AssignMembers(object);
    }
    bool ok = true;
    for (JsonField* field : fields_) {
        if (!field->FromJson(object)) {
            Log("[E] JsonObject::TryParse. error in field '%s'", field->name);
            ok = false;
            break;
        }
    }
    if (hinted) {
        // Fields not reached (or not using the hint) must not keep one: the next document may
        // sit at the same address.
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
        size_t i = cursor;
        for (size_t tried = 0; tried < count; ++tried, ++i) {
            if (i == count) {
                i = 0;
            }
            const JsonField* field = fields_[i];
            if (field->nameLength_ == length && SameBytes(field->name, name, length)) {
                if (fields_[i]->hintMember_ == nullptr) {
                    fields_[i]->hintMember_ = &member.value;
                }
                cursor = i + 1;
                break;
            }
        }
    }
}

bool JsonObject::ParseAndRead(void* document, const char* text, int length) {
    if (text == nullptr || length == 0) {
        return false;
    }
    auto& parsed = *static_cast<jsondom::ParsedDocument*>(document);
    if (!jsondom::Parse(parsed, text, length)) {
        Log("[I] JsonObject::FromJsonString. has parse error");
        return false;
    }
    return FromJson(&parsed.document);
}

bool JsonObject::FromJsonString(const char* text, int length) {
    jsondom::ParsedDocument parsed;
    return ParseAndRead(&parsed, text, length);
}

void* JsonObject::BeginFromJsonString(const char* text, int length) {
    if (text == nullptr || length == 0) {
        return nullptr;
    }
    auto* parsed = new jsondom::ParsedDocument;
    if (!ParseAndRead(parsed, text, length)) {
        delete parsed;
        return nullptr;
    }
    return parsed;
}

void JsonObject::EndFromJsonString(void* document) {
    delete static_cast<jsondom::ParsedDocument*>(document);
}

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
    o.value.SetObject();
    for (JsonField* field : fields_) {
        field->ToJson(out);
    }
}

int JsonObject::ToJsonString(char* buffer, int size) {
    return jsondom::WriteInto(buffer, size, [this](void* out) { ToJson(out); });
}

int JsonObject::GetSize() {
    return jsondom::Measure([this](void* out) { ToJson(out); });
}

int JsonObject::ToJsonString(void* context, void (*callback)(void*, const char*, int)) {
    rapidjson::StringBuffer text;
    jsondom::Write(text, [this](void* out) { ToJson(out); });
    int length = static_cast<int>(text.GetSize());
    if (callback != nullptr) {
        callback(context, text.GetString(), length);
    }
    return length;
}

int JsonObject::ToJsonString(void* context, bool (*callback)(void*, const char*, int),
                             bool& delivered) {
    rapidjson::StringBuffer text;
    jsondom::Write(text, [this](void* out) { ToJson(out); });
    int length = static_cast<int>(text.GetSize());
    if (callback != nullptr && !callback(context, text.GetString(), length)) {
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

// The first registered field of that name and kind. A name registered again with another kind
// gets a field of its own rather than a wrong cast.
template <class Field>
Field* JsonObject::Existing(const char* name) {
    for (JsonField* field : fields_) {
        if (field->name[0] == name[0] && strcmp(field->name, name) == 0) {
            if (auto* same = dynamic_cast<Field*>(field)) {
                return same;
            }
            sharedNames_ = true;  // the caller appends a namesake of another kind
        }
    }
    return nullptr;
}

JsonStringField* JsonObject::InsertValue(const char* name, const char* value, int size,
                                         bool optional) {
    if (auto* field = Existing<JsonStringField>(name)) {
        field->SetValue(value);
        return field;
    }
    char* buffer =
        static_cast<char*>(Allocate(static_cast<size_t>(JsonStringField::BufferSize(size))));
    return Make<JsonStringField>(name, value, size, optional, buffer);
}

JsonUIntField* JsonObject::InsertValue(const char* name, unsigned int value, bool optional) {
    if (auto* field = Existing<JsonUIntField>(name)) {
        field->value = value;
        return field;
    }
    return Make<JsonUIntField>(name, value, optional);
}

JsonIntField* JsonObject::InsertValue(const char* name, int value, bool optional) {
    if (auto* field = Existing<JsonIntField>(name)) {
        field->value = value;
        return field;
    }
    return Make<JsonIntField>(name, value, optional);
}

JsonUCharField* JsonObject::InsertValue(const char* name, unsigned char value, bool optional) {
    if (auto* field = Existing<JsonUCharField>(name)) {
        field->value = value;
        return field;
    }
    return Make<JsonUCharField>(name, value, optional);
}

JsonBoolField* JsonObject::InsertValue(const char* name, bool value, bool optional) {
    if (auto* field = Existing<JsonBoolField>(name)) {
        field->value = value;
        return field;
    }
    return Make<JsonBoolField>(name, value, optional);
}

// Registering a nested model again copies its values in: the argument stays its caller's.
JsonObjectField* JsonObject::InsertValue(const char* name, JsonObject* object, bool optional) {
    if (auto* field = Existing<JsonObjectField>(name)) {
        if (field->value != nullptr) {
            field->value->CloneFrom(object);
        }
        return field;
    }
    return Make<JsonObjectField>(name, object, optional);
}

JsonArrayField* JsonObject::InsertValue(const char* name, JsonArray* list, bool optional) {
    if (auto* field = Existing<JsonArrayField>(name)) {
        field->SetValue(list);
        return field;
    }
    return Make<JsonArrayField>(name, list, optional);
}

JsonIntArrayField* JsonObject::InsertValue(const char* name, IntArray* array) {
    if (auto* field = Existing<JsonIntArrayField>(name)) {
        field->SetValue(array);
        return field;
    }
    return Make<JsonIntArrayField>(name, array);
}

JsonDataField* JsonObject::InsertValue(const char* name, unsigned char* bytes, int size,
                                       bool optional) {
    if (auto* field = Existing<JsonDataField>(name)) {
        field->SetValue(bytes, size);
        return field;
    }
    return Make<JsonDataField>(name, bytes, size, optional);
}

JsonStringArrayField* JsonObject::InsertValue(const char* name, JsonStringArray* list,
                                              bool optional) {
    if (auto* field = Existing<JsonStringArrayField>(name)) {
        if (field->value != nullptr) {
            field->value->CloneFrom(list);
        }
        return field;
    }
    return Make<JsonStringArrayField>(name, list, optional);
}

JsonVarCharField* JsonObject::InsertVarCharField(const char* name, const char* value, int maxSize,
                                                 bool optional) {
    if (auto* field = Existing<JsonVarCharField>(name)) {
        field->SetValue(value, value != nullptr ? static_cast<unsigned int>(strlen(value)) : 0);
        return field;
    }
    return Make<JsonVarCharField>(name, value, static_cast<unsigned int>(maxSize > 0 ? maxSize : 0),
                                  optional);
}

JsonObjectField* JsonObject::ReInsertValue(const char* name, JsonObject* object, bool optional) {
    if (auto* field = Existing<JsonObjectField>(name)) {
        field->value = object;
        return field;
    }
    return Make<JsonObjectField>(name, object, optional);
}
