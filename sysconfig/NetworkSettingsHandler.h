// Keeps eth0, its name servers, the L2TP VPN, the VLAN interfaces, the static routes and the
// firewall in line with the network record: at start (EnableFirewall) and on every changed
// "settings/lan/get"; takes VLANs, routes and eth0 down when a system restart is announced. A
// section sent for a change is answered on "sysconfig/answers": eth0's interface file written or
// not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/runtime/MqttHandler.h"
#include "shared/settings/SettingsSet.h"
#include "storage/NetworkSettingsRecord.h"

class MqttConnection;
class NetworkApply;
class NetworkSettingsStorage;
class RouteListHandler;
class SettingsStorage;
class VLanListHandler;

// The waits of the LAN reconfiguration; the system's values by default.
struct LanWaits {
    uint32_t addressLimitMs = 10000;
    uint32_t linkLimitMs = 30000;
    uint32_t pollUs = 200;
};

class NetworkSettingsHandler : public MqttHandler {
public:
    NetworkSettingsHandler(MqttConnection& connection, SettingsStorage& settings,
                           NetworkSettingsStorage& store, const LanWaits& waits = {});
    ~NetworkSettingsHandler() override;
    NetworkSettingsHandler(const NetworkSettingsHandler&) = delete;
    NetworkSettingsHandler& operator=(const NetworkSettingsHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // The start-up apply of the store's record.
    void EnableFirewall();
    // again: the LAN is set up even when its part is as applied (a file of it was not written).
    // True when the LAN was set up, which answers the section once its interface file is written.
    bool ApplyNetworkSettings(const NetworkSettingsRecord& record, bool again = false);
    // The full LAN reconfiguration of the working copy, answering the section on its way; true
    // when the resolver file was written.
    bool ApplyLan();

    RouteListHandler& Routes() { return *routes_; }
    VLanListHandler& Vlans() { return *vlans_; }
    NetworkApply& Apply() { return *apply_; }

    // "nameserver" lines of both servers into "/var/run/resolv.conf"; false when it did not open.
    static bool WriteResolvConf(const NetworkSettingsRecord& record);
    // The device MAC as text, "00:00:00:00:00:02" when there is none fit for eth0; logged.
    static void MakeEthernetMac(char* text, size_t size);
    // True once eth0 is up and running with an address on 5 polls in a row; false at the limit.
    bool WaitLinkUp();
    // eth0's address is a dotted quad other than 0.0.0.0 and the configured one.
    static bool IsAddressChanged(const char* configured);

private:
    void OnLan(const char* payload, int length);
    void OnRestart(const char* payload);

    MqttConnection& connection_;
    NetworkSettingsStorage& store_;
    LanWaits waits_;
    std::unique_ptr<RouteListHandler> routes_;
    std::unique_ptr<VLanListHandler> vlans_;
    std::unique_ptr<NetworkApply> apply_;
    // How the last write of eth0's interface file went.
    std::atomic<AppliedWord> interfaceWord_{AppliedWord::kApplied};
};
