// The serial line to the peripheral board: finds and opens the device, runs the receive thread that
// decodes frames and hands them to the registered listeners, acknowledges the frames that need it,
// sends frames for any service, reopens a silent device and gives the link up after too long a
// silence. The intercom creates exactly one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/runtime/TimerClock.h"
#include "common/text/DateTimeHelper.h"

class PeriphBoardListener;
class UartPort;

// The link's delays; tests shorten them.
struct UartTimings {
    std::chrono::milliseconds openPause{100};        // before each open
    std::chrono::milliseconds failedOpenWait{5000};  // after an open that failed
    std::chrono::milliseconds silence{10000};        // without a frame: reopen
    std::chrono::milliseconds writeStall{1000};      // a write without progress this long fails
    // No byte for this long while a frame is incomplete: its header is taken as damaged. Well
    // above the pauses a USB serial adapter makes inside a frame (its latency timer, 16 ms).
    std::chrono::milliseconds frameGap{50};
    // Undefined data is logged at most once per this, with every byte dropped since the last line:
    // noise on a live line would otherwise write a line every few bytes.
    std::chrono::milliseconds undefinedDataLog{1000};
};

class UartModule {
public:
    // Silent periods in a row after which the link is given up.
    static constexpr int kGiveUpPeriods = 20;
    static constexpr int kPathCount = 10;
    // The device paths in the order they are tried, each twice.
    static const char* const kPaths[kPathCount];

    // clockIsValid tells whether the wall clock can be trusted for the boot event; the link's
    // delays are counted on clock, which outlives the module.
    explicit UartModule(const UartTimings& timings = UartTimings(),
                        bool (*clockIsValid)() = &DateTimeHelper::CurrentTimeIsValid,
                        TimerClock& clock = TimerClock::Steady());
    // Stops the receive thread and closes the device. Never destroy it from a listener call.
    virtual ~UartModule();
    UartModule(const UartModule&) = delete;
    UartModule& operator=(const UartModule&) = delete;

    // Encodes and writes one frame from any thread; a payload over 8187 bytes sends nothing.
    // Without an open device, or when the write fails, the device is reopened at the next turn.
    // Delivery is learnt only from the board's acknowledgement.
    virtual void SendFrame(uint8_t command, const uint8_t* payload, size_t length);
    // Writes the 0xA4 acknowledgement of the first ackLength bytes of payload.
    virtual void SendAck(const uint8_t* payload, uint16_t ackLength);

    // Calls the command's listener operation on every listener, acknowledges the frame when its
    // command asks for it and logs the boot event once; false (nothing done) for a command the
    // program does not take or a payload below the command's minimum.
    bool DispatchFrame(uint8_t command, const uint8_t* payload, uint16_t length);

    // Listeners register in their constructor and leave first thing in their destructor. Both
    // wait while a frame is being dispatched, so a listener that has left is never called again;
    // a listener may also leave (or add another) from inside its own call.
    void AddListener(PeriphBoardListener* listener);
    void RemoveListener(PeriphBoardListener* listener);

    // Starts the receive thread once every listener exists; a second call while it runs does
    // nothing.
    void StartReceiveThread();
    // Ends the receive thread and waits for it (from a listener call it only asks it to end).
    // Never waits longer than one stalled write.
    void StopReceiveThread();
    // True while the receive thread runs (false again once the link was given up).
    bool IsRunning() const { return running_.load(); }
    // True while a device is open.
    bool IsPortOpen();

private:
    void ReceiveThread();
    // One receive step: reads, decodes and dispatches what the device sent.
    void ReceiveStep();
    // Closes the current device and tries the next path; false when the thread must end.
    bool Reopen(int& pathIndex, bool& secondTry);
    void Transmit(const uint8_t* bytes, int count);
    void AcknowledgeFrame(const uint8_t* payload, uint16_t length, uint16_t ackLength);
    void CallListeners(uint8_t command, const uint8_t* payload);
    bool OfferShortFrame(uint8_t kind, const uint8_t* frame);
    void NotifyBoardLost();
    void CheckBoot();
    // Sleeps up to duration, or until the stop request; false when the thread must end.
    bool Pause(std::chrono::milliseconds duration);
    // Polls the first count of fds, and the clock's moves, until due by the clock; the poll's
    // result.
    int PollUntil(struct pollfd* fds, int count, TimerClock::TimePoint due);
    // Decodes the count bytes of the receive buffer, context behind the frame callback; how many
    // of them are done with.
    int DecodeReceived(int count, TimerClock::TimePoint now, bool lineIdle, void* context);
    // Writes the undefined data counted since the last such line, when one is due.
    void LogUndefinedData(TimerClock::TimePoint now);
    // Waits for bytes from the device, the stop request, a reopen request or the silence
    // deadline; true when the device was hung up.
    bool WaitTurn();
    void Wake();

    static int OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload,
                       uint16_t payloadLength, void* context);

    struct ClockMoves;

    const UartTimings timings_;
    bool (*const clockIsValid_)();
    TimerClock& clock_;
    // Wakes the receive thread when the clock is moved by hand.
    std::shared_ptr<ClockMoves> clockMoves_;

    std::recursive_mutex listenersMutex_;
    std::set<PeriphBoardListener*> listeners_;

    // Guards port_ against the receive thread, senders and reopens.
    std::recursive_mutex portMutex_;
    std::unique_ptr<UartPort> port_;

    std::atomic<bool> reopenRequest_{true};
    std::atomic<bool> running_{false};
    std::atomic<bool> booted_{false};
    std::thread thread_;
    int wakeFd_ = -1;   // stop request; also ends a stalled write
    int nudgeFd_ = -1;  // reopen request from a sender

    // Receive thread only.
    TimerClock::TimePoint lastFrameTime_;
    int silentReopens_ = 0;
    // Frame headers skipped because their length could never be met, since the start.
    unsigned badHeaders_ = 0;
    // Bytes left undecoded by the last decode (an incomplete frame, or noise behind the frames),
    // and when the last byte came.
    bool held_ = false;
    TimerClock::TimePoint lastByteTime_;
    // The incomplete frame the last decode stopped at: its place in the stream of this open
    // device, when it was first met and when it is no frame if still not whole (its transfer time
    // on the line, plus the gap).
    bool heldFrame_ = false;
    uint64_t heldAt_ = 0;
    TimerClock::TimePoint heldSince_;
    TimerClock::TimePoint heldDue_;
    // Bytes consumed from this open device.
    uint64_t consumed_ = 0;
    // Undefined data not yet logged, and when the next line may be written.
    unsigned undefinedBytes_ = 0;
    bool undefinedLogged_ = false;
    TimerClock::TimePoint nextUndefinedLog_;
    uint8_t receiveBuffer_[8192];
};
