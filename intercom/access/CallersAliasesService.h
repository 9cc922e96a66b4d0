// The intercom program's broker service for the apartment directory: owns the alias list and the
// per-apartment settings list, answers the "aliases/*" requests and announces every change on
// "aliases/list/changed". Other services reach both lists through it.
#pragma once

#include <string>

#include "common/payloads/DirectoryVerdictModel.h"
#include "common/runtime/MqttHandler.h"
#include "json/JsonObject.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasSettings.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"

class GeneralSettingsService;
class MqttConnection;

// "settings" of an "aliases/update" envelope.
class AliasUpdateModel : public JsonObject {
public:
    AliasUpdateModel();

    CallerAlias oldAlias;
    CallerAlias newAlias;
};

// "settings" of an "aliases/delete/all" envelope: the number of records the sender saw.
class AliasTotalModel : public JsonObject {
public:
    AliasTotalModel();

    JsonIntField* total;
};

// Payload of "aliases/settings/update".
class AliasSettingsRequestModel : public JsonObject {
public:
    AliasSettingsRequestModel();

    CallerAliasSettings aliasSettings;
};

class CallersAliasesService : public MqttHandler {
public:
    // Loads both lists; a missing settings file is built from the aliases with the main settings.
    CallersAliasesService(MqttConnection& connection, GeneralSettingsService& generalSettings);
    ~CallersAliasesService() override;

    // 1 when the topic was one of the service's.
    int OnMessage(const char* topic, const char* payload, int length) override;

    // Each change is stored before it is announced on "aliases/list/changed" and journaled; one
    // that is not stored is refused with its error line, announced nowhere, and both lists stay as
    // their files are. The records move into the alias list; true when it grew. refused (when
    // given) tells a change not stored from one that added nothing. verdict (when given) is
    // filled with what the change came to, for its sender.
    bool AddAliases(CallersAliasesList* list, int interface, const char* user,
                    bool* refused = nullptr, DirectoryVerdictModel* verdict = nullptr);
    // The records one replace drops: those of an apartment (k set; their line settings go too),
    // the public keys or the public codes.
    enum class Replaced { kAliases, kKeys, kCodes };
    // Drops the records of one kind and adds the given ones in a single store of both lists, so
    // that new records that cannot be stored leave the old ones in place; otherwise as AddAliases.
    bool ReplaceAliases(Replaced kind, CallersAliasesList* list, int interface, const char* user,
                        bool* refused);
    // False when the change was refused.
    bool DeleteAliases(CallersAliasesList* list, int interface, const char* user,
                       DirectoryVerdictModel* verdict = nullptr);
    bool DeleteAliasesByKey(CallersAliasesList* list, int interface, const char* user,
                            DirectoryVerdictModel* verdict = nullptr);
    bool DeleteAllAliases(int total, int interface, const char* user,
                          DirectoryVerdictModel* verdict = nullptr);
    bool DeleteAllAliasesUnchecked(int interface, const char* user,
                                   DirectoryVerdictModel* verdict = nullptr);
    // True when the record changed and is stored.
    bool UpdateAlias(CallerAlias* oldAlias, CallerAlias* newAlias, int interface, const char* user,
                     DirectoryVerdictModel* verdict = nullptr);
    bool UpdateAliasSettings(CallerAliasSettings* record, DirectoryVerdictModel* verdict = nullptr);
    bool UpdateAliasListSettings(CallersAliasesSettingsList* records,
                                 DirectoryVerdictModel* verdict = nullptr);
    bool UpdateAllAliasesSettings(const AliasSettingsUpdateMaskModel& mask,
                                  DirectoryVerdictModel* verdict = nullptr);
    // Adds one record; the expiry text is "%d/%m/%Y %H:%M" in UTC, or empty for none.
    bool AddAliasFromFields(const char* key, const char* code, const char* card,
                            unsigned char outputs, const char* expiry, int interface);

    void PublishAliasesList(int offset, int count);
    void PublishAliasSettingsList(int offset, int count);
    void PublishAliasSettings(const CallerAlias& alias);
    void PublishFilteredByAlias(const char* filter);
    void PublishFilteredByAccessKey(const char* filter);
    void PublishFilteredByUnlockCode(const char* filter);

    CallersAliasesList& Aliases() { return *aliases_; }
    CallersAliasesSettingsList& Settings() { return *settings_; }

private:
    // Drops the held records after a change or the start-up load: the directory stays in memory
    // as its checked file and index, and the memory the change freed goes back to the system.
    void ShrinkWindow();
    // Makes the alias list ready for a change of single records (a delete or an update).
    void OpenAliasesForChange();
    MainSettingsRecord MainSettings();
    void PublishChanged(const char* origin);
    // The whole answer goes out as one message on the topic.
    void PublishAnswer(const char* topic, JsonObject& answer);
    void PublishFiltered(CallersAliasesList* found);
    bool DeleteAll(int interface, const char* user, DirectoryVerdictModel* verdict);
    // The verdict on a change taken from the broker, under the change's tag.
    void PublishVerdict(DirectoryVerdictModel& verdict);
    // Writes a change that spans both lists: the settings first (their old file is small and is
    // put back when the alias list's store then fails), then the aliases. False when the change
    // is not on file.
    bool StoreBoth();
    // A change not stored: its error line, and the held records read back from the files.
    void Refuse(const char* origin);
    // A change of the settings alone; false (refused as above) when it is not stored.
    bool StoreSettings(const char* origin);

    MqttConnection& connection_;
    GeneralSettingsService& generalSettings_;
    CallersAliasesList* aliases_;
    CallersAliasesSettingsList* settings_;
};
