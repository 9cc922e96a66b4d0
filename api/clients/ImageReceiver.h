// The REST API's subscriber of camera JPEG frames: suspended except while one frame is taken for
// GET /v1/image or for a photo event. Never joins the broker connection.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "api/server/HttpTypes.h"
#include "common/runtime/MqttHandler.h"

struct ImageSubscriber;

class ImageReceiver : public MqttHandler {
public:
    // How long one frame is waited for, in the frame library's unit (microseconds).
    static constexpr uint32_t kFrameWait = 2000000;
    static constexpr uint32_t kJpegImageType = 3;

    ImageReceiver() = default;
    ~ImageReceiver() override;
    ImageReceiver(const ImageReceiver&) = delete;
    ImageReceiver& operator=(const ImageReceiver&) = delete;

    int OnMessage(const char*, const char*, int) override { return 0; }

    // Subscribes as "ImageReceiver" and suspends at once; false when the library refuses.
    bool Start();
    // One frame, or an empty one when there is no subscriber or none came within kFrameWait.
    // Callers on several threads take turns: they share the one subscriber.
    std::vector<uint8_t> GetJpegFrame();

private:
    std::mutex frameLock_;
    ImageSubscriber* subscriber_ = nullptr;
};

// GET /v1/image: one frame as "image/jpeg", or 500 with an empty body when none comes.
HttpResponse HandleImageRequest(ImageReceiver& images, const HttpRequest& request);
