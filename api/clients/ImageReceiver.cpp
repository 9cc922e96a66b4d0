/*
 * Hands out single camera JPEG frames through one shared library subscriber, and answers the image
 * request with them. Start must have succeeded first; until then GetJpegFrame gives an empty
 * frame, which HandleImageRequest turns into status 500. The subscriber is resumed just for the
 * wait, and frameLock_ covers that whole span.
 */
#include "api/clients/ImageReceiver.h"

#include "api/server/PathHelpers.h"
#include "common/runtime/RemoteSyslog.h"
#include "log/Log.h"
#include "platform/lumaret/LumaretImage.h"

ImageReceiver::~ImageReceiver() {
    if (subscriber_ != nullptr) {
        RemoveImageSubscriber(subscriber_);
    }
}

bool ImageReceiver::Start() {
    std::lock_guard<std::mutex> lock(frameLock_);
    if (subscriber_ != nullptr) {
        return true;
    }
    const uint32_t types[] = {kJpegImageType};
    subscriber_ = AddImageSubscriber("ImageReceiver", types, 1);
    if (subscriber_ == nullptr) {
        return false;
    }
    SuspendImage(subscriber_);
    return true;
}

std::vector<uint8_t> ImageReceiver::GetJpegFrame() {
    // Held through the wait too: with kFrameWait at two seconds, a second caller may wait two
    // seconds for its turn and two more for its own frame.
    std::lock_guard<std::mutex> lock(frameLock_);
    std::vector<uint8_t> frame;
    if (subscriber_ == nullptr) {
        return frame;
    }
    ResumeImage(subscriber_);
    if (HasImageEvent(subscriber_, kFrameWait) != 0) {
        ImageFrameInfo* info = nullptr;
        uint8_t* data = nullptr;
        if (PopImageFrame(ImageFrameQueue(subscriber_), &info, &data, subscriber_) != 0 &&
            info != nullptr && data != nullptr) {
            // Copied before the event is released, so the result does not lean on the library's
            // buffer.
            frame.assign(data, data + info->length);
        }
        ReleaseImageEvent(subscriber_);
    }
    // Reached after a time-out as well, so no path leaves the subscriber running.
    SuspendImage(subscriber_);
    return frame;
}

HttpResponse HandleImageRequest(ImageReceiver& images, const HttpRequest& request) {
    LogToRemoteSyslog(7, "Method: %s, Parameter: %s, Username: %s", request.method.c_str(),
                      request.path.c_str(), GetBasicAuthUserName(request.authorization).c_str());
    Log("[I] receive image request");
    HttpResponse response;
    response.status = 200;
    response.headers["Cache-Control"] =
        "no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0";
    response.headers["Connection"] = "close";
    response.headers["Content-Type"] = "image/jpeg";
    response.body = images.GetJpegFrame();
    if (response.body.empty()) {
        response.status = 500;
    }
    return response;
}
