// The network settings record "NetworkSettings.cfg" in its current layout: LAN addressing, MTU,
// the L2TP VPN client and the firewall with its allowed addresses. Little-endian, packed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kNetworkSettingsName = "NetworkSettings.cfg";
constexpr uint32_t kNetworkSettingsVersion = 0x30240416;
constexpr uint32_t kNetworkSettingsSize = 1004;

#pragma pack(push, 1)

struct NetworkSettingsRecord {
    uint8_t dhcpEnabled;
    uint8_t reserved1[7];
    char ip[32];
    char broadcast[32];
    char netmask[32];
    char gateway[32];
    uint16_t mtu;
    uint8_t reserved2[2];
    char primaryDNS[32];
    char secondaryDNS[32];
    uint8_t vpnEnabled;
    char user[64];
    char password[64];
    char serverAddress[64];
    uint8_t mppeEnabled;
    uint8_t lcpEchoInterval;
    uint8_t lcpEchoFailure;
    uint8_t firewallEnabled;
    char ipList[600];  // the allowed-address list as JSON text
    uint8_t reserved3[3];
};

#pragma pack(pop)

static_assert(sizeof(NetworkSettingsRecord) == kNetworkSettingsSize, "network record size");
static_assert(offsetof(NetworkSettingsRecord, mtu) == 136, "mtu");
static_assert(offsetof(NetworkSettingsRecord, primaryDNS) == 140, "primaryDNS");
static_assert(offsetof(NetworkSettingsRecord, vpnEnabled) == 204, "vpnEnabled");
static_assert(offsetof(NetworkSettingsRecord, serverAddress) == 333, "serverAddress");
static_assert(offsetof(NetworkSettingsRecord, lcpEchoFailure) == 399, "lcpEchoFailure");
static_assert(offsetof(NetworkSettingsRecord, ipList) == 401, "ipList");
