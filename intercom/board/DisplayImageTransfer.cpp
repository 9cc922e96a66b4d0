/*
 * Two transfers share one mutex, one retry counter and one done/outcome pair. An upload parses the
 * picture, lets the chunk timer send chunk 1, and then advances from OnShortFrame: each
 * confirmation sends the next chunk, and the last one finishes. A download sends a request, and
 * OnDisplayImageChunk appends incoming data to the caller's picture until it is complete. The
 * timers repeat whatever is not confirmed and give up after the retry limit. Blocking callers poll
 * done_ without the mutex, so the serial and timer callbacks can go on working.
 */
#include "intercom/board/DisplayImageTransfer.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/BitmapModel.h"

namespace {

// Counts timer expiries, not frames. Chunk 1 is itself sent by an expiry, so it goes out at most 3
// times; later chunks and the download request are sent directly first, so up to 4 times.
constexpr int kRetries = 3;
constexpr uint8_t kChunkCancel = 3;
// A chunk frame: a millisecond stamp, the flag (first or next; cancel from the board), the chunks
// left and the data.
constexpr size_t kChunkFlagOffset = 4;
// One byte, counted down: in a three-chunk picture the frames carry 2, 1 and 0.
constexpr size_t kChunkLeftOffset = 5;
constexpr size_t kChunkDataOffset = 6;
constexpr useconds_t kDonePollUs = 200;
// How often a chunk held back by the settings block looks whether it may go.
constexpr uint32_t kSettingsPollMs = 10;

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// The timers are declared last in the class, so the other members already exist when the timers
// receive this.
DisplayImageTransfer::DisplayImageTransfer(UartModule& uart, GeneralSettingsService& settings,
                                           MqttConnection* connection,
                                           const DisplayImageTimings& timings, TimerClock& clock)
    : uart_(uart),
      settings_(settings),
      connection_(connection),
      timings_(timings),
      chunkTimer_(std::make_unique<OneShotTimer>(timings.chunkMs, &OnChunkTimer, this, clock)),
      requestTimer_(
          std::make_unique<OneShotTimer>(timings.requestMs, &OnRequestTimer, this, clock)) {
    topics_.insert(Topic(TOPIC_IMAGE_UPLOAD));
    uart_.AddListener(this);
    if (connection_ != nullptr) {
        connection_->AddHandler(this);
    }
}

DisplayImageTransfer::~DisplayImageTransfer() {
    if (connection_ != nullptr) {
        connection_->RemoveHandler(this);
    }
    uart_.RemoveListener(this);
    // The timer callbacks reach mutex_, image_ and the pending records through a raw this pointer,
    // so the timers are destroyed while those members still exist.
    chunkTimer_.reset();
    requestTimer_.reset();
}

int DisplayImageTransfer::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_IMAGE_UPLOAD)) != 0) {
        return 0;
    }
    // The result is dropped: the topic counts as handled with 1 even when the picture is refused.
    StartUpload(payload, length);
    return 1;
}

bool DisplayImageTransfer::StartUpload(const char* json, int length) {
    // Parsed into a separate object before the lock is taken, so a refused text leaves a running
    // upload untouched and parsing does not hold up the callbacks.
    auto image = std::make_unique<BitmapModel>();
    if (json == nullptr || !image->FromJsonString(json, length) || !image->IsComplete()) {
        return false;
    }
    Guard lock(mutex_);
    // A new picture replaces one under way.
    if (image_) {
        FinishLocked(kFailed);
    }
    chunkIndex_ = 0;
    chunkTimer_->Stop();
    uploadPending_.Clear();
    image_ = std::move(image);
    // The upload's outcome, told later, answers the request that started it.
    uploadTag_ = MqttCurrentTag();
    // 4 makes the first expiry of the chunk timer send chunk 1; nothing is sent from this method.
    chunkFlag_ = 4;
    retries_ = 0;
    heldForSettings_ = false;
    done_ = false;
    outcome_ = kFailed;
    chunkTimer_->SetInterval(timings_.chunkMs);
    chunkTimer_->Start();
    return true;
}

int DisplayImageTransfer::UploadAndWait(const char* json, int length) {
    if (!StartUpload(json, length)) {
        return kFailed;
    }
    return WaitDone(timings_.uploadWaitMs);
}

int DisplayImageTransfer::Download(BitmapModel* target) {
    {
        // The lock must end with this block: the receive thread needs mutex_ to confirm the
        // request and append chunks, so waiting under it would stall the download until the limit.
        Guard lock(mutex_);
        target_ = target;
        retries_ = 0;
        done_ = false;
        outcome_ = kFailed;
        requestTimer_->Start();
        uint8_t payload[4];
        PutMilisecondsStamp(payload);
        requestPending_.Set(payload, sizeof payload);
        uart_.SendFrame(kZorDisplayImageRequest, payload, sizeof payload);
    }
    const int result = WaitDone(timings_.downloadWaitMs);
    // The caller's picture may go once this returns.
    Guard lock(mutex_);
    target_ = nullptr;
    return result;
}

// The limit runs on the real steady clock, not on the TimerClock given to the constructor. A
// timeout ends only the wait: an upload carries on in the background.
int DisplayImageTransfer::WaitDone(uint32_t limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done_.load()) {
        if (std::chrono::steady_clock::now() > end) {
            return kTimedOut;
        }
        usleep(kDonePollUs);
    }
    return outcome_.load();
}

void DisplayImageTransfer::FinishLocked(int outcome) {
    // The outcome is stored before the flag, because WaitDone reads it without the lock as soon as
    // done_ is true; the other order could return a stale result.
    outcome_ = outcome;
    done_ = true;
}

void DisplayImageTransfer::SendChunkLocked(bool first) {
    if (!image_) {
        return;
    }
    // The frame has a fixed length of 6 + 4096 = 4102 bytes. Zeroing it first means that bytes
    // GetChunk does not fill go out as 0.
    uint8_t payload[kChunkPayload] = {};
    PutMilisecondsStamp(payload);
    if (first) {
        chunkIndex_ = 1;
        // The chunk count depends on this size, so it has to be set before chunkCount is read. A
        // repeat of chunk 1 passes here again and starts over in the same way.
        image_->SetChunkSize(kChunkSize);
        chunkCount_ = image_->chunkCount;
        chunkFlag_ = 0;
        payload[kChunkFlagOffset] = 0;
    } else {
        chunkFlag_ = 1;
        payload[kChunkFlagOffset] = 1;
    }
    if (chunkCount_ == 0 ||
        !image_->GetChunk(payload + kChunkDataOffset, chunkIndex_, kChunkSize)) {
        return;
    }
    heldForSettings_ = false;
    // A wait for the settings block leaves the timer at its 10 ms poll, so the normal delay is put
    // back before the timer starts.
    chunkTimer_->SetInterval(timings_.chunkMs);
    chunkTimer_->Start();
    payload[kChunkLeftOffset] = static_cast<uint8_t>(chunkCount_ - chunkIndex_);
    // The confirmation is matched against the payload kept here. A repeat is built with a fresh
    // stamp and replaces the earlier record.
    uploadPending_.Set(payload, kChunkPayload);
    uart_.SendFrame(kZorDisplayImageChunk, payload, kChunkPayload);
}

void DisplayImageTransfer::OnChunkTimer(void* transfer) {
    static_cast<DisplayImageTransfer*>(transfer)->RetryChunk();
}

void DisplayImageTransfer::RetryChunk() {
    // Asked before mutex_ is taken, so this call into the settings service is not made under the
    // transfer's lock.
    const bool settingsBusy = settings_.IsBoardTransferActive();
    Guard lock(mutex_);
    if (!image_) {
        return;
    }
    // A chunk held back by the settings block already counted its try.
    if (!heldForSettings_ && ++retries_ > kRetries) {
        const TagScope tag(uploadTag_);
        Log("[E] Cancel upload image");
        image_.reset();
        uploadPending_.Clear();
        retries_ = 0;
        FinishLocked(kFailed);
        return;
    }
    // Nothing goes to the board while it exchanges the settings block: the chunk timer looks
    // again shortly, so its thread is never held and a test's clock can step through the wait.
    if (settingsBusy) {
        heldForSettings_ = true;
        chunkTimer_->SetInterval(kSettingsPollMs);
        chunkTimer_->Start();
        return;
    }
    // 4 (nothing sent) and 0 (chunk 1 unconfirmed) both begin at chunk 1; 1 repeats the chunk at
    // chunkIndex_, which moves on only after a confirmation.
    SendChunkLocked(chunkFlag_ == 0 || chunkFlag_ == 4);
}

bool DisplayImageTransfer::OnShortFrame(const uint8_t* frame) {
    Guard lock(mutex_);
    if (uploadPending_.Confirm(frame)) {
        chunkTimer_->Stop();
        retries_ = 0;
        // With three chunks, the confirmations of 1 and 2 send 2 and 3, and the confirmation of 3
        // ends the upload.
        if (chunkIndex_ == chunkCount_) {
            const TagScope tag(uploadTag_);
            Log("[C] Display image uploaded");
            image_.reset();
            chunkIndex_ = 0;
            FinishLocked(0);
        } else {
            ++chunkIndex_;
            SendChunkLocked(false);
        }
        return true;
    }
    if (requestPending_.Confirm(frame)) {
        retries_ = 0;
        requestTimer_->Stop();
        return true;
    }
    return false;
}

void DisplayImageTransfer::OnRequestTimer(void* transfer) {
    static_cast<DisplayImageTransfer*>(transfer)->RetryRequest();
}

void DisplayImageTransfer::RetryRequest() {
    Guard lock(mutex_);
    if (!requestPending_.IsPending()) {
        return;
    }
    // With the default 1000 ms delay the request is repeated at about 1, 2 and 3 seconds and
    // dropped at 4, before the 5000 ms wait in Download runs out.
    if (++retries_ > kRetries) {
        retries_ = 0;
        requestPending_.Clear();
        target_ = nullptr;
        FinishLocked(kFailed);
        Log("[E] Cancel download image");
        return;
    }
    requestTimer_->Start();
    uint8_t payload[4];
    PutMilisecondsStamp(payload);
    requestPending_.Set(payload, sizeof payload);
    uart_.SendFrame(kZorDisplayImageRequest, payload, sizeof payload);
}

// Chunks that arrive while no download is waiting are ignored. The payload has no length argument,
// so it must hold the 6-byte header and a full 4096 bytes of data.
void DisplayImageTransfer::OnDisplayImageChunk(const uint8_t* payload) {
    Guard lock(mutex_);
    if (target_ == nullptr) {
        return;
    }
    if (payload[kChunkFlagOffset] == kChunkCancel) {
        target_ = nullptr;
        FinishLocked(kFailed);
        Log("[E] Cancel download image");
        return;
    }
    target_->AppendData(payload + kChunkDataOffset, kChunkSize);
    // The picture itself decides when it is whole; the chunks-left byte is not consulted.
    if (target_->IsComplete()) {
        target_ = nullptr;
        FinishLocked(0);
        Log("[C] Display image downloaded");
    }
}
