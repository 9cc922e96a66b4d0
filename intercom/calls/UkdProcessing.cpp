/*
 * Runs the audio of the handset line with three kinds of worker that share one start and stop
 * scheme: a mutex, a running flag and a thread that is joined before the next one starts. One
 * exchanges frames between the line and its own audio input and output streams, another does so
 * through lists of subscribers and publishers. The third plays a recorded announcement to one
 * apartment number after another: its worker ends the line call and starts a step timer, whose
 * callback stops the worker and places the next call. Sound for the line leaves through the
 * owner's SendAudioFrame.
 */
#include "intercom/calls/UkdProcessing.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/LineAddressing.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/lumaret/Lumaret.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorage.h"
#include "shared/settings/UkdNotifySettingsModel.h"

namespace {

constexpr size_t kFrameBytes = 640;
// The copies of kFrameBytes into sample arrays need the two sizes to agree: 640 bytes are 320
// samples of 16 bits.
constexpr size_t kFrameSamples = kPcmFrameSamples;
constexpr int64_t kListCheckMs = 199;
constexpr int kLockTryMs = 50;
constexpr int kLockLimitMs = 10000;
// How long the workers wait on the frame layer for a frame before they look at their flag again.
constexpr uint32_t kAudioInWaitUs = 2000;
constexpr auto kProxyIdle = std::chrono::milliseconds(1);
constexpr int kSettingsTextSize = 512;
constexpr auto kNoSubscriberPoll = std::chrono::milliseconds(20);
// The step timer's interval before the line's mode sets it.
constexpr uint32_t kUnsetStepMs = 50;

int64_t NowMs(const TimerClock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch())
        .count();
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Waits for the try-lock, trying every 50 ms for less than 10 s.
template <typename List>
bool WaitForLock(List* list, int (*tryLock)(List*, uint32_t)) {
    for (int waited = 0; waited < kLockLimitMs; waited += kLockTryMs) {
        if (tryLock(list, UkdAudioProxyProcessing::kProxyId) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockTryMs));
    }
    return false;
}

}  // namespace

PcmGainBuffer::PcmGainBuffer(size_t count) : count_(count), values_(new int32_t[count]()) {}

// Together with the division in ToPcm16 this scales a sample by volume / 15: 3000 at volume 5
// becomes 3000 * 5 * 1024 = 15360000, and divided by 15360 gives 1000. At volume 15 even -32768
// gives -503316480, which still fits 32 bits. The volume is clamped first, so a negative one gives
// silence.
void PcmGainBuffer::Apply(const int16_t* samples, int volume) {
    volume = std::max(0, std::min(kMaxVolume, volume));
    for (size_t i = 0; i < count_; ++i)
        values_[i] = int32_t{samples[i]} * volume * 1024;
}

// Overwrites the scaled values with the result, so every call needs a new Apply before it. The
// returned pointer leads into this buffer, and its samples hold until the next Apply.
const int16_t* PcmGainBuffer::ToPcm16() {
    // Each 16-bit sample lands on storage already read: sample i goes to the bytes 2i..2i+1,
    // value i is read from 4i.
    auto* bytes = reinterpret_cast<unsigned char*>(values_.get());
    // The loop must run upwards: sample 3 goes to bytes 6 and 7, inside value 1, which was read
    // two rounds before. Downwards it would destroy values not read yet.
    for (size_t i = 0; i < count_; ++i) {
        const int16_t sample = static_cast<int16_t>(values_[i] / 15360);
        std::memcpy(bytes + 2 * i, &sample, sizeof(sample));
    }
    return reinterpret_cast<const int16_t*>(bytes);
}

UkdProcessing::UkdProcessing(GeneralSettingsService& settings, CallProcessingService& owner)
    : settings_(settings), owner_(owner) {}

UkdProcessing::~UkdProcessing() {
    UkdProcessing::Stop();
}

// Needs mutex_ held. A worker that stops itself is not joined, since a thread cannot join itself;
// it has to return on its own, and the next StartWorkerLocked or a stop from another thread joins
// it.
void UkdProcessing::StopWorkerLocked() {
    running_.store(false);
    if (worker_.joinable() && !OnWorkerThread())
        worker_.join();
}

bool UkdProcessing::StartWorkerLocked(std::function<void()> body, const char* error) {
    if (running_.load())
        return true;
    // Assigning to a std::thread that is still joinable terminates the program, so a finished
    // worker is joined first.
    if (worker_.joinable())
        worker_.join();
    // Set before the thread exists; otherwise the worker could read false and leave at once.
    running_.store(true);
    try {
        worker_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        running_.store(false);
        Log("%s", error);
        return false;
    }
    return true;
}

bool UkdProcessing::OnWorkerThread() const {
    return worker_.get_id() == std::this_thread::get_id();
}

void UkdProcessing::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    StopWorkerLocked();
}

bool UkdProcessing::IsStopped() {
    return !running_.load();
}

// The line audio.

UkdAudioProcessing::UkdAudioProcessing(GeneralSettingsService& settings,
                                       CallProcessingService& owner)
    : UkdProcessing(settings, owner) {
    const uint32_t rate = kSampleRate;
    subscriber_ = AddAudioInSubscriber("Intercom", &rate, 1, 0);
    if (subscriber_ == nullptr) {
        Log("[E] UkdAudioProcessing::StartAudioIn subscribe error");
        return;
    }
    publisher_ = AddAudioOutPublisher("Intercom", &rate, 1);
    if (publisher_ == nullptr) {
        Log("[E] UkdAudioProcessing::StartAudioOut publish error");
        return;
    }
    SuspendAudioIn(subscriber_);
    SuspendAudioOut(publisher_);
}

UkdAudioProcessing::~UkdAudioProcessing() {
    // The worker uses the subscriber, so it is stopped before the subscriber is removed.
    UkdAudioProcessing::Stop();
    if (subscriber_ != nullptr)
        RemoveAudioInSubscriber(subscriber_);
    if (publisher_ != nullptr)
        RemoveAudioOutPublisher(publisher_);
}

void UkdAudioProcessing::SetVolumes(uint8_t toLine, uint8_t toPanel) {
    volumeToLine_.store(toLine);
    volumeToPanel_.store(toPanel);
}

void UkdAudioProcessing::Resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!StartWorkerLocked([this] { Work(); }, "[E] UkdAudioProcessing::Resume error"))
            return;
    }
    // The streams are resumed only after the worker was started; if that fails, this point is not
    // reached.
    ResumeAudioIn(subscriber_);
    ResumeAudioOut(publisher_);
}

void UkdAudioProcessing::Stop() {
    SuspendAudioIn(subscriber_);
    SuspendAudioOut(publisher_);
    UkdProcessing::Stop();
}

bool UkdAudioProcessing::IsStopped() {
    return !running_.load();
}

// Passes a frame from the line to the audio output. The samples are not scaled here: the volume
// travels in the header, taken from SetVolumes or, when the settings flag is set, from the
// settings.
void UkdAudioProcessing::OnLineAudio(const uint8_t* samples) {
    uint32_t volume = volumeToPanel_.load();
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const AppAudioBlock& audio = settings_.Record().app_audio;
        if (audio.ignoreCustomUkdAudioSettings != 0)
            volume = static_cast<uint32_t>(audio.ukdVolume);
    }
    const uint32_t now = DateTimeHelper::GetMicroseconds();
    const LumaretAudioHeader header = {static_cast<uint32_t>(kFrameBytes), 0, now, 0, volume};
    if (PublishNewlyAudioOutPacket(publisher_, &header, samples, 0) == 0)
        Log("[W] UkdAudioProcessing::can't publish audio frame %u", now);
}

// Worker loop from the audio input to the line. The wait for a frame is short so that a cleared
// running_ is noticed soon, even when no audio arrives.
void UkdAudioProcessing::Work() {
    PcmGainBuffer gain(kFrameSamples);
    int16_t samples[kFrameSamples];
    while (running_.load()) {
        if (subscriber_ == nullptr) {
            // No input without a subscriber: nothing to wait on.
            std::this_thread::sleep_for(kNoSubscriberPoll);
            continue;
        }
        if (HasAudioInEvent(subscriber_, kAudioInWaitUs) == 0) {
            std::this_thread::yield();
            continue;
        }
        LumaretAudioHeader* header = nullptr;
        uint8_t* data = nullptr;
        if (PopAudioInFrame(subscriber_, &header, &data) == 0)
            continue;
        // The copy below reads exactly kFrameBytes, so a frame of another size is released and
        // dropped.
        if (header->size != kFrameBytes) {
            ReleaseAudioInEvent(subscriber_);
            continue;
        }
        int volume = volumeToLine_.load();
        {
            std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
            const AppAudioBlock& audio = settings_.Record().app_audio;
            if (audio.ignoreCustomUkdAudioSettings != 0)
                volume = audio.ukdMic;
        }
        // The samples are copied out before the release, after which data is no longer used;
        // sending then happens without holding the frame.
        std::memcpy(samples, data, kFrameBytes);
        gain.Apply(samples, volume);
        ReleaseAudioInEvent(subscriber_);
        owner_.SendAudioFrame(reinterpret_cast<const uint8_t*>(gain.ToPcm16()));
        std::this_thread::yield();
    }
}

// The line proxy.

UkdAudioProxyProcessing::UkdAudioProxyProcessing(GeneralSettingsService& settings,
                                                 CallProcessingService& owner, TimerClock& clock)
    : UkdProcessing(settings, owner), clock_(clock) {
    if (ObtainListOfAudioInSubscribers(&inList_) == 0) {
        Log("[E] UkdAudioProxyProcessing. ObtainListOfAudioInSubscribers error");
        return;
    }
    if (ObtainListOfAudioOutPublishers(&outList_) == 0) {
        Log("[E] UkdAudioProxyProcessing. ObtainListOfAudioOutPublishers error");
        return;
    }
}

UkdAudioProxyProcessing::~UkdAudioProxyProcessing() {
    // The worker walks outList_, so it is stopped before the lists are closed.
    UkdProcessing::Stop();
    CloseAudioInSubscribers(&inList_);
    CloseAudioOutPublishers(&outList_);
}

void UkdAudioProxyProcessing::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    StartWorkerLocked([this] { Work(); }, "[E] UkdAudioProxyProcessing::StartAudioIn error");
}

bool UkdAudioProxyProcessing::RefreshAudioInList() {
    // The old list is closed only after its try-lock succeeds; if that fails, it stays in place
    // and false is returned.
    if (!WaitForLock(&inList_, &TryLockAllAudioInSubscribers))
        return false;
    CloseAudioInSubscribers(&inList_);
    return ObtainListOfAudioInSubscribers(&inList_) != 0;
}

bool UkdAudioProxyProcessing::RefreshAudioOutList() {
    if (!WaitForLock(&outList_, &TryLockAllAudioOutPublishers))
        return false;
    CloseAudioOutPublishers(&outList_);
    return ObtainListOfAudioOutPublishers(&outList_) != 0;
}

void UkdAudioProxyProcessing::OnLineAudio(const uint8_t* samples) {
    const int64_t now = NowMs(clock_);
    // The comparison is strict: a gap of 199 ms passes without a check, and one of 200 ms leads to
    // it.
    if (now - inCheckedMs_ > kListCheckMs) {
        inCheckedMs_ = now;
        if (AudioInSubscribersListIsActual(&inList_) == 0 && !RefreshAudioInList()) {
            Log("[E] RefreshAudioInSubscribersList failed!");
            return;
        }
    }
    const LumaretAudioHeader header = {static_cast<uint32_t>(kFrameBytes), 0,
                                       DateTimeHelper::GetMicroseconds(), 0, 0};
    PublishNewlyAudioInPacketEvent(&inList_, kProxyId, &header, samples);
}

// Takes frames from the output queues that carry the proxy's id and sends them to the line. Each
// queue gives at most one frame per round, so one busy publisher cannot hold up the others.
void UkdAudioProxyProcessing::Work() {
    PcmGainBuffer gain(kFrameSamples);
    int16_t samples[kFrameSamples];
    while (running_.load()) {
        const int64_t now = NowMs(clock_);
        if (now - outCheckedMs_ > kListCheckMs) {
            outCheckedMs_ = now;
            if (AudioOutPublishersListIsActual(&outList_) == 0 && !RefreshAudioOutList()) {
                Log("[E] RefreshAudioOutPublishersList failed!");
                return;
            }
        }
        bool took = false;
        for (int i = 0; i < outList_.count; ++i) {
            AudioFrameQueue* queue = outList_.entries[i].queue;
            if (outList_.entries[i].id != kProxyId || HasAudioOutEvent(queue) == 0)
                continue;
            took = true;
            LumaretAudioHeader* header = nullptr;
            uint8_t* data = nullptr;
            bool whole = false;
            if (PopAudioOutFrame(queue, &header, &data) != 0 && header->size == kFrameBytes) {
                std::memcpy(samples, data, kFrameBytes);
                gain.Apply(samples, static_cast<int>(header->volume));
                whole = true;
            }
            // Released on both paths, also after a failed pop or a frame of the wrong size; only a
            // whole frame is sent, from the scaled copy in gain.
            ReleaseAudioOutEvent(queue);
            if (whole)
                owner_.SendAudioFrame(reinterpret_cast<const uint8_t*>(gain.ToPcm16()));
        }
        std::this_thread::yield();
        if (!took)
            std::this_thread::sleep_for(kProxyIdle);
    }
}

// The tenant notifier.

UkdNotifyProcessing::UkdNotifyProcessing(GeneralSettingsService& settings,
                                         CallProcessingService& owner, MqttConnection& connection,
                                         const UkdNotifyTimings& timings, TimerClock& clock)
    : UkdProcessing(settings, owner), connection_(connection), timings_(timings) {
    stepTimer_.reset(new OneShotTimer(kUnsetStepMs, &OnStepTimer, this, clock));
    retryTimer_.reset(new OneShotTimer(timings_.retryMs, &OnRetryTimer, this, clock));
}

UkdNotifyProcessing::~UkdNotifyProcessing() {
    // The base Stop is used here, not this class's own, which would also delete the progress file;
    // a later start can thus resume at the stored number.
    UkdProcessing::Stop();
    // The timers' threads end before the fields their callbacks use.
    stepTimer_.reset();
    retryTimer_.reset();
    // A worker may have been started after the first stop while the timers still ran; this stops
    // it too.
    UkdProcessing::Stop();
}

// In mode 1 the highest number follows kkmtype: type 3 gives 500, and a type of 8 or above gives
// 100. Other modes share one fixed count.
unsigned UkdNotifyProcessing::HighestNumber(unsigned mode, unsigned kkmtype) {
    if (mode != 1)
        return kDigitHandsetCount;
    static const unsigned kByType[] = {800, 100, 300, 500, 100, 800, 100, 500};
    return kkmtype < 8 ? kByType[kkmtype] : 100;
}

// Doubles the sample count: each sample is followed by the midpoint to its successor, and the last
// one is repeated. The input 100, 200 becomes 100, 150, 200, 200. The output needs room for twice
// count samples.
void UkdNotifyProcessing::Upsample(const int16_t* in, size_t count, int16_t* out) {
    for (size_t k = 0; k < count; ++k) {
        out[2 * k] = in[k];
        if (k + 1 < count)
            out[2 * k + 1] = static_cast<int16_t>(in[k] + (in[k + 1] - in[k]) / 2);
        else
            out[2 * k + 1] = in[k];
    }
}

// Play returns with running_ still set after starting this timer. Stopping the worker first clears
// the flag and joins the thread; without that the next Resume would start no playback.
void UkdNotifyProcessing::OnStepTimer(void* self) {
    auto* notifier = static_cast<UkdNotifyProcessing*>(self);
    notifier->StopWorkerAndStep();
    notifier->CallNext();
}

void UkdNotifyProcessing::OnRetryTimer(void* self) {
    static_cast<UkdNotifyProcessing*>(self)->Start();
}

// The worker is stopped before the timer because Play starts that timer as its last step; in the
// other order the timer could be running again afterwards.
void UkdNotifyProcessing::StopWorkerAndStep() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        StopWorkerLocked();
    }
    stepTimer_->Stop();
}

// Begins or continues the round of calls, and is also what the retry timer runs. If the panel or
// the line is busy it sets waiting_ and tries again later; if the announcement is missing, the
// mode is switched off.
void UkdNotifyProcessing::Start() {
    const std::string announcement = DevicePath(kAnnouncement);
    if (!FileExists(announcement)) {
        Log("[E] UkdNotifyProcessing. audio file '%s' not exists", announcement.c_str());
        DisableMode();
        return;
    }
    active_.store(true);
    unsigned mode;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        mode = settings_.Record().ukd_device.mode;
    }
    stepTimer_->SetInterval(mode == 1 ? timings_.analogStepMs : timings_.digitalStepMs);
    if (owner_.GetCallState() == CallProcessingService::kIdle &&
        !owner_.Dialler().LineLegPlaced()) {
        Log("[I] UkdNotifyProcessing::Start");
        waiting_.store(false);
        StopWorkerAndStep();
        CallNext();
    } else {
        waiting_.store(true);
        retryTimer_->Start();
    }
}

// Moves to the next number and writes its text; returns false once the cycles are used up. With
// 100 as the highest number and two cycles, the first 100 is followed by 1 with cycle_ at 2, and
// the second 100 raises cycle_ to 3, which ends the run.
bool UkdNotifyProcessing::NextNumber() {
    unsigned mode;
    unsigned kkmtype;
    unsigned cycles;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        mode = record.ukd_device.mode;
        kkmtype = record.ukd_device.kkmtype;
        cycles = record.ukd_notify_mode.cycles;
    }
    std::lock_guard<std::mutex> lock(numberMutex_);
    if (number_ == 0) {
        cycle_ = 1;
        const std::string progress = DevicePath(kProgress);
        uint16_t stored = 0;
        // A progress file means the last run was cut short. CallNext writes a number before
        // calling it, so that number is called again; the cycle is not stored and starts at 1.
        if (FileExists(progress)) {
            FileStorage file(kProgress, true);
            uint8_t bytes[2] = {};
            if (file.IsOpen() && file.Read(bytes, 2) == 2)
                stored = GetLe16(bytes);
            Log("[I] UkdNotifyProcessing: after restart");
            number_ = stored;
        } else {
            number_ = 1;
        }
        Log("[I] UkdNotifyProcessing: start cycle: %d", cycle_);
    } else {
        // Computed as unsigned int, so 65535 gives 65536 and not 0 before the comparison.
        const unsigned next = number_ + 1u;
        if (next <= HighestNumber(mode, kkmtype)) {
            number_ = static_cast<uint16_t>(next);
        } else {
            number_ = 1;
            ++cycle_;
            if (cycle_ > cycles)
                return false;
            Log("[I] UkdNotifyProcessing: start cycle: %d", cycle_);
        }
    }
    std::snprintf(numberText_, sizeof(numberText_), "%u", static_cast<unsigned>(number_));
    Log("[I] UkdNotifyProcessing: call number:%s", numberText_);
    return true;
}

void UkdNotifyProcessing::CallNext() {
    if (!active_.load() || waiting_.load())
        return;
    if (!NextNumber()) {
        DisableMode();
        return;
    }
    bool withDial;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        withDial = settings_.Record().ukd_notify_mode.withDial != 0;
    }
    char number[sizeof(numberText_)];
    char mapNumber[sizeof(mapNumber_)];
    {
        // The lock covers the file write and the copying of the texts; the line call is made from
        // the copies after its release.
        std::lock_guard<std::mutex> lock(numberMutex_);
        FileStorage file(kProgress, false);
        uint8_t bytes[2];
        SetLe16(bytes, number_);
        if (file.IsOpen() && file.Write(bytes, 2))
            file.SetLength(2);
        std::memcpy(number, numberText_, sizeof(number));
        std::memcpy(mapNumber, mapNumber_, sizeof(mapNumber));
    }
    owner_.StartLineCall(
        number, number, nullptr, mapNumber,
        withDial ? CallProcessingService::kLineNotifyWithDial : CallProcessingService::kLineNotify);
}

void UkdNotifyProcessing::EndLineCall() {
    owner_.StartLineCall("", "", nullptr, "", CallProcessingService::kLineCall);
}

void UkdNotifyProcessing::Resume() {
    if (!active_.load() || waiting_.load())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    StartWorkerLocked([this] { Play(); }, "[E] UkdNotifyProcessing::Resume error");
}

// Plays the announcement the set number of times, each after a stretch of silence, then ends the
// call and starts the step timer. When running_ is cleared it returns without those last two
// steps, leaving what follows to whoever stopped it.
void UkdNotifyProcessing::Play() {
    const std::string path = DevicePath(kAnnouncement);
    if (!FileExists(path)) {
        Log("[E] UkdNotifyProcessing. audio file '%s' not exists", path.c_str());
        DisableMode();
        return;
    }
    unsigned repeats;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        repeats = settings_.Record().ukd_notify_mode.repeats;
    }
    repeats = std::max(1u, repeats);
    const auto frame = std::chrono::milliseconds(timings_.frameMs);
    uint8_t silence[kFrameBytes] = {};
    // Half a frame is read at a time because Upsample doubles it to a full one.
    int16_t block[kFrameSamples / 2];
    int16_t out[kFrameSamples];
    for (unsigned plays = 1;; ++plays) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            Log("[E] UkdNotifyProcessing. open file[%s] failed!", path.c_str());
            return;
        }
        const auto opened = std::chrono::steady_clock::now();
        // Frame times are added up from one starting point, so a late wake-up does not shift the
        // frames after it.
        auto next = opened;
        // Silence first, while the handset comes to the ear.
        while (next - opened < std::chrono::milliseconds(timings_.silenceMs)) {
            std::this_thread::sleep_until(next);
            if (!running_.load())
                return;
            owner_.SendAudioFrame(silence);
            next += frame;
        }
        for (;;) {
            // Zeroed so that a short last read is padded with silence up to a full frame.
            std::memset(block, 0, sizeof(block));
            in.read(reinterpret_cast<char*>(block), sizeof(block));
            const std::streamsize got = in.gcount();
            if (in.bad()) {
                Log("[E] UkdNotifyProcessing. read file[%s] failed!", path.c_str());
                break;
            }
            if (got <= 0)
                break;
            Upsample(block, kFrameSamples / 2, out);
            std::this_thread::sleep_until(next);
            if (!running_.load())
                return;
            owner_.SendAudioFrame(reinterpret_cast<const uint8_t*>(out));
            next += frame;
            // A short block was the last one. A file that ends exactly on a block edge ends one
            // round later, with got at 0.
            if (got < static_cast<std::streamsize>(sizeof(block)))
                break;
        }
        in.close();
        if (!running_.load())
            return;
        if (plays >= repeats)
            break;
    }
    EndLineCall();
    stepTimer_->Start();
}

// With pause, waiting_ is set before the line call ends, so CallNext and Resume do nothing until a
// later Start finds the line free.
void UkdNotifyProcessing::StopLeg(bool pause) {
    if (pause) {
        waiting_.store(true);
        retryTimer_->Start();
        EndLineCall();
    }
    StopWorkerAndStep();
}

void UkdNotifyProcessing::ScheduleNext() {
    stepTimer_->Start();
}

// Ends the run for good: with number_ at 0 and the progress file deleted, the next start begins at
// number 1 and not at the stored one.
void UkdNotifyProcessing::Stop() {
    EndLineCall();
    StopWorkerAndStep();
    active_.store(false);
    waiting_.store(false);
    {
        std::lock_guard<std::mutex> lock(numberMutex_);
        number_ = 0;
        cycle_ = 0;
    }
    retryTimer_->Stop();
    const std::string progress = DevicePath(kProgress);
    if (FileExists(progress))
        unlink(progress.c_str());
    Log("[I] UkdNotifyProcessing::Stop");
}

// Stops the run and publishes the notify settings with active cleared. Only the copy sent out is
// changed; the stored record is not written here.
void UkdNotifyProcessing::DisableMode() {
    Stop();
    UkdNotifyModeBlock block;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        block = settings_.Record().ukd_notify_mode;
    }
    auto* section = new UkdNotifySettingsModel(&block);
    section->active->value = false;
    SettingsChangeModel change("root", CHANGE_ORIGIN_BOARD_EVENTS, section);
    char text[kSettingsTextSize];
    change.ToJsonString(text, sizeof(text));
    connection_.Publish(Topic(TOPIC_SETTINGS_MODE_UKDNOTIFY_SET), text, 1);
    Log("[I] UkdNotifyProcessing::DisableMode");
}
