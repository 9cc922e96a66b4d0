/*
 * Runs the serial link on one receive thread, which in each turn reopens the device if asked,
 * reads and decodes, logs dropped bytes, checks for silence and sleeps. Bytes go from UartPort
 * into receiveBuffer_, through ZorProtocolReceive to OnFrame and on to the listeners, and an
 * acknowledgement goes back where the command has one. Senders share port_ with that thread under
 * portMutex_ and report a failed write through reopenRequest_ and an eventfd. Listeners run under
 * listenersMutex_ and may send from their call, so portMutex_ is taken second; taking them the
 * other way round could deadlock.
 */
#include "intercom/periph/UartModule.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "common/text/HistoryEvents.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/periph/UartPort.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

constexpr int kBootEvent = HISTORY_EVENT_BOOTED;
constexpr const char* kBootText = "The panel booted up";

// Travels through the decoder as its opaque context pointer: OnFrame finds the module in it and
// sets delivered, which ReceiveStep then takes as proof that the board is alive.
struct DecodeContext {
    UartModule* module;
    bool delivered;
};

// The cast cuts toward zero, so 0.3 ms becomes 0 and is raised to 1, and 1.2 ms becomes 2; a time
// already past gives 0, never the -1 that poll takes as no limit.
int ToPollTimeout(std::chrono::steady_clock::duration left) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    // Round up so that a wait never ends before its deadline.
    if (std::chrono::steady_clock::duration(std::chrono::milliseconds(ms)) < left) {
        ++ms;
    }
    return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

// The receive thread's side of a clock moved by hand: a move is an event on fd, and the thread
// counts as settled while it sleeps having seen every move.
struct UartModule::ClockMoves : ClockWatcher {
    ClockMoves() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~ClockMoves() override {
        if (fd >= 0) {
            close(fd);
        }
    }
    void ClockMoved() override {
        // Counted before the event is written: if the receive thread drains this event together
        // with an earlier one, its next PollUntil still loads the new count.
        ++moves;
        if (fd >= 0) {
            uint64_t one = 1;
            ssize_t written = write(fd, &one, sizeof(one));
            (void)written;
        }
    }
    bool Settled() override {
        // Sleeping alone is not enough: a thread still in poll from before the latest move has an
        // older seen count and has yet to react.
        return !active.load() || (asleep.load() && seen.load() == moves.load());
    }

    const int fd;
    std::atomic<uint64_t> moves{0};
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> asleep{false};
    std::atomic<bool> active{false};
};

// Reopen indexes this with 0 to kPathCount - 1, so the list and the count must change together: a
// missing entry would be a null path.
const char* const UartModule::kPaths[UartModule::kPathCount] = {
    "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyACM1", "/dev/ttyUSB2",
    "/dev/ttyACM2", "/dev/ttyUSB3", "/dev/ttyACM3", "/dev/ttyUSB4", "/dev/ttyACM4"};

// A failed eventfd is logged and not fatal: later uses test for a negative descriptor, and poll
// ignores one. Without wakeFd_ a stop is noticed only when the current wait runs out.
UartModule::UartModule(const UartTimings& timings, bool (*clockIsValid)(), TimerClock& clock)
    : timings_(timings),
      clockIsValid_(clockIsValid),
      clock_(clock),
      clockMoves_(std::make_shared<ClockMoves>()) {
    clock_.Watch(clockMoves_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    nudgeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || nudgeFd_ < 0) {
        Log("[E] UartModule eventfd: %s", strerror(errno));
    }
}

// The order matters. Clearing the listeners waits for a dispatch in progress and leaves later ones
// nobody to call; the thread must then have ended before the port goes, and the port before
// wakeFd_, which it was given at construction.
UartModule::~UartModule() {
    {
        std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
        listeners_.clear();
    }
    StopReceiveThread();
    {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        port_.reset();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    if (nudgeFd_ >= 0) {
        close(nudgeFd_);
    }
}

// The set makes a second registration of the same pointer harmless, and the recursive mutex lets a
// listener get here from inside its own call.
void UartModule::AddListener(PeriphBoardListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    listeners_.insert(listener);
}

void UartModule::RemoveListener(PeriphBoardListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    listeners_.erase(listener);
}

void UartModule::StartReceiveThread() {
    if (running_.load()) {
        return;
    }
    // A thread that ended by itself, after giving the link up or after a stop from a listener
    // call, is still joinable, and assigning a new thread over it would terminate the program.
    if (thread_.joinable()) {
        thread_.join();
    }
    // An earlier stop leaves wakeFd_ readable, since no wait drains it. Left so, it would cut
    // short every sleep of the new thread.
    if (wakeFd_ >= 0) {
        uint64_t value;
        while (read(wakeFd_, &value, sizeof(value)) > 0) {
        }
    }
    // These fields belong to the receive thread, so they are set before it exists. running_ too
    // must be true first, or the loop could end before its first turn.
    lastFrameTime_ = clock_.Now();
    silentReopens_ = 0;
    running_.store(true);
    clockMoves_->active.store(true);
    try {
        thread_ = std::thread(&UartModule::ReceiveThread, this);
    } catch (const std::system_error& e) {
        running_.store(false);
        clockMoves_->active.store(false);
        Log("[E] pthread_create: %s", strerror(e.code().value()));
    }
}

void UartModule::StopReceiveThread() {
    // Cleared before the wake-up, so that the thread finds the stop when its poll returns. The
    // device is left open.
    running_.store(false);
    Wake();
    // A listener call runs on the receive thread, which cannot join itself; the join is then left
    // to the next start or stop from another thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool UartModule::IsPortOpen() {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    return port_ != nullptr && port_->IsOpen();
}

// The event stays readable until StartReceiveThread drains it, so a stop sent just before the
// thread goes to sleep is not lost. The write may fail only in ways that need no answer: a full
// counter is readable too.
void UartModule::Wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd_, &one, sizeof(one));
        (void)written;
    }
}

// Loops because PollUntil may return early, for instance when the clock is moved; only the
// deadline or a stop ends the pause. Nudges are not watched, as a reopen is already under way
// here.
bool UartModule::Pause(std::chrono::milliseconds duration) {
    const auto deadline = clock_.Now() + duration;
    while (running_.load()) {
        if (clock_.Now() >= deadline) {
            return true;
        }
        // The second entry is left free for PollUntil, which writes the clock's descriptor at
        // index count; every caller must provide that extra place.
        struct pollfd wake[2] = {{wakeFd_, POLLIN, 0}};
        PollUntil(wake, 1, deadline);
    }
    return false;
}

int UartModule::PollUntil(struct pollfd* fds, int count, TimerClock::TimePoint due) {
    // The moves are read before the time: a move after this ends the poll at once.
    const uint64_t seen = clockMoves_->moves.load();
    // A deadline already reached still sleeps 1 ms instead of 0. The silence check asks for
    // strictly more than the limit, so at exactly the deadline a zero timeout would spin.
    int timeout = 1;
    if (clock_.Now() < due) {
        const TimerClock::Duration wait = clock_.RealWait(due);
        // A wait of Duration::max() means that real time alone will not reach the deadline, so the
        // poll has no timeout and ends only on an event.
        timeout = wait == TimerClock::Duration::max() ? -1 : ToPollTimeout(wait);
    }
    fds[count] = {clockMoves_->fd, POLLIN, 0};
    clockMoves_->seen.store(seen);
    clockMoves_->asleep.store(true);
    const int ready = poll(fds, static_cast<nfds_t>(count + 1), timeout);
    clockMoves_->asleep.store(false);
    if (ready > 0 && (fds[count].revents & POLLIN) != 0) {
        uint64_t value;
        while (read(clockMoves_->fd, &value, sizeof(value)) > 0) {
        }
    }
    return ready;
}

bool UartModule::WaitTurn() {
    // Stays -1 without a port, and poll skips negative descriptors, so the other events still end
    // the wait.
    int fd = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        if (port_ != nullptr) {
            fd = port_->Descriptor();
        }
    }
    // Nothing is due before the silence check, or before the pause that ends a held frame: sleep
    // until a byte, a stop, a nudge or that.
    auto due = lastFrameTime_ + timings_.silence;
    if (held_ && lastByteTime_ + timings_.frameGap < due) {
        due = lastByteTime_ + timings_.frameGap;
    }
    if (heldFrame_ && heldDue_ < due) {
        due = heldDue_;
    }
    // Undefined bytes still pending here mean that a line was written before, because
    // LogUndefinedData runs ahead of each wait; nextUndefinedLog_ is therefore set.
    if (undefinedBytes_ != 0 && nextUndefinedLog_ < due) {
        due = nextUndefinedLog_;
    }
    // Only the receive thread replaces the port, so the descriptor stays valid while it waits.
    struct pollfd fds[4] = {{wakeFd_, POLLIN, 0}, {nudgeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (PollUntil(fds, 3, due) <= 0) {
        return false;
    }
    // Only the nudge is drained. The stop event is left readable so that any further wait ends at
    // once as well.
    if ((fds[1].revents & POLLIN) != 0) {
        uint64_t value;
        while (read(nudgeFd_, &value, sizeof(value)) > 0) {
        }
    }
    // A hung-up device stays readable for poll without a byte to read: left alone it would
    // turn every wait into a spin.
    return (fds[2].revents & POLLIN) == 0 && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void UartModule::ReceiveThread() {
    // However the thread ends, a clock moved by hand no longer waits for it.
    struct Ending {
        ClockMoves& moves;
        ~Ending() { moves.active.store(false); }
    } ending{*clockMoves_};
    int pathIndex = 0;
    bool secondTry = false;
    bool hungUp = false;
    while (running_.load()) {
        // False means a stop or a link given up. A failed open returns true with the request still
        // set, and the loop comes straight back to try again.
        if (reopenRequest_.load() && !Reopen(pathIndex, secondTry)) {
            return;
        }
        if (reopenRequest_.load()) {
            hungUp = false;
            continue;
        }
        ReceiveStep();
        LogUndefinedData(clock_.Now());
        // A hang-up is acted on only after one more ReceiveStep, and not logged if a reopen has
        // been requested by then.
        if (hungUp && !reopenRequest_.load()) {
            Log("[E] UartModule::Receive failed!");
            reopenRequest_.store(true);
        }
        hungUp = false;
        const auto now = clock_.Now();
        // Silence counts from the last delivered frame or the last successful open. Restarting the
        // period here makes each one count once toward kGiveUpPeriods; failed opens add nothing.
        if (now - lastFrameTime_ > timings_.silence) {
            lastFrameTime_ = now;
            reopenRequest_.store(true);
            ++silentReopens_;
        }
        if (!reopenRequest_.load()) {
            hungUp = WaitTurn();
        }
    }
}

bool UartModule::Reopen(int& pathIndex, bool& secondTry) {
    {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        port_.reset();
    }
    // With the default timings this is 20 periods of 10 s on an open device without one frame.
    // Listeners are told while running_ is still true, and reopenRequest_ stays set, so a later
    // start opens the device afresh.
    if (silentReopens_ >= kGiveUpPeriods) {
        NotifyBoardLost();
        running_.store(false);
        return false;
    }
    const char* path = kPaths[pathIndex];
    Log("[I] UartModule '%s' starting!", path);
    // portMutex_ is not held during the pauses: a sender finds no port and returns at once instead
    // of waiting seconds for the lock.
    if (!Pause(timings_.openPause)) {
        return false;
    }
    bool open;
    {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        port_.reset(new UartPort(wakeFd_, timings_.writeStall));
        open = port_->Open(path);
    }
    if (open) {
        // The new device gets a full silence period, and the decoding state restarts with it,
        // since heldAt_ is a position counted from consumed_ in one device's stream.
        lastFrameTime_ = clock_.Now();
        held_ = false;
        heldFrame_ = false;
        consumed_ = 0;
        reopenRequest_.store(false);
        // The next reopen sweeps from the first path again.
        pathIndex = 0;
        secondTry = false;
        return true;
    }
    Log("[E] UartModule '%s' failed!", path);
    if (!Pause(timings_.failedOpenWait)) {
        return false;
    }
    // Each path gets two tries: ttyUSB0, ttyUSB0, ttyACM0, ttyACM0 and so on, wrapping from index
    // 9 to 0. A sweep in which all 20 opens fail pauses 20 times 5.1 s, or 102 s, with the default
    // timings.
    if (!secondTry) {
        secondTry = true;
    } else {
        secondTry = false;
        pathIndex = (pathIndex + 1) % kPathCount;
    }
    return true;
}

void UartModule::ReceiveStep() {
    int count;
    int newBytes;
    {
        // Held for the read only. Decoding calls listeners, and other threads must be able to send
        // while those run.
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        if (port_ == nullptr || !port_->IsOpen()) {
            return;
        }
        count = port_->Receive(receiveBuffer_, &newBytes);
    }
    if (count < 0) {
        // A device that fails its reads (unplugged, hung up) is looked for again.
        reopenRequest_.store(true);
        return;
    }
    const auto now = clock_.Now();
    if (newBytes > 0) {
        lastByteTime_ = now;
    }
    // Bytes left from the last decode wait for more: decoding them again would find the same,
    // until the line has paused long enough that what is incomplete never will be, or the frame
    // they begin has had its time on the line.
    const bool lineIdle = newBytes == 0 && held_ && now - lastByteTime_ >= timings_.frameGap;
    const bool overdue = heldFrame_ && now >= heldDue_;
    if (count == 0 || (newBytes == 0 && !lineIdle && !overdue)) {
        return;
    }
    DecodeContext context{this, false};
    const int used = DecodeReceived(count, now, lineIdle, &context);
    // Consumed after decoding, because the payloads handed to listeners point into receiveBuffer_.
    // consumed_ advances by the same amount to keep stream positions right.
    if (used > 0) {
        std::lock_guard<std::recursive_mutex> lock(portMutex_);
        if (port_ != nullptr) {
            port_->Consume(used);
        }
        consumed_ += static_cast<uint64_t>(used);
    }
    held_ = used < count;
    // The clock is read again, as the listeners may have taken long and their time should not
    // count as silence.
    if (context.delivered) {
        lastFrameTime_ = clock_.Now();
        silentReopens_ = 0;
    }
}

// Decodes until the buffer holds nothing more to take or stops at an incomplete frame that still
// has time. All passes use the caller's now, so a frame first met in this call starts its time at
// now and, with a positive frameGap, ends the loop.
int UartModule::DecodeReceived(int count, TimerClock::TimePoint now, bool lineIdle, void* context) {
    int badHeaders = 0;
    int undefinedBytes = 0;
    int done = 0;
    for (;;) {
        ZorHeldFrame held;
        const int used =
            ZorProtocolReceive(receiveBuffer_ + done, count - done, &UartModule::OnFrame, context,
                               &badHeaders, lineIdle, &held, &undefinedBytes);
        if (held.offset < 0) {
            done += used;
            heldFrame_ = false;
            break;
        }
        // Names the frame by its place in the stream, which survives consumption: at offset 4 with
        // 100 bytes consumed it is 104, and still 104 once those 4 are gone and its offset is 0.
        // Its time therefore keeps running from the first sighting, whatever bytes arrive.
        const uint64_t at = consumed_ + static_cast<uint64_t>(done + held.offset);
        if (!heldFrame_ || at != heldAt_) {
            heldFrame_ = true;
            heldAt_ = at;
            heldSince_ = now;
        }
        // Its transfer time, rounded up, and the pauses an adapter makes inside a frame.
        const long bits = static_cast<long>(held.size) * UartPort::kBitsPerByte;
        // Worked out anew on each pass from the unchanged heldSince_, so a different held.size
        // moves the deadline but not the start.
        heldDue_ = heldSince_ +
                   std::chrono::microseconds((bits * 1000000 + UartPort::kBitsPerSecond - 1) /
                                             UartPort::kBitsPerSecond) +
                   timings_.frameGap;
        if (now < heldDue_) {
            done += used;
            break;
        }
        // Not whole within its own time on the line, whatever came meanwhile: no frame. Its first
        // byte goes, with what was skipped before it, and the frames behind it are decoded now.
        const uint8_t* start = receiveBuffer_ + done + held.offset;
        const int left = count - done - held.offset;
        // With four bytes present, up to the command at index 3, the loss counts as a bad header;
        // a shorter start or another kind of frame counts as one undefined byte.
        if (start[0] == kZorFrameStart && left >= 4) {
            ++badHeaders;
        } else {
            ++undefinedBytes;
        }
        // With used 2 and held.offset 5, the 3 bytes between are undefined, and done moves by 6:
        // those 5 and the frame's first byte.
        undefinedBytes += held.offset - used;
        done += held.offset + 1;
        heldFrame_ = false;
    }
    if (done == 0 && count >= UartPort::kPendingLimit) {
        // A frame begun this late cannot complete within what the decoder scans.
        undefinedBytes += count;
        done = count;
        heldFrame_ = false;
    }
    if (badHeaders > 0) {
        badHeaders_ += static_cast<unsigned>(badHeaders);
        Log("[W] ZorProtocolReceive:: bad frame header dropped, total: %u", badHeaders_);
    }
    undefinedBytes_ += static_cast<unsigned>(undefinedBytes);
    return done;
}

void UartModule::LogUndefinedData(TimerClock::TimePoint now) {
    // The first loss is logged at once, later ones are gathered. With the default 1000 ms, 3 bytes
    // at 0 ms give a line of 3; 5 more at 200 ms and 2 at 700 ms give one line of 7 at 1000 ms.
    if (undefinedBytes_ == 0 || (undefinedLogged_ && now < nextUndefinedLog_)) {
        return;
    }
    Log("[W] ZorProtocolReceive:: undefined data, size: %u", undefinedBytes_);
    undefinedBytes_ = 0;
    undefinedLogged_ = true;
    nextUndefinedLog_ = now + timings_.undefinedDataLog;
}

int UartModule::OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload,
                        uint16_t payloadLength, void* context) {
    auto* decode = static_cast<DecodeContext*>(context);
    bool taken;
    if (kind == kZorFrameStart) {
        // The result is ignored on purpose of the silence count: a frame whose command is turned
        // down still shows that the board is talking.
        decode->module->DispatchFrame(frame[3], payload, payloadLength);
        taken = true;
    } else {
        taken = decode->module->OfferShortFrame(kind, frame);
    }
    if (taken) {
        decode->delivered = true;
    }
    return taken ? 1 : 0;
}

bool UartModule::OfferShortFrame(uint8_t kind, const uint8_t* frame) {
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    const std::vector<PeriphBoardListener*> snapshot(listeners_.begin(), listeners_.end());
    // An acknowledgement counts as taken even if no listener was waiting for it, while a firmware
    // block acknowledgement needs a listener to claim it. The walk goes on after a claim, so the
    // others see the frame too.
    bool taken = kind == kZorAckFrame;
    for (PeriphBoardListener* listener : snapshot) {
        if (listeners_.count(listener) == 0) {
            continue;
        }
        if (kind == kZorAckFrame) {
            listener->OnShortFrame(frame);
        } else if (listener->OnFirmwareBlockAck(frame)) {
            taken = true;
        }
    }
    return taken;
}

bool UartModule::DispatchFrame(uint8_t command, const uint8_t* payload, uint16_t length) {
    // A refused command or length leaves here, before any listener call, acknowledgement or boot
    // check.
    const ZorBoardCommand* entry = ZorProtocolAcceptFrame(command, length);
    if (entry == nullptr) {
        return false;
    }
    // A frame may be shorter than what its listeners read (a card frame takes 4 bytes, its readers
    // read 29): they get it zero-padded rather than the bytes beyond it.
    const uint16_t readLength =
        entry->ackLength > entry->minPayload ? entry->ackLength : entry->minPayload;
    if (length < readLength) {
        // This copy lives only until the listeners return, and the unpadded payload is part of a
        // reused buffer, so a listener must copy what it wants to keep.
        std::vector<uint8_t> padded(readLength, 0);
        memcpy(padded.data(), payload, length);
        CallListeners(command, padded.data());
    } else {
        CallListeners(command, payload);
    }
    // Sent after the listeners have returned, so a slow one delays it, and built from the bytes
    // received with their real length, not from the padded copy.
    if (entry->ackLength != 0) {
        AcknowledgeFrame(payload, length, entry->ackLength);
    }
    CheckBoot();
    return true;
}

void UartModule::CallListeners(uint8_t command, const uint8_t* payload) {
    // Held for the whole walk, which is what makes RemoveListener on another thread wait until no
    // call is in progress.
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    // A listener may leave or add another from inside its call: walk a copy, skip the departed.
    const std::vector<PeriphBoardListener*> snapshot(listeners_.begin(), listeners_.end());
    // The set is ordered by pointer, not by registration, so listeners cannot count on their
    // order. One added during the walk gets its first frame at the next dispatch.
    for (PeriphBoardListener* listener : snapshot) {
        if (listeners_.count(listener) == 0) {
            continue;
        }
        switch (command) {
            case kZorModeFlags:
                // Low byte first: 0x20 0x01 at offset 4 gives 0x0120, which is kModeTenantNotify
                // with kModeEmergency.
                listener->OnModeFlags(GetLe16(payload + 4));
                break;
            case kZorSettings:
                listener->OnSettingsReceived(payload);
                break;
            case kZorReadSettings:
                listener->OnReadSettingsRequested(payload);
                break;
            case kZorFirmwareUpdateRequest:
                listener->OnFirmwareUpdateRequest(payload);
                break;
            case kZorCommand29:
                listener->OnCommand29(payload);
                break;
            case kZorUkd:
                listener->OnUkdEvents(payload);
                break;
            case kZorSoundMessage:
                listener->OnSoundMessage(payload);
                break;
            case kZorNfcData:
                listener->OnNfcData(payload);
                break;
            case kZorPanelEvents:
                listener->OnPanelEvents(payload);
                break;
            case kZorScriptSignal:
                listener->OnScriptSignal(payload);
                break;
            case kZorAdminSettingsRequest:
                listener->OnAdminSettingsRequest();
                break;
            case kZorAdminMenuCommand:
                listener->OnAdminMenuCommand(payload);
                break;
            case kZorDisplayImageChunk:
                listener->OnDisplayImageChunk(payload);
                break;
            case kZorAudioFrame:
                listener->OnAudioFrame(payload);
                break;
            case kZorDeviceIdData:
                listener->OnDeviceIdDataReceived(payload);
                break;
            case kZorLineStatus:
                listener->OnLineStatus(payload);
                break;
            case kZorBoardLog:
                listener->OnBoardLog(payload);
                break;
            case kZorBoardLogV2:
                listener->OnBoardLogV2(payload);
                break;
            default:
                break;
        }
    }
}

// Runs on the receive thread from Reopen, with the same copy and check as CallListeners, so a
// listener may remove itself or others here.
void UartModule::NotifyBoardLost() {
    std::lock_guard<std::recursive_mutex> lock(listenersMutex_);
    const std::vector<PeriphBoardListener*> snapshot(listeners_.begin(), listeners_.end());
    for (PeriphBoardListener* listener : snapshot) {
        if (listeners_.count(listener) != 0) {
            listener->OnBoardLost();
        }
    }
}

void UartModule::CheckBoot() {
    // While the clock is not valid nothing is marked, and the next accepted frame tries again.
    if (booted_.load() || !clockIsValid_()) {
        return;
    }
    // The exchange lets exactly one caller log, even if two threads dispatch frames at once.
    if (!booted_.exchange(true)) {
        Log("[H] EVENT:%d: %s", kBootEvent, kBootText);
        Log("[C] %s", kBootText);
    }
}

void UartModule::SendFrame(uint8_t command, const uint8_t* payload, size_t length) {
    // Checked at full width before the cast to 32 bits, which would turn a length of 4294967297
    // into 1, and before the payload goes into the fixed-size frame.
    if (length > static_cast<size_t>(kZorMaxPayload)) {
        return;
    }
    uint8_t frame[kZorMaxFrame];
    if (!ZorProtocolEncodeFrame(command, frame, payload, static_cast<uint32_t>(length))) {
        return;
    }
    Transmit(frame, static_cast<int>(length) + kZorHeaderSize);
}

void UartModule::SendAck(const uint8_t* payload, uint16_t ackLength) {
    // Passes ackLength as the payload's length too, so the caller must have at least that many
    // readable bytes.
    AcknowledgeFrame(payload, ackLength, ackLength);
}

// Takes both lengths because a received payload may be shorter than the range its acknowledgement
// covers.
void UartModule::AcknowledgeFrame(const uint8_t* payload, uint16_t length, uint16_t ackLength) {
    uint8_t ack[kZorAckFrameSize];
    ZorProtocolEncodeAck(ack, payload, length, ackLength);
    Transmit(ack, kZorAckFrameSize);
}

void UartModule::Transmit(const uint8_t* bytes, int count) {
    // Held through the whole write, so frames from different threads cannot mix on the line; a
    // sender may wait here for another's stalled write.
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    if (port_ == nullptr || !port_->IsOpen() || port_->Transmit(bytes, count) < 0) {
        // The bytes are dropped, not queued for the new device. The request is set before the
        // nudge, so the woken thread finds it.
        reopenRequest_.store(true);
        // The receive thread sleeps until its next deadline: have it reopen now.
        if (nudgeFd_ >= 0) {
            uint64_t one = 1;
            ssize_t written = write(nudgeFd_, &one, sizeof(one));
            (void)written;
        }
    }
}
