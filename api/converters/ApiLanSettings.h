// The REST API's copy of the main network section: addressing of the main interface, the VPN
// client, the firewall switch and its allowed addresses; the firewall has a REST form of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RefusedKey;

class ApiLanSettings {
public:
    static constexpr size_t kMaxAllowedAddresses = 20;

    ApiLanSettings() = default;

    bool IsValid() const { return valid; }
    // Valid when all 16 keys were read and every "ipList" object carried a text "ip".
    void FromMqttJson(const std::string& payload);
    std::string ToMqttJson() const;

    // {"firewall_enabled", "white_list"}.
    std::string FirewallToRestJson() const;
    // Merges the body; on false the record may be partly changed, so callers work on a copy.
    bool FirewallFromRestJson(const std::string& body);
    // As above, keeping the key of the member refused.
    bool FirewallFromRestJson(const std::string& body, RefusedKey& refused);
    // An IPv4 address or network in CIDR notation, as the firewall's list takes it.
    static bool IsAllowedAddress(const std::string& text);

    bool dhcpEnabled = false;
    std::string ip;
    std::string broadcast;
    std::string netmask;
    int32_t mtu = 0;
    std::string gateway;
    std::string primaryDNS;
    std::string secondaryDNS;
    bool vpnEnabled = false;
    std::string user;
    std::string password;
    std::string serverAddress;
    bool mppeEnabled = false;
    int32_t lcpEchoInterval = 0;
    int32_t lcpEchoFailure = 0;
    bool firewallEnabled = false;
    std::vector<std::string> ipList;
    bool valid = false;
};
