// JSON item models of the caller-alias records, one per stored layout, each able to read one
// stored item of its layout; the migration tables' model factories make them.
#pragma once

#include <cstdint>

#include "json/JsonObject.h"

// The alias members of a model, in JSON order; dtuc is null in layouts without it.
struct CallerAliasFields {
    JsonVarCharField* k = nullptr;
    JsonVarCharField* v = nullptr;
    JsonUCharField* ct = nullptr;
    JsonVarCharField* uc = nullptr;
    JsonVarCharField* akc = nullptr;
    JsonUCharField* os = nullptr;
    JsonUIntField* dtuc = nullptr;
};

// Registers k, v, ct, uc, akc, os (and dtuc) with their defaults.
CallerAliasFields RegisterCallerAliasFields(JsonObject* model, bool withDtuc);
// Reads one stored alias item into the fields (with dtuc when the fields have it); returns L + 1
// or 0. Texts read before a failure keep their new values.
int ReadCallerAliasItem(const void* item, const CallerAliasFields& fields);

// The settings members of a model, in JSON order; those the layout lacks are null.
struct CallerAliasSettingsFields {
    JsonVarCharField* k = nullptr;
    JsonUCharField* rt = nullptr;
    JsonUCharField* rv = nullptr;
    JsonUIntField* al = nullptr;
    JsonUIntField* ai = nullptr;
    JsonUIntField* ab = nullptr;
    JsonUIntField* dl = nullptr;
    JsonUCharField* uv = nullptr;
    JsonUCharField* um = nullptr;
    JsonUCharField* pv = nullptr;
};

// layout: index of CallerAliasSettingsLayoutIndex (0 = layout 1 .. 4 = 0x20240524).
CallerAliasSettingsFields RegisterCallerAliasSettingsFields(JsonObject* model, int layout);
int ReadCallerAliasSettingsItem(const void* item, int layout,
                                const CallerAliasSettingsFields& fields);

class VersionedCallerAlias : public JsonObject {
public:
    // Reads one stored item of the model's layout; L + 1, or 0 when it does not fit the layout.
    virtual int FromBinary(const void* item) = 0;

    CallerAliasFields fields;
};

class CallerAliasV1 : public VersionedCallerAlias {
public:
    CallerAliasV1();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasV8 : public VersionedCallerAlias {
public:
    CallerAliasV8();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasV20241028 : public VersionedCallerAlias {
public:
    CallerAliasV20241028();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class VersionedCallerAliasSettings : public JsonObject {
public:
    virtual int FromBinary(const void* item) = 0;

    CallerAliasSettingsFields fields;
};

class CallerAliasSettingsV1 : public VersionedCallerAliasSettings {
public:
    CallerAliasSettingsV1();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasSettingsV8 : public VersionedCallerAliasSettings {
public:
    CallerAliasSettingsV8();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasSettingsV20240314 : public VersionedCallerAliasSettings {
public:
    CallerAliasSettingsV20240314();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasSettingsV20240327 : public VersionedCallerAliasSettings {
public:
    CallerAliasSettingsV20240327();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};

class CallerAliasSettingsV20240524 : public VersionedCallerAliasSettings {
public:
    CallerAliasSettingsV20240524();
    int FromBinary(const void* item) override;
    static JsonObject* Create();
};
