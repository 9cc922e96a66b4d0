/*
 * Carries a string member as a pointer and a length, so payloads pass through reading, cloning and
 * building a value without being copied. Whoever owns the bytes must therefore keep them alive
 * while the field is used. A null pointer is written as null, while a pointer with length 0 is
 * written as an empty string.
 */
#include "json/JsonDataField.h"

#include "json/FieldRead.h"

#include "json/JsonDom.h"

// A size of -5 stays in size but gives length 0.
JsonDataField::JsonDataField(const char* name, unsigned char* bytes, int size, bool optional)
    : JsonField(name, optional), value(bytes), size(size), length(size > 0 ? size : 0) {}

bool JsonDataField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        return decided;
    }
    if (!member->IsString()) {
        return false;
    }
    value = reinterpret_cast<unsigned char*>(const_cast<char*>(member->GetString()));
    // Taken from the document rather than by searching for a terminator, so a NUL inside the
    // string is counted.
    length = static_cast<int>(member->GetStringLength());
    return true;
}

void JsonDataField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    if (value == nullptr) {
        o.value.AddMember(rapidjson::StringRef(name, NameLength()), jsondom::Value(), o.allocator);
    } else {
        // The value is a reference too: the bytes must stay in place until the built document has
        // been written.
        o.value.AddMember(rapidjson::StringRef(name, NameLength()),
                          rapidjson::StringRef(reinterpret_cast<const char*>(value),
                                               static_cast<size_t>(length > 0 ? length : 0)),
                          o.allocator);
    }
}

void JsonDataField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    if (value == nullptr) {
        w.Null();
    } else {
        w.String(reinterpret_cast<const char*>(value),
                 static_cast<rapidjson::SizeType>(length > 0 ? length : 0));
    }
}

void JsonDataField::CloneFrom(JsonField* other) {
    if (auto* same = dynamic_cast<JsonDataField*>(other)) {
        value = same->value;
        length = same->length;
    }
}

bool JsonDataField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonDataField*>(other);
    // Equal text at two addresses compares unequal.
    return same != nullptr && JsonField::Equals(other) && value == same->value &&
           length == same->length;
}

void JsonDataField::SetValue(unsigned char* bytes, int length) {
    if (bytes == nullptr || length <= 0) {
        value = nullptr;
        this->length = 0;
        return;
    }
    value = bytes;
    this->length = length;
}
