// The intercom's queries about its own network interface (eth0, the VPN's ppp link, the default
// gateway, the name servers) and the checks and conversions of address texts.
#pragma once

#include <cstddef>
#include <cstdint>

// The network part of the device information, as the board service keeps it: texts of 32 bytes.
#pragma pack(push, 1)
struct NetworkStatusBlock {
    char mac[32];
    uint8_t linkState;
    char ip[32];
    char netmask[32];
    char gateway[32];
    char primaryDns[32];
    char secondaryDns[32];
    char broadcast[32];
};
#pragma pack(pop)
static_assert(sizeof(NetworkStatusBlock) == 225, "network status block");

class NetworkSettingsHelper {
public:
    // Link states of eth0.
    static constexpr uint8_t kLinkUpNotRunning = 0;
    static constexpr uint8_t kLinkListUnreadable = 1;
    static constexpr uint8_t kLinkRunning = 2;
    static constexpr uint8_t kLinkDown = 3;

    static constexpr size_t kMacTextLength = 17;

    // MAC, address, mask and broadcast of eth0; a placeholder stays where a query fails.
    static void GetInterfaceAddresses(NetworkStatusBlock& status);
    // The gateway of the first default route of the main table; "obtaining a gateway" without.
    static void GetDefaultGateway(NetworkStatusBlock& status);
    // The first two name servers of "/etc/resolv.conf"; both fields untouched when it is
    // unreadable.
    static void GetDnsServers(NetworkStatusBlock& status);
    // The state of eth0's IPv4 entry; unchanged when there is none.
    static void GetLinkState(NetworkStatusBlock& status);
    // The address of the first ppp interface when it is up, else the empty text.
    static void GetPppAddress(char* text, size_t size);
    // The 4 bytes of the "PPPD_UPTIME" segment as they are (the link's start second, callers
    // subtract); false, out untouched, when the segment is missing or too small.
    static bool GetVpnUptime(uint32_t* out);

    // Six two-digit hexadecimal bytes joined by ':', not all equal, the first even (unicast).
    static bool IsValidMac(const char* text);
    // IsValidMac, the bytes into mac[6] (untouched when refused).
    static bool ParseMac(const char* text, uint8_t* mac);
    // The bytes as lower-case text into text[size] under the IsValidMac rule; true when all 17
    // characters were written.
    static bool FormatMac(const uint8_t* mac, char* text, size_t size);

    // At most 32 characters: four dot-separated decimal numbers from 0 to 255.
    static bool IsValidIpv4(const char* text);
};
