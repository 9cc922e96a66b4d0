// Stores the notification sounds uploaded on "sound/upload/<name>" in "/storage1" and deletes
// them on "sound/delete"; the outcome goes to the sender as lines on the broker log topic.
#pragma once

#include "common/runtime/MqttHandler.h"

class MqttConnection;

class SoundUploadHandler : public MqttHandler {
public:
    explicit SoundUploadHandler(MqttConnection& connection);
    ~SoundUploadHandler() override;
    SoundUploadHandler(const SoundUploadHandler&) = delete;
    SoundUploadHandler& operator=(const SoundUploadHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    // True when 1 <= length <= the upload topic's limit.
    static bool IsSizeAllowed(const char* topic, int length);
    // Writes a temporary file beside the target and renames it over the target, so the earlier
    // upload stays on a failure and a playing sound never reads a half-written file.
    static bool SaveSoundFile(const char* file, const char* data, int length);

private:
    void Upload(const char* topic, const char* data, int length);
    void Delete(const char* payload, int length);

    MqttConnection& connection_;
};
