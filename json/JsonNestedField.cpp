/*
 * Passes each operation on a nested member to the model behind it, adding the member's name and
 * the handling of a null model. One template serves four model types, whose instantiations close
 * the file. Reading is left to the derived kinds.
 */
#include "json/JsonNestedField.h"

#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonDom.h"
#include "json/JsonObject.h"
#include "json/JsonStringArray.h"
#include "log/Log.h"

template <class Model>
JsonNestedField<Model>::JsonNestedField(const char* name, Model* model, bool optional,
                                        const char* nullLine)
    : JsonField(name, optional), value(model) {
    if (model == nullptr) {
        Log("%s", nullLine);
    }
}

template <class Model>
int JsonNestedField<Model>::GetSize() {
    // 4 is the length of the text null, which WriteJson gives for a field without a model.
    return value != nullptr ? value->GetSize() : 4;
}

template <class Model>
void JsonNestedField<Model>::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    // A default Value is JSON null, so a field without a model still adds its member. The nested
    // value uses the parent's allocator because AddMember moves it into the parent, whose pool
    // must hold its memory.
    jsondom::Value nested;
    if (value != nullptr) {
        jsondom::OutValue nestedOut{nested, o.allocator};
        value->ToJson(&nestedOut);
    }
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), nested, o.allocator);
}

template <class Model>
void JsonNestedField<Model>::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    if (value == nullptr) {
        w.Null();
    } else {
        value->WriteJson(writer);
    }
}

template <class Model>
void JsonNestedField<Model>::CloneFrom(JsonField* other) {
    auto* same = dynamic_cast<JsonNestedField<Model>*>(other);
    if (same != nullptr && value != nullptr) {
        value->CloneFrom(same->value);
    }
}

template <class Model>
bool JsonNestedField<Model>::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonNestedField<Model>*>(other);
    if (same == nullptr || !JsonField::Equals(other)) {
        return false;
    }
    // Two fields without a model are equal; one with and one without are not.
    if (value == nullptr || same->value == nullptr) {
        return value == same->value;
    }
    return value->Equals(same->value);
}

// The header declares these instantiations extern and the bodies are visible only here, so another
// model type needs a line in both places or it does not link.
template class JsonNestedField<JsonObject>;
template class JsonNestedField<JsonArray>;
template class JsonNestedField<IntArray>;
template class JsonNestedField<JsonStringArray>;
