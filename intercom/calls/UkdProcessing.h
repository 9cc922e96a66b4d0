// The handset line's audio workers: the bridge of a line call's audio, the proxy of an incoming
// call relayed to a handset, and the tenant notifier that plays a message line by line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "platform/lumaret/LumaretAudio.h"

class CallProcessingService;
class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;

// Scales 16-bit samples by volume / 15 in integer arithmetic; one buffer for a whole worker run.
// The 16-bit samples of one audio frame of the line.
constexpr size_t kPcmFrameSamples = 320;

class PcmGainBuffer {
public:
    static constexpr int kMaxVolume = 15;

    explicit PcmGainBuffer(size_t count = kPcmFrameSamples);
    // The volume is clamped to 0..15.
    void Apply(const int16_t* samples, int volume);
    // The scaled samples, written over the start of the same storage.
    const int16_t* ToPcm16();
    size_t Count() const { return count_; }

private:
    size_t count_;
    std::unique_ptr<int32_t[]> values_;
};

class UkdProcessing {
public:
    UkdProcessing(GeneralSettingsService& settings, CallProcessingService& owner);
    virtual ~UkdProcessing();
    UkdProcessing(const UkdProcessing&) = delete;
    UkdProcessing& operator=(const UkdProcessing&) = delete;

    // 640 bytes of samples from the line; on the serial receive thread.
    virtual void OnLineAudio(const uint8_t* /*samples*/) {}
    virtual void Stop();
    virtual void Resume() {}
    virtual bool IsStopped();

protected:
    // Clears the running flag and joins the worker, unless called from the worker itself, which
    // is then joined by the next start or stop.
    void StopWorkerLocked();
    // Starts `body` on the worker unless it runs; false, with `error` logged, when no thread
    // starts. The caller holds mutex_.
    bool StartWorkerLocked(std::function<void()> body, const char* error);
    bool OnWorkerThread() const;

    GeneralSettingsService& settings_;
    CallProcessingService& owner_;
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::mutex mutex_;
};

class UkdAudioProcessing : public UkdProcessing {
public:
    static constexpr uint32_t kSampleRate = 16000;

    UkdAudioProcessing(GeneralSettingsService& settings, CallProcessingService& owner);
    ~UkdAudioProcessing() override;

    // The call's volumes towards the line and towards the panel.
    void SetVolumes(uint8_t toLine, uint8_t toPanel);
    void OnLineAudio(const uint8_t* samples) override;
    void Stop() override;
    void Resume() override;
    // True once stopped, whatever the publisher's state.
    bool IsStopped() override;

private:
    void Work();

    AudioInSubscriber* subscriber_ = nullptr;
    AudioOutPublisher* publisher_ = nullptr;
    std::atomic<uint8_t> volumeToLine_{PcmGainBuffer::kMaxVolume};
    std::atomic<uint8_t> volumeToPanel_{PcmGainBuffer::kMaxVolume};
};

class UkdAudioProxyProcessing : public UkdProcessing {
public:
    // The identifier the relayed call's audio travels under.
    static constexpr uint32_t kProxyId = 65500;

    // The subscriber and publisher lists are looked at again on clock's time.
    UkdAudioProxyProcessing(GeneralSettingsService& settings, CallProcessingService& owner,
                            TimerClock& clock = TimerClock::Steady());
    // Stops and joins the worker before it releases the lists the worker reads.
    ~UkdAudioProxyProcessing() override;

    void OnLineAudio(const uint8_t* samples) override;
    // Starts the worker that sends the other processes' audio output to the line.
    void Resume() override;

private:
    void Work();
    bool RefreshAudioInList();
    bool RefreshAudioOutList();

    TimerClock& clock_;
    AudioInSubscribersList inList_{};
    AudioOutPublishersList outList_{};
    int64_t inCheckedMs_ = 0;
    int64_t outCheckedMs_ = 0;
};

// The notifier's step intervals; tests shorten them. Each default is named by its field.
// NOLINTBEGIN(readability-magic-numbers)
struct UkdNotifyTimings {
    uint32_t analogStepMs = 400;
    uint32_t digitalStepMs = 800;
    uint32_t retryMs = 10000;
    uint32_t silenceMs = 1500;
    uint32_t frameMs = 20;
};
// NOLINTEND(readability-magic-numbers)

class UkdNotifyProcessing : public UkdProcessing {
public:
    static constexpr const char* kAnnouncement = "/storage1/VNotifyTenants.pcm";
    static constexpr const char* kProgress = "/storage0/NotifyNumber.dat";

    // The step and retry timers count on clock.
    UkdNotifyProcessing(GeneralSettingsService& settings, CallProcessingService& owner,
                        MqttConnection& connection,
                        const UkdNotifyTimings& timings = UkdNotifyTimings(),
                        TimerClock& clock = TimerClock::Steady());
    ~UkdNotifyProcessing() override;

    // The mode flag turned on (and the retry after a busy panel).
    void Start();
    // The mode flag turned off: the line call ends and the progress is forgotten.
    void Stop() override;
    // Stop, then the mode is switched off through the settings topic.
    void DisableMode();
    // The called line answered: the announcement starts.
    void Resume() override;
    // A leg ended (pause false) or another call takes the panel (pause true).
    void StopLeg(bool pause);
    // The next line after the step interval.
    void ScheduleNext();
    bool IsPlaying() const { return active_.load(); }

    // The highest line number of a pass for the line mode and the switch model.
    static unsigned HighestNumber(unsigned mode, unsigned kkmtype);
    // Doubles 160 samples at 8000 per second to 320 at 16000 by linear interpolation.
    static void Upsample(const int16_t* in, size_t count, int16_t* out);

private:
    static void OnStepTimer(void* self);
    static void OnRetryTimer(void* self);
    void CallNext();
    bool NextNumber();
    void EndLineCall();
    void StopWorkerAndStep();
    void Play();

    MqttConnection& connection_;
    const UkdNotifyTimings timings_;
    std::atomic<bool> active_{false};
    std::atomic<bool> waiting_{false};
    // The number fields are used by the step timer and the broker or receive thread in turn.
    std::mutex numberMutex_;
    uint16_t number_ = 0;
    uint16_t cycle_ = 0;
    static constexpr size_t kNumberTextSize = 7;  // a handset number and its NUL
    char numberText_[kNumberTextSize] = {};
    char mapNumber_[kNumberTextSize] = {};
    OwnedTimer<OneShotTimer> stepTimer_;
    OwnedTimer<OneShotTimer> retryTimer_;
};
