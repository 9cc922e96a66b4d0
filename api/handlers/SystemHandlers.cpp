// The routes that act on the panel as a whole: status, identity and registration, reboot and
// factory reset, the camera firmware from the firmware FTP server, the emergency sound, backup and
// restore through the intercom's backup service, and calls to a dialled number.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/clients/BackupClient.h"
#include "api/clients/CameraUpdateClient.h"
#include "api/clients/EventManager.h"
#include "api/clients/HttpDownloader.h"
#include "api/converters/SecretText.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/PathHelpers.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/StopSignal.h"
#include "common/system/FtpClient.h"
#include "common/text/FirmwareLimits.h"
#include "common/text/RestoreAnswers.h"
#include "log/Log.h"

namespace {

constexpr uint16_t kFtpPort = 21;

HttpResponse Reply(int32_t status) {
    HttpResponse response;
    response.status = status;
    MakeDefaultHeaders(response.headers);
    return response;
}

HttpResponse WrongJson(const RequestParams& body) {
    HttpResponse response = Reply(400);
    return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
}

// 400 naming the key refused.
HttpResponse Refused(const RefusedKey& refused) {
    HttpResponse response = Reply(400);
    return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
}

// An outside server's failure, naming it: its status is never ours.
HttpResponse UpstreamFailed(const std::string& upstream, const std::string& what) {
    HttpResponse response = Reply(502);
    response.SetBody(
        MakeErrorJsonWithDetail(API_ERROR_INTERNAL_REQUEST, "upstream " + upstream + " " + what));
    return response;
}

std::string Seconds(int64_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

// What a download that gave no whole 200 did.
std::string SoundFailure(const HttpDownloader::Result& sound, int32_t boundMs) {
    switch (sound.outcome) {
        case HttpDownloader::Outcome::kWhole:
            return "answered " + std::to_string(sound.status);
        case HttpDownloader::Outcome::kCut:
            return "sent an answer cut short";
        case HttpDownloader::Outcome::kTooLarge:
            return "sends more than the " + std::to_string(EmergencyHelper::kLargestSound) +
                   " bytes of the largest sound";
        case HttpDownloader::Outcome::kTimedOut:
            return "did not answer whole within " + Seconds(boundMs);
        case HttpDownloader::Outcome::kNoAnswer:
        case HttpDownloader::Outcome::kStopped:
            break;
    }
    return "gave no answer";
}

void Audit(const HttpRequest& request) {
    LogToRemoteSyslog(7, "Method: %s, Parameter: %s, Username: %s", request.method.c_str(),
                      request.path.c_str(), GetBasicAuthUserName(request.authorization).c_str());
}

// The restore's texts become FTP commands in the intercom: a line break or a NUL in one would
// start another command.
bool IsSafeFtpText(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// A restore that did not succeed, by the intercom's answer: a document it refused is a 400 naming
// why; the panel's own failure is no fault of the request (500); silence is a 500 that the route
// makes a 504 when the restore went out; a server that did not hand the document over is a 502
// naming it.
HttpResponse RestoreRefusedReply(const std::string& answer) {
    const std::string refused = restore_answer::kRefused;
    if (answer.empty() || answer == restore_answer::kNotStored) {
        return Reply(500);
    }
    const std::string noRoom = restore_answer::kNoRoom;
    if (answer.compare(0, noRoom.size(), noRoom) == 0) {
        HttpResponse response = Reply(507);
        response.SetBody(MakeErrorJsonWithDetail(
            API_ERROR_INTERNAL,
            "storage is full: the restore was not stored, nothing changed; no "
            "room for the " +
                answer.substr(noRoom.size())));
        return response;
    }
    // The server named did not hand the document over: its fault, named, not the request's.
    const std::string notDownloaded = restore_answer::kNotDownloaded;
    if (answer.compare(0, notDownloaded.size(), notDownloaded) == 0) {
        HttpResponse response = Reply(502);
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_INTERNAL_REQUEST,
                                                 "FTP, " + answer.substr(notDownloaded.size())));
        return response;
    }
    HttpResponse response = Reply(400);
    if (answer.compare(0, refused.size(), refused) == 0) {
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SETTINGS_FORMAT,
                                                 answer.substr(refused.size())));
    } else if (answer == restore_answer::kUnusable) {
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SETTINGS_FORMAT, answer));
    }
    return response;
}

}  // namespace

HttpResponse ApiController::OnCheckStatus(HttpRequest& request) {
    Audit(request);
    if (!settingsCache_->RefreshDeviceInfo()) {
        return Reply(500);
    }
    HttpResponse response = Reply(200);
    JsonStringBuilder json;
    json.AddInt("uptime", settingsCache_->GetDeviceInfo().worktime);
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnRegStatus(HttpRequest& request) {
    Audit(request);
    HttpResponse response = Reply(200);
    JsonStringBuilder json;
    json.AddString("acc1_register_status", eventManager_->GetSipRegistrationStatus(1))
        .AddString("acc2_register_status", eventManager_->GetSipRegistrationStatus(2));
    response.SetBody(json.Finish());
    return response;
}

HttpResponse ApiController::OnReboot(HttpRequest& request) {
    // Not sent (the broker is away): nothing restarts; sent and not taken in time: 504.
    return Reply(
        VerdictOutcome(settingsCache_->RequestReboot(GetBasicAuthUserName(request.authorization)))
            .status);
}

HttpResponse ApiController::OnReset(HttpRequest& request) {
    RequestParams params;
    if (!params.Parse(request.body)) {
        return WrongJson(params);
    }
    // A body that is no object names no key.
    if (params.Has("")) {
        return Reply(400);
    }
    bool ignoreNetwork = false;
    RefusedKey refused;
    // A switch of another type is refused: a reset that drops it would wipe the network too.
    if (!refused.ReadBool(params, "ignore_network_settings", ignoreNetwork)) {
        return Refused(refused);
    }
    return Reply(
        VerdictOutcome(settingsCache_->RequestFactoryReset(
                           ignoreNetwork ? 1 : 0, GetBasicAuthUserName(request.authorization)))
            .status);
}

HttpResponse ApiController::OnVersion(HttpRequest& request) {
    Audit(request);
    if (!settingsCache_->RefreshDeviceInfo()) {
        return Reply(500);
    }
    const ApiDeviceInfo info = settingsCache_->GetDeviceInfo();
    if (info.product.empty()) {
        return Reply(500);
    }
    char modelVersion[32];
    snprintf(modelVersion, sizeof modelVersion, "%d.%d", info.camera_hw, info.board_hw);
    JsonStringBuilder json;
    json.AddString("model", info.product)
        .AddString("firmware_version", info.camera_sw)
        .AddString("hardware_version", info.periph_board_rev)
        .AddString("serial_number", info.serial_number)
        .AddString("uuid", info.uuid)
        .AddString("mac_address", info.mac)
        .AddString("model_version", modelVersion);
    const std::string body = json.Finish();
    Log("[I] response to version %s", body.c_str());
    HttpResponse response = Reply(200);
    response.SetBody(body);
    return response;
}

bool ApiController::OnFirmwareChunk(int status, const uint8_t* data, size_t length) {
    std::vector<uint8_t> block(data, data + length);
    if (status != FtpClient::kLastChunk) {
        if (pendingFirmwareChunk_.empty()) {
            pendingFirmwareChunk_.swap(block);
            return true;
        }
        const bool sent = cameraUpdateClient_->SendChunk(firmwareChunkKind_, pendingFirmwareChunk_);
        pendingFirmwareChunk_.swap(block);
        firmwareChunkKind_ = CameraUpdateClient::kFollowingBlock;
        firmwareBlockFailed_ = !sent;
        return sent;
    }
    bool sent = true;
    if (!pendingFirmwareChunk_.empty() && !block.empty()) {
        sent = cameraUpdateClient_->SendChunk(firmwareChunkKind_, pendingFirmwareChunk_) &&
               cameraUpdateClient_->SendChunk(CameraUpdateClient::kLastBlock, block);
    } else if (!pendingFirmwareChunk_.empty()) {
        sent =
            cameraUpdateClient_->SendChunk(CameraUpdateClient::kLastBlock, pendingFirmwareChunk_);
    } else if (!block.empty()) {
        sent = cameraUpdateClient_->SendChunk(CameraUpdateClient::kLastBlock, block);
    }
    ResetFirmwareTransfer();
    firmwareBlockFailed_ = !sent;
    return sent;
}

HttpResponse ApiController::OnFirmwareUpdate(HttpRequest&) {
    // An update whose client has gone lets its server and its turn go at once.
    const StopSignal::EndsWithClient mine;
    const BusyTurn::Hold one = firmwareTurn_.TryTake(firmwareBoundMs_);
    if (!one.Held()) {
        return BusyReply(firmwareTurn_.SecondsLeft());
    }
    const BusyTurn::Clock::time_point endsBy =
        BusyTurn::Clock::now() + std::chrono::milliseconds(firmwareBoundMs_);
    const ApiFtpUpdateSettings server = settingsCache_->GetFtpUpdateSettings();
    std::string host;
    uint16_t port = kFtpPort;
    if (!SplitHostPort(server.address, host, port)) {
        Log("[W] can't parse ftp server address %s", server.address.c_str());
        return Reply(500);
    }
    ResetFirmwareTransfer();
    firmwareBlockFailed_ = false;
    cameraUpdateClient_->BeginUpdate(endsBy);
    std::string failure;
    FtpClient::Failure failed = FtpClient::Failure::kNone;
    uint64_t announced = 0;
    {
        FtpClient::Options options;
        options.brokerLog = false;
        options.append = false;
        options.deadline = endsBy;
        options.retrieveLimit = kFirmwarePartitionBytes;
        options.stopped = [] { return StopSignal::BreaksWait(); };
        FtpClient ftp(server.user, server.password, options);
        if (!ftp.Connect(host, port)) {
            failure = "could not be reached";
        } else if (!ftp.Login()) {
            failure = "refused the login";
        } else if (!ftp.ChangeDirectory(server.dir)) {
            failure = "refused the directory";
        } else if (!ftp.RetrieveFile(server.file, CameraUpdateClient::kBlockBytes,
                                     [this](int status, const uint8_t* data, size_t length) {
                                         return OnFirmwareChunk(status, data, length);
                                     })) {
            failure = "did not send the file whole";
        }
        failed = ftp.LastFailure();
        announced = ftp.AnnouncedSize();
    }
    // A transfer stopped half-way leaves nothing for the next update.
    ResetFirmwareTransfer();
    if (failed == FtpClient::Failure::kStopped) {
        // Its client has gone (or the program stops): nobody takes this answer.
        return Reply(500);
    }
    if (firmwareBlockFailed_) {
        // The camera updater refused a block or did not take it in time: nothing was installed.
        return Reply(500);
    }
    if (failed == FtpClient::Failure::kTimedOut) {
        failure = "did not finish within " + Seconds(firmwareBoundMs_);
    } else if (failed == FtpClient::Failure::kTooLarge) {
        failure = "offers " + std::to_string(announced) + " bytes, more than the " +
                  std::to_string(kFirmwarePartitionBytes) + " the camera holds";
    } else if (failed == FtpClient::Failure::kOverrun) {
        failure = "sends more than the " + std::to_string(announced) + " bytes it announced";
    }
    if (!failure.empty()) {
        const std::string upstream = "ftp://" + host + ":" + std::to_string(port);
        Log("[W] can't download firmware: upstream %s %s", upstream.c_str(), failure.c_str());
        return UpstreamFailed(upstream, failure);
    }
    switch (cameraUpdateClient_->WaitUpdateResult()) {
        case CameraUpdateClient::Verdict::kDone:
            return Reply(204);
        case CameraUpdateClient::Verdict::kRefused:
            return Reply(500);
        case CameraUpdateClient::Verdict::kSilent:
            break;
    }
    // The whole image went out and the camera's word on it did not come in time.
    return Reply(504);
}

void ApiController::ResetFirmwareTransfer() {
    pendingFirmwareChunk_.clear();
    pendingFirmwareChunk_.shrink_to_fit();
    firmwareChunkKind_ = CameraUpdateClient::kFirstBlock;
}

HttpResponse ApiController::OnStartEmergency(HttpRequest& request) {
    RequestParams params;
    if (!params.Parse(request.body)) {
        return WrongJson(params);
    }
    // A body that is no object names no key.
    if (params.Has("")) {
        return Reply(400);
    }
    std::string mode;
    std::string url;
    std::string host;
    std::string path;
    uint16_t port = 0;
    bool tls = false;
    RefusedKey refused;
    if (!refused.NeedText(params, "mode", mode) ||
        !refused.Check(mode == "loop" || mode == "once", "mode") ||
        !refused.NeedText(params, "url", url) ||
        !refused.Check(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0, "url") ||
        !refused.Check(HttpDownloader::ParseUrl(url, host, port, path, tls), "url")) {
        return Refused(refused);
    }
    // A download whose client has gone stops at once.
    const StopSignal::EndsWithClient mine;
    HttpDownloader::Result sound;
    {
        HttpDownloader downloader(EmergencyHelper::kLargestSound, soundBoundMs_,
                                  [] { return StopSignal::BreaksWait(); });
        sound = downloader.Get("GET", url, {{"Accept", "*/*"}, {"Connection", "close"}}, {});
    }
    if (sound.outcome == HttpDownloader::Outcome::kStopped) {
        // Nobody takes this answer.
        return Reply(500);
    }
    // Only a whole 200 is a sound: any other answer, or none, is the server's failure.
    if (sound.outcome != HttpDownloader::Outcome::kWhole || sound.status != 200) {
        Log("[I] can't download emergency sound file: %s", url.c_str());
        const std::string upstream =
            std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
        return UpstreamFailed(upstream, SoundFailure(sound, soundBoundMs_));
    }
    const int32_t volume = settingsCache_->GetAudioNotifySettings().volume;
    if (!emergencyHelper_.StartPlayback(mode == "loop", volume, std::move(sound.body))) {
        Log("[I] can't start play sound");
        return Reply(500);
    }
    return Reply(204);
}

HttpResponse ApiController::OnStopEmergency(HttpRequest&) {
    emergencyHelper_.StopPlayback();
    return Reply(204);
}

HttpResponse ApiController::OnBackup(HttpRequest& request) {
    RequestParams params;
    if (!params.Parse(request.body)) {
        return WrongJson(params);
    }
    // A body that is no object names no key.
    if (params.Has("")) {
        return Reply(400);
    }
    bool aliases = false;
    bool gates = true;
    bool decrypt = false;
    RefusedKey refused;
    if (!refused.NeedBool(params, "backup_aliases", aliases) ||
        !refused.ReadBool(params, "backup_gates", gates) ||
        !refused.ReadBool(params, "backup_decrypt", decrypt)) {
        return Refused(refused);
    }
    int32_t busySeconds = 0;
    const SettingsVerdict verdict = backupClient_->RequestBackup(
        aliases, gates, decrypt, GetBasicAuthUserName(request.authorization), &busySeconds);
    if (busySeconds > 0) {
        return BusyReply(busySeconds);
    }
    // The service's failure is its own; sent and not answered in time, the backup may still be
    // stored.
    HttpResponse response = Reply(500);
    return VerdictReply(response, verdict, VerdictRule{204, kRefusalIsFault, kNoBody});
}

HttpResponse ApiController::OnRestore(HttpRequest& request) {
    const ApiFtpBackupSettings server = settingsCache_->GetFtpBackupSettings();
    std::string address = server.address;
    std::string user = server.user;
    std::string password = server.password;
    std::string dir = server.dir;
    RequestParams params;
    if (!params.Parse(request.body)) {
        return WrongJson(params);
    }
    // A body that is no object names no key.
    if (params.Has("")) {
        return Reply(400);
    }
    std::string fileName;
    bool ignoreNetwork = false;
    RefusedKey refused;
    const std::pair<const char*, std::string*> texts[] = {{"filename", &fileName},
                                                          {"address", &address},
                                                          {"user", &user},
                                                          {"password", &password},
                                                          {"dir", &dir}};
    if (!refused.NeedText(params, "filename", fileName) ||
        !refused.ReadBool(params, "isIgnoreNetworkSettings", ignoreNetwork)) {
        return Refused(refused);
    }
    for (const auto& [key, text] : texts) {
        if (!refused.ReadText(params, key, *text) || !refused.Check(IsSafeFtpText(*text), key)) {
            return Refused(refused);
        }
    }
    // The stored login belongs to the stored server: a request that names another server, or
    // another user, brings its own password; "****" stands for the stored one only there.
    const bool storedServer = strcasecmp(address.c_str(), server.address.c_str()) == 0;
    if (!storedServer && !params.Has("user")) {
        user.clear();
    }
    const bool storedLogin = storedServer && user == server.user;
    if (!storedLogin && (!params.Has("password") || IsShownSecret(password))) {
        password.clear();
    } else if (storedLogin) {
        password = KeptSecret(password, server.password);
    }
    const std::string userName = GetBasicAuthUserName(request.authorization);
    std::string answer;
    int32_t busySeconds = 0;
    const SettingsVerdict verdict = backupClient_->RestoreBackup(
        ignoreNetwork, userName, fileName, address, user, password, dir, answer, &busySeconds);
    if (verdict.Ok()) {
        cameraUpdateClient_->SendHardReset(true, userName);
        return Reply(200);
    }
    if (busySeconds > 0) {
        return BusyReply(busySeconds);
    }
    HttpResponse response = RestoreRefusedReply(answer);
    // Sent and not answered in time: the restore may still be made.
    return verdict.kind == SettingsVerdict::kNoVerdict ? UnconfirmedReply(response) : response;
}
