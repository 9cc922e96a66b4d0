// The backup document in its two forms: the readable one ("decrypt"), every setting a JSON model,
// and the packed one ("encrypt"), every stored file carried whole as Base64 under a CRC-32 sign.
// Both start with the firmware version and the stored layouts of the panel that made them.
#pragma once

#include <cstdint>
#include <string>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class ApartmentsRangesList;
class BrokerUsersList;
class CallersAliasesList;
class CallersAliasesSettingsList;
class GeneralSettingsService;
class NetworkSettingsService;
class TimeSettingsService;
class RouteList;
class VLanList;

namespace backup_layout {
constexpr uint32_t kSettings = 0x10250214;
constexpr uint32_t kNetworkSettings = 0x30240416;
constexpr uint32_t kTimeSettings = 5;
constexpr uint32_t kCallerAliasSettings = 0x20240524;
constexpr uint32_t kCallerAlias = 0x20241028;
// Packed documents up to this main layout carry users without rights.
constexpr uint32_t kLastLegacyUsers = 0x10241121;
}  // namespace backup_layout

// The eight sounds in member order, with their files.
struct BackupSound {
    const char* key;
    const char* path;
};
extern const BackupSound kBackupSounds[8];

// A user of the older packed documents: no rights, and only the older roles.
class LegacyBrokerUserModel : public JsonObject {
public:
    LegacyBrokerUserModel();
    // Fails without "role"; an unknown role becomes -1.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    bool Equals(JsonObject* other) override;

    JsonStringField* name;
    JsonStringField* password;
    JsonIntField* role;
};

class LegacyBrokerUsersList : public JsonArray {
public:
    LegacyBrokerUsersList() : JsonArray(true) {}
    JsonObject* CreateItem() override { return new LegacyBrokerUserModel(); }
};

// The readable header.
class BaseDecryptDataModel : public JsonObject {
public:
    BaseDecryptDataModel();
    // All three record layouts known (non-zero); then logs them.
    bool IsValid();
    virtual bool ToCurrentVersion() = 0;

    JsonStringField* deviceVersion;
    JsonUIntField* settingsVersion;
    JsonUIntField* networkSettingsVersion;
    JsonUIntField* timeSettingsVersion;
    JsonUIntField* callerAliasSettingsVersion;
    JsonUIntField* callerAliasVersion;
};

class DecryptDataModel : public BaseDecryptDataModel {
public:
    struct HeaderOnly {};
    // The header alone, to learn a document's layouts first.
    explicit DecryptDataModel(HeaderOnly);
    // For the second parse: the main and network models of the header's layouts (taken over;
    // either may be null, which fails the conversion) and empty lists.
    DecryptDataModel(JsonObject* settings, JsonObject* network);
    // From the services' records in memory; a missing service gives an empty record.
    DecryptDataModel(GeneralSettingsService* general, NetworkSettingsService* network,
                     TimeSettingsService* time);
    ~DecryptDataModel() override;

    // Replaces the main and network models by current ones converted from them.
    bool ToCurrentVersion() override;
    // Whether every number of the document's main and network settings fit their record fields
    // (known after ToCurrentVersion): one that did not was written as another value.
    bool SettingsNumbersFit() const { return settingsFit_; }
    bool NetworkNumbersFit() const { return networkFit_; }
    // "Section:<key>, field:<name>, <why>" of the number that did not fit; empty when all did.
    const std::string& SettingsUnfit() const { return settingsUnfit_; }
    const std::string& NetworkUnfit() const { return networkUnfit_; }

    // The members; null in the header-only document.
    JsonObject* Settings() const { return settings_; }
    JsonObject* NetworkSettings() const { return network_; }
    JsonObject* TimeSettings() const { return time_; }
    RouteList* Routes() const { return routes_; }
    VLanList* VLans() const { return vlans_; }
    BrokerUsersList* Users() const { return users_; }
    CallersAliasesSettingsList* AliasSettings() const { return aliasSettings_; }
    ApartmentsRangesList* Ranges() const { return ranges_; }
    CallersAliasesList* Aliases() const { return aliases_; }

    JsonDataField* sounds[8] = {};
    JsonDataField* customBitmap = nullptr;
    JsonUIntField* totalRecordsAliases = nullptr;

private:
    void InsertMembers(JsonObject* settings, JsonObject* network, JsonObject* time);

    JsonObject* settings_ = nullptr;
    JsonObject* network_ = nullptr;
    JsonObject* time_ = nullptr;
    bool settingsFit_ = true;
    bool networkFit_ = true;
    std::string settingsUnfit_;
    std::string networkUnfit_;
    RouteList* routes_ = nullptr;
    VLanList* vlans_ = nullptr;
    BrokerUsersList* users_ = nullptr;
    CallersAliasesSettingsList* aliasSettings_ = nullptr;
    ApartmentsRangesList* ranges_ = nullptr;
    CallersAliasesList* aliases_ = nullptr;
};

// A typed document for the second parse of a parsed header: the models of its main and network
// layouts (the current ones, with a warning, for a layout the tables do not know). Null when a
// layout has no model: such a document can be neither converted nor applied.
DecryptDataModel* Typification(DecryptDataModel& header);

// The packed header.
class BaseEncryptDataModel : public JsonObject {
public:
    BaseEncryptDataModel();

    JsonStringField* deviceVersion;
    JsonUIntField* settingsVersion;
    JsonUIntField* networkSettingsVersion;
    JsonUIntField* timeSettingsVersion;
    JsonUIntField* callerAliasSettingsVersion;
    JsonUIntField* callerAliasVersion;
};

class EncryptDataModel : public BaseEncryptDataModel {
public:
    // The settings layout picks the kind of the users list.
    explicit EncryptDataModel(uint32_t settingsVersion);
    ~EncryptDataModel() override;

    // Computes the sign, stores it in "sign" and gives it.
    uint32_t CalculateSign();
    // The stored sign equals the computed one; the stored value stays.
    bool CheckSign();

    JsonArray* Users() const { return users_; }
    bool LegacyUsers() const { return legacyUsers_; }

    JsonDataField* settings;
    JsonDataField* networkSettings;
    JsonDataField* timeSettings;
    JsonDataField* routeStorage;
    JsonDataField* vlanStorage;
    JsonDataField* sounds[8];
    JsonDataField* customBitmap;
    JsonDataField* callersAliasesSettings;
    JsonDataField* apartmentsRanges;
    JsonUIntField* sign;
    JsonDataField* callersAliases;

private:
    JsonArray* users_;
    bool legacyUsers_;
};

// A new empty packed document for the parsed one's settings layout.
EncryptDataModel* CreateEncryptDataModel(EncryptDataModel& parsed);

// "settings_<fw>_<serial>_<YYYYmmddHHMMSS>_decrypt.dat" (or "_encrypt"); the serial number keeps
// only letters, digits, "_" and "-".
std::string BackupFileName(const char* firmware, const char* serial, const char* dateTime,
                           bool readable);
