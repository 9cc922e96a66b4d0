// Moves the keypad display's custom picture to and from the peripheral board in 4096-byte chunks:
// uploads chunk by chunk, each confirmed by the board, and reads the picture back on request.
// Also takes "image/upload" from the broker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/ZorPendingConfirmation.h"
#include "platform/saffrel/Saffrel.h"

class BitmapModel;
class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;
class UartModule;

// The transfer's delays; tests shorten them. Each default is named by its field.
// NOLINTBEGIN(readability-magic-numbers)
struct DisplayImageTimings {
    uint32_t chunkMs = 2000;
    uint32_t requestMs = 1000;
    uint32_t uploadWaitMs = 20000;
    uint32_t downloadWaitMs = 5000;
};
// NOLINTEND(readability-magic-numbers)

class DisplayImageTransfer : public PeriphBoardListener, public MqttHandler {
public:
    static constexpr unsigned kChunkSize = 4096;
    static constexpr uint16_t kChunkPayload = 6 + kChunkSize;
    static constexpr int kTimedOut = 200;
    static constexpr int kFailed = -1;

    // Without a connection the transfer takes no broker message. The chunk and request delays
    // are counted on clock.
    DisplayImageTransfer(UartModule& uart, GeneralSettingsService& settings,
                         MqttConnection* connection = nullptr,
                         const DisplayImageTimings& timings = DisplayImageTimings(),
                         TimerClock& clock = TimerClock::Steady());
    ~DisplayImageTransfer() override;
    DisplayImageTransfer(const DisplayImageTransfer&) = delete;
    DisplayImageTransfer& operator=(const DisplayImageTransfer&) = delete;

    // False, changing nothing, unless the text is a whole picture; the first chunk leaves after
    // the chunk delay.
    bool StartUpload(const char* json, int length);
    // 0 once the whole picture was confirmed, 200 after the wait, -1 when it was refused,
    // cancelled or replaced.
    int UploadAndWait(const char* json, int length);
    // Reads the picture into target: 0 when it is complete, 200 after the wait, -1 when the
    // board cancelled or never confirmed the request. The target is not used after the return.
    int Download(BitmapModel* target);

    bool OnShortFrame(const uint8_t* frame) override;
    void OnDisplayImageChunk(const uint8_t* payload) override;
    int OnMessage(const char* topic, const char* payload, int length) override;

private:
    static void OnChunkTimer(void* transfer);
    static void OnRequestTimer(void* transfer);
    void RetryChunk();
    void RetryRequest();
    // The caller holds mutex_.
    void SendChunkLocked(bool first);
    void FinishLocked(int outcome);
    int WaitDone(uint32_t limitMs);

    UartModule& uart_;
    GeneralSettingsService& settings_;
    MqttConnection* const connection_;
    const DisplayImageTimings timings_;

    // Guards everything below: broker callbacks, the receive thread and both timers meet here.
    std::recursive_mutex mutex_;
    std::unique_ptr<BitmapModel> image_;
    unsigned chunkIndex_ = 0;
    unsigned chunkCount_ = 0;
    int chunkFlag_ = 0;  // 4: start from chunk 1, 0: chunk 1 sent, 1: a later chunk sent
    ZorPendingConfirmation uploadPending_;
    BitmapModel* target_ = nullptr;
    ZorPendingConfirmation requestPending_;
    int retries_ = 0;
    // The chunk timer polls for the end of the settings block instead of the chunk delay.
    bool heldForSettings_ = false;
    MqttTag uploadTag_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> outcome_{kFailed};
    OwnedTimer<OneShotTimer> chunkTimer_;
    OwnedTimer<OneShotTimer> requestTimer_;
};
