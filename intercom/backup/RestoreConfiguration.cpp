/*
 * Puts a backup into the panel, either as packed records copied to their files (Process) or as
 * readable sections written through the services and lists (Start). Both check the settings parts
 * and the room on storage before the first write, then set replaced record files aside and add
 * undo steps as they go. Failures gather in failed_, and LogApplied turns that into a rollback
 * through Undo or a success line. Sounds and the image follow the settings, and a reboot comes
 * last on the paths that have one.
 */
#include "intercom/backup/RestoreConfiguration.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/FirmwareInfo.h"
#include "common/text/Base64.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/backup/ConfigurationModel.h"
#include "intercom/backup/PackedMainRecord.h"
#include "intercom/backup/PackedRecordCheck.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/FieldRead.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "shared/settings/BrokerUserModel.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/settings/TimeSettingsModel.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/ApartmentsRangeLayouts.h"
#include "storage/ApartmentsRangesList.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/NetworkSettingsMigrations.h"
#include "storage/RouteList.h"
#include "storage/RouteListMigrations.h"
#include "storage/TimeSettingsMigrations.h"
#include "storage/VLanList.h"
#include "storage/VLanListMigrations.h"

namespace {

constexpr size_t kDecodeChunk = 65536;
// A multiple of three, so it matches a whole number of base64 groups: 307200 / 3 * 4 gives 409600
// characters of text.
constexpr size_t kImageTextSize = 307200;
constexpr uint32_t kRouteLayout = 7;
constexpr uint32_t kVLanLayout = 6;

// The path on the first storage is what a restore writes; copy is the second one, removed once it
// no longer belongs to the new record.
struct StoredFile {
    const char* path;
    const char* copy;
};
constexpr StoredFile kMain = {"/storage0/ZorIntercomeV1.cfg", "/storage1/ZorIntercomeV1.cfg"};
constexpr StoredFile kTime = {"/storage0/TimeSettings.cfg", "/storage1/TimeSettings.cfg"};
constexpr StoredFile kNetwork = {"/storage0/NetworkSettings.cfg", "/storage1/NetworkSettings.cfg"};
constexpr StoredFile kRoutes = {"/storage0/RouteStorage.dat", "/storage1/RouteStorage.dat"};
constexpr StoredFile kVLans = {"/storage0/VLanStorage.dat", "/storage1/VLanStorage.dat"};
constexpr StoredFile kAliases = {"/storage0/CallersAliasesV1.dat",
                                 "/storage1/CallersAliasesV1.dat"};
constexpr StoredFile kAliasSettings = {"/storage0/CallersAliasesSettingsV1.dat",
                                       "/storage1/CallersAliasesSettingsV1.dat"};
constexpr StoredFile kRanges = {"/storage0/ApartmentsRangesV1.dat",
                                "/storage1/ApartmentsRangesV1.dat"};

// The order in which the sounds are written.
constexpr int kSoundOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
// The largest block a storage folder uses here: a record takes whole blocks.
constexpr uint64_t kStorageBlock = 4096;
// A list's stored item is at most its length byte and the 255 bytes it counts.
constexpr uint64_t kListItemLimit = 256;

// An upper bound for RoomFor, with 64 bytes on top of the items: 10 items give 64 + 2560 = 2624.
// An empty list gives 0, which RoomFor skips, since nothing is written for it.
uint64_t ListBytes(size_t items) {
    return items == 0 ? 0 : 64 + static_cast<uint64_t>(items) * kListItemLimit;
}

// The result is not looked at: a file that is not there is as good as removed.
void Remove(const char* devicePath) {
    unlink(DevicePath(devicePath).c_str());
}

// write may take only part of the data, so the loop goes on from where it stopped: of 65536 bytes
// with 4096 taken, 61440 are left. An interrupted call is repeated; a return of 0 counts as a
// failure, as repeating it might never end.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool HasData(const JsonDataField* member) {
    return member != nullptr && member->value != nullptr && member->length > 0;
}

bool Known(uint32_t version, std::initializer_list<uint32_t> versions) {
    for (uint32_t known : versions) {
        if (version == known) {
            return true;
        }
    }
    return false;
}

// Process asks this only for a warning about the version the document states; PackedMainRecord
// makes the binding check on the version in the record's header.
bool KnownMainLayout(uint32_t version) {
    for (uint32_t i = 1; i < MainSettingsMigrations.count; ++i) {
        if (MainSettingsMigrations.Fixed()[i].version == version) {
            return true;
        }
    }
    return false;
}

// A user of either users list as the account service takes it.
std::unique_ptr<BrokerUserModel> ToUser(JsonObject* item) {
    // From the older kind of entry the name, password and role are taken; any other item is taken
    // over through CloneFrom.
    if (auto* legacy = dynamic_cast<LegacyBrokerUserModel*>(item)) {
        return std::make_unique<BrokerUserModel>(legacy->name->value, legacy->password->value,
                                                 legacy->role->value);
    }
    auto user = std::make_unique<BrokerUserModel>();
    user->CloneFrom(item);
    return user;
}

}  // namespace

// Decodes the member chunk by chunk into a .tmp file beside the target and renames it into place,
// so a reader sees the old file or the new one, not a part. False for an empty member as well as
// for a failed write, which is why both callers here test HasData first.
bool RestoreConfiguration::StoreData(const char* path, const char* second,
                                     const JsonDataField* member) {
    if (!HasData(member)) {
        return false;
    }
    const std::string real = DevicePath(path);
    const std::string temporary = real + ".tmp";
    // Records carry passwords: written 0600 as the stores write them, whatever the umask.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0;
    const char* cursor = reinterpret_cast<const char*>(member->value);
    size_t remaining = static_cast<size_t>(member->length);
    std::vector<char> buffer(kDecodeChunk);
    while (written) {
        const size_t decoded = DecodeStreamB64(&cursor, &remaining, buffer.data(), kDecodeChunk);
        if (decoded == 0) {
            break;
        }
        written = WriteAll(fd, buffer.data(), decoded);
    }
    // The data must be on storage before the rename, or a power cut could leave the new name on an
    // empty file.
    written = written && fsync(fd) == 0;
    if (fd >= 0) {
        // close stands first so that the descriptor is released even when a write failed; its own
        // failure counts too.
        written = close(fd) == 0 && written;
    }
    // A half-written file must not replace a whole one.
    if (!written || rename(temporary.c_str(), real.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    if (second != nullptr) {
        Remove(second);
    }
    Log("[I] RestoreConfiguration::StoreData. '%s' len:%d", path, member->length);
    return true;
}

// Decodes the picture text into memory and hands it to the image transfer. Text above the limit is
// cut at 307200 bytes. False means there was nothing to send or nowhere to send it; Process and
// Start do not look at the result.
bool RestoreConfiguration::StoreCustomImage(const JsonDataField* member) {
    if (!HasData(member) || with_.image == nullptr) {
        return false;
    }
    // One byte more than the limit, for the terminating zero set after decoding.
    std::vector<char> text(kImageTextSize + 1);
    const char* cursor = reinterpret_cast<const char*>(member->value);
    // Whole groups of four characters, as many as fit.
    size_t remaining = std::min(static_cast<size_t>(member->length), kImageTextSize / 3 * 4);
    size_t length = 0;
    // Each pass appends behind the last one and is offered just the room left, so length cannot
    // pass kImageTextSize.
    for (size_t got; (got = DecodeStreamB64(&cursor, &remaining, text.data() + length,
                                            kImageTextSize - length)) > 0;) {
        length += got;
    }
    if (length == 0) {
        return false;
    }
    text[length] = '\0';
    with_.image->UploadAndWait(text.data(), static_cast<int>(length));
    Log("[I] RestoreConfiguration::StoreData. Custom image");
    return true;
}

// restored owns the users and pointers lends them to the service, so both must live until
// RestoreUsers returns. restart is true on the paths that go on to a reboot.
void RestoreConfiguration::InsertUsersList(JsonArray* users, bool restart) {
    if (users == nullptr || users->items.empty() || with_.auth == nullptr) {
        return;
    }
    std::vector<std::unique_ptr<BrokerUserModel>> restored;
    std::vector<const BrokerUserModel*> pointers;
    for (JsonObject* item : users->items) {
        restored.push_back(ToUser(item));
        pointers.push_back(restored.back().get());
    }
    // One commit: accounts the document does not name go, administrators excepted; the others
    // stay with their passwords; new ones are created locked. Unstored, nothing changes.
    Stored(with_.auth->RestoreUsers(pointers, restart, with_.requester.c_str()));
    Log("[I] RestoreConfiguration::InsertUsersList users:%d",
        static_cast<int>(users->items.size()));
}

// Builds one line from the part, its section and the refused field. When read holds no refusal the
// fallbacks are used, as in "Time settings. Section:time, field:settings, refused".
void RestoreConfiguration::LogRefusal(const char* what, const char* section,
                                      const FieldRead& read) {
    const bool known = read.Refused();
    Refuse(std::string(what) + " settings. Section:" + section + ", field:" +
           (known ? read.Field() : "settings") + ", " + (known ? read.Reason() : "refused"));
}

// Each reason is logged, but refusal_ keeps the first one only.
void RestoreConfiguration::Refuse(const std::string& reason) {
    Log("[E] Restore:: %s", reason.c_str());
    if (refusal_.empty()) {
        refusal_ = reason;
    }
}

// A backup made while one of these modes was on must not switch it on again here. Both callers
// hold the general settings lock, as the record is the one in use.
void RestoreConfiguration::SwitchOffServiceModes(MainSettingsRecord& record) {
    record.ukd_notify_mode.active = 0;
    record.auto_key_collection_mode.active = 0;
    record.door_open_any_key_mode.active = 0;
}

// Decides whether the general section may be written, without touching the record in use; a
// section that is absent or has no service passes, as there is nothing to write. The model itself
// changes here, since numbers are narrowed in it. Start calls this before any write and
// RestoreGeneralSettings calls it again, which finds the numbers already narrowed.
bool RestoreConfiguration::CheckGeneralSettings(ConfigurationModel* model, bool numbersFit,
                                                const char* unfitSettings) {
    if (model == nullptr || with_.general == nullptr) {
        return true;
    }
    // The installer must learn they were not taken, and why: the restore fails.
    if (!numbersFit) {
        Refuse(std::string("General settings. ") + unfitSettings);
        Log("[E] Restore:: General settings are not valid, the current ones are kept");
        return Stored(false);
    }
    // A document an older program wrote keeps its numbers that a narrower range now refuses in a
    // change: they are brought into it (with a line), not the reason to refuse it.
    model->KeepInNarrowedRanges("Restore::");
    FieldRead read;
    if (!model->Validate(read)) {
        LogRefusal("General", model->RefusedSection(), read);
        Log("[E] Restore:: General settings are not valid, the current ones are kept");
        return Stored(false);
    }
    return true;
}

// Swaps the restored record in, stores it, and only then schedules the transfer and publishes. On
// a failed store the old bytes are copied back; after a good one the same copying back is left in
// undo_, for the case that a later part fails.
void RestoreConfiguration::RestoreGeneralSettings(ConfigurationModel* model, bool numbersFit,
                                                  const char* unfitSettings) {
    if (model == nullptr || with_.general == nullptr ||
        !CheckGeneralSettings(model, numbersFit, unfitSettings)) {
        return;
    }
    GeneralSettingsService& general = *with_.general;
    // Shared, because the lambda stored in undo_ uses these bytes long after this function has
    // returned.
    auto before = std::make_shared<std::vector<uint8_t>>();
    {
        std::lock_guard<std::recursive_mutex> lock(general.Lock());
        // Starts from the current record: the user table is no section of the document.
        before->assign(general.Data(), general.Data() + SettingsStorage::kRecordSize);
        // The sections go into a copy, since ToSettings can stop half way; the record in use
        // changes in one step under the lock.
        std::vector<uint8_t> record(*before);
        if (!model->ToSettings(record.data())) {
            return;
        }
        memcpy(general.Data(), record.data(), record.size());
        SwitchOffServiceModes(general.Record());
    }
    // Set aside before Store, which puts the new record in the file's place.
    KeepAside(kMain.path);
    // Whatever happens later, the record in use goes back to what it was if the restore fails.
    auto restoreBefore = [&general, before] {
        std::lock_guard<std::recursive_mutex> lock(general.Lock());
        memcpy(general.Data(), before->data(), before->size());
    };
    if (!Stored(general.Store() != 0)) {
        // Not kept: nothing of it is in effect or told.
        restoreBefore();
        Log("[E] Restore:: General settings not stored, the current ones are kept");
        return;
    }
    general.ScheduleSettingsTransfer();
    general.PublishAllIfConnected(false);
    undo_.push_back([&general, restoreBefore] {
        restoreBefore();
        general.ScheduleSettingsTransfer();
        general.PublishAllIfConnected(false);
    });
    Log("[I] Restore:: General settings changed");
}

// Same pattern as the general check, though without a narrowing step: a time section outside its
// rules is refused as it is.
bool RestoreConfiguration::CheckTimeSettings(TimeSettingsModel* model) {
    if (model == nullptr || with_.time == nullptr) {
        return true;
    }
    FieldRead read;
    if (!model->Validate(read)) {
        LogRefusal("Time", "time", read);
        Log("[E] Restore:: Time settings are not valid, the current ones are kept");
        return Stored(false);
    }
    return true;
}

// Works in the order copy, convert, swap, store. The undo step only has to bring back the record
// in memory, as the file returns through its KeptAside.
void RestoreConfiguration::RestoreTimeSettings(TimeSettingsModel* model) {
    if (model == nullptr || with_.time == nullptr || !CheckTimeSettings(model)) {
        return;
    }
    TimeSettingsService& time = *with_.time;
    TimeSettingsRecord before{};
    {
        std::lock_guard<std::recursive_mutex> lock(time.Lock());
        before = time.Record();
        // When CloneTo returns false the record in use is untouched, as the work was done on this
        // copy.
        TimeSettingsRecord record = before;
        if (!model->CloneTo(&record)) {
            return;
        }
        time.Record() = record;
    }
    KeepAside(kTime.path);
    auto restoreBefore = [&time, before] {
        std::lock_guard<std::recursive_mutex> lock(time.Lock());
        time.Record() = before;
    };
    // Read back only once stored; not stored, the record in use stays as it was.
    if (!Stored(time.Store())) {
        restoreBefore();
        Log("[E] Restore:: Time settings not stored, the current ones are kept");
        return;
    }
    time.Load();
    time.Store();
    undo_.push_back(restoreBefore);
    Log("[I] Restore:: Time settings changed");
}

// numbersFit and unfitNetwork are the document's own findings about its numbers. The narrowing
// must precede Validate, which would otherwise refuse numbers an older program was allowed to
// store.
bool RestoreConfiguration::CheckNetworkSettings(NetworkSettingsModel* model, bool numbersFit,
                                                const char* unfitNetwork) {
    if (model == nullptr || with_.network == nullptr) {
        return true;
    }
    if (!numbersFit) {
        Refuse(std::string("Network settings. ") + unfitNetwork);
        Log("[E] Restore:: Network settings are not valid, the current ones are kept");
        return Stored(false);
    }
    model->KeepInNarrowedRanges("Restore::");
    FieldRead read;
    if (!model->Validate(read)) {
        LogRefusal("Network", "lan", read);
        Log("[E] Restore:: Network settings are not valid, the current ones are kept");
        return Stored(false);
    }
    return true;
}

// Follows the steps of RestoreTimeSettings. Start does not get here when the network part is to be
// ignored.
void RestoreConfiguration::RestoreNetworkSettings(NetworkSettingsModel* model, bool numbersFit,
                                                  const char* unfitNetwork) {
    if (model == nullptr || with_.network == nullptr ||
        !CheckNetworkSettings(model, numbersFit, unfitNetwork)) {
        return;
    }
    NetworkSettingsService& network = *with_.network;
    NetworkSettingsRecord before{};
    {
        std::lock_guard<std::recursive_mutex> lock(network.Lock());
        before = network.Record();
        NetworkSettingsRecord record = before;
        if (!model->CloneTo(&record)) {
            return;
        }
        network.Record() = record;
    }
    KeepAside(kNetwork.path);
    auto restoreBefore = [&network, before] {
        std::lock_guard<std::recursive_mutex> lock(network.Lock());
        network.Record() = before;
    };
    if (!Stored(network.Store() != 0)) {
        restoreBefore();
        Log("[E] Restore:: Network settings not stored, the current ones are kept");
        return;
    }
    network.Load();
    network.Store();
    undo_.push_back(restoreBefore);
    Log("[I] Restore:: Network settings changed");
}

// True says the list was taken up, false that it was absent, empty, of an unknown layout or too
// long; the callers then delete the settings file. Whether the store worked is reported through
// Stored and not by the return value.
bool RestoreConfiguration::RestoreAliasSettings(CallersAliasesSettingsList* list,
                                                uint32_t version) {
    if (list == nullptr || list->items.empty()) {
        return false;
    }
    // A document without a version is treated as layout 8, before the check below and before
    // fields are filled.
    if (version == 0) {
        version = 8;
    }
    if (!Known(version, {1, 8, 0x20240314, 0x20240327, 0x20240524})) {
        return false;
    }
    // New fields are filled from the general record, so the general settings of the same backup
    // must already be in it; Start restores them first.
    if (with_.general != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(with_.general->Lock());
        list->FillNewFieldsFromSettings(version, &with_.general->Record());
    }
    list->RebuildMap();
    if (list->items.size() > kListLimit) {
        Log("[E] CallersAliasesSettingsList::Add. Limit exceeded");
        return false;
    }
    // Aside first: after the two removals the old settings could not be brought back.
    KeepAside(kAliasSettings.path);
    Remove(kAliasSettings.path);
    Remove(kAliasSettings.copy);
    Stored(list->Store());
    Log("[I] Restore:: CallersAliasesSettings changed");
    return true;
}

// Goes through the eight sounds in kSoundOrder, that is 0, 1, 3, 2, 4, 5, 7, 6. The path comes
// from kBackupSounds by the same index, so both tables must agree on what each index is.
void RestoreConfiguration::RestoreSounds(JsonDataField* const sounds[8]) {
    for (int index : kSoundOrder) {
        if (!HasData(sounds[index])) {
            // A sound the document lacks is not kept either.
            Remove(kBackupSounds[index].path);
        } else {
            // One that cannot be written keeps the old file.
            Stored(StoreData(kBackupSounds[index].path, nullptr, sounds[index]));
        }
    }
}

// Adds up whole blocks for all records, since they must fit together. A record that makes 5000
// bytes with its header takes (5000 + 4095) / 4096 = 2 blocks, 8192 bytes. noRoom_ names the
// record at which the sum stopped fitting, which need not be the largest.
bool RestoreConfiguration::RoomFor(const std::vector<RecordSize>& records) {
    uint64_t needed = 0;
    for (const RecordSize& record : records) {
        if (record.bytes == 0) {
            continue;
        }
        // Summed in 64 bits, so that the comparison with UINT32_MAX can catch a total the cast
        // below would cut.
        needed += (record.bytes + kFileStorageHeaderSize + kStorageBlock - 1) / kStorageBlock *
                  kStorageBlock;
        // Room, and a storage that can be written at all (not read-only, file entries left).
        if (needed > UINT32_MAX || !FileStorageCanStore(0, static_cast<uint32_t>(needed))) {
            noRoom_ =
                std::string(record.what) + " record, " + std::to_string(record.bytes) + " bytes";
            Log("[E] Restore:: No room for the %s: nothing was written", noRoom_.c_str());
            failed_ = true;
            return false;
        }
    }
    return true;
}

// Gives one KeptAside per path: a repeated call returns the first, so the file aside remains the
// one from before the restore and not one this restore wrote. The reference survives growth of
// asides_, because the vector holds pointers.
RestoreConfiguration::KeptAside& RestoreConfiguration::KeepAside(const char* devicePath) {
    const std::string path = DevicePath(devicePath);
    for (const auto& kept : asides_) {
        if (kept->Path() == path) {
            return *kept;
        }
    }
    asides_.push_back(std::make_unique<KeptAside>(devicePath));
    return *asides_.back();
}

// Files go back first and the steps run after, because steps such as ReloadSettings read those
// files. Both run newest first, so that each finds what was there when it was made.
void RestoreConfiguration::Undo() {
    bool whole = true;
    for (auto kept = asides_.rbegin(); kept != asides_.rend(); ++kept) {
        // PutBack stands left of the && so that one failure does not stop the others from being
        // put back.
        whole = (*kept)->PutBack() && whole;
    }
    // Emptied, as undo_ is below, so that another LogApplied finds nothing to undo twice.
    asides_.clear();
    for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) {
        (*step)();
    }
    undo_.clear();
    if (whole) {
        Log("[E] Restore:: The records written are put back, the settings are as they were");
    } else {
        Log("[E] Restore:: A record written could not be put back");
    }
}

// Links a second name to the current file, which keeps its contents alive when a new file is
// renamed over the first name. That works for replacement only: writing into the file in place
// would change what both names show.
RestoreConfiguration::KeptAside::KeptAside(const char* devicePath)
    : path_(DevicePath(devicePath)), aside_(path_ + kRestoringSuffix) {
    // link fails when the name exists, so one left by an interrupted restore goes first.
    unlink(aside_.c_str());
    existed_ = access(path_.c_str(), F_OK) == 0;
    // A second name for the record in use: the restored file is renamed over the first one.
    kept_ = existed_ && link(path_.c_str(), aside_.c_str()) == 0;
}

// If the file was replaced, this drops the last name of the old one and frees its space.
RestoreConfiguration::KeptAside::~KeptAside() {
    if (kept_) {
        unlink(aside_.c_str());
    }
}

// A second call after success does nothing and returns true, which Undo needs when
// ReloadRestoredSettings has already put the file back. A file that existed but could not be
// linked gives false, since there is nothing to put back from.
bool RestoreConfiguration::KeptAside::PutBack() {
    if (putBack_) {
        return true;
    }
    if (!existed_) {
        // The restore made the file: without it the record is as it was.
        putBack_ = unlink(path_.c_str()) == 0 || errno == ENOENT;
        return putBack_;
    }
    if (!kept_ || rename(aside_.c_str(), path_.c_str()) != 0) {
        return false;
    }
    // The second name is gone with the rename, so the destructor must not look for it.
    kept_ = false;
    putBack_ = true;
    return true;
}

// Loads the record just written and compares it byte for byte with expected, the conversion
// PackedMainRecord made beforehand; a load that fell back to other values shows up as a
// difference. Only a matching record is stored again, sent to the board and published.
// with_.general must not be null, which Process checks.
void RestoreConfiguration::ReloadRestoredSettings(const std::vector<uint8_t>& expected,
                                                  KeptAside& previous) {
    GeneralSettingsService& general = *with_.general;
    general.ReloadSettings();
    bool loaded = false;
    {
        std::lock_guard<std::recursive_mutex> lock(general.Lock());
        loaded = expected.size() == SettingsStorage::kRecordSize &&
                 memcmp(general.Data(), expected.data(), expected.size()) == 0;
    }
    if (!loaded) {
        // Whatever the load made of it, the panel goes back to the record it had.
        Log("[E] Restore:: General settings did not load, the previous ones are back");
        failed_ = true;
        // The load reads the file, so the old one has to be back before it.
        if (previous.PutBack()) {
            general.ReloadSettings();
        }
        return;
    }
    {
        // Done after the comparison: with a mode on in the backup, switching it off earlier would
        // make the record differ from expected.
        std::lock_guard<std::recursive_mutex> lock(general.Lock());
        SwitchOffServiceModes(general.Record());
    }
    if (!Stored(general.Store() != 0)) {
        // The file is put back by the undo; the record in use follows it.
        undo_.push_back([&general] { general.ReloadSettings(); });
        return;
    }
    general.SendSettingsToBoard();
    general.PublishAllIfConnected(false);
    // Undone when a later part fails: the record in use, the board and the peers go back.
    undo_.push_back([&general] {
        general.ReloadSettings();
        general.SendSettingsToBoard();
        general.PublishAllIfConnected(false);
    });
}

void RestoreConfiguration::Reboot() {
    if (with_.connection != nullptr) {
        RequestReboot(*with_.connection, REBOOT_SOURCE_RESTORE, with_.board, "");
    }
}

// Restores a packed backup. Version mismatches up to the first record check are only logged, as
// the layout in each record's own header decides. From there a refused record, missing room or
// failed record store ends in LogApplied, which undoes what was written. The main record is stored
// last and loaded at once, then come sounds, image and users.
bool RestoreConfiguration::Process(EncryptDataModel& doc, bool ignoreNetwork, unsigned interface,
                                   const char* fileName) {
    Log("[C] Encrypt configuration::Downloading a backup. Wait...");
    if (strcmp(doc.deviceVersion->value, GetFirmwareVersionText()) != 0) {
        Log("[W] RestoreConfiguration::Process. Version does not match!");
    }
    const uint32_t settingsVersion = doc.settingsVersion->value;
    if (settingsVersion != 0 && !KnownMainLayout(settingsVersion)) {
        Log("[W] RestoreConfiguration::Process. Not supported settings!");
    }
    const uint32_t networkVersion = doc.networkSettingsVersion->value;
    // Passes 0, 5 to 12 and the three listed layouts; 1 to 4 and the rest get the warning.
    if (!(networkVersion <= 12 && networkVersion != 1 && networkVersion != 2 &&
          networkVersion != 3 && networkVersion != 4) &&
        !Known(networkVersion, {0x30221123, 0x30230116, 0x30240416})) {
        Log("[W] RestoreConfiguration::Process. Not supported network settings!");
    }
    if (doc.timeSettingsVersion->value != backup_layout::kTimeSettings) {
        Log("[W] RestoreConfiguration::Process. Not supported time settings!");
    }
    if (!Known(doc.callerAliasSettingsVersion->value,
               {0, 1, 8, 0x20240314, 0x20240327, 0x20240524})) {
        Log("[W] RestoreConfiguration::Process. Not supported caller alias settings!");
    }
    if (!Known(doc.callerAliasVersion->value, {0, 1, 8, 0x20241028})) {
        Log("[W] RestoreConfiguration::Process. Not supported caller alias!");
    }

    // Checked whole before anything is written: a record the load could not use would leave
    // the panel on factory values.
    PackedMainRecord main;
    FieldRead mainRead;
    // A document without main settings goes on: main stays empty and is not used, as the store of
    // that member then returns false.
    if (HasData(doc.settings) && !main.Read(doc.settings, mainRead)) {
        LogRefusal("General", "settings", mainRead);
        Log("[E] Restore:: General settings are not valid, the current ones are kept");
        failed_ = true;
        return LogApplied(fileName);
    }
    // The other records it would write, each as its load reads it.
    struct Packed {
        const char* what;
        const char* field;
        const JsonDataField* member;
        const MigrationTable& table;
        PackedBody body;
    };
    // Parts that will not be written must not refuse the document: network members become null
    // when ignored, and alias settings when no aliases come with them, and HasData then skips
    // them.
    const bool network = !ignoreNetwork;
    const bool aliases = HasData(doc.callersAliases);
    const Packed others[] = {
        {"Time", "timeSettings", doc.timeSettings, TimeSettingsMigrations, PackedBody::Exact},
        {"Network", "networkSettings", network ? doc.networkSettings : nullptr,
         NetworkSettingsMigrations, PackedBody::Exact},
        {"Route", "routeStorage", network ? doc.routeStorage : nullptr, RouteListMigrations,
         PackedBody::Text},
        {"VLAN", "vlanStorage", network ? doc.vlanStorage : nullptr, VLanListMigrations,
         PackedBody::Text},
        {"Caller alias", "callersAliases", doc.callersAliases, CallerAliasMigrations,
         PackedBody::Items},
        {"Caller alias", "callersAliasesSettings", aliases ? doc.callersAliasesSettings : nullptr,
         CallerAliasSettingsMigrations, PackedBody::Items},
        {"Apartment range", "apartmentsRanges", doc.apartmentsRanges, ApartmentsRangeMigrations,
         PackedBody::Items},
    };
    for (const Packed& record : others) {
        FieldRead read;
        if (HasData(record.member) &&
            !CheckPackedRecord(record.member, record.field, record.table, record.body, read)) {
            LogRefusal(record.what, record.field, read);
            Log("[E] Restore:: %s settings are not valid, the current ones are kept", record.what);
            failed_ = true;
            return LogApplied(fileName);
        }
    }

    // Room for every record before the first is written: a restore is whole or changes nothing.
    auto bytes = [](const JsonDataField* member) -> uint64_t {
        // Four characters of base64 hold three bytes, so 4000 characters give 3000. Padding is
        // counted as data, which makes the estimate at most two bytes too large.
        return HasData(member) ? static_cast<uint64_t>(member->length) / 4 * 3 : 0;
    };
    if (!RoomFor({{"Time", bytes(doc.timeSettings)},
                  {"Network", network ? bytes(doc.networkSettings) : 0},
                  {"Route", network ? bytes(doc.routeStorage) : 0},
                  {"VLAN", network ? bytes(doc.vlanStorage) : 0},
                  {"Caller alias", bytes(doc.callersAliases)},
                  {"Caller alias settings", aliases ? bytes(doc.callersAliasesSettings) : 0},
                  {"Apartment range", bytes(doc.apartmentsRanges)},
                  {"General", bytes(doc.settings)}})) {
        return LogApplied(fileName);
    }

    // The files in use stay aside until every record is written; the main record goes last, so
    // that nothing is loaded or published before the others are stored. A member the document
    // lacks is no failed store.
    std::vector<const StoredFile*> written;
    // False covers three cases: no member, an earlier failure, and a failed store; callers tell
    // them apart with HasData and failed_. Once failed_ is set, no further file is touched.
    auto store = [&](const StoredFile& part, const JsonDataField* member) {
        if (!HasData(member) || failed_) {
            return false;
        }
        KeepAside(part.path);
        // The second copy is not removed yet, hence the null: it must last until every record is
        // in place.
        if (!Stored(StoreData(part.path, nullptr, member))) {
            Log("[E] Restore:: %s not stored", part.path);
            return false;
        }
        written.push_back(&part);
        return true;
    };
    store(kTime, doc.timeSettings);
    if (ignoreNetwork) {
        Log("[W] RestoreConfiguration::Process. Network settings were ignored");
    } else {
        store(kNetwork, doc.networkSettings);
        store(kRoutes, doc.routeStorage);
        store(kVLans, doc.vlanStorage);
    }
    // Taken when the aliases were stored and the document has no settings for them. The old
    // settings file is set aside before removal so that Undo can bring it back, and it joins
    // written so that its second copy goes too.
    if (store(kAliases, doc.callersAliases) && !store(kAliasSettings, doc.callersAliasesSettings) &&
        !failed_) {
        // Settings of other aliases do not stay beside the new ones.
        KeepAside(kAliasSettings.path);
        Remove(kAliasSettings.path);
        written.push_back(&kAliasSettings);
    }
    store(kRanges, doc.apartmentsRanges);
    // Taken before the store, whose own KeepAside for this path returns the same object.
    KeptAside& previous = KeepAside(kMain.path);
    if (store(kMain, doc.settings)) {
        if (with_.general != nullptr) {
            ReloadRestoredSettings(main.Loaded(), previous);
        }
    } else if (HasData(doc.settings)) {
        Log("[E] RestoreConfiguration::StoreSettings error");
    }
    if (failed_) {
        return LogApplied(fileName);
    }
    // Whole: the second copies of the records replaced are no longer theirs.
    for (const StoredFile* part : written) {
        Remove(part->copy);
    }
    RestoreSounds(doc.sounds);
    if (HasData(doc.customBitmap)) {
        StoreCustomImage(doc.customBitmap);
    }
    // Over this interface the restore ends without a reboot; for the others one is requested only
    // when LogApplied returns true.
    if (interface == static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP)) {
        InsertUsersList(doc.Users(), false);
        return LogApplied(fileName);
    }
    InsertUsersList(doc.Users(), true);
    if (!LogApplied(fileName)) {
        return false;
    }
    Reboot();
    return true;
}

// Restores a readable backup section by section. aliasCount and interface choose the end: aliases
// over the API backup interface are stored here, aliases over another interface are asked for and
// the restore is left waiting, and without aliases the panel is rebooted after a success.
bool RestoreConfiguration::Start(DecryptDataModel& doc, unsigned aliasCount, bool ignoreNetwork,
                                 unsigned interface, const char* fileName) {
    Log("[C] Decrypt configuration::Downloading a backup. Wait...");
    if (strcmp(doc.deviceVersion->value, GetFirmwareVersionText()) != 0) {
        Log("[W] RestoreConfiguration::Process. Version does not match!");
    }
    if (doc.timeSettingsVersion->value != backup_layout::kTimeSettings) {
        Log("[W] RestoreConfiguration::Process. Not supported time settings!");
    }
    // A section that is missing or of another type gives null here, and the checks and restores
    // below pass over it.
    auto* general = dynamic_cast<ConfigurationModel*>(doc.Settings());
    auto* time = dynamic_cast<TimeSettingsModel*>(doc.TimeSettings());
    auto* network =
        ignoreNetwork ? nullptr : dynamic_cast<NetworkSettingsModel*>(doc.NetworkSettings());
    // Checked whole before anything is written: a refused part leaves the panel as it was.
    const bool generalTaken =
        CheckGeneralSettings(general, doc.SettingsNumbersFit(), doc.SettingsUnfit().c_str());
    // All three checks run before the result is looked at, so that each refused part gets its log
    // line.
    const bool timeTaken = CheckTimeSettings(time);
    const bool networkTaken =
        CheckNetworkSettings(network, doc.NetworkNumbersFit(), doc.NetworkUnfit().c_str());
    if (!generalTaken || !timeTaken || !networkTaken) {
        return LogApplied(fileName);
    }
    // Only then is the alias list written in this call, so only then does it need room.
    const bool aliasesHere =
        aliasCount != 0 && interface == static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP);
    const bool aliasSettings = aliasCount != 0 && doc.AliasSettings() != nullptr;
    // Room for every record before the first is written: a restore is whole or changes nothing.
    if (!RoomFor(
            {{"General",
              general != nullptr && with_.general != nullptr ? SettingsStorage::kRecordSize : 0},
             {"Time", time != nullptr && with_.time != nullptr ? sizeof(TimeSettingsRecord) : 0},
             {"Network",
              network != nullptr && with_.network != nullptr ? sizeof(NetworkSettingsRecord) : 0},
             {"Route", ignoreNetwork ? 0 : ListBytes(doc.Routes()->items.size())},
             {"VLAN", ignoreNetwork ? 0 : ListBytes(doc.VLans()->items.size())},
             {"Apartment range", ListBytes(doc.Ranges()->items.size())},
             {"Caller alias", aliasesHere ? ListBytes(doc.Aliases()->items.size()) : 0},
             {"Caller alias settings",
              aliasSettings ? ListBytes(doc.AliasSettings()->items.size()) : 0}})) {
        return LogApplied(fileName);
    }
    // Called with true and an empty text, because the numbers were checked above. General settings
    // come first since RestoreAliasSettings fills fields from them.
    RestoreGeneralSettings(general, true, "");
    RestoreTimeSettings(time);
    if (ignoreNetwork) {
        Log("[W] RestoreConfiguration::Process. Network settings were ignored");
    } else {
        RestoreNetworkSettings(network, true, "");
        // An empty list keeps the stored routes; so does an earlier failure.
        if (!doc.Routes()->items.empty() && !failed_) {
            KeepAside(kRoutes.path);
            Stored(doc.Routes()->Store(kRouteLayout, "RouteStorage.dat"));
            Log("[I] Restore:: Network route list changed");
        }
        if (!doc.VLans()->items.empty() && !failed_) {
            KeepAside(kVLans.path);
            Stored(doc.VLans()->Store(kVLanLayout, "VLanStorage.dat"));
            Log("[I] Restore:: Network vlan changed");
        }
    }
    if (!doc.Ranges()->items.empty() && !failed_) {
        // A list that is too long is logged and left out; the stored ranges stay and the restore
        // goes on.
        if (doc.Ranges()->items.size() > kListLimit) {
            Log("[E] ApartmentsRangesList::Add. Limit exceeded");
        } else {
            // Aside before both files are removed, so that a failed Store can be undone.
            KeepAside(kRanges.path);
            Remove(kRanges.path);
            Remove(kRanges.copy);
            Stored(doc.Ranges()->Store());
            Log("[I] Restore:: ApartmentsRanges changed");
        }
    }
    RestoreSounds(doc.sounds);
    if (HasData(doc.customBitmap)) {
        StoreCustomImage(doc.customBitmap);
    }

    const uint32_t aliasSettingsVersion = doc.callerAliasSettingsVersion->value;
    if (aliasCount != 0 && interface == static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP)) {
        CallersAliasesList* aliases = doc.Aliases();
        // Both files are set aside before the branch, since each way through removes or replaces
        // them.
        KeepAside(kAliases.path);
        KeepAside(kAliasSettings.path);
        if (!aliases->items.empty() && aliases->items.size() <= kAliasLimit) {
            Remove(kAliasSettings.path);
            Remove(kAliasSettings.copy);
            Stored(aliases->Store());
            Log("[I] Restore:: CallersAliases changed");
            // Old settings must not stand beside new aliases: when the document's list is not
            // taken up, no settings file remains.
            if (!RestoreAliasSettings(doc.AliasSettings(), aliasSettingsVersion)) {
                Remove(kAliasSettings.path);
            }
        } else {
            if (aliases->items.size() > kAliasLimit) {
                Log("[E] CallersAliasesList::Add. Limit exceeded");
            }
            // Reached with an empty list as well as with one that is too long: no aliases stay
            // stored.
            Remove(kAliases.path);
            Remove(kAliases.copy);
            Remove(kAliasSettings.path);
        }
        InsertUsersList(doc.Users(), false);
        return LogApplied(fileName);
    }
    if (aliasCount != 0) {
        KeepAside(kAliasSettings.path);
        if (!RestoreAliasSettings(doc.AliasSettings(), aliasSettingsVersion)) {
            Remove(kAliasSettings.path);
        }
        // restart is false, as the aliases are still to come and no reboot follows here.
        InsertUsersList(doc.Users(), false);
        // Nobody is asked for the aliases of a restore that failed already.
        if (failed_) {
            return LogApplied(fileName);
        }
        Log("[C] RestoreConfiguration::Start load aliases, count: %d, please wait...",
            static_cast<int>(aliasCount));
        Remove(kAliases.path);
        Remove(kAliases.copy);
        if (with_.connection != nullptr) {
            // Asks for the aliases; the return below skips LogApplied, so no success is logged yet
            // and asides_ and undo_ keep what they hold.
            with_.connection->Publish(Topic(TOPIC_DEVICE_BACKUP_CALLALIASE_WAIT), "decrypt", 0);
        }
        return true;
    }
    InsertUsersList(doc.Users(), true);
    if (!LogApplied(fileName)) {
        return false;
    }
    Reboot();
    return true;
}

// Closes a restore and gives its result. A failure before the first write has nothing aside and
// nothing in undo_, so it is only logged; otherwise the writes are rolled back first. The callers
// must return on false, before they reach Reboot.
bool RestoreConfiguration::LogApplied(const char* fileName) {
    if (failed_ && (!asides_.empty() || !undo_.empty())) {
        Undo();
    }
    if (failed_) {
        // No reboot either: the panel would start again on what it had, as if restored.
        Log("[E] RestoreConfiguration::StoreSettings error");
        return false;
    }
    Log("[N] The configuration was applied successfully, Filename: %s", fileName);
    return true;
}
