/*
 * Sends backup and restore requests as JSON over MQTT and turns the service's text answer into a
 * verdict. Both requests go through Exchange, which takes the turn, opens the answer slot,
 * publishes and waits, while OnMessage fills that slot from the connection's side. The slot is
 * shared, so the turn is held until the wait ends. Judged then weighs three facts: whether the
 * request went out, what came back, and whether the text holds the success phrase.
 */
#include "api/clients/BackupClient.h"

#include <cstring>

#include "api/server/JsonStringBuilder.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/RestoreAnswers.h"
#include "common/text/TopicCatalogue.h"

namespace {

constexpr char kDeviceModel[] = "QX-5050";
// The backup service's answer while it runs another client's backup or restore.
constexpr char kBackupBusy[] = "Backup request busy";

}  // namespace

BackupClient::BackupClient(std::shared_ptr<MqttConnection> connection, int32_t backupWaitMs,
                           int32_t restoreWaitMs)
    : connection_(std::move(connection)),
      backupWaitMs_(backupWaitMs),
      restoreWaitMs_(restoreWaitMs) {
    // The topic is listed before the handler is added, so the connection meets a client that
    // already names what it listens to.
    topics_.insert(Topic(TOPIC_DEVICE_BACKUP_NOTIFY));
    connection_->AddHandler(this);
}

BackupClient::~BackupClient() {
    connection_->RemoveHandler(this);
}

// Returns 1 for the notify topic and 0 for others. A length of zero or less gives an empty text,
// which Judged cannot tell from silence.
int BackupClient::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_DEVICE_BACKUP_NOTIFY)) != 0) {
        return 0;
    }
    answer_.Put(std::string(payload, length > 0 ? static_cast<size_t>(length) : 0));
    return 1;
}

// The order of the cases matters: an unsent request also has an empty answer, so sent is looked at
// before the answer. For example, sent with "" gives kNoVerdict, not sent with "" gives kNotSent,
// and sent with a text lacking the success phrase gives kRefused.
SettingsVerdict BackupClient::Judged(bool sent, const std::string& answer, bool done) {
    SettingsVerdict verdict;
    verdict.kind = done             ? SettingsVerdict::kTaken
                   : !sent          ? SettingsVerdict::kNotSent
                   : answer.empty() ? SettingsVerdict::kNoVerdict
                                    : SettingsVerdict::kRefused;
    return verdict;
}

std::string BackupClient::Exchange(const char* topic, const std::string& text, int32_t waitMs,
                                   int32_t* busySeconds, bool* sent) {
    // The service goes on with a request whose client left: the turn stays until it answers.
    const BusyTurn::Hold one =
        busySeconds != nullptr ? requestTurn_.TryTake(waitMs) : requestTurn_.Take(waitMs);
    if (sent != nullptr) {
        *sent = false;
    }
    // Reached only by way of TryTake, since Take returns with the turn held. sent is already false
    // here, so the caller's verdict becomes kNotSent while busySeconds tells how long to stay
    // away.
    if (!one.Held()) {
        if (busySeconds != nullptr) {
            *busySeconds = requestTurn_.SecondsLeft();
        }
        return std::string();
    }
    if (busySeconds != nullptr) {
        *busySeconds = 0;
    }
    {
        // The slot is opened before the publish, so that an answer quicker than the call to Wait
        // has a place to go. The scope ends before the wait: the tag belongs to this publish.
        const TagScope tag(answer_.Open());
        // Nobody answers a request that did not go out: no wait for it.
        if (connection_->PublishRaw(topic, 0, text.data(), static_cast<int>(text.size()), 1) != 0) {
            return "";
        }
    }
    if (sent != nullptr) {
        *sent = true;
    }
    return answer_.Wait(waitMs);
}

SettingsVerdict BackupClient::RequestBackup(bool callerAliases, bool gateAliases,
                                            bool decryptFileConfig, const std::string& userName,
                                            int32_t* busySeconds) {
    JsonStringBuilder json;
    json.AddString("name", kDeviceModel)
        .AddBool("callerAliases", callerAliases)
        .AddBool("gateAliases", gateAliases)
        .AddBool("decryptFileConfig", decryptFileConfig)
        .AddInt("whichIsInterface", CHANGE_ORIGIN_API_BACKUP)
        .AddString("whoIsUser", userName);
    bool sent = false;
    const std::string answer = Exchange(Topic(TOPIC_DEVICE_BACKUP_REQUEST), json.Finish(),
                                        backupWaitMs_, busySeconds, &sent);
    // Needs the whole text to match. The verdict stays kRefused; the 1 is what tells a caller that
    // the service was busy rather than unwilling. It replaces the 0 that Exchange left after a
    // successful send.
    if (busySeconds != nullptr && answer == kBackupBusy) {
        *busySeconds = 1;
    }
    // Silence after it went out: the file may still be stored whole.
    return Judged(sent, answer, answer.find("Success backup request") != std::string::npos);
}

SettingsVerdict BackupClient::RestoreBackup(bool isIgnoreNetworkSettings,
                                            const std::string& userName,
                                            const std::string& fileName, const std::string& address,
                                            const std::string& user, const std::string& password,
                                            const std::string& dir, std::string& answer,
                                            int32_t* busySeconds) {
    // The FTP source is built as an object of its own and finished first, because it goes into the
    // request as ready JSON under "data". The file name goes out twice, inside that object and
    // beside it.
    JsonStringBuilder data;
    data.AddString("fileName", fileName)
        .AddString("address", address)
        .AddString("user", user)
        .AddString("password", password)
        .AddString("dir", dir);
    JsonStringBuilder json;
    json.AddString("name", kDeviceModel)
        .AddRawText("data", data.Finish())
        .AddBool("isIgnoreNetworkSettings", isIgnoreNetworkSettings)
        .AddInt("whichIsInterface", CHANGE_ORIGIN_API_BACKUP)
        .AddString("whoIsUser", userName)
        .AddString("fileName", fileName);
    bool sent = false;
    // Written before the judging and whatever the outcome, so the caller can show the service's
    // own words next to a refusal.
    answer =
        Exchange(Topic(TOPIC_DEVICE_BACKUP_SET), json.Finish(), restoreWaitMs_, busySeconds, &sent);
    if (busySeconds != nullptr && answer == restore_answer::kBusy) {
        *busySeconds = 1;
    }
    // Silence after it went out: the restore may still be made.
    return Judged(sent, answer, answer.find(restore_answer::kRestored) != std::string::npos);
}
