// The working copy of the network record that the configuration program applies, and the
// one-second retry that starts the VPN once its server name resolves (ChangeIpCb).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/OwnedTimer.h"
#include "storage/NetworkSettingsRecord.h"

class NetworkSettingsStorage;
class OneShotTimer;

class NetworkApply {
public:
    static constexpr uint32_t kRetryMs = 1000;

    explicit NetworkApply(NetworkSettingsStorage& store, uint32_t retryMs = kRetryMs);
    ~NetworkApply();
    NetworkApply(const NetworkApply&) = delete;
    NetworkApply& operator=(const NetworkApply&) = delete;

    // The start-up apply as far as it is built: the store's record becomes the working copy and
    // the firewall is set from it.
    void EnableFirewall();

    // Arms the retry (the apply does so when the server name did not resolve).
    void StartChangeIpRetry();
    void StopChangeIpRetry();
    bool ChangeIpRetryRunning() const;

    // The working copy, for the apply; guarded by Lock() against the retry.
    NetworkSettingsRecord& Working() { return working_; }
    std::mutex& Lock() { return lock_; }

    static void ChangeIpCb(void* self);

private:
    void ChangeIp();

    NetworkSettingsStorage& store_;
    NetworkSettingsRecord working_{};
    std::mutex lock_;
    OwnedTimer<OneShotTimer> changeIpTimer_;
};
