#include "intercom/backup/BackupService.h"

#include <cstring>
#include <string>

#include "common/payloads/BackupChunkModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/FtpClient.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/RestoreAnswers.h"
#include "common/text/TextFormat.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/backup/RestoreConfiguration.h"
#include "intercom/board/RebootRequests.h"
#include "json/FieldRefusal.h"
#include "log/Log.h"

namespace {

constexpr int kTextSize = 256;
constexpr const char* kModelName = "QX-5050";
constexpr int kDefaultFtpPort = 21;
constexpr unsigned kExport = 1;
constexpr unsigned kImport = 2;

// The answer to a restore: a document refused before anything was written says why.
std::string RestoreAnswer(bool stored, const RestoreConfiguration& restore) {
    if (stored) {
        return restore_answer::kRestored;
    }
    if (!restore.Refusal().empty()) {
        return restore_answer::kRefused + restore.Refusal();
    }
    return restore_answer::kNotStored;
}

bool Is(const char* topic, TopicId id) {
    return strcmp(topic, Topic(id)) == 0;
}

}  // namespace

BackupRequestModel::BackupRequestModel() {
    name = InsertValue("name", "", kTextSize, false);
    callerAliases = InsertValue("callerAliases", false, false);
    gateAliases = InsertValue("gateAliases", false, false);
    decryptFileConfig = InsertValue("decryptFileConfig", false, false);
    whichIsInterface = InsertValue("whichIsInterface", 0u, false);
    whoIsUser = InsertValue("whoIsUser", "", kTextSize, false);
}

bool BackupRequestModel::IsValid() const {
    const unsigned interface = whichIsInterface->value;
    return strcmp(name->value, kModelName) == 0 &&
           (interface == static_cast<unsigned>(CHANGE_ORIGIN_IOT) ||
            interface == static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP) ||
            interface == static_cast<unsigned>(CHANGE_ORIGIN_WEB_BACKUP));
}

FtpRestoreRequestModel::FtpRestoreRequestModel() {
    fileName = InsertValue("fileName", "", kTextSize, false);
    address = InsertValue("address", "", kTextSize, false);
    user = InsertValue("user", "", kTextSize, false);
    password = InsertValue("password", "", kTextSize, false);
    dir = InsertValue("dir", "", kTextSize, false);
}

RestoreRequestModel::RestoreRequestModel(JsonObject* data) {
    name = InsertValue("name", "", kTextSize, false);
    InsertValue("data", data, false);
    isIgnoreNetworkSettings = InsertValue("isIgnoreNetworkSettings", false, false);
    whichIsInterface = InsertValue("whichIsInterface", 0u, false);
    whoIsUser = InsertValue("whoIsUser", "", kTextSize, false);
    fileName = InsertValue("fileName", "", kTextSize, false);
}

bool RestoreRequestModel::IsValid() const {
    return strcmp(name->value, kModelName) == 0;
}

void RestoreRequestModel::SetData(JsonObject* data) {
    ReInsertValue("data", data, false);
}

BackupService::BackupService(const BackupCollaborators& with, uint32_t aliasesRebootDelayMs)
    : with_(with),
      aliasTimer_(std::make_unique<OneShotTimer>(aliasesRebootDelayMs,
                                                 &BackupService::OnAliasesRestoreTimer, this)) {
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_REQUEST));
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_SET));
    topics_.insert(Topic(TOPIC_ALIASES_ADD));
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_CALLALIASE_SET));
    with_.connection->AddHandler(this);
}

BackupService::~BackupService() {
    with_.connection->RemoveHandler(this);
    aliasTimer_.reset();
}

void BackupService::Notify(const char* text) {
    with_.connection->Publish(Topic(TOPIC_DEVICE_BACKUP_NOTIFY), text, 0);
}

BackupCollaborators BackupService::For(const RestoreRequestModel& request) const {
    BackupCollaborators with = with_;
    with.requester = request.whoIsUser->value;
    return with;
}

void BackupService::OnAliasesRestoreTimer(void* service) {
    auto* self = static_cast<BackupService*>(service);
    RequestReboot(*self->with_.connection, REBOOT_SOURCE_RESTORE, self->with_.board, "");
}

int BackupService::OnMessage(const char* topic, const char* payload, int length) {
    if (Is(topic, TOPIC_DEVICE_BACKUP_REQUEST)) {
        return OnBackupRequest(payload, length);
    }
    if (Is(topic, TOPIC_DEVICE_BACKUP_SET)) {
        if (BackupRestoreFromFtp(payload, length) != 0) {
            return 1;
        }
        return BackupRestoreFromWeb(payload, length);
    }
    if (Is(topic, TOPIC_ALIASES_ADD)) {
        if (aliasRestore_) {
            aliasTimer_->Start();
        }
        return 0;
    }
    if (Is(topic, TOPIC_DEVICE_BACKUP_CALLALIASE_SET)) {
        return OnAliasChunk(payload, length);
    }
    return 0;
}

int BackupService::OnBackupRequest(const char* payload, int length) {
    BackupRequestModel request;
    if (!request.FromJsonString(payload, length > 0 ? length : -1) || !request.IsValid()) {
        Notify("Backup request error");
        Log("[E] BackupRequest error");
        return 0;
    }
    BackupConfiguration backup(with_, request.callerAliases->value, request.gateAliases->value,
                               request.decryptFileConfig->value, request.whoIsUser->value,
                               request.whichIsInterface->value);
    switch (backup.Backup()) {
        case BackupConfiguration::kDelivered:
            Notify("Success backup request");
            return 1;
        case BackupConfiguration::kFtpFailed:
            return 0;  // already answered
        default:
            Notify("Backup request error");
            return 0;
    }
}

void BackupService::PublishAliasChunk(void* service, const char* text, int length) {
    auto* self = static_cast<BackupService*>(service);
    self->with_.connection->PublishRaw(Topic(TOPIC_DEVICE_BACKUP_CALLALIASE_GET), 0, text, length,
                                       0);
}

int BackupService::OnAliasChunk(const char* payload, int length) {
    BackupChunkModel chunk;
    if (!chunk.FromJsonString(payload, length > 0 ? length : -1) || !chunk.IsManipulationValid()) {
        return 0;
    }
    if (chunk.backupManipulation->value == kExport) {
        if (chunk.IsRequest()) {
            chunks_ = BackupConfiguration::ReadFileToBase64("/storage0/CallersAliasesV1.dat");
            chunk.totalChunk->value =
                static_cast<unsigned>((chunks_.size() + kChunkSize - 1) / kChunkSize);
        }
        chunk.numberChunk->value += 1;
        if (chunk.numberChunk->value > chunk.totalChunk->value) {
            return 0;
        }
        std::string piece = chunks_.substr(0, kChunkSize);
        chunks_.erase(0, piece.size());
        chunk.data->SetValue(reinterpret_cast<unsigned char*>(&piece[0]),
                             static_cast<int>(piece.size()));
        chunk.ToJsonString(this, &BackupService::PublishAliasChunk);
        return 1;
    }
    if (chunk.backupManipulation->value != kImport || chunk.IsRequest()) {
        return 0;
    }
    if (chunk.numberChunk->value == 1) {
        chunks_.clear();
    }
    if (chunk.numberChunk->value > chunk.totalChunk->value) {
        return 0;
    }
    if (chunk.data->value != nullptr && chunk.data->length > 0) {
        chunks_.append(reinterpret_cast<const char*>(chunk.data->value),
                       static_cast<size_t>(chunk.data->length));
    }
    chunk.data->SetValue(nullptr, 0);
    chunk.numberChunk->value += 1;
    chunk.ToJsonString(this, &BackupService::PublishAliasChunk);
    return 1;
}

bool BackupService::GetBackupFromFtp(FtpRestoreRequestModel& request, std::string& text) {
    FtpClient client(request.user->value, request.password->value);
    char host[kTextSize] = {};
    int port = kDefaultFtpPort;
    if (!SplitHostAndPort(request.address->value, host, sizeof host, &port) || port < 1 ||
        port > 65535) {
        Log("[W] GetBackupFromFtp:: Can't parse server address %s", request.address->value);
        return false;
    }
    std::string received;
    if (!client.Connect(host, static_cast<uint16_t>(port)) || !client.Login() ||
        !client.ChangeDirectory(request.dir->value) ||
        !client.RetrieveFile(request.fileName->value, kChunkSize,
                             [&](int, const uint8_t* data, size_t size) {
                                 received.append(reinterpret_cast<const char*>(data), size);
                                 return true;
                             })) {
        return false;
    }
    text.swap(received);
    return true;
}

int BackupService::BackupRestoreFromFtp(const char* payload, int length) {
    FtpRestoreRequestModel ftp;
    RestoreRequestModel request(&ftp);
    bool parsed = false;
    {
        // A document in the message is no transfer request: nothing to log.
        const QuietRead quiet;
        parsed = request.FromJsonString(payload, length > 0 ? length : -1);
    }
    if (!parsed ||
        request.whichIsInterface->value != static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP) ||
        !request.IsValid()) {
        return 0;
    }
    std::string text;
    if (!GetBackupFromFtp(ftp, text)) {
        Notify("Check login or password");
        return 0;
    }
    const unsigned interface = request.whichIsInterface->value;
    const bool ignoreNetwork = request.isIgnoreNetworkSettings->value;
    auto logRequest = [&]() {
        Log("[I] A request to restore the backup has been sent, From: %s: %s/%s, Filename: %s",
            ChangeOriginNames::Get(static_cast<int>(interface)), ftp.address->value, ftp.dir->value,
            ftp.fileName->value);
    };

    // Packed first.
    {
        EncryptDataModel first(0);
        std::unique_ptr<EncryptDataModel> doc;
        void* parse = nullptr;
        {
            // A readable document is no packed one: nothing to log yet.
            const QuietRead quiet;
            JsonObject::EndFromJsonString(first.BeginFromJsonString(text.c_str(), -1));
            doc.reset(CreateEncryptDataModel(first));
            parse = doc->BeginFromJsonString(text.c_str(), -1);
        }
        if (parse != nullptr && doc->CheckSign()) {
            RestoreConfiguration restore(For(request));
            logRequest();
            const bool stored =
                restore.Process(*doc, ignoreNetwork, interface, ftp.fileName->value);
            JsonObject::EndFromJsonString(parse);
            Notify(RestoreAnswer(stored, restore).c_str());
            return 1;
        }
        JsonObject::EndFromJsonString(parse);
    }

    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    if (!header.FromJsonString(text.c_str(), -1)) {
        return 0;
    }
    std::unique_ptr<DecryptDataModel> doc(Typification(header));
    // The sounds and the picture point into the parsed document until it ends.
    void* parse = doc != nullptr ? doc->BeginFromJsonString(text.c_str(), -1) : nullptr;
    if (parse == nullptr || !doc->ToCurrentVersion() || !doc->IsValid()) {
        JsonObject::EndFromJsonString(parse);
        Log("[E] BackupRestoreFromFtp:: Parse model error");
        Notify("Parse model error");
        return 0;
    }
    RestoreConfiguration restore(For(request));
    logRequest();
    const bool stored = restore.Start(*doc, doc->totalRecordsAliases->value, ignoreNetwork,
                                      interface, ftp.fileName->value);
    JsonObject::EndFromJsonString(parse);
    Notify(RestoreAnswer(stored, restore).c_str());
    return 1;
}

int BackupService::BackupRestoreFromWeb(const char* payload, int length) {
    const int size = length > 0 ? length : -1;
    bool restored = false;
    {
        EncryptDataModel first(0);
        RestoreRequestModel request(&first);
        std::unique_ptr<EncryptDataModel> doc;
        void* parse = nullptr;
        {
            // A readable document is no packed one: nothing to log yet.
            const QuietRead quiet;
            JsonObject::EndFromJsonString(request.BeginFromJsonString(payload, size));
            doc.reset(CreateEncryptDataModel(first));
            request.SetData(doc.get());
            parse = request.BeginFromJsonString(payload, size);
        }
        if (parse != nullptr && !chunks_.empty()) {
            // Aliases imported in chunks replace whatever the message carried.
            doc->callersAliases->SetValue(reinterpret_cast<unsigned char*>(&chunks_[0]),
                                          static_cast<int>(chunks_.size()));
        }
        if (parse != nullptr && request.IsValid() && doc->CheckSign()) {
            RestoreConfiguration restore(For(request));
            Log("[I] A request to restore the backup has been sent, From: %s, Filename: %s",
                ChangeOriginNames::Get(static_cast<int>(request.whichIsInterface->value)),
                request.fileName->value);
            restore.Process(*doc, request.isIgnoreNetworkSettings->value,
                            request.whichIsInterface->value, request.fileName->value);
            restored = true;
        }
        JsonObject::EndFromJsonString(parse);
        chunks_.clear();
    }
    if (restored) {
        return 1;
    }

    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    RestoreRequestModel request(&header);
    if (!request.FromJsonString(payload, size)) {
        Log("[E] BackupRestoreFromWeb:: Parse model error");
        return 0;
    }
    std::unique_ptr<DecryptDataModel> doc(Typification(header));
    if (doc != nullptr) {
        request.SetData(doc.get());
    }
    void* parse = doc != nullptr ? request.BeginFromJsonString(payload, size) : nullptr;
    if (parse == nullptr || !request.IsValid() || !doc->ToCurrentVersion() || !doc->IsValid()) {
        JsonObject::EndFromJsonString(parse);
        Log("[E] BackupRestoreFromWeb:: Parse model error");
        return 0;
    }
    const unsigned interface = request.whichIsInterface->value;
    const unsigned aliasCount = doc->totalRecordsAliases->value;
    RestoreConfiguration restore(For(request));
    Log("[I] A request to restore the backup has been sent, From: %s, Filename: %s",
        ChangeOriginNames::Get(static_cast<int>(interface)), request.fileName->value);
    const bool stored = restore.Start(*doc, aliasCount, request.isIgnoreNetworkSettings->value,
                                      interface, request.fileName->value);
    JsonObject::EndFromJsonString(parse);
    if (stored && interface == static_cast<unsigned>(CHANGE_ORIGIN_WEB_BACKUP) && aliasCount != 0) {
        aliasRestore_ = true;
        aliasTimer_->Start();
    }
    return 1;
}
