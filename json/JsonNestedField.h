// What the four nested kinds share: a model the field refers to but never owns, measured, written,
// copied and compared through the model itself. Each kind adds its own reading.
#pragma once

#include "json/JsonField.h"

class JsonObject;
class JsonArray;
class IntArray;
class JsonStringArray;

template <class Model>
class JsonNestedField : public JsonField {
public:
    // Length of the nested model's JSON text.
    int GetSize() override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Only a field of the same kind gives its value.
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    Model* value;

protected:
    // A null model is logged with the kind's own line and the field is created all the same.
    JsonNestedField(const char* name, Model* model, bool optional, const char* nullLine);
};

extern template class JsonNestedField<JsonObject>;
extern template class JsonNestedField<JsonArray>;
extern template class JsonNestedField<IntArray>;
extern template class JsonNestedField<JsonStringArray>;
