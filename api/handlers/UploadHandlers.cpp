// The upload routes of the display picture and the notification sounds. Each upload's chunk
// callback collects into the controller; the POST of the same path acts on it. Nothing is written
// to a file, so the client's file name is never used.
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/clients/EventManager.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr int32_t kHandsetNotifyMode = 0x100;

// Empty, its memory given back: an upload's bytes last only as long as the upload.
void Drop(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t>().swap(buffer);
}

// The keeper's failure line is its own fault (500); an upload that did not go out can be tried
// again (503), one without an answer in time may still be kept (504). The answers keep the
// response's empty body.
HttpResponse& UploadReply(HttpResponse& response, SettingsVerdict::Kind kind, int32_t okStatus) {
    SettingsVerdict verdict;
    verdict.kind = kind;
    return VerdictReply(response, verdict, VerdictRule{okStatus, kRefusalIsFault, kKeepBody});
}

HttpResponse PlainReply(int32_t status) {
    HttpResponse response;
    response.status = status;
    response.headers["Content-Type"] = "text/plain";
    return response;
}

void AppendUpTo(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& piece, size_t limit) {
    if (buffer.size() < limit) {
        const size_t room = limit - buffer.size();
        buffer.insert(buffer.end(), piece.begin(),
                      piece.begin() + static_cast<long>(piece.size() < room ? piece.size() : room));
    }
}

}  // namespace

// Display picture

bool ApiController::OnImageChunk(int event, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    if (event == kUploadFileStart || event == kUploadFileAbort) {
        Drop(displayImage_);
    } else if (event == kUploadFileData) {
        // One byte over the only size used is enough to refuse a larger upload.
        AppendUpTo(displayImage_, bytes, kDisplayImageBytes + 1);
    }
    return true;
}

HttpResponse ApiController::OnUploadImage(HttpRequest& request) {
    // Only the picture this request carried is sent: one left by another request never is, and
    // a POST without a picture leaves alone the one an upload is collecting.
    std::vector<uint8_t> image;
    if (!request.uploadFilePath.empty()) {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        image.swap(displayImage_);
    }
    if (request.uploadFilePath.empty() || image.size() != kDisplayImageBytes) {
        return PlainReply(400);
    }
    BmpFlipRows(image);
    HttpResponse response = PlainReply(200);
    return UploadReply(response, settingsCache_->UploadDisplayImage(image), 200);
}

// Notification sounds

bool ApiController::OnSoundChunk(int event, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    if (event == kUploadFileStart || event == kUploadFileAbort) {
        Drop(soundUpload_);
    } else if (event == kUploadFileData && soundUpload_.size() <= kSoundUploadLimit) {
        soundUpload_.insert(soundUpload_.end(), bytes.begin(), bytes.end());
    }
    return true;
}

// 0 when the name may be changed now, else the reply's status (the body set for a mode).
static int32_t CheckSoundName(const HttpRequest& request, EventManager& events,
                              HttpResponse& response, std::string& name) {
    auto found = request.pathParams.find("sound_name");
    if (found == request.pathParams.end() || SoundNotifyEventTable().count(found->second) == 0) {
        return 400;
    }
    name = found->second;
    if (name == "notifyTenants" && (events.GetDeviceState() & kHandsetNotifyMode) != 0) {
        FailReply(response, 400, API_ERROR_NOTIFY_TENANTS_MODE);
        return 400;
    }
    return 0;
}

HttpResponse ApiController::OnUploadSound(HttpRequest& request) {
    HttpResponse response = StartReply(200);
    // Only the sound this request carried is sent: one left by another request never is, and a
    // POST without a sound leaves alone the one an upload is collecting.
    std::vector<uint8_t> sound;
    if (!request.uploadFilePath.empty()) {
        std::lock_guard<std::mutex> lock(uploadMutex_);
        sound.swap(soundUpload_);
    }
    auto found = request.pathParams.find("sound_name");
    if (request.uploadFilePath.empty() || found == request.pathParams.end() ||
        SoundNotifyEventTable().count(found->second) == 0 ||
        !IsSoundSizeAllowed(found->second, static_cast<int32_t>(sound.size()))) {
        return EmptyReply(response, 400);
    }
    std::string name;
    if (CheckSoundName(request, *eventManager_, response, name) != 0) {
        response.status = 400;
        return response;
    }
    return UploadReply(response, settingsCache_->UploadSoundFile(sound, name), 200);
}

HttpResponse ApiController::OnDeleteSound(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    std::string name;
    if (CheckSoundName(request, *eventManager_, response, name) != 0) {
        response.status = 400;
        return response;
    }
    return UploadReply(response, settingsCache_->DeleteSoundFile(name), 204);
}
