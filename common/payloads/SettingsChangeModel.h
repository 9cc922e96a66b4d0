// The envelope of every settings change: who asked for it, through which interface (a change-origin
// code), and the new section ("settings" object) or, for list changes, the new items (array).
#pragma once

#include <cstddef>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class SettingsChangeModel : public JsonObject {
public:
    // For reading a received envelope into the section model, which the envelope takes over.
    explicit SettingsChangeModel(JsonObject* section);
    // The envelope to send; takes over the section model as well.
    SettingsChangeModel(const char* user, int origin, JsonObject* section);
    ~SettingsChangeModel() override;

    // The origin code into *origin and the user name into user[size], cut to size - 1 characters;
    // false, nothing written, for a null pointer or size 0.
    bool GetOrigin(int* origin, char* user, size_t size);

    JsonStringField* username;  // at most 29 characters
    JsonIntField* interface;
    JsonObjectField* settings;

private:
    JsonObject* section_;
};

class SettingsListChangeModel : public JsonObject {
public:
    // Takes over the list.
    explicit SettingsListChangeModel(JsonArray* list);
    ~SettingsListChangeModel() override;

    // As SettingsChangeModel::GetOrigin.
    bool GetOrigin(int* origin, char* user, size_t size);

    JsonStringField* username;
    JsonIntField* interface;
    JsonArrayField* settings;

private:
    JsonArray* list_;
};
