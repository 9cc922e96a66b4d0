// The one timed sequence every reboot of the panel runs: announce the stop, close the networks,
// optionally downgrade the records, reset keypad and board, flush and reboot. The factory reset
// is the same sequence with the board's and the storages' clearing in its step 4.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/OwnedTimer.h"

class MqttConnection;
class OneShotTimer;
class PeriphBoardManagementService;

// The sequence's delays; tests shorten them. Each default is named by its field.
// NOLINTBEGIN(readability-magic-numbers)
struct RebootTimings {
    uint32_t stepMs = 200;
    uint32_t stopServicesMs = 6000;   // after "0" on controls/system/restart
    uint32_t closeNetworksMs = 3000;  // after "1"
    uint32_t hardResetAckMs = 600;
    uint32_t clearAckMs = 5000;
    uint32_t cleanRetryMs = 500;
    uint32_t cleanLimitMs = 3000;
};
// NOLINTEND(readability-magic-numbers)

class RebootSequence {
public:
    // Created stopped; Start arms the step timer.
    RebootSequence(MqttConnection& connection, unsigned source, PeriphBoardManagementService* board,
                   bool factoryReset, const RebootTimings& timings = RebootTimings());
    virtual ~RebootSequence();
    RebootSequence(const RebootSequence&) = delete;
    RebootSequence& operator=(const RebootSequence&) = delete;

    void Start();
    // Ends the sequence for good: no step runs after it returns (a running one completes first).
    // The services it uses are going away.
    void Halt();
    // One step; called on every expiry of the step timer.
    virtual void RunStep();
    // True once step 7 ran (the reboot call returned or was only recorded).
    bool IsFinished() const { return finished_; }
    int Step() const { return step_; }

protected:
    // The steps, by the number Step() reports; the downgrade and the acknowledgement waits came
    // later and took the next numbers.
    enum StepNumber : int {
        kStopServices = 0,
        kWaitServices = 1,
        kCloseNetworks = 2,
        kWaitNetworks = 3,
        kClean = 4,  // the factory reset clears the board and the storages here
        kResetKeypad = 5,
        kResetBoard = 6,
        kReboot = 7,
        kDowngrade = 8,
        kWaitDowngrade = 9,
        kWaitKeypadAck = 10,
        kWaitBoardAck = 11,
    };

    bool Elapsed(uint32_t ms) const;
    void Rearm();
    const char* Name() const { return factoryReset_ ? "FactoryReset" : "Reboot"; }

    MqttConnection& connection_;
    const RebootTimings timings_;
    OwnedTimer<OneShotTimer> timer_;
    std::atomic<int> step_{0};
    uint32_t startTime_;
    const unsigned source_;
    const bool factoryReset_;
    PeriphBoardManagementService* const board_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> halted_{false};
    // Held while a step runs from the timer, so that Halt can wait for it.
    std::mutex stepMutex_;
    // Created under a scratch root or with recorded commands: a sequence that outlives them
    // (a test that ended) must still never touch the machine.
    const bool sandboxed_;

private:
    static void OnTimer(void* sequence);
};

class FactoryResetSequence : public RebootSequence {
public:
    // Bit 0 of the ignored members keeps the network settings.
    static constexpr uint32_t kKeepNetwork = 1;

    FactoryResetSequence(MqttConnection& connection, uint32_t ignoredMembers,
                         PeriphBoardManagementService* board, unsigned source,
                         const RebootTimings& timings = RebootTimings());

    void RunStep() override;
    // Empties "/storage0" and "/storage1" and checks that the settings files are gone.
    void CleanStorages();

private:
    int cleanStep_ = 0;
    const uint32_t ignoredMembers_;
};

// Whether PANEL_ROOT or PANEL_COMMANDS is set: never reboot or clean the machine then.
bool IsSandboxed();
// Flushes the file systems and reboots; in the record mode of the command runner the two
// commands are recorded instead, and under a scratch root nothing happens. A sandboxed caller
// whose sandbox is gone does nothing.
void RebootOperatingSystem(bool sandboxed);
