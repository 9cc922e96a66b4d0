/*
 * Holds both forms of the backup document and the steps that make them usable. A readable document
 * is parsed twice: a header-only object learns the layout numbers, Typification picks models for
 * those layouts, and after the second parse ToCurrentVersion turns the main and network models
 * into current ones. The same class can instead be filled from copies of the services' records.
 * The packed form holds its files as data fields, and CalculateSign runs one CRC-32 through them
 * in a fixed order. That order and the table of sounds are therefore part of the document format.
 */
#include "intercom/backup/BackupDocument.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "intercom/backup/ConfigurationModel.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/FieldRead.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "shared/settings/BrokerUserModel.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/settings/TimeSettingsModel.h"
#include "shared/versions/MainSettingsTable.h"
#include "shared/versions/VersionedSettingsModel.h"
#include "storage/ApartmentsRangesList.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/NetworkSettingsLayoutModels.h"
#include "storage/NetworkSettingsMigrations.h"
#include "storage/NetworkSettingsRecord.h"
#include "storage/RouteList.h"
#include "storage/TimeSettingsRecord.h"
#include "storage/VLanList.h"

// The position of a row matters as well as its key: both document forms fill sounds[i] from row i,
// and CalculateSign feeds the sounds to the CRC by index. Moving a row changes the sign of a
// document whose contents are the same.
const BackupSound kBackupSounds[8] = {
    {"doorOpenSound", "/storage1/VDoorOpen.pcm"},
    {"errorSound", "/storage1/VError.pcm"},
    {"ringingSound", "/storage1/Ringing.pcm"},
    {"keyPressedSound", "/storage1/Beep.pcm"},
    {"customSituatSound", "/storage1/VCustomSituat.pcm"},
    {"extremeSituatSound", "/storage1/VExtremeSituat.pcm"},
    {"notifyTenantsSound", "/storage1/VNotifyTenants.pcm"},
    {"endConversationSound", "/storage1/VEndConversation.pcm"},
};

namespace {

constexpr int kVersionTextSize = 256;
constexpr int kUserTextSize = 65;
// Room for the JSON text of the users list, which CalculateSign renders to sign it.
constexpr int kUsersTextSize = 16384;
// This index and the next are rows of kBackupSounds, which CalculateSign swaps; they have to
// follow the table if its order changes.
constexpr int kNotifyTenants = 6;
constexpr int kEndConversation = 7;

// The main table's entry of a layout; its empty first entry matches nothing.
const MigrationEntry* FindEntry(const MigrationTable& table, uint32_t version) {
    for (uint32_t i = 1; i < table.count; ++i) {
        if (table.Fixed()[i].version == version) {
            return &table.Fixed()[i];
        }
    }
    // Null means an unknown layout: Typification then falls back to the current one, while
    // ToCurrentVersion gives up.
    return nullptr;
}

// The value enters as four little-endian bytes, so the sign does not depend on the processor's
// byte order: 0x10250214 is fed as 14 02 25 10.
uint32_t Crc32Word(uint32_t crc, uint32_t value) {
    uint8_t bytes[4];
    SetLe32(bytes, value);
    return crc32(crc, bytes, sizeof bytes);
}

// A field without data leaves the CRC as it was, so an absent field and an empty one give the same
// sign.
uint32_t Crc32Data(uint32_t crc, const JsonDataField* field) {
    if (field->value == nullptr || field->length <= 0) {
        return crc;
    }
    return crc32(crc, field->value, static_cast<size_t>(field->length));
}

// A template because the two header classes declare the same members separately. The last argument
// of InsertValue marks a field as optional: the time layout is required in a readable document but
// may be absent from a packed one, and the two alias layouts may be absent from both.
template <class Header>
void InsertHeader(Header& header, bool timeOptional) {
    header.deviceVersion = header.InsertValue("deviceVersion", "", kVersionTextSize, false);
    header.settingsVersion = header.InsertValue("settingsVersion", 0u, false);
    header.networkSettingsVersion = header.InsertValue("networkSettingsVersion", 0u, false);
    header.timeSettingsVersion = header.InsertValue("timeSettingsVersion", 0u, timeOptional);
    header.callerAliasSettingsVersion = header.InsertValue("callerAliasSettingsVersion", 0u, true);
    header.callerAliasVersion = header.InsertValue("callerAliasVersion", 0u, true);
}

}  // namespace

LegacyBrokerUserModel::LegacyBrokerUserModel() {
    name = InsertValue("name", "", kUserTextSize, false);
    password = InsertValue("password", "", kUserTextSize, false);
    role = InsertValue("role", -1, false);
}

// The base class fills the fields first, then the role is judged. A null role refuses the user,
// while a number outside the list keeps the user and sets kRoleNone.
bool LegacyBrokerUserModel::FromJson(void* value, FieldRead& read) {
    if (!JsonObject::FromJson(value, read) || role->IsNull()) {
        return false;
    }
    switch (role->value) {
        case kRoleViewer:
        case kRoleRtspUser:
        case kRoleApiUser:
        case kRoleOperator:
        case kRoleAdmin:
            break;
        default:
            role->value = kRoleNone;
    }
    return true;
}

// Two users are the same when their names match exactly, case included; password and role do not
// count. A null or a model of another type fails the cast and is unequal.
bool LegacyBrokerUserModel::Equals(JsonObject* other) {
    auto* user = dynamic_cast<LegacyBrokerUserModel*>(other);
    return user != nullptr && strcmp(name->value, user->name->value) == 0;
}

BaseDecryptDataModel::BaseDecryptDataModel() {
    InsertHeader(*this, false);
}

// Zero is what these fields start with. The alias layouts are not checked, since a document may
// lack them.
bool BaseDecryptDataModel::IsValid() {
    if (settingsVersion->value == 0 || networkSettingsVersion->value == 0 ||
        timeSettingsVersion->value == 0) {
        return false;
    }
    Log("[I] BaseDecryptDataModel:: SettingsVersion: %d, NetworkSettingsVersion: %d, "
        "TimeSettingsVersion: %d",
        static_cast<int>(settingsVersion->value), static_cast<int>(networkSettingsVersion->value),
        static_cast<int>(timeSettingsVersion->value));
    return true;
}

// Every member pointer stays null here, which the destructor's deletes accept and ToCurrentVersion
// answers with false.
DecryptDataModel::DecryptDataModel(HeaderOnly) {}

DecryptDataModel::DecryptDataModel(JsonObject* settings, JsonObject* network) {
    // A time record never stored reads as all 0xFF.
    TimeSettingsRecord time;
    memset(&time, 0xFF, sizeof time);
    InsertMembers(settings, network, new TimeSettingsModel(&time));
}

// Each record is copied under its own service's lock, and no two locks are held together. A single
// record is therefore consistent, but the three may come from slightly different moments.
DecryptDataModel::DecryptDataModel(GeneralSettingsService* general, NetworkSettingsService* network,
                                   TimeSettingsService* time) {
    std::vector<uint8_t> record(kMainSettingsSize, 0);
    if (general != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(general->Lock());
        // Copies kMainSettingsSize bytes, so the service's data must be at least that long.
        memcpy(record.data(), general->Data(), record.size());
    }
    NetworkSettingsRecord networkRecord;
    memset(&networkRecord, 0, sizeof networkRecord);
    if (network != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(network->Lock());
        networkRecord = network->Record();
    }
    TimeSettingsRecord timeRecord;
    memset(&timeRecord, 0xFF, sizeof timeRecord);
    if (time != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(time->Lock());
        timeRecord = time->Record();
    }
    InsertMembers(new ConfigurationModel(record.data()), new NetworkSettingsModel(&networkRecord),
                  new TimeSettingsModel(&timeRecord));
}

// Common end of both full constructors. The object takes over the three models and creates the six
// lists; the destructor deletes them all.
void DecryptDataModel::InsertMembers(JsonObject* settings, JsonObject* network, JsonObject* time) {
    settings_ = settings;
    network_ = network;
    time_ = time;
    routes_ = new RouteList(0, RouteList::kLimit);
    vlans_ = new VLanList(0, VLanList::kLimit);
    users_ = new BrokerUsersList();
    aliasSettings_ = new CallersAliasesSettingsList();
    ranges_ = new ApartmentsRangesList();
    aliases_ = new CallersAliasesList();
    // A null model is left out of the document, and ToCurrentVersion later refuses such an object.
    if (settings_ != nullptr) {
        InsertValue("settings", settings_, true);
    }
    if (network_ != nullptr) {
        InsertValue("networkSettings", network_, true);
    }
    InsertValue("timeSettings", time_, true);
    InsertValue("routeStorage", routes_, true);
    InsertValue("vlanStorage", vlans_, true);
    InsertValue("users", users_, true);
    for (int i = 0; i < 8; ++i) {
        sounds[i] =
            InsertValue(kBackupSounds[i].key, static_cast<unsigned char*>(nullptr), 0, true);
    }
    customBitmap = InsertValue("customBitmap", static_cast<unsigned char*>(nullptr), 0, true);
    InsertValue("callersAliasesSettings", aliasSettings_, true);
    InsertValue("apartmentsRanges", ranges_, true);
    totalRecordsAliases = InsertValue("totalRecordsAliases", 0u, true);
    InsertValue("callersAliases", aliases_, true);
}

DecryptDataModel::~DecryptDataModel() {
    delete settings_;
    delete network_;
    delete time_;
    delete routes_;
    delete vlans_;
    delete users_;
    delete aliasSettings_;
    delete ranges_;
    delete aliases_;
}

namespace {

// Names the number read refused, in the section given.
std::string UnfitLine(const char* section, const FieldRead& read) {
    // When the reader recorded no refusal the line falls back to fixed words, for example
    // "Section:lan, field:settings, a number does not fit its field".
    const bool known = read.Refused();
    return std::string("Section:") + section +
           ", field:" + (known ? read.Field() : std::string("settings")) + ", " +
           (known ? read.Reason() : std::string("a number does not fit its field"));
}

}  // namespace

// Each model is written out as the bytes of its old layout, the bytes are migrated in memory, and
// a current model is built from the result. Both conversions finish before either member is
// replaced, so a false return leaves the old models in place. The header's layout numbers are not
// updated and afterwards still name the old layouts.
bool DecryptDataModel::ToCurrentVersion() {
    auto* settings = dynamic_cast<VersionedSettingsModel*>(settings_);
    auto* network = dynamic_cast<NetworkSettingsModelV30230116*>(network_);
    const MigrationEntry* mainEntry = FindEntry(MainSettingsMigrations, settingsVersion->value);
    const MigrationEntry* networkEntry =
        FindEntry(NetworkSettingsMigrations, networkSettingsVersion->value);
    // The casts give null for a missing model, so a header-only document stops here. So does an
    // unknown layout number, even though Typification chose the current models for it.
    if (settings == nullptr || network == nullptr || mainEntry == nullptr ||
        networkEntry == nullptr || mainEntry->size == nullptr || networkEntry->size == nullptr) {
        return false;
    }

    FieldRead settingsRead;
    // A number that does not fit is noted but does not stop the conversion; the caller learns of
    // it through SettingsNumbersFit and SettingsUnfit.
    settingsFit_ = settings->NumbersFit(settingsRead);
    settingsUnfit_ = settingsFit_ ? "" : UnfitLine(settings->UnfitSection(), settingsRead);
    FieldRead networkRead;
    networkFit_ = network->NumbersFit(networkRead);
    networkUnfit_ = networkFit_ ? "" : UnfitLine("lan", networkRead);
    // Bytes the model does not cover must not carry leftovers into the conversion.
    std::vector<uint8_t> source(mainEntry->size(), 0);
    std::vector<uint8_t> record(kMainSettingsSize, 0);
    // CloneTo is given no length. The buffer is sized from the header's layout number, so the
    // model must belong to that same layout.
    if (!settings->CloneTo(source.data())) {
        return false;
    }
    int result = MigrateInMemory(mainEntry->version, static_cast<uint32_t>(source.size()),
                                 source.data(), backup_layout::kSettings, record.data(),
                                 kMainSettingsSize, MainSettingsMigrations);
    if (result == kMigrationFailed) {
        return false;
    }
    // With the layout already current the bytes are taken over here as they stand, which relies on
    // the size given by the current table entry being kMainSettingsSize.
    if (result == kMigrationSameVersion) {
        memcpy(record.data(), source.data(), kMainSettingsSize);
    }

    std::vector<uint8_t> networkSource(networkEntry->size(), 0);
    std::vector<uint8_t> networkRecord(kNetworkSettingsSize, 0);
    if (!network->CloneTo(networkSource.data())) {
        return false;
    }
    result = MigrateInMemory(networkEntry->version, static_cast<uint32_t>(networkSource.size()),
                             networkSource.data(), backup_layout::kNetworkSettings,
                             networkRecord.data(), kNetworkSettingsSize, NetworkSettingsMigrations);
    if (result == kMigrationFailed) {
        return false;
    }
    if (result == kMigrationSameVersion) {
        memcpy(networkRecord.data(), networkSource.data(), kNetworkSettingsSize);
    }

    auto* current = new ConfigurationModel(record.data());
    // The new model takes the key before the old one is deleted, so the document does not refer to
    // a freed model in between.
    ReInsertValue("settings", current, true);
    delete settings_;
    settings_ = current;
    // The bytes are viewed as a NetworkSettingsRecord, so kNetworkSettingsSize has to cover that
    // whole structure.
    auto* currentNetwork = new NetworkSettingsModel(
        reinterpret_cast<const NetworkSettingsRecord*>(networkRecord.data()));
    ReInsertValue("networkSettings", currentNetwork, true);
    delete network_;
    network_ = currentNetwork;
    return true;
}

// The result has a fresh header of its own, which the second parse of the same text must fill
// before ToCurrentVersion can find the layouts. The caller owns it.
DecryptDataModel* Typification(DecryptDataModel& header) {
    const MigrationEntry* mainEntry =
        FindEntry(MainSettingsMigrations, header.settingsVersion->value);
    const MigrationEntry* networkEntry =
        FindEntry(NetworkSettingsMigrations, header.networkSettingsVersion->value);
    if (mainEntry == nullptr) {
        Log("[W] Typification. Not supported settings! Set current version");
        mainEntry = FindEntry(MainSettingsMigrations, backup_layout::kSettings);
    }
    if (networkEntry == nullptr) {
        Log("[W] Typification. Not supported network settings! Set current version");
        networkEntry = FindEntry(NetworkSettingsMigrations, backup_layout::kNetworkSettings);
    }
    // The models are held here until both exist, so that one is freed if the other is missing;
    // release then hands them to the document.
    std::unique_ptr<JsonObject> settings(
        mainEntry != nullptr && mainEntry->model != nullptr ? mainEntry->model() : nullptr);
    std::unique_ptr<JsonObject> network(networkEntry != nullptr && networkEntry->model != nullptr
                                            ? networkEntry->model()
                                            : nullptr);
    // Without a model the layout's values could not be read, and the document not applied.
    if (settings == nullptr || network == nullptr) {
        return nullptr;
    }
    return new DecryptDataModel(settings.release(), network.release());
}

BaseEncryptDataModel::BaseEncryptDataModel() {
    InsertHeader(*this, true);
}

// Layout 0x10241121 still gets the legacy list, while 0x10241122 gets the current one. So does 0,
// the value of a header that named no layout.
EncryptDataModel::EncryptDataModel(uint32_t settingsVersion)
    : legacyUsers_(settingsVersion >= 1 && settingsVersion <= backup_layout::kLastLegacyUsers) {
    auto data = [this](const char* key, bool optional) {
        return InsertValue(key, static_cast<unsigned char*>(nullptr), 0, optional);
    };
    if (legacyUsers_) {
        users_ = new LegacyBrokerUsersList();
    } else {
        users_ = new BrokerUsersList();
    }
    // Only the settings, the users and the sign are required; every other field may be absent.
    settings = data("settings", false);
    networkSettings = data("networkSettings", true);
    timeSettings = data("timeSettings", true);
    routeStorage = data("routeStorage", true);
    vlanStorage = data("vlanStorage", true);
    InsertValue("users", users_, false);
    for (int i = 0; i < 8; ++i) {
        sounds[i] = data(kBackupSounds[i].key, true);
    }
    customBitmap = data("customBitmap", true);
    callersAliasesSettings = data("callersAliasesSettings", true);
    apartmentsRanges = data("apartmentsRanges", true);
    sign = InsertValue("sign", 0u, false);
    // Goes in last, behind the sign, because BackupConfiguration can cut the tail of the text and
    // send the aliases in a second transfer.
    callersAliases = data("callersAliases", true);
}

EncryptDataModel::~EncryptDataModel() {
    delete users_;
}

// Both the making and the checking of a document go through here, so any change of order or of a
// skip condition makes existing documents fail CheckSign.
uint32_t EncryptDataModel::CalculateSign() {
    uint32_t crc = crc32(0, deviceVersion->value, strlen(deviceVersion->value));
    crc = Crc32Word(crc, settingsVersion->value);
    crc = Crc32Word(crc, networkSettingsVersion->value);
    // A zero alias layout is skipped rather than fed as four zero bytes, so a document without the
    // field is signed as if the field did not exist.
    if (callerAliasSettingsVersion->value != 0) {
        crc = Crc32Word(crc, callerAliasSettingsVersion->value);
    }
    if (callerAliasVersion->value != 0) {
        crc = Crc32Word(crc, callerAliasVersion->value);
    }
    // The aliases enter third here, although they stand last in the document.
    for (const JsonDataField* field :
         {settings, networkSettings, callersAliases, routeStorage, vlanStorage}) {
        crc = Crc32Data(crc, field);
    }
    // The end-of-conversation sound enters before the tenants' notification.
    for (int i = 0; i < 8; ++i) {
        // With i = 6 the index is 7 and with i = 7 it is 6, so the sounds enter as 0 to 5, then 7,
        // then 6.
        const int index = i == kNotifyTenants     ? kEndConversation
                          : i == kEndConversation ? kNotifyTenants
                                                  : i;
        crc = Crc32Data(crc, sounds[index]);
    }
    // The time layout number enters here, together with the time data, and not beside the other
    // layout numbers above.
    if (timeSettings->value != nullptr && timeSettings->length > 0) {
        crc = Crc32Word(crc, timeSettingsVersion->value);
        crc = Crc32Data(crc, timeSettings);
    }
    crc = Crc32Data(crc, apartmentsRanges);
    crc = Crc32Data(crc, callersAliasesSettings);
    crc = Crc32Data(crc, customBitmap);
    std::vector<char> users(kUsersTextSize);
    // The users are signed as the text this list renders, not as the text that was received. The
    // kind of list chosen in the constructor therefore bears on the sign.
    const int length = users_->ToJsonString(users.data(), kUsersTextSize);
    // A zero or negative length adds no bytes.
    crc = crc32(crc, users.data(), static_cast<size_t>(length > 0 ? length : 0));
    sign->value = crc;
    return crc;
}

bool EncryptDataModel::CheckSign() {
    // CalculateSign overwrites "sign", so the stored number is read before the call and put back
    // after it.
    const uint32_t stored = sign->value;
    const uint32_t computed = CalculateSign();
    sign->value = stored;
    return stored == computed;
}

// Only the layout number is taken from the parsed document, so its own kind of users list does not
// matter. The caller owns the result.
EncryptDataModel* CreateEncryptDataModel(EncryptDataModel& parsed) {
    return new EncryptDataModel(parsed.settingsVersion->value);
}

// A serial of "../AB 12-3" enters the name as "AB12-3", and a null serial leaves its place empty.
// Firmware and date go in unfiltered and must not be null.
std::string BackupFileName(const char* firmware, const char* serial, const char* dateTime,
                           bool readable) {
    std::string safeSerial;
    for (const char* c = serial; c != nullptr && *c != '\0'; ++c) {
        // The serial number comes from a shared segment: nothing in it may reach a path.
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
            *c == '_' || *c == '-') {
            safeSerial += *c;
        }
    }
    return std::string("settings_") + firmware + "_" + safeSerial + "_" + dateTime +
           (readable ? "_decrypt" : "_encrypt") + ".dat";
}
