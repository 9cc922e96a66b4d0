#include "intercom/board/RebootRequests.h"

#include <atomic>
#include <mutex>

#include "json/Log.h"

namespace {

// Never emptied: one sequence of each kind per process life.
std::atomic<RebootSequence*> rebootSlot{nullptr};
std::atomic<RebootSequence*> factoryResetSlot{nullptr};
// Claimed before the sequence exists, so two requests at once create one.
std::atomic<bool> rebootClaimed{false};
std::atomic<bool> factoryResetClaimed{false};

std::mutex timingsMutex;
RebootTimings timings;

RebootTimings CurrentTimings() {
    std::lock_guard<std::mutex> lock(timingsMutex);
    return timings;
}

const char* Name(const char* user) {
    return user != nullptr ? user : "";
}

}  // namespace

void LogRebootRequest(unsigned source, const char* user) {
    user = Name(user);
    const char* text = nullptr;
    switch (source) {
        case 1:
            text = "Device was rebooted by web app";
            break;
        case 2:
            text = "Device was rebooted by API";
            break;
        case 7:
            text = "Device was rebooted by onvif";
            break;
        case 3:
        case 4:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            text = "Device was rebooted by system";
            break;
        default:
            Log("[C] Reboot system from sourse:%u, username:%s", source, user);
            return;
    }
    Log("[H] EVENT:%03d:%s", 0, text);
    switch (source) {
        case 1:
        case 2:
        case 7:
            Log("[C] %s, username:%s", text, user);
            break;
        case 3:
            Log("[C] %s", text);
            break;
        case 4:
            Log("[C] %s%s", text, ", reason 'downgrade'");
            break;
        case 11:
            Log("[C] %s%s", text, ", reason 'no peripheral board'");
            break;
        case 12:
            Log("[C] %s%s", text, ", reason 'update peripheral board'");
            break;
        default:
            Log("[C] %s%s:%d", text, ", reason 'backup'", static_cast<int>(source));
            break;
    }
}

void LogFactoryResetRequest(unsigned source, const char* user) {
    user = Name(user);
    switch (source) {
        case 2:
            Log("[C] Factory reset started from 'API', username:%s", user);
            break;
        case 5:
            Log("[C] Factory reset started from 'periph board', username:%s", user);
            break;
        case 1:
            Log("[C] Factory reset started from 'web app', username:%s", user);
            break;
        default:
            Log("[C] Factory reset started from sourse:%u, username:%s", source, user);
            break;
    }
}

void RequestReboot(MqttConnection& connection, int source, PeriphBoardManagementService* board,
                   const char* user) {
    if (rebootClaimed.exchange(true)) {
        return;
    }
    const unsigned number = static_cast<unsigned>(source);
    auto* sequence = new RebootSequence(connection, number, board, false, CurrentTimings());
    rebootSlot.store(sequence);
    LogRebootRequest(number, Name(user));
    sequence->Start();
}

void RequestFactoryReset(MqttConnection& connection, uint32_t ignoredMembers,
                         PeriphBoardManagementService* board, int source, const char* user) {
    if (factoryResetClaimed.exchange(true)) {
        return;
    }
    const unsigned number = static_cast<unsigned>(source);
    auto* sequence =
        new FactoryResetSequence(connection, ignoredMembers, board, number, CurrentTimings());
    factoryResetSlot.store(sequence);
    LogFactoryResetRequest(number, Name(user));
    sequence->Start();
}

void SetRebootTimings(const RebootTimings& value) {
    std::lock_guard<std::mutex> lock(timingsMutex);
    timings = value;
}

void HaltRebootSequences() {
    for (RebootSequence* sequence : {rebootSlot.load(), factoryResetSlot.load()}) {
        if (sequence != nullptr) {
            sequence->Halt();
        }
    }
}

RebootSequence* GetRebootSequence() {
    return rebootSlot.load();
}

RebootSequence* GetFactoryResetSequence() {
    return factoryResetSlot.load();
}
