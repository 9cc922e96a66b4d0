// Takes camera firmware blocks on "updater/camera/chunk/put": checks and acknowledges each one and
// burns it in a flashing thread; after the last block reports "Success", "Restart" (after the
// settings downgrade versions) or an error on "updater/camera/status".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/MqttHandler.h"
#include "services/updater/FirmwareImage.h"

class MqttConnection;
class SettingsStorage;
class Updater;

class UpdaterHandler : public MqttHandler {
public:
    static constexpr size_t kChunkHeaderSize = 8;
    static constexpr size_t kChunkSize = kChunkHeaderSize + kBlockSize;
    static constexpr uint8_t kLastBlockFlag = 2;

    UpdaterHandler(MqttConnection& connection, SettingsStorage& settings);
    ~UpdaterHandler() override;
    UpdaterHandler(const UpdaterHandler&) = delete;
    UpdaterHandler& operator=(const UpdaterHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    void PublishError(const char* message);
    void PublishResult();
    // Waits for the flashing thread of the last chunk.
    void WaitFlashing();

private:
    void OnChunk(const uint8_t* chunk, size_t length);
    void Flash(std::unique_ptr<std::vector<uint8_t>> chunk);

    MqttConnection& connection_;
    SettingsStorage& settings_;
    std::unique_ptr<Updater> updater_;
    std::thread flashing_;
    // Written by block 0 after the previous flashing thread ended; read by the last block's.
    std::mutex versionsLock_;
    bool hasVersions_ = false;
    VersionSet versions_{};
};
