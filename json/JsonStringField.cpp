/*
 * Stores one JSON string in a fixed buffer that the field allocates itself or is given by its
 * creator. Every non-empty text reaches the buffer through Assign, which cuts it to the room
 * available. Strict reads and SetWhole first ask FitsWhole, so a text that would lose anything is
 * refused and the old value stays.
 */
#include "json/JsonStringField.h"

#include <cstring>

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonVarCharField.h"
#include "json/Utf8Cut.h"

int JsonStringField::BufferSize(int size) {
    // A size of 0 gives 1, just enough for the NUL, and 5000 gives 4096, so size - 1 is never
    // negative.
    return size > kMaxSize ? kMaxSize : (size < 1 ? 1 : size);
}

JsonStringField::JsonStringField(const char* name, const char* initial, int size, bool optional)
    : JsonStringField(name, initial, size, optional, nullptr) {}

JsonStringField::JsonStringField(const char* name, const char* initial, int size, bool optional,
                                 char* buffer)
    : JsonField(name, optional),
      value(buffer),
      size(BufferSize(size)),
      ownsBuffer_(buffer == nullptr) {
    ownsMemory_ = ownsBuffer_;
    if (ownsBuffer_) {
        value = new char[this->size];
    }
    value[0] = '\0';
    SetValue(initial);
}

JsonStringField::~JsonStringField() {
    if (ownsBuffer_) {
        delete[] value;
    }
}

void JsonStringField::Assign(const char* text, size_t length) {
    length = Utf8CutLength(text, length, static_cast<size_t>(size - 1));
    // memmove allows the source to overlap the field's own buffer.
    memmove(value, text, length);
    value[length] = '\0';
}

bool JsonStringField::FitsWhole(const char* text, size_t length, FieldRead& read) const {
    // Stored as a C text it would end at the NUL: the rest of what was sent would be lost.
    if (memchr(text, '\0', length) != nullptr) {
        return read.Refuse(name, "text holds a NUL");
    }
    // One byte is kept for the NUL: a size of 5 takes 4 bytes whole and refuses 5.
    const size_t room = static_cast<size_t>(size - 1);
    if (length > room) {
        return read.Refuse(name, "text of %zu bytes is longer than its %zu", length, room);
    }
    return true;
}

bool JsonStringField::SetWhole(const char* text, size_t length, FieldRead& read) {
    if (!FitsWhole(text, length, read)) {
        return false;
    }
    Assign(text, length);
    return true;
}

// With size 5, at most 5 bytes of the text are scanned and at most 4 are kept.
void JsonStringField::SetValue(const char* text) {
    // Models register most texts empty.
    if (text == nullptr || text[0] == '\0') {
        value[0] = '\0';
        return;
    }
    // One byte past the room, so that a cut can see whether it falls inside a character.
    Assign(text, strnlen(text, static_cast<size_t>(GetSize())));
}

bool JsonStringField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        // With no value to read, the outcome is the one ScalarMember left in decided.
        return decided;
    }
    if (!member->IsString()) {
        return read.Refuse(name, "is not a text");
    }
    // A lenient read, or a field with cutOnRead set, skips this test and lets Assign shorten the
    // text.
    if (read.Strict() && !cutOnRead &&
        !FitsWhole(member->GetString(), member->GetStringLength(), read)) {
        return false;
    }
    Assign(member->GetString(), member->GetStringLength());
    return true;
}

void JsonStringField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    // Both references point into memory that the output does not copy, so the field must outlive
    // the value and stay unchanged until it is written.
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), rapidjson::StringRef(value),
                      o.allocator);
}

void JsonStringField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    w.String(value, static_cast<rapidjson::SizeType>(strlen(value)));
}

void JsonStringField::CloneFrom(JsonField* other) {
    if (auto* same = dynamic_cast<JsonStringField*>(other)) {
        if (same != this) {
            SetValue(same->value);
        }
    } else if (auto* sibling = dynamic_cast<JsonVarCharField*>(other)) {
        // SetValue cuts the sibling's text to this field's size and turns a null into the empty
        // text.
        SetValue(sibling->value);
    }
}

bool JsonStringField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonStringField*>(other);
    return same != nullptr && JsonField::Equals(other) && strcmp(value, same->value) == 0;
}
