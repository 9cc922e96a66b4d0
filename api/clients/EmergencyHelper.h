// Plays a downloaded emergency sound on the panel's speaker: 8000 Hz 16-bit mono PCM cut into
// 20 ms packets at twice the rate, published through the audio-out publisher "QuentaEmergency",
// once or in a loop, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AudioOutPacket;
struct AudioOutPublisher;

class EmergencyHelper {
public:
    static constexpr const char* kPublisherName = "QuentaEmergency";
    static constexpr uint32_t kSampleRate = 16000;
    static constexpr size_t kInputBytes = 320;
    static constexpr size_t kOutputBytes = 640;
    // The largest sound played: it is held whole in memory (a minute and some at 8000 Hz).
    static constexpr size_t kLargestSound = 1 << 20;

    // reopenDelayMs: the pause between closing and opening the publisher again at Init. It gives
    // a consumer that took the closed publisher time to let it go; the one Init closes was made
    // a moment before, never resumed and never published, so at start nobody holds it.
    explicit EmergencyHelper(int32_t reopenDelayMs = 0);
    ~EmergencyHelper();
    EmergencyHelper(const EmergencyHelper&) = delete;
    EmergencyHelper& operator=(const EmergencyHelper&) = delete;

    // Opens the publisher and leaves it suspended.
    bool Init();
    // Stops a running playback, then plays the sound on a new thread; false while not opened.
    // Starts and stops from several threads take turns.
    bool StartPlayback(bool loop, int32_t volume, std::vector<uint8_t> sound);
    // Ends the playback and waits for its thread.
    void StopPlayback();

    // 160 input samples (the piece, zero-padded) to 320 output samples at twice the rate.
    static void BuildPacket(const uint8_t* piece, size_t bytes, int16_t* output);

private:
    void PlayingThread(bool loop, int32_t volume);
    void JoinPlayingThread();

    AudioOutPublisher* publisher_ = nullptr;
    // Held by a start or stop from joining the old thread to starting the new one; the playing
    // thread never takes it.
    std::mutex playbackLock_;
    std::shared_ptr<std::thread> playingThread_;
    std::atomic<bool> stop_{false};
    std::vector<uint8_t> sound_;
    int32_t reopenDelayMs_;
};
