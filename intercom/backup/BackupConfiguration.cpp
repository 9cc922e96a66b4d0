/*
 * Builds one configuration backup and delivers it, either as a file on an FTP server or as a
 * message on the backup topic, chosen by interface_. Backup fills a readable document from the
 * settings services and lists, or a packed one from base64 copies of the stored files. The
 * document's ToJsonString hands its text to OnText, and OnDocumentText sends it on; Finish then
 * adds the caller aliases to an FTP file that went out without them. Order matters: appendAliases_
 * has to be set before ToJsonString, because SendToFtp reads it, and SendToFtp sets fileName_ for
 * the later append.
 */
#include "intercom/backup/BackupConfiguration.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceData.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/FtpClient.h"
#include "common/system/SystemHelper.h"
#include "common/text/Base64.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TextFormat.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorage.h"
#include "shared/settings/BitmapModel.h"
#include "shared/settings/BrokerUserModel.h"
#include "storage/ApartmentsRangesList.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "storage/RouteList.h"
#include "storage/RouteListMigrations.h"
#include "storage/VLanList.h"

namespace {

constexpr const char* kMainFile = "/storage0/ZorIntercomeV1.cfg";
constexpr const char* kNetworkFile = "/storage0/NetworkSettings.cfg";
constexpr const char* kTimeFile = "/storage0/TimeSettings.cfg";
constexpr const char* kAliasesFile = "/storage0/CallersAliasesV1.dat";
constexpr const char* kAliasSettingsFile = "/storage0/CallersAliasesSettingsV1.dat";
constexpr const char* kRangesFile = "/storage0/ApartmentsRangesV1.dat";
constexpr const char* kRoutesFile = "/storage0/RouteStorage.dat";
constexpr const char* kVLansFile = "/storage0/VLanStorage.dat";
constexpr const char* kNotSent = "The configuration was not sent to the FTP server";
constexpr int kDefaultFtpPort = 21;
constexpr int kImageTextSize = 307200;
constexpr int kRecordTextSize = 1024;
constexpr size_t kSerialOffset = 49;
constexpr size_t kSerialSize = 16;
constexpr uint8_t kCustomPicture = 3;

// The tails the alias append replaces.
constexpr char kPackedTail[] = "\"callersAliases\":null}";
constexpr char kReadableTail[] = "\"totalRecordsAliases\":0,\"callersAliases\":[]}";
// SendToFtp compares the document's end with these texts character by character, so they must
// follow the writer exactly: member order, spacing and the empty values. The lengths leave out the
// terminator.
static_assert(sizeof kPackedTail - 1 == 22, "packed tail");
static_assert(sizeof kReadableTail - 1 == 44, "readable tail");

void SetData(JsonDataField* field, std::string& text) {
    field->SetValue(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
}

int64_t FileSize(const char* path) {
    FileStorage file(path, true);
    return file.IsOpen() ? file.GetTotalSize() : 0;
}

bool EndsWith(const char* text, int length, const char* tail) {
    const int tailLength = static_cast<int>(strlen(tail));
    return length >= tailLength && memcmp(text + length - tailLength, tail, tailLength) == 0;
}

// Gives an empty text when the device data cannot be read; the backup then goes on with a file
// name made without a serial number.
std::string SerialNumber() {
    uint8_t data[kDeviceDataSize] = {};
    if (!SystemHelper::ReadDeviceData(data)) {
        return std::string();
    }
    const char* serial = reinterpret_cast<const char*>(data + kSerialOffset);
    // The serial takes bytes 49 to 64 and may fill all 16 with no terminator, hence the bounded
    // length.
    return std::string(serial, strnlen(serial, kSerialSize));
}

}  // namespace

BackupConfiguration::BackupConfiguration(const BackupCollaborators& with, bool callerAliases,
                                         bool gateAliases, bool decryptFileConfig, const char* user,
                                         unsigned interface)
    : with_(with),
      callerAliases_(callerAliases),
      gateAliases_(gateAliases),
      readable_(decryptFileConfig),
      interface_(interface) {
    if (user != nullptr) {
        strncpy(user_, user, sizeof user_ - 1);
    }
}

// A missing or empty file gives an empty text without a log line; a failed read or encoding gives
// the same but is logged. Callers put the result in the document either way, so one unreadable
// file leaves its field empty and does not stop the backup.
std::string BackupConfiguration::ReadFileToBase64(const char* path) {
    FileStorage file(path, true);
    const int64_t size = file.IsOpen() ? file.GetTotalSize() : 0;
    if (size < 1) {
        return std::string();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!file.SetCurrentPosition(0) || file.Read(bytes.data(), bytes.size()) != size) {
        Log("[E] BackupConfiguration::ReadFileToBase64. File read error!");
        Log("[E] BackupConfiguration::ReadFileToBase64. '%s'", path);
        return std::string();
    }
    std::string text = b64encode(bytes.data(), bytes.size());
    if (text.empty()) {
        Log("[E] BackupConfiguration::ReadFileToBase64. Encode error!");
        Log("[E] BackupConfiguration::ReadFileToBase64. '%s'", path);
    }
    return text;
}

// The picture is encoded twice: first as the bitmap's JSON text, then as base64 of that. A display
// setting other than 3 gives an empty text quietly and downloads nothing; a failed or incomplete
// download is logged and the backup goes on without a picture.
std::string BackupConfiguration::GetCustomImage(uint8_t welcomeDisplay,
                                                DisplayImageTransfer* image) {
    if (welcomeDisplay != kCustomPicture) {
        return std::string();
    }
    BitmapModel bitmap;
    if (image == nullptr || image->Download(&bitmap) != 0 || !bitmap.IsComplete()) {
        Log("[E] BackupConfiguration::GetCustomImage error!");
        return std::string();
    }
    std::vector<char> text(kImageTextSize);
    const int length = bitmap.ToJsonString(text.data(), kImageTextSize);
    std::string encoded = length > 0 ? b64encode(text.data(), static_cast<size_t>(length)) : "";
    if (encoded.empty()) {
        Log("[E] BackupConfiguration::CustomBitmap. Encode error!");
    }
    return encoded;
}

// Leaves users as it came when the accounts cannot be read. The passwords are masked before the
// copy, so a restore cannot get them back from the document; RestoreUser creates an account new to
// the device locked.
void BackupConfiguration::ExportUsers(MqttAuthService* auth, BrokerUsersList& users) {
    std::unique_ptr<BrokerUsersList> current(auth != nullptr ? auth->ReadUsers() : nullptr);
    if (current == nullptr) {
        return;
    }
    current->FilterByRoles(BrokerUsersList::FilterMode::kRemove, {kRoleNone});
    current->MaskPasswords();
    users.CloneFrom(current.get());
}

// The lock covers just the copy, so no FTP transfer holds up other users of the settings. Without
// a settings service the block stays all zero. A text filling its field to the last byte loses
// that byte to the terminator.
FtpBackupBlock BackupConfiguration::ReadFtpSettings() const {
    FtpBackupBlock ftp;
    memset(&ftp, 0, sizeof ftp);
    if (with_.general != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(with_.general->Lock());
        ftp = with_.general->Record().ftp_backup;
    }
    // The texts are used as C strings.
    ftp.address[sizeof ftp.address - 1] = '\0';
    ftp.user[sizeof ftp.user - 1] = '\0';
    ftp.password[sizeof ftp.password - 1] = '\0';
    ftp.dir[sizeof ftp.dir - 1] = '\0';
    return ftp;
}

bool BackupConfiguration::Connect(FtpClient& client, const FtpBackupBlock& ftp,
                                  const char* parseError) {
    char host[sizeof ftp.address] = {};
    int port = kDefaultFtpPort;
    // Port 21 stands when the address names none. The range check comes before the cast: 70000 cut
    // to 16 bits would be 4464, and the connection would go to a wrong port.
    if (!SplitHostAndPort(ftp.address, host, sizeof host, &port) || port < 1 || port > 65535) {
        Log(parseError, ftp.address);
        return false;
    }
    return client.Connect(host, static_cast<uint16_t>(port)) && client.Login() &&
           client.ChangeDirectory(ftp.dir);
}

bool BackupConfiguration::SendToFtp(const char* text, int length) {
    const FtpBackupBlock ftp = ReadFtpSettings();
    FtpClient client(ftp.user, ftp.password, ftpOptions_);
    if (!Connect(client, ftp,
                 "[E] BackupConfiguration:: Can't parse ftp backup server address %s")) {
        return false;
    }
    // The name is made from the current time, so it is built once and kept in fileName_;
    // AppendAliasesToFtp has to reach this same file.
    fileName_ = BackupFileName(GetFirmwareVersionText(), SerialNumber().c_str(),
                               DateTimeHelper::GetCurrentTime().c_str(), readable_);
    if (appendAliases_) {
        // The append replaces the tail; a text without it would not make one document.
        const char* tail = readable_ ? kReadableTail : kPackedTail;
        if (!EndsWith(text, length, tail)) {
            Log("[E] BackupConfiguration:: Backup request. document tail missing");
            return false;
        }
        // A packed text of 1000 characters is stored as 978, ending in the comma before the cut
        // member; the append supplies the member and the closing brace.
        length -= static_cast<int>(strlen(tail));
    }
    return client.StoreFile(fileName_, text, static_cast<size_t>(length));
}

// Writes the cut tail again, now with the aliases, over a new FTP connection. Success is told by
// appendOk alone: the returned count of alias characters serves the size in the log, and may be
// above 0 after a failed append.
int BackupConfiguration::AppendAliasesToFtp(bool& appendOk) {
    appendOk = false;
    if (!callerAliases_) {
        return 0;
    }
    const FtpBackupBlock ftp = ReadFtpSettings();
    FtpClient client(ftp.user, ftp.password, ftpOptions_);
    if (!Connect(client, ftp,
                 "[E] BackupConfiguration:: Ftp. Can't parse ftp backup server address %s")) {
        return 0;
    }
    int count = 0;
    std::string tail;
    if (!readable_) {
        std::string aliases = ReadFileToBase64(kAliasesFile);
        count = static_cast<int>(aliases.size());
        tail = "\"callersAliases\":\"" + aliases + "\"}";
    } else {
        CallersAliasesList list;
        list.Load();
        std::string records;
        std::vector<char> record(kRecordTextSize);
        for (size_t i = 0; i < list.items.size(); ++i) {
            const int length = list.items[i]->ToJsonString(record.data(), kRecordTextSize);
            if (i > 0) {
                records += ',';
            }
            records.append(record.data(), static_cast<size_t>(length));
            // Two records of 100 and 120 characters count as 220; the comma between them is sent
            // but not counted.
            count += length;
        }
        // With no records this comes out equal to kReadableTail, so the stored file is whole
        // again.
        tail = "\"totalRecordsAliases\":" + std::to_string(list.items.size()) +
               ",\"callersAliases\":[" + records + "]}";
    }
    appendOk = client.AppendToFile(fileName_, tail);
    return count;
}

bool BackupConfiguration::OnText(void* self, const char* text, int length) {
    return static_cast<BackupConfiguration*>(self)->OnDocumentText(text, length);
}

// The result comes back to the two backup methods as delivered. An FTP failure is also published
// as a notice if there is a connection; for the web, handing the whole text to the connection
// counts as delivery, and a missing connection is a failure.
bool BackupConfiguration::OnDocumentText(const char* text, int length) {
    switch (interface_) {
        case CHANGE_ORIGIN_API_BACKUP:
            if (!SendToFtp(text, length)) {
                Log("[E] BackupConfiguration:: Backup request. %s", kNotSent);
                if (with_.connection != nullptr) {
                    with_.connection->Publish(Topic(TOPIC_DEVICE_BACKUP_NOTIFY), kNotSent, 0);
                }
                return false;
            }
            return true;
        case CHANGE_ORIGIN_WEB_BACKUP:
            if (with_.connection == nullptr) {
                return false;
            }
            with_.connection->PublishRaw(Topic(TOPIC_DEVICE_BACKUP_GET), 0, text, length, 0);
            return true;
        default:
            Log("[E] BackupConfiguration:: Backup request. Undefined initiator");
            return false;
    }
}

// Call it before Backup: each FtpClient receives these options when constructed. The deadline is a
// point in time, so the upload and the alias append share it instead of getting a full span each.
// The cancel flag is kept by pointer and must outlive the backup.
void BackupConfiguration::SetTransferBounds(std::chrono::steady_clock::time_point deadline,
                                            const std::atomic<bool>* cancel) {
    ftpOptions_.deadline = deadline;
    ftpOptions_.cancel = cancel;
}

BackupConfiguration::Outcome BackupConfiguration::Backup() {
    Log("[C] BackupConfiguration::Backup has been requested. Wait...");
    return readable_ ? BackupReadable() : BackupPacked();
}

BackupConfiguration::Outcome BackupConfiguration::Finish(int length, int aliasSize) {
    int size = length + aliasSize;
    if (interface_ == CHANGE_ORIGIN_API_BACKUP) {
        if (appendAliases_) {
            bool appendOk = false;
            size += AppendAliasesToFtp(appendOk);
            if (!appendOk) {
                // Without its aliases the stored file is no complete document.
                Log("[E] BackupConfiguration:: Backup request. %s", kNotSent);
                if (with_.connection != nullptr) {
                    with_.connection->Publish(Topic(TOPIC_DEVICE_BACKUP_NOTIFY), kNotSent, 0);
                }
                return kFtpFailed;
            }
        }
        const FtpBackupBlock ftp = ReadFtpSettings();
        Log("[I] Configuration backup request sent, From: %s: %s/%s, Filename: %s",
            ChangeOriginNames::Get(static_cast<int>(interface_)), ftp.address, ftp.dir,
            fileName_.c_str());
    }
    Log("[C] BackupConfiguration::Request. completed, size: %d bytes", size);
    Log("[N] The configuration was successfully saved");
    return kDelivered;
}

BackupConfiguration::Outcome BackupConfiguration::BackupReadable() {
    DecryptDataModel doc(with_.general, with_.network, with_.time);
    doc.deviceVersion->SetValue(GetFirmwareVersionText());
    doc.settingsVersion->value = backup_layout::kSettings;
    doc.networkSettingsVersion->value = backup_layout::kNetworkSettings;
    doc.timeSettingsVersion->value = backup_layout::kTimeSettings;
    doc.callerAliasSettingsVersion->value = backup_layout::kCallerAliasSettings;
    doc.callerAliasVersion->value = backup_layout::kCallerAlias;

    int aliasSize = 0;
    // For FTP the count in the document must stay 0, since SendToFtp looks for a tail with 0 and
    // AppendAliasesToFtp writes the real number. For the web the count goes in here, and the size
    // only into the closing log line.
    if (interface_ == CHANGE_ORIGIN_WEB_BACKUP && callerAliases_) {
        CallersAliasesList aliases;
        aliases.Load();
        doc.totalRecordsAliases->value = static_cast<unsigned>(aliases.items.size());
        aliasSize = aliases.GetDataSize();
    }
    if (callerAliases_) {
        doc.AliasSettings()->Load();
    }
    if (gateAliases_) {
        doc.Ranges()->Load();
    }
    // The live lists are read as they are stored; nothing is written back. The document carries
    // routes in layout 6, so they are converted here in memory.
    doc.Routes()->Load();
    for (JsonObject* item : doc.Routes()->items) {
        AddRouteLayout6Members(*item);
    }
    doc.VLans()->Load();

    std::string sounds[8];
    for (int i = 0; i < 8; ++i) {
        sounds[i] = ReadFileToBase64(kBackupSounds[i].path);
        SetData(doc.sounds[i], sounds[i]);
    }
    // Without a settings service this stays 0, which is not the custom picture's 3, so no image is
    // fetched.
    uint8_t welcomeDisplay = 0;
    if (with_.general != nullptr) {
        // The lock ends with this block; the image download below runs without it.
        std::lock_guard<std::recursive_mutex> lock(with_.general->Lock());
        welcomeDisplay = with_.general->Record().display.welcomeDisplay;
    }
    std::string bitmap = GetCustomImage(welcomeDisplay, with_.image);
    SetData(doc.customBitmap, bitmap);
    ExportUsers(with_.auth, *doc.Users());

    // Has to stand before ToJsonString, whose callback reaches SendToFtp, where the flag decides
    // whether the tail is cut.
    appendAliases_ = callerAliases_ && interface_ == CHANGE_ORIGIN_API_BACKUP;
    bool delivered = true;
    const int length = doc.ToJsonString(this, &BackupConfiguration::OnText, delivered);
    if (!delivered) {
        // A failure on the FTP route, a missing tail included, gives kFtpFailed; the web route and
        // an unknown initiator give kFailed.
        return interface_ == CHANGE_ORIGIN_API_BACKUP ? kFtpFailed : kFailed;
    }
    return Finish(length, aliasSize);
}

bool BackupConfiguration::FlushDelayedStores() const {
    // Each store runs even when one before it failed; its failure line names it.
    bool stored = with_.general == nullptr || with_.general->FlushDelayedStore();
    // The call stands left of the &&: with stored on the left, a failed general store would skip
    // it. A service that is null counts as stored.
    stored = (with_.network == nullptr || with_.network->FlushDelayedStore()) && stored;
    stored = (with_.time == nullptr || with_.time->FlushDelayedStore()) && stored;
    return stored;
}

// A failed flush ends the backup before a document exists, whereas a file that cannot be read
// later just leaves its field empty.
BackupConfiguration::Outcome BackupConfiguration::BackupPacked() {
    // The packed document copies the stored files: changes still waiting for their delayed
    // store go there first, or the backup would lack what was answered before it was asked for.
    if (!FlushDelayedStores()) {
        return kFailed;
    }
    EncryptDataModel doc(0);
    doc.deviceVersion->SetValue(GetFirmwareVersionText());
    doc.settingsVersion->value = backup_layout::kSettings;
    doc.networkSettingsVersion->value = backup_layout::kNetworkSettings;
    doc.timeSettingsVersion->value = backup_layout::kTimeSettings;
    doc.callerAliasSettingsVersion->value = backup_layout::kCallerAliasSettings;
    doc.callerAliasVersion->value = backup_layout::kCallerAlias;

    std::string settings = ReadFileToBase64(kMainFile);
    std::string network = ReadFileToBase64(kNetworkFile);
    std::string time = ReadFileToBase64(kTimeFile);
    SetData(doc.settings, settings);
    SetData(doc.networkSettings, network);
    SetData(doc.timeSettings, time);
    std::string aliases, aliasSettings, ranges;
    if (callerAliases_) {
        aliases = ReadFileToBase64(kAliasesFile);
        aliasSettings = ReadFileToBase64(kAliasSettingsFile);
    }
    if (gateAliases_) {
        ranges = ReadFileToBase64(kRangesFile);
    }
    SetData(doc.callersAliases, aliases);
    SetData(doc.callersAliasesSettings, aliasSettings);
    SetData(doc.apartmentsRanges, ranges);
    std::string routes = ReadFileToBase64(kRoutesFile);
    std::string vlans = ReadFileToBase64(kVLansFile);
    SetData(doc.routeStorage, routes);
    SetData(doc.vlanStorage, vlans);
    std::string sounds[8];
    for (int i = 0; i < 8; ++i) {
        sounds[i] = ReadFileToBase64(kBackupSounds[i].path);
        SetData(doc.sounds[i], sounds[i]);
    }
    uint8_t welcomeDisplay = 0;
    if (with_.general != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(with_.general->Lock());
        welcomeDisplay = with_.general->Record().display.welcomeDisplay;
    }
    std::string bitmap = GetCustomImage(welcomeDisplay, with_.image);
    SetData(doc.customBitmap, bitmap);
    // The cast is unchecked: it holds as long as the packed document's user object is a
    // BrokerUsersList.
    ExportUsers(with_.auth, *static_cast<BrokerUsersList*>(doc.Users()));
    // The sign covers the aliases even when they travel outside the document.
    doc.CalculateSign();

    int aliasSize = 0;
    // Compares the file's own size in bytes, not the longer base64 text: 3000 bytes become 4000
    // characters, and aliasSize holds the latter.
    const bool separate = callerAliases_ && FileSize(kAliasesFile) >= kSeparateAliasesSize;
    if (separate) {
        aliasSize = static_cast<int>(aliases.size());
        // Comes after the sign, which needs the aliases, and gives the member the null that
        // kPackedTail expects. It applies to the web route too, where nothing is appended.
        doc.callersAliases->SetValue(nullptr, 0);
    }
    // A small or missing alias file stays inside the document, which is then sent whole.
    appendAliases_ = separate && interface_ == CHANGE_ORIGIN_API_BACKUP;
    bool delivered = true;
    const int length = doc.ToJsonString(this, &BackupConfiguration::OnText, delivered);
    if (!delivered) {
        return interface_ == CHANGE_ORIGIN_API_BACKUP ? kFtpFailed : kFailed;
    }
    return Finish(length, aliasSize);
}
