// Carries a camera firmware image to the camera updater one 64 KiB block at a time and collects
// its verdict; also sends the hard-reset command of the REST API.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/clients/ReplySlot.h"
#include "common/runtime/MqttHandler.h"

class MqttConnection;

class CameraUpdateClient : public MqttHandler {
public:
    static constexpr size_t kBlockBytes = 65536;
    static constexpr size_t kHeaderBytes = 8;
    // The caller's block kinds.
    enum Kind : int { kFirstBlock = 1, kFollowingBlock = 2, kLastBlock = 3 };

    explicit CameraUpdateClient(std::shared_ptr<MqttConnection> connection,
                                int32_t chunkWaitMs = 1000, int32_t resultWaitMs = 5000);
    ~CameraUpdateClient() override;
    CameraUpdateClient(const CameraUpdateClient&) = delete;
    CameraUpdateClient& operator=(const CameraUpdateClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    using Clock = std::chrono::steady_clock;
    // The camera updater's last word on an update.
    enum class Verdict { kDone, kRefused, kSilent };

    // Every update starts at block 0 whatever its first block's kind, and an answer left over from
    // an earlier update must not acknowledge this one's first block. No wait of the update runs
    // past endsBy (none: only their own limits).
    void BeginUpdate(Clock::time_point endsBy = Clock::time_point::max());
    // Publishes one block; a block shorter than kBlockBytes is filled up with 0xFF, because the
    // updater takes only whole blocks. Kinds 1 and 2 wait for the updater's answer.
    bool SendChunk(int kind, const std::vector<uint8_t>& data);
    // Done when the updater reports "Success" or "Restart" in time, refused on any other report.
    Verdict WaitUpdateResult();
    bool SendHardReset(bool fromApi, const std::string& userName);
    // The restart request as it goes out on "device/hardreset".
    static std::string HardResetText(bool fromApi, const std::string& userName);

    // The chunk message as it goes out.
    static std::vector<uint8_t> BuildChunk(int kind, uint32_t blockNumber,
                                           const std::vector<uint8_t>& data);

private:
    // A wait's limit, cut to what is left of the update's time.
    int32_t WaitLimit(int32_t limitMs) const;

    std::shared_ptr<MqttConnection> connection_;
    Clock::time_point endsBy_ = Clock::time_point::max();
    uint32_t blockNumber_ = 0;
    ReplySlot chunkAnswer_;
    ReplySlot status_;
    int32_t chunkWaitMs_;
    int32_t resultWaitMs_;
};
