// The calling and passing logs: follows the calls and door openings through the broker (and the
// call parameters the call processing hands over), writes notice and history lines, stores the
// records at most 5000 ms after the first unstored one and serves and clears both logs over the
// broker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"
#include "intercom/logs/WorkLogRecords.h"

class CallEventModel;
class GeneralSettingsService;
class MqttConnection;
class OneShotTimer;

class WorkLog : public MqttHandler {
public:
    static constexpr uint32_t kStoreDelayMs = 5000;
    static constexpr int kFileLimit = 262144;
    static constexpr int kKeptRecords = 1000;

    // Time sources; tests give their own.
    struct Clocks {
        std::function<uint32_t()> milliseconds;  // monotonic, for leg durations
        std::function<std::string()> localTime;  // "%d-%m-%Y %H:%M:%S"
        // What the store delays count on; the monotonic clock when none is given.
        TimerClock* timers;

        // Not a member initializer: the compiler wants those before the end of WorkLog, and
        // Create's default argument comes first.
        Clocks() : timers(nullptr) {}
    };

    // Makes the process's instance unless it exists.
    static void Create(GeneralSettingsService* settings, MqttConnection& connection,
                       uint32_t storeDelayMs = kStoreDelayMs, Clocks clocks = Clocks());
    // Stores what is pending, then deletes the instance.
    static void Destroy();
    static void AddCalling(const char* k, const char* v, int kind, uint32_t seconds);
    // accessKind: the script source of the passage (common/payloads/ScriptValues.h).
    static void AddPassing(int accessKind, const char* k, const char* message, uint8_t outs,
                           bool refused);
    // The parameters of a call being placed: the legs it will have and its end-to-end id.
    static void StoreCallingParams(const char* k, const char* v, const char* secondV, int kind,
                                   const char* endToEndId);
    // The instance's dispatch, for tests that drive it directly (0 without an instance).
    static int Deliver(const char* topic, const char* payload, int length);

    ~WorkLog() override;
    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

private:
    enum Leg { kVoipLeg, kLocalLeg, kLineLeg, kIncomingLeg, kRelayedLeg, kLegCount };
    struct CallLeg {
        uint32_t start;
        uint32_t duration;
        bool active;
        char k[kWorkLogKeySize];
        char v[kWorkLogNumberSize];
        bool closed;
    };
    struct LogFile {
        std::mutex lock;
        OwnedTimer<OneShotTimer> timer;
        // Set (under the lock) before the timer goes: a failed store no longer starts it again.
        bool closing = false;
        std::unique_ptr<WorkLogList> pending;
        const char* path;
        std::function<WorkLogList*()> makeList;
    };

    WorkLog(GeneralSettingsService* settings, MqttConnection& connection, uint32_t storeDelayMs,
            Clocks clocks);
    static void OnStoreTimer(void* log);
    static void Store(LogFile& log);
    void Append(LogFile& log, JsonObject* record);
    void AddCallingRecord(const char* k, const char* v, int kind, uint32_t seconds);
    void AddPassingRecord(int accessKind, const char* k, const char* message, uint8_t outs,
                          bool refused);
    void PublishLogFile(LogFile& log, const char* topic);
    void Clear(LogFile& log);
    void OnWebLogMessage(const char* payload, int length);
    void OnAccessEvent(const char* payload, int length);

    // The legs of a call (WorkLogCalls.cpp).
    void OnCallEvent(const char* payload, int length);
    // Ringing or setting up: the legs the call type opens, unanswered.
    void OnCallDialling(const CallEventModel& event);
    void OnCallAnswered(const CallEventModel& event);
    // A leg closed, or the whole call ended or failed: the legs it closes, each with its record,
    // and at the call's end its general line.
    void OnCallClosed(int state, int type, const char* reason);
    void CloseVoipLegs(int state, const char* reason, bool voip);
    void CloseLineLegs(int state, const char* reason);
    // The general ending line of a call from the legs that closed.
    void GeneralEnding(int state);
    void OnSipPickup(const char* payload, int length);
    void SetCallingParams(const char* k, const char* v, const char* secondV, int kind,
                          const char* endToEndId);
    uint32_t Seconds(const CallLeg& leg) const;
    void Activate(Leg leg, bool answered);
    void CloseLeg(Leg leg, int kind);
    // Closes the leg with its ending line (none when a call's end finds it already closed).
    void CloseWithLine(Leg leg, int kind, int state, const char* reason, const char* reject,
                       const char* ending);
    void ResetLeg(Leg leg);
    // "Reject ..." for an unanswered leg, else "Ending ..."; the leg's seconds decide.
    void EndingLine(const char* reject, const char* ending, const char* reason, const CallLeg& leg,
                    uint32_t seconds);
    void GeneralEndingLine(const char* k, uint32_t seconds);

    MqttConnection& connection_;
    GeneralSettingsService* settings_;
    Clocks clocks_;
    LogFile calling_;
    LogFile passing_;
    // The broker thread (every message) and the call processing (a call's details) meet here:
    // both go through this lock. Taken before a log file's own lock, never after it.
    std::mutex stateLock_;
    CallLeg legs_[kLegCount] = {};
    char endToEndId_[64] = {};
    uint32_t callStart_ = 0;
};
