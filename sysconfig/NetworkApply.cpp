/*
 * Keeps the working copy of the network record behind one mutex and starts the VPN from a one-shot
 * timer. A tick that can't resolve the server name arms the timer again, so the retry goes on
 * until the name resolves or the timer is stopped. EnableFirewall stops the timer before it takes
 * the mutex, since the callback takes the same one.
 */
#include "sysconfig/NetworkApply.h"

#include <cstring>

#include "common/runtime/OneShotTimer.h"
#include "log/Log.h"
#include "storage/NetworkSettingsStorage.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/Firewall.h"
#include "sysconfig/VpnClient.h"

NetworkApply::NetworkApply(NetworkSettingsStorage& store, uint32_t retryMs)
    : store_(store),
      changeIpTimer_(std::make_unique<OneShotTimer>(retryMs, &NetworkApply::ChangeIpCb, this)) {}

NetworkApply::~NetworkApply() {
    // Joined first: the retry uses the working copy.
    changeIpTimer_.reset();
}

void NetworkApply::EnableFirewall() {
    changeIpTimer_->Stop();
    std::lock_guard<std::mutex> guard(lock_);
    {
        // The store's lock nests inside the working copy's mutex and is held only for the copy.
        std::lock_guard<std::recursive_mutex> storeGuard(store_.Lock());
        working_ = store_.Record();
    }
    SetupFirewall(working_);
}

void NetworkApply::StartChangeIpRetry() {
    changeIpTimer_->Start();
}

void NetworkApply::StopChangeIpRetry() {
    changeIpTimer_->Stop();
}

bool NetworkApply::ChangeIpRetryRunning() const {
    return !changeIpTimer_->IsStoped();
}

void NetworkApply::ChangeIpCb(void* self) {
    static_cast<NetworkApply*>(self)->ChangeIp();
}

void NetworkApply::ChangeIp() {
    std::lock_guard<std::mutex> guard(lock_);
    // ConvertL2tpNs: a dotted quad as it is, else the resolved address written into the copy.
    if (!ConvertL2tpNs(working_)) {
        changeIpTimer_->Start();
        return;
    }
    SaveVpnRoute(working_);
    SetupVpnRoute(working_);
    StartVpn(working_);
    RefreshFirewallAfterVpn(working_);
    Log("[W] Vpn start by timer");
}
