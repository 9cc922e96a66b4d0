// Writes one checked backup document back into the panel: a packed one file by file, a readable
// one model by model; then the sounds, the display picture and the users, and the reboot where
// the request wants one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "intercom/backup/BackupConfiguration.h"
#include "json/FieldRead.h"

class CallersAliasesSettingsList;
class ConfigurationModel;
class DecryptDataModel;
class EncryptDataModel;
class JsonArray;
class JsonDataField;
class NetworkSettingsModel;
class TimeSettingsModel;
struct MainSettingsRecord;

class RestoreConfiguration {
public:
    static constexpr size_t kAliasLimit = 50000;
    static constexpr size_t kListLimit = 1000;

    explicit RestoreConfiguration(const BackupCollaborators& with) : with_(with) {}

    // True when every part was stored (the accounts included); a restore that stored less logs
    // its error line and does not reboot.
    bool Process(EncryptDataModel& doc, bool ignoreNetwork, unsigned interface,
                 const char* fileName);
    bool Start(DecryptDataModel& doc, unsigned aliasCount, bool ignoreNetwork, unsigned interface,
               const char* fileName);

    // Decodes the member into the file (through a temporary file renamed when whole) and removes
    // the second copy; false, with the old file kept, when there was no data or a write failed.
    static bool StoreData(const char* path, const char* second, const JsonDataField* member);
    bool StoreCustomImage(const JsonDataField* member);
    // The document's users replace every account but the administrators, in one commit; none:
    // nothing changes. Accounts that could not be stored stay as they were and fail the restore.
    void InsertUsersList(JsonArray* users, bool restart);
    // numbersFit: false when a number of the document did not fit its field.
    // A refusal logs its section and field (unfit* names a number that does not fit its field)
    // before the line that the settings are kept, and fails the restore.
    // The checks alone: false, with the lines above and the restore failed, when refused.
    bool CheckGeneralSettings(ConfigurationModel* model, bool numbersFit,
                              const char* unfitSettings);
    bool CheckTimeSettings(TimeSettingsModel* model);
    bool CheckNetworkSettings(NetworkSettingsModel* model, bool numbersFit,
                              const char* unfitNetwork);
    void RestoreGeneralSettings(ConfigurationModel* model, bool numbersFit,
                                const char* unfitSettings);
    void RestoreTimeSettings(TimeSettingsModel* model);
    void RestoreNetworkSettings(NetworkSettingsModel* model, bool numbersFit,
                                const char* unfitNetwork);
    // "[E] Restore:: <what> settings. Section:<section>, field:<field>, <why>" from read.
    void LogRefusal(const char* what, const char* section, const FieldRead& read);
    // Why the document was refused before anything was written ("<what> settings. Section:...,
    // field:..., <why>", as logged); empty when it was not.
    const std::string& Refusal() const { return refusal_; }
    // Which record the storage had no room for, when the restore was refused for room before
    // anything was written ("<what> record, <n> bytes"); empty otherwise.
    const std::string& NoRoom() const { return noRoom_; }
    bool RestoreAliasSettings(CallersAliasesSettingsList* list, uint32_t version);

private:
    // The stored file in use under a second name while a restored one replaces it, so that a
    // restored record that does not load is undone; the name goes when this does.
    class KeptAside {
    public:
        explicit KeptAside(const char* devicePath);
        ~KeptAside();
        KeptAside(const KeptAside&) = delete;
        KeptAside& operator=(const KeptAside&) = delete;
        // The kept file back under its own name, or the file gone when there was none before;
        // false when neither could be done.
        bool PutBack();
        const std::string& Path() const { return path_; }

    private:
        std::string path_;
        std::string aside_;
        bool existed_ = false;
        bool kept_ = false;
        bool putBack_ = false;
    };

    // The size a record will take in the storage folder, in the order they are written.
    struct RecordSize {
        const char* what;
        uint64_t bytes;
    };
    // Whether the storage folder has room for every record beside the file it replaces (kept
    // until the restore is whole); false, naming the first that does not fit, when not.
    bool RoomFor(const std::vector<RecordSize>& records);
    // Keeps the stored file aside before the restore replaces it.
    KeptAside& KeepAside(const char* devicePath);
    // A restore that failed after it wrote: every file it replaced is put back and the settings
    // in use are as they were.
    void Undo();

    // Loads the restored main record; one that loads as anything but expected is replaced by the
    // record kept aside, and the restore fails.
    void ReloadRestoredSettings(const std::vector<uint8_t>& expected, KeptAside& previous);
    void RestoreSounds(JsonDataField* const sounds[8]);
    static void SwitchOffServiceModes(MainSettingsRecord& record);
    void Reboot();
    // The part's store failed: the restore ends without claiming success.
    bool Stored(bool stored) {
        failed_ = failed_ || !stored;
        return stored;
    }
    // The closing line: success only when every part that was stored went through; gives that.
    bool LogApplied(const char* fileName);

    // Logs the reason ("[E] Restore:: <reason>") and keeps the first one given.
    void Refuse(const std::string& reason);

    BackupCollaborators with_;
    bool failed_ = false;
    std::string refusal_;
    std::string noRoom_;
    std::vector<std::unique_ptr<KeptAside>> asides_;
    // What puts the settings in use back, in the order they were changed.
    std::vector<std::function<void()>> undo_;
};
