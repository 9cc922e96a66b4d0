// The per-apartment handset-line settings (at most 1000), indexed by key and kept in
// "CallersAliasesSettingsV1.dat"; older layouts are upgraded on load and the fields a layout added
// are filled from the main settings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"
#include "storage/CallerAliasSettings.h"
#include "storage/MainSettingsRecord.h"
#include "storage/StoredRecordCache.h"

class CallerAlias;

// Which settings the common values of the main settings replace in every record.
class AliasSettingsUpdateMaskModel : public JsonObject {
public:
    AliasSettingsUpdateMaskModel();

    JsonBoolField* ringTypeEnable;
    JsonBoolField* ringVolumeEnable;
    JsonBoolField* analogIdleEnable;
    JsonBoolField* analogLiftedEnable;
    JsonBoolField* analogPressButtonEnable;
    JsonBoolField* digitLiftedEnable;
    JsonBoolField* microphoneSensitivityEnable;
    JsonBoolField* speakerVolumeEnable;
    JsonBoolField* proxyMicrophoneEnable;
};

class CallersAliasesSettingsList : public JsonArray {
public:
    static constexpr int kLimit = 1000;

    // The main settings are copied once; without them the copy is zero-filled.
    explicit CallersAliasesSettingsList(const MainSettingsRecord* mainSettings = nullptr);
    ~CallersAliasesSettingsList() override;

    // Appends and indexes the record (taking it) unless the list is full or holds its key; a
    // refused record stays the caller's.
    bool Add(JsonObject* item) override;
    // Takes that very record out of the sequence and the index (not deleted).
    bool Remove(JsonObject* item) override;
    JsonObject* CreateItem() override;
    // Keeps the parsed items inside the load window; a set cancel stops the parse.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    bool ValidateCount() override;

    // Reads the file through the window, upgrading an older layout first (and storing it at
    // once). A record that cannot be used is kept aside as "<name>.bad", never read as current.
    // The file is read and checked again only when it changed since this list last read or wrote
    // it.
    void Load();
    void LoadWindow(int offset, int count);
    // Writes the indexed records in key order; false (with its error line) when the file was not
    // written.
    bool Store();
    // The file's bytes as they are now: put back when a change that also rewrites the alias file
    // cannot be completed there.
    struct FileCopy {
        bool read = false;
        bool present = false;
        uint32_t version = 0;
        std::vector<uint8_t> body;
    };
    FileCopy CopyFile();
    // Writes the copy back (or removes a file that was not there); false, with its error line,
    // when that fails too.
    bool PutBack(const FileCopy& copy);

    void RebuildMap();
    CallerAliasSettings* FindByKey(const char* key);
    // Reloads the full window and copies the record of the probe's key into the probe.
    bool GetSettings(CallerAliasSettings* probe);
    void Erase(const char* key);
    void EraseForAlias(const CallerAlias* alias);
    bool EnsureSettings(const CallerAlias* alias, const MainSettingsRecord* mainSettings);
    // Keeps the settings in step with an alias change; true when the list needs storing.
    bool SyncOnAliasUpdate(const CallerAlias* oldAlias, const CallerAlias* newAlias,
                           const MainSettingsRecord* mainSettings);
    bool UpdateItem(const CallerAliasSettings* record);
    bool UpdateAll(const AliasSettingsUpdateMaskModel& mask,
                   const MainSettingsRecord* mainSettings);
    void FillNewFieldsFromSettings(uint32_t storedVersion, const MainSettingsRecord* mainSettings);
    void Clear();
    // Rewrites the file in an older layout (0x20240229 is written as layout 8).
    void Downgrade(uint32_t version);
    bool SettingsFileExists();

    // Record sink of the migration engine.
    int Migrate(const void* record);
    // Reads current-layout records through the window; true when the whole body was read.
    bool LoadFromBinary(const uint8_t* data, uint32_t size);

    // Keys in byte order, a key before the longer keys it begins.
    std::map<std::string, CallerAliasSettings*> keyMap;
    std::recursive_mutex mutex;
    int total = 0;
    bool cancel = false;
    PagingModel* window;  // owned
    std::unique_ptr<MainSettingsRecord> mainSettingsCopy;

private:
    static int MigrateSink(void* context, const void* record);
    // Deletes every record, held in the sequence or indexed, once.
    void DeleteRecords();
    bool IsHandsetLineAlias(const CallerAlias* alias) const;
    bool AddFromMainSettings(const char* key, const MainSettingsRecord* mainSettings);

    StoredRecordCache stored_;
};
