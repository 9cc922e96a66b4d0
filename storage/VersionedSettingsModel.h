// Whole-settings JSON models of the main settings record, one per layout from 0x10231123 on, for
// the backup and restore of readable settings: each holds a record of its layout, all zero at
// first, and is made by the factory in its layout's migration entry.
#pragma once

#include <cstdint>
#include <vector>

#include "json/JsonObject.h"

// The base ties a layout number to a byte buffer whose length the constructor derives from that
// number, and keeps both private so that a derived class can fill the bytes but not change their
// count. A derived class passes its own number up, so choosing the type chooses the layout. Create
// hands a model out as a JsonObject pointer; the version and the raw bytes are reached through
// this base.
class VersionedSettingsModel : public JsonObject {
public:
    uint32_t Version() const { return version_; }
    // Taken from the buffer itself, so it cannot disagree with the bytes behind Record(); an
    // unknown version gives 0.
    uint32_t RecordSize() const { return static_cast<uint32_t>(record_.size()); }
    // Points into the model's own buffer, so the model must outlive its use. When RecordSize() is
    // 0 the pointer must not be read or written through.
    uint8_t* Record() { return record_.data(); }
    const uint8_t* Record() const { return record_.data(); }

protected:
    // The record is as long as the layout of that version (empty for an unknown version).
    explicit VersionedSettingsModel(uint32_t version);

private:
    // Declared before record_, so it is initialised first.
    uint32_t version_;
    std::vector<uint8_t> record_;
};

class SettingsModelV10231123 : public VersionedSettingsModel {
public:
    // The hex digits repeat the class name. Another number here would give the record another
    // layout's length.
    SettingsModelV10231123() : VersionedSettingsModel(0x10231123) {}
    // Static and without parameters, so a plain function pointer can refer to it, with one
    // signature for every layout.
    static JsonObject* Create();
};

class SettingsModelV10231221 : public VersionedSettingsModel {
public:
    SettingsModelV10231221() : VersionedSettingsModel(0x10231221) {}
    static JsonObject* Create();
};

class SettingsModelV10240130 : public VersionedSettingsModel {
public:
    SettingsModelV10240130() : VersionedSettingsModel(0x10240130) {}
    static JsonObject* Create();
};

class SettingsModelV10240226 : public VersionedSettingsModel {
public:
    SettingsModelV10240226() : VersionedSettingsModel(0x10240226) {}
    static JsonObject* Create();
};

class SettingsModelV10240503 : public VersionedSettingsModel {
public:
    SettingsModelV10240503() : VersionedSettingsModel(0x10240503) {}
    static JsonObject* Create();
};

class SettingsModelV10240514 : public VersionedSettingsModel {
public:
    SettingsModelV10240514() : VersionedSettingsModel(0x10240514) {}
    static JsonObject* Create();
};

class SettingsModelV10240606 : public VersionedSettingsModel {
public:
    SettingsModelV10240606() : VersionedSettingsModel(0x10240606) {}
    static JsonObject* Create();
};

class SettingsModelV10240717 : public VersionedSettingsModel {
public:
    SettingsModelV10240717() : VersionedSettingsModel(0x10240717) {}
    static JsonObject* Create();
};

class SettingsModelV10240723 : public VersionedSettingsModel {
public:
    SettingsModelV10240723() : VersionedSettingsModel(0x10240723) {}
    static JsonObject* Create();
};

class SettingsModelV10240906 : public VersionedSettingsModel {
public:
    SettingsModelV10240906() : VersionedSettingsModel(0x10240906) {}
    static JsonObject* Create();
};

class SettingsModelV10241004 : public VersionedSettingsModel {
public:
    SettingsModelV10241004() : VersionedSettingsModel(0x10241004) {}
    static JsonObject* Create();
};

class SettingsModelV10241007 : public VersionedSettingsModel {
public:
    SettingsModelV10241007() : VersionedSettingsModel(0x10241007) {}
    static JsonObject* Create();
};

class SettingsModelV10241122 : public VersionedSettingsModel {
public:
    SettingsModelV10241122() : VersionedSettingsModel(0x10241122) {}
    static JsonObject* Create();
};

class SettingsModelV10241204 : public VersionedSettingsModel {
public:
    SettingsModelV10241204() : VersionedSettingsModel(0x10241204) {}
    static JsonObject* Create();
};

// The numbers ascend down the file, ending here with the highest.
class SettingsModelV10250214 : public VersionedSettingsModel {
public:
    SettingsModelV10250214() : VersionedSettingsModel(0x10250214) {}
    static JsonObject* Create();
};
