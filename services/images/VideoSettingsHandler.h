// Keeps the video section of the settings copy current ("settings/video/get") and applies the
// syslog settings; the snapshot provider reads the snapshot size through it.
#pragma once

#include "common/runtime/MqttHandler.h"

class MqttConnection;
class SettingsStorage;

class VideoSettingsHandler : public MqttHandler {
public:
    VideoSettingsHandler(MqttConnection& connection, SettingsStorage& settings);
    ~VideoSettingsHandler() override;
    VideoSettingsHandler(const VideoSettingsHandler&) = delete;
    VideoSettingsHandler& operator=(const VideoSettingsHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    SettingsStorage& Settings() { return settings_; }
    // The snapshot size code of the video section.
    int SnapshotSize();

private:
    void OnVideoSettings(const char* payload, int length);

    MqttConnection& connection_;
    SettingsStorage& settings_;
};
