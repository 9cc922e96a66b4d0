// Checks of a section's rules that name the field they refuse: each failing check records the
// field and the reason in the read it is given and gives false, so a Validate or CloneTo reads as
// its rules.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "json/FieldRead.h"
#include "json/JsonArray.h"
#include "json/JsonField.h"
#include "json/JsonIntField.h"
#include "json/JsonObject.h"
#include "json/JsonStringField.h"
#include "json/JsonUCharField.h"
#include "json/JsonUIntField.h"
#include "log/Log.h"

// A rule that holds, or the refusal of the field with the reason.
inline bool FieldRule(FieldRead& read, bool holds, const JsonField* field, const char* why) {
    return holds || read.Refuse(field->name, "%s", why);
}

// Whether a model's rules (Validate) or its writing into its block (CloneTo) can name the field
// they refuse: those take the read; the others refuse nothing by name.
template <class Model, class = void>
struct RulesNameFields : std::false_type {};
template <class Model>
struct RulesNameFields<
    Model, std::void_t<decltype(std::declval<Model&>().Validate(std::declval<FieldRead&>()))>>
    : std::true_type {};
template <class Model, class Block, class = void>
struct BlockNamesFields : std::false_type {};
template <class Model, class Block>
struct BlockNamesFields<Model, Block,
                        std::void_t<decltype(std::declval<Model&>().CloneTo(
                            std::declval<Block*>(), std::declval<FieldRead&>()))>>
    : std::true_type {};

template <class Model>
bool CheckModelRules(Model& model, FieldRead& read) {
    if constexpr (RulesNameFields<Model>::value) {
        return model.Validate(read);
    } else {
        return model.Validate();
    }
}

template <class Model, class Block>
bool WriteModelBlock(Model& model, Block* block, FieldRead& read) {
    if constexpr (BlockNamesFields<Model, Block>::value) {
        return model.CloneTo(block, read);
    } else {
        return model.CloneTo(block);
    }
}

// The same for a caller that needs only the yes or no.
template <class Model>
bool CheckModelRules(Model& model) {
    FieldRead read;
    return CheckModelRules(model, read);
}
template <class Model, class Block>
bool WriteModelBlock(Model& model, Block* block) {
    FieldRead read;
    return WriteModelBlock(model, block, read);
}

// value within low..high (both included).
inline bool FieldInRange(FieldRead& read, const JsonField* field, long long value, long long low,
                         long long high) {
    return (value >= low && value <= high) ||
           read.Refuse(field->name, "%lld is outside %lld..%lld", value, low, high);
}

template <class Field>
bool FieldInRange(FieldRead& read, const Field* field, long long low, long long high) {
    return FieldInRange(read, field, static_cast<long long>(field->value), low, high);
}

// Copies the field's text with its NUL into a block field of size bytes; a text that does not
// fit is refused, never cut.
inline bool StoreFieldText(FieldRead& read, const JsonStringField* field, char* dest, size_t size) {
    const size_t length = strlen(field->value);
    if (size == 0 || length >= size) {
        return read.Refuse(field->name, "text of %zu bytes is longer than its %zu", length,
                           size > 0 ? size - 1 : 0);
    }
    memcpy(dest, field->value, length + 1);
    return true;
}

// Whether a number fits a narrower block field of type Target; one that does not is refused,
// never wrapped.
template <class Target, class Field>
bool FieldFits(FieldRead& read, const Field* field) {
    const long long low = static_cast<long long>(std::numeric_limits<Target>::min());
    const long long high = static_cast<long long>(std::numeric_limits<Target>::max());
    return FieldInRange(read, field, static_cast<long long>(field->value), low, high);
}

// Writes the field's number into a block member of a narrower type, or refuses a number that does
// not fit it (a macro: a packed member cannot be passed by reference or pointer).
#define STORE_FIELD_NUMBER(read, member, field)  \
    (FieldFits<decltype(member)>(read, field) && \
     ((member) = static_cast<decltype(member)>((field)->value), true))

// A number in the band a narrowed range gave up (wider..narrower) that a document or record
// written before may still hold: brought to the nearest end of the narrower range, with a line
// naming the section and the field, so old data keeps loading. Outside the wider range it is left
// for the rules to refuse. who starts the line ("Restore::").
inline long long KeepInNarrowedRange(const char* who, const char* section, const char* field,
                                     long long value, long long wideLow, long long wideHigh,
                                     long long low, long long high) {
    if (value < wideLow || value > wideHigh || (value >= low && value <= high)) {
        return value;
    }
    const long long kept = value < low ? low : high;
    Log("[W] %s Section:%s, field:%s, %lld is outside %lld..%lld, brought to %lld", who, section,
        field, value, low, high, kept);
    return kept;
}

// KeepInNarrowedRange for a field that took any 32-bit number before its range was given.
inline void KeepFieldInRange(const char* who, const char* section, JsonIntField* field,
                             long long low, long long high) {
    field->value = static_cast<int>(KeepInNarrowedRange(
        who, section, field->name, field->value, std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max(), low, high));
}

// The number field of that name holding value, in model or in the objects and lists nested in it
// (the first found: the rules check them in the same order); null when there is none.
inline JsonField* RefusedNumberField(JsonObject& model, const char* name, long long value) {
    for (size_t n = 0; n < model.FieldCount(); ++n) {
        JsonField* field = model.FieldAt(n);
        JsonField* found = nullptr;
        if (auto* o = dynamic_cast<JsonObjectField*>(field); o != nullptr && o->value != nullptr) {
            found = RefusedNumberField(*o->value, name, value);
        } else if (auto* a = dynamic_cast<JsonArrayField*>(field); a != nullptr && a->value) {
            for (size_t k = 0; found == nullptr && k < a->value->items.size(); ++k) {
                if (a->value->items[k] != nullptr) {
                    found = RefusedNumberField(*a->value->items[k], name, value);
                }
            }
        } else if (strcmp(field->name, name) == 0) {
            const auto* i = dynamic_cast<JsonIntField*>(field);
            const auto* u = dynamic_cast<JsonUIntField*>(field);
            const auto* c = dynamic_cast<JsonUCharField*>(field);
            if ((i != nullptr && i->value == value) || (u != nullptr && u->value == value) ||
                (c != nullptr && c->value == value)) {
                found = field;
            }
        }
        if (found != nullptr) {
            return found;
        }
    }
    return nullptr;
}

// Sets a number field found above to value.
inline bool SetFieldNumber(JsonField* field, long long value) {
    if (auto* i = dynamic_cast<JsonIntField*>(field)) {
        i->value = static_cast<int>(value);
    } else if (auto* u = dynamic_cast<JsonUIntField*>(field)) {
        u->value = static_cast<unsigned int>(value);
    } else if (auto* c = dynamic_cast<JsonUCharField*>(field)) {
        c->value = static_cast<unsigned char>(value);
    } else {
        return false;
    }
    return true;
}

// After a Validate of model that read refused: a number of model that its rule refused for its
// range ("v is outside low..high", the field's own value) is brought to the nearest end with the
// same line as above. False, with nothing changed, for any other refusal. A stored record cannot be
// refused, so this is how the values an older program stored keep loading, for every field.
inline bool KeepRefusedNumberInRange(JsonObject& model, const FieldRead& read, const char* who,
                                     const char* section) {
    long long value = 0;
    long long low = 0;
    long long high = 0;
    if (!read.Refused() ||
        sscanf(read.Reason().c_str(), "%lld is outside %lld..%lld", &value, &low, &high) != 3 ||
        low > high || (value >= low && value <= high)) {
        return false;
    }
    const long long kept = value < low ? low : high;
    JsonField* field = RefusedNumberField(model, read.Field().c_str(), value);
    const bool set = field != nullptr && SetFieldNumber(field, kept);
    if (set) {
        Log("[W] %s Section:%s, field:%s, %lld is outside %lld..%lld, brought to %lld", who,
            section, field->name, value, low, high, kept);
    }
    return set;
}
