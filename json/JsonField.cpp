#include "json/JsonField.h"

#include <cstring>

#include "json/FieldRead.h"
#include "json/JsonDom.h"

JsonField::JsonField(const char* name, bool optional)
    : name(name), present(false), optional(optional) {}

JsonField::~JsonField() = default;

bool JsonField::Equals(JsonField* other) {
    // Instances of one model share the literal, so most names are the same pointer.
    return other != nullptr && (name == other->name || strcmp(name, other->name) == 0);
}

void* JsonField::LookupMember(void* object) {
    if (hintObject_ != nullptr && hintObject_ == object) {
        hintObject_ = nullptr;
        return hintMember_;
    }
    return jsondom::Member(object, name);
}

void* JsonField::FindMember(void* object) {
    jsondom::Value* member = jsondom::In(LookupMember(object));
    present = member != nullptr && !member->IsNull();
    return member;
}

void* JsonField::ScalarMember(void* object, bool* decided, FieldRead& read) {
    jsondom::Value* member = jsondom::In(FindMember(object));
    if (member == nullptr) {
        *decided = optional || read.Refuse(name, "is missing");
        return nullptr;
    }
    if (member->IsNull()) {
        // A model read for a change starts from its defaults: null kept as "no change" would
        // write them over the stored value.
        *decided = !read.Strict() || read.Refuse(name, "is null");
        return nullptr;
    }
    return member;
}
