/*
 * Answers the broker's backup and restore messages: each request is parsed into a JSON model, the
 * backup or restore it asks for is run, and short answers go out through Notify. OnMessage sorts
 * by topic; API backups and restores from an FTP server go through StartJob to a single worker
 * thread, while the others run on the calling thread and are refused while Working() is true.
 * Alias chunks gather in chunks_, and a packed restore carried in a message takes them in.
 * workerLock_ guards worker_ and working_, and stopping_ tells a running transfer to end when the
 * service is destroyed.
 */
#include "intercom/backup/BackupService.h"

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "common/payloads/BackupChunkModel.h"
#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/TagScope.h"
#include "common/system/FtpClient.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/RestoreAnswers.h"
#include "common/text/TextFormat.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/backup/RestoreConfiguration.h"
#include "intercom/board/RebootRequests.h"
#include "json/FieldRead.h"
#include "log/Log.h"
#include "storage/CallersAliasesList.h"

namespace {

// Also the size of the host buffer in Download, so that buffer matches the address field the host
// is cut from.
constexpr int kTextSize = 256;
constexpr const char* kModelName = "QX-5050";
constexpr int kDefaultFtpPort = 21;
// kExport and kImport are the two values of backupManipulation that OnAliasChunk acts on; any
// other gets no answer.
constexpr unsigned kExport = 1;
constexpr unsigned kImport = 2;
// An alias record is at most 256 bytes (its length byte and what it counts); the file adds its
// header.
constexpr size_t kAliasRecordLimit = 256;
constexpr size_t kAliasFileHeader = 64;
constexpr size_t kAliasFileLimit =
    kAliasFileHeader + static_cast<size_t>(CallersAliasesList::kLimit) * kAliasRecordLimit;

// The answer to a restore: a document refused before anything was written says why.
std::string RestoreAnswer(bool stored, const RestoreConfiguration& restore) {
    if (stored) {
        return restore_answer::kRestored;
    }
    // The specific reasons come before the general one: kNotStored is the answer only when the
    // restore left neither a NoRoom nor a Refusal text.
    if (!restore.NoRoom().empty()) {
        return restore_answer::kNoRoom + restore.NoRoom();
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

// The name must equal kModelName exactly and the interface must be one of three origins.
// OnBackupRequest relies on this: after the check, whatever is not the API origin is one of the
// other two.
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

// Parsing the request also fills the object behind "data", so one message yields the envelope and
// its document together. That object stays the caller's and has to live as long as the request is
// parsed or read.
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

// Lets one payload be parsed twice through the same request: first into a general model, then into
// the exact model chosen from what the first one read.
void RestoreRequestModel::SetData(JsonObject* data) {
    ReInsertValue("data", data, false);
}

// Base64 turns every 3 bytes, or a last group of 1 or 2, into 4 characters. A file with one record
// would be 64 + 256 = 320 bytes: (320 + 2) / 3 = 107 groups, 428 characters.
const size_t BackupService::kAliasTextLimit = (kAliasFileLimit + 2) / 3 * 4;
// Rounded up, so a part chunk counts as a whole one: 65536 characters make 1 chunk, 65537 make 2.
const unsigned BackupService::kAliasChunkLimit =
    static_cast<unsigned>((kAliasTextLimit + kChunkSize - 1) / kChunkSize);

BackupService::BackupService(const BackupCollaborators& with, uint32_t aliasesRebootDelayMs,
                             const BackupWaits& waits)
    : with_(with),
      waits_(waits),
      aliasTimer_(std::make_unique<OneShotTimer>(aliasesRebootDelayMs,
                                                 &BackupService::OnAliasesRestoreTimer, this)) {
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_REQUEST));
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_SET));
    topics_.insert(Topic(TOPIC_ALIASES_ADD));
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_CALLALIASE_SET));
    // Registration comes last because messages may arrive from here on, and OnMessage needs the
    // topics, the collaborators and the timer in place.
    with_.connection->AddHandler(this);
}

// The order matters. Leaving the connection first stops new requests, and raising stopping_ makes
// StartJob refuse and ends a transfer. The thread is then taken out under the lock but joined
// outside it, because the worker needs workerLock_ to clear working_ and joining under it would
// deadlock. The timer goes last; its callback uses this object.
BackupService::~BackupService() {
    with_.connection->RemoveHandler(this);
    stopping_ = true;
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(workerLock_);
        worker.swap(worker_);
    }
    if (worker.joinable()) {
        worker.join();
    }
    aliasTimer_.reset();
}

bool BackupService::Working() {
    std::lock_guard<std::mutex> lock(workerLock_);
    return working_;
}

// Hands the job to a fresh thread if none is busy. The lock is held from the check to the start,
// so two callers cannot both find the worker free, and a very short job cannot clear working_
// before this method has finished assigning worker_.
bool BackupService::StartJob(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(workerLock_);
    if (working_ || stopping_.load()) {
        return false;
    }
    // A worker that cleared working_ has nothing left to do but return.
    if (worker_.joinable()) {
        // The join is required, since assigning to a joinable std::thread terminates the program.
        // Holding the lock here is harmless: working_ is false, so the old worker has already
        // released it for the last time.
        worker_.join();
    }
    // Read on the calling thread, while the request is being handled, and carried into the worker
    // so that its answers go out under the same tag.
    const MqttTag tag = MqttCurrentTag();
    working_ = true;
    try {
        worker_ = std::thread([this, tag, job = std::move(job)] {
            {
                // The inner block ends the tag's scope before working_ is cleared, so the job is
                // wholly over by the time another can start.
                const TagScope scope(tag);
                job();
            }
            std::lock_guard<std::mutex> done(workerLock_);
            working_ = false;
        });
    } catch (const std::system_error&) {
        // Without this reset a failed thread start would leave the service busy for good, since no
        // worker exists to clear the flag.
        working_ = false;
        Log("[E] BackupService:: no worker for the request");
        return false;
    }
    return true;
}

void BackupService::Notify(const char* text) {
    with_.connection->Publish(Topic(TOPIC_DEVICE_BACKUP_NOTIFY), text, 0);
}

void BackupService::DropChunks() {
    // Swapping with an empty string releases the buffer, which clear() would normally keep; an
    // alias text can run to many chunks.
    std::string().swap(chunks_);
    lastChunk_ = 0;
}

BackupCollaborators BackupService::For(const RestoreRequestModel& request) const {
    // Works on a copy, so the requester of one restore does not stay behind in with_ for the next
    // request.
    BackupCollaborators with = with_;
    with.requester = request.whoIsUser->value;
    return with;
}

void BackupService::OnAliasesRestoreTimer(void* service) {
    auto* self = static_cast<BackupService*>(service);
    RequestReboot(*self->with_.connection, REBOOT_SOURCE_RESTORE, self->with_.board, "");
}

// A restore message is offered to the FTP path first. That path returns 0 only if the message is
// no FTP request, so a busy worker still counts as handled and the message is not tried again as a
// document.
int BackupService::OnMessage(const char* topic, const char* payload, int length) {
    if (Is(topic, TOPIC_DEVICE_BACKUP_REQUEST)) {
        return OnBackupRequest(payload, length);
    }
    if (Is(topic, TOPIC_DEVICE_BACKUP_SET)) {
        if (BackupRestoreFromFtp(payload, length) != 0) {
            return 1;
        }
        // One restore at a time: a document in a message waits for no server, but the restore
        // from a server under way writes the same records.
        if (Working()) {
            Log("[W] BackupRestoreFromWeb:: another backup or restore is under way");
            Notify(restore_answer::kBusy);
            return 0;
        }
        return BackupRestoreFromWeb(payload, length);
    }
    if (Is(topic, TOPIC_ALIASES_ADD)) {
        // Each alias that arrives after a readable web restore starts the countdown again. With
        // the default 80 s, an alias 60 s after the restore moves the reboot to 140 s after it.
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

// Only the API origin uses the worker. Its return value of 1 means the upload was started, not
// finished; the result follows through Notify. The other origins finish their backup before this
// method returns.
int BackupService::OnBackupRequest(const char* payload, int length) {
    BackupRequestModel request;
    if (!request.FromJsonString(payload, length > 0 ? length : -1) || !request.IsValid()) {
        Notify("Backup request error");
        Log("[E] BackupRequest error");
        return 0;
    }
    if (request.whichIsInterface->value == static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP)) {
        // An upload to the FTP server: on the worker, done before the client stops waiting.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(waits_.BackupTransferMs());
        // The fields are copied out because request is a local that is gone while the worker runs.
        // The user in particular must be a std::string, as a captured pointer would dangle.
        const bool aliases = request.callerAliases->value;
        const bool gates = request.gateAliases->value;
        const bool readable = request.decryptFileConfig->value;
        const std::string user = request.whoIsUser->value;
        const unsigned interface = request.whichIsInterface->value;
        const bool started = StartJob([=] {
            BackupConfiguration backup(with_, aliases, gates, readable, user.c_str(), interface);
            // The deadline was fixed before the thread started, so the time taken to start it
            // counts against the transfer. stopping_ lets the destructor cut the upload short.
            backup.SetTransferBounds(deadline, &stopping_);
            switch (backup.Backup()) {
                case BackupConfiguration::kDelivered:
                    Notify("Success backup request");
                    break;
                case BackupConfiguration::kFtpFailed:
                    break;  // already answered
                default:
                    Notify("Backup request error");
                    break;
            }
        });
        if (!started) {
            Log("[W] BackupRequest:: another backup or restore is under way");
            Notify(kBackupBusy);
            return 0;
        }
        return 1;
    }
    if (Working()) {
        Log("[W] BackupRequest:: another backup or restore is under way");
        Notify(kBackupBusy);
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

// Moves the alias file one chunk per message in either direction, with the other side setting the
// pace: each message it sends draws one reply. Both directions share chunks_, so a new export
// request discards an import that is only partly gathered.
int BackupService::OnAliasChunk(const char* payload, int length) {
    BackupChunkModel chunk;
    if (!chunk.FromJsonString(payload, length > 0 ? length : -1) || !chunk.IsManipulationValid()) {
        return 0;
    }
    if (chunk.backupManipulation->value == kExport) {
        if (chunk.IsRequest()) {
            // Back to zero because chunks_ no longer holds imported pieces; an import can then go
            // on only by starting again at chunk 1.
            lastChunk_ = 0;
            chunks_ = BackupConfiguration::ReadFileToBase64("/storage0/CallersAliasesV1.dat");
            // Rounded up: a text of 150000 characters gives 3 chunks, of 65536, 65536 and 18928
            // characters.
            chunk.totalChunk->value =
                static_cast<unsigned>((chunks_.size() + kChunkSize - 1) / kChunkSize);
        }
        // The incoming number is that of the chunk the other side already has, so the reply
        // carries the next. After 3 of 3 the number becomes 4 and the export ends without a reply.
        // An empty file gives a total of 0, so nothing is published at all.
        chunk.numberChunk->value += 1;
        if (chunk.numberChunk->value > chunk.totalChunk->value) {
            return 0;
        }
        std::string piece = chunks_.substr(0, kChunkSize);
        // The front of the text is removed as it is sent, so the next message finds its piece at
        // position 0. The number in the message does not select a position: a piece once sent
        // cannot be asked for again.
        chunks_.erase(0, piece.size());
        if (chunks_.empty()) {
            DropChunks();
        }
        // piece stays alive until ToJsonString has returned, so the field's pointer holds while
        // the message is being published.
        chunk.data->SetValue(reinterpret_cast<unsigned char*>(&piece[0]),
                             static_cast<int>(piece.size()));
        chunk.ToJsonString(this, &BackupService::PublishAliasChunk);
        return 1;
    }
    if (chunk.backupManipulation->value != kImport || chunk.IsRequest()) {
        return 0;
    }
    const unsigned number = chunk.numberChunk->value;
    const unsigned total = chunk.totalChunk->value;
    // Chunk 1 always begins a new import. Dropping the old pieces also sets lastChunk_ to 0, which
    // is what lets number 1 pass the order check below.
    if (number == 1) {
        DropChunks();
    }
    if (number > total) {
        return 0;
    }
    // A chunk without data counts as 0 bytes and still advances the sequence. In the check below
    // the subtraction cannot wrap: chunks_ is either empty or made of pieces that passed the same
    // check.
    const size_t bytes = chunk.data->value != nullptr && chunk.data->length > 0
                             ? static_cast<size_t>(chunk.data->length)
                             : 0;
    // The pieces of one file in order, never more than the largest alias file the panel keeps:
    // anything else would pile up in memory.
    if (number != lastChunk_ + 1 || total > kAliasChunkLimit ||
        bytes > kAliasTextLimit - chunks_.size()) {
        Log("[E] BackupService:: alias chunk %u of %u refused (after chunk %u, %zu bytes), the "
            "chunks are dropped",
            number, total, lastChunk_, chunks_.size() + bytes);
        // One chunk out of order ends the whole import. If chunk 4 follows chunk 2, then 4 is not
        // 2 + 1, the pieces are dropped, and the sender has to begin again at 1.
        DropChunks();
        return 0;
    }
    if (bytes > 0) {
        chunks_.append(reinterpret_cast<const char*>(chunk.data->value), bytes);
    }
    lastChunk_ = number;
    // The reply is the same message without its data and with the number of the chunk wanted next.
    // After chunk 3 of 3 it says 4, which is past the total and so marks the end.
    chunk.data->SetValue(nullptr, 0);
    chunk.numberChunk->value += 1;
    chunk.ToJsonString(this, &BackupService::PublishAliasChunk);
    return 1;
}

// Fills text on success and answer on failure, never both. It runs on the worker and may block
// until the deadline.
bool BackupService::Download(FtpRestoreRequestModel& request, std::string& text,
                             std::string& answer) {
    const int limit = MessageSizeLimits::ForTopic(Topic(TOPIC_DEVICE_BACKUP_SET));
    const int32_t transferMs = waits_.RestoreTransferMs();
    FtpClient::Options options;
    options.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transferMs);
    options.cancel = &stopping_;
    // The document a restore takes in a message is the largest it reads from a server.
    options.retrieveLimit = static_cast<uint64_t>(limit);
    FtpClient client(request.user->value, request.password->value, options);
    char host[kTextSize] = {};
    int port = kDefaultFtpPort;
    // The range is checked before the cast to uint16_t, which would otherwise wrap: 65557 would
    // quietly become port 21.
    if (!SplitHostAndPort(request.address->value, host, sizeof host, &port) || port < 1 ||
        port > 65535) {
        Log("[W] GetBackupFromFtp:: Can't parse server address %s", request.address->value);
        answer = "Check login or password";
        return false;
    }
    // Gathered apart from text, so a transfer that breaks off halfway never hands a partial
    // document to the caller.
    std::string received;
    // The && chain stops at the first step that fails, and LastFailure below then tells which
    // answer to give.
    if (client.Connect(host, static_cast<uint16_t>(port)) && client.Login() &&
        client.ChangeDirectory(request.dir->value) &&
        client.RetrieveFile(request.fileName->value, kChunkSize,
                            [&](int, const uint8_t* data, size_t size) {
                                received.append(reinterpret_cast<const char*>(data), size);
                                return true;
                            })) {
        text.swap(received);
        return true;
    }
    const char* server = request.address->value;
    switch (client.LastFailure()) {
        case FtpClient::Failure::kTooLarge:
            answer = std::string(restore_answer::kRefused) + "Document size " +
                     std::to_string(client.AnnouncedSize()) + " bytes, more than the " +
                     std::to_string(limit) + " a restore takes";
            break;
        case FtpClient::Failure::kTimedOut:
            answer = std::string(restore_answer::kNotDownloaded) + "the server " + server +
                     " did not send the whole file within " + std::to_string(transferMs / 1000) +
                     " s";
            break;
        case FtpClient::Failure::kOverrun:
            answer = std::string(restore_answer::kNotDownloaded) + "the server " + server +
                     " sent more than the " + std::to_string(client.AnnouncedSize()) +
                     " bytes it announced";
            break;
        case FtpClient::Failure::kCut:
            answer = std::string(restore_answer::kNotDownloaded) + "the server " + server +
                     " broke off the transfer";
            break;
        case FtpClient::Failure::kStopped:
            answer = std::string(restore_answer::kNotDownloaded) +
                     "the panel stopped before the transfer from " + server + " ended";
            break;
        // Every failure without a case of its own ends here, so this answer need not mean that the
        // login itself was refused.
        default:
            answer = "Check login or password";
            break;
    }
    return false;
}

int BackupService::BackupRestoreFromFtp(const char* payload, int length) {
    FtpRestoreRequestModel ftp;
    RestoreRequestModel request(&ftp);
    bool parsed = false;
    {
        // A document in the message is no transfer request: nothing to log.
        FieldRead quiet(FieldRead::kQuiet);
        parsed = request.FromJsonString(payload, length > 0 ? length : -1, quiet);
    }
    // Returning 0 passes the message on to BackupRestoreFromWeb, so a document must not be claimed
    // here: only a valid request with the API origin is.
    if (!parsed ||
        request.whichIsInterface->value != static_cast<unsigned>(CHANGE_ORIGIN_API_BACKUP) ||
        !request.IsValid()) {
        return 0;
    }
    // The worker outlives this call, so it gets its own copy of the text and parses it again; the
    // models here are locals and cannot be handed over.
    std::string copy(payload, length > 0 ? static_cast<size_t>(length) : strlen(payload));
    if (!StartJob([this, copy = std::move(copy)] { RestoreFromFtp(copy); })) {
        Log("[W] BackupRestoreFromFtp:: another backup or restore is under way");
        Notify(restore_answer::kBusy);
    }
    return 1;
}

void BackupService::RestoreFromFtp(const std::string& payload) {
    // ftp is declared before request because request points at it, and so it is also destroyed
    // later.
    FtpRestoreRequestModel ftp;
    RestoreRequestModel request(&ftp);
    {
        FieldRead quiet(FieldRead::kQuiet);
        if (!request.FromJsonString(payload.c_str(), static_cast<int>(payload.size()), quiet)) {
            return;
        }
    }
    std::string text;
    std::string answer;
    if (Download(ftp, text, answer)) {
        answer = RestoreText(text, request, ftp);
    } else {
        Log("[E] BackupRestoreFromFtp:: %s", answer.c_str());
    }
    Notify(answer.c_str());
}

// Tries the text as a packed document, then as a readable one. Each kind is parsed twice: a first
// pass reads enough to choose the model, and a second fills the chosen one. The parse handle stays
// open until the restore is over and is ended on each path out.
std::string BackupService::RestoreText(const std::string& text, RestoreRequestModel& request,
                                       FtpRestoreRequestModel& ftp) {
    const unsigned interface = request.whichIsInterface->value;
    const bool ignoreNetwork = request.isIgnoreNetworkSettings->value;
    // Shared by both kinds of document. It names the server, directory and file, and leaves the
    // FTP user and password out of the log.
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
            FieldRead quiet(FieldRead::kQuiet);
            JsonObject::EndFromJsonString(first.BeginFromJsonString(text.c_str(), -1, quiet));
            doc.reset(CreateEncryptDataModel(first));
            FieldRead quietDoc(FieldRead::kQuiet);
            parse = doc->BeginFromJsonString(text.c_str(), -1, quietDoc);
        }
        // Without a passing sign the text is not restored as packed; it falls through and is tried
        // as a readable document.
        if (parse != nullptr && doc->CheckSign()) {
            RestoreConfiguration restore(For(request));
            logRequest();
            const bool stored =
                restore.Process(*doc, ignoreNetwork, interface, ftp.fileName->value);
            JsonObject::EndFromJsonString(parse);
            return RestoreAnswer(stored, restore);
        }
        JsonObject::EndFromJsonString(parse);
    }

    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    std::unique_ptr<DecryptDataModel> doc;
    if (header.FromJsonString(text.c_str(), -1)) {
        doc.reset(Typification(header));
    }
    // The sounds and the picture point into the parsed document until it ends.
    void* parse = doc != nullptr ? doc->BeginFromJsonString(text.c_str(), -1) : nullptr;
    // The order counts: the document is first brought to the current version, and only then judged
    // by IsValid. A null doc leaves parse null, so the test stops before using it.
    if (parse == nullptr || !doc->ToCurrentVersion() || !doc->IsValid()) {
        JsonObject::EndFromJsonString(parse);
        Log("[E] BackupRestoreFromFtp:: Parse model error");
        return restore_answer::kUnusable;
    }
    RestoreConfiguration restore(For(request));
    logRequest();
    const bool stored = restore.Start(*doc, doc->totalRecordsAliases->value, ignoreNetwork,
                                      interface, ftp.fileName->value);
    JsonObject::EndFromJsonString(parse);
    return RestoreAnswer(stored, restore);
}

// Takes the same two attempts as RestoreText, but the document sits under "data" in the request,
// so the envelope is parsed along with it each time. A failed packed attempt goes unlogged, as the
// message may still be a readable document.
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
            FieldRead quiet(FieldRead::kQuiet);
            JsonObject::EndFromJsonString(request.BeginFromJsonString(payload, size, quiet));
            doc.reset(CreateEncryptDataModel(first));
            request.SetData(doc.get());
            FieldRead quietDoc(FieldRead::kQuiet);
            parse = request.BeginFromJsonString(payload, size, quietDoc);
        }
        if (parse != nullptr && !chunks_.empty()) {
            // Aliases imported in chunks replace whatever the message carried.
            doc->callersAliases->SetValue(reinterpret_cast<unsigned char*>(&chunks_[0]),
                                          static_cast<int>(chunks_.size()));
        }
        // Tested after the imported aliases are in place, so CheckSign sees the document as it
        // will be restored.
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
        // Has to wait until Process is done, as the aliases field was given a pointer into
        // chunks_. It runs whether or not the packed attempt succeeded, so imported chunks serve
        // one restore message at most.
        DropChunks();
    }
    if (restored) {
        return 1;
    }

    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    RestoreRequestModel request(&header);
    if (!request.FromJsonString(payload, size)) {
        Log("[E] BackupRestoreFromWeb:: Parse model error");
        Notify(restore_answer::kUnusable);
        return 0;
    }
    std::unique_ptr<DecryptDataModel> doc(Typification(header));
    if (doc != nullptr) {
        request.SetData(doc.get());
    }
    void* parse = doc != nullptr ? request.BeginFromJsonString(payload, size) : nullptr;
    // doc is null when Typification knows no model; parse is then null as well, and the later
    // conditions that use doc are not reached.
    if (parse == nullptr || !request.IsValid() || !doc->ToCurrentVersion() || !doc->IsValid()) {
        JsonObject::EndFromJsonString(parse);
        Log("[E] BackupRestoreFromWeb:: Parse model error");
        Notify(restore_answer::kUnusable);
        return 0;
    }
    // Both values are read out here because they are still needed after the parse has been ended.
    const unsigned interface = request.whichIsInterface->value;
    const unsigned aliasCount = doc->totalRecordsAliases->value;
    RestoreConfiguration restore(For(request));
    Log("[I] A request to restore the backup has been sent, From: %s, Filename: %s",
        ChangeOriginNames::Get(static_cast<int>(interface)), request.fileName->value);
    const bool stored = restore.Start(*doc, aliasCount, request.isIgnoreNetworkSettings->value,
                                      interface, request.fileName->value);
    JsonObject::EndFromJsonString(parse);
    // Only a stored restore from the web interface that announces aliases waits for them: they
    // arrive later as separate messages, and the timer reboots the panel once they stop. With a
    // count of 0 no timer is started.
    if (stored && interface == static_cast<unsigned>(CHANGE_ORIGIN_WEB_BACKUP) && aliasCount != 0) {
        aliasRestore_ = true;
        aliasTimer_->Start();
    }
    return 1;
}
