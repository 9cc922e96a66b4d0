// Answers the cloud side's JSON-RPC snapshot requests with the next JPEG frame of the camera, in
// base64, at the snapshot size of the video settings.
#pragma once

#include <cstdint>

#include "common/runtime/MqttHandler.h"
#include "common/system/DeviceIdentity.h"

class MqttConnection;
class VideoSettingsHandler;
struct ImageSubscriber;

class SnapshotProvider : public MqttHandler {
public:
    static constexpr int kErrorCode = 10042;
    static constexpr uint32_t kFrameTimeoutUs = 2000000;
    // The largest base64 text sent: frames up to 393216 bytes.
    static constexpr size_t kBase64Limit = 524288;

    // Waits for the device data: the answers carry the device identifier.
    SnapshotProvider(MqttConnection& connection, VideoSettingsHandler& video);
    ~SnapshotProvider() override;
    SnapshotProvider(const SnapshotProvider&) = delete;
    SnapshotProvider& operator=(const SnapshotProvider&) = delete;

    // Adds the "Images_jpg" subscriber, suspended; false (line logged) when it cannot be made.
    bool Init();

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    void SnapshotRequest(const char* text, int length);
    void SendSnapshot();
    void SnapshotResponse(const uint8_t* data, uint32_t length);
    void SendError(const char* topic, unsigned int id, int code, const char* message);

private:
    MqttConnection& connection_;
    VideoSettingsHandler& video_;
    char uuid_[kUuidTextSize] = {};
    unsigned int requestId_ = static_cast<unsigned int>(-1);
    ImageSubscriber* subscriber_ = nullptr;
};

// Width and height of a snapshot size code; 0 x 0 outside the table.
void SnapshotDimensions(int size, int* width, int* height);
