// The L2TP VPN client: its three configuration files under "/var/run/xl2tpd/", the host route to
// the server, the server file "/var/run/vpnroute" and the start and stop of the daemons.
#pragma once

#include <cstdint>
#include <string>

struct NetworkSettingsRecord;

// Waits of the stop; the system's values by default.
struct VpnStopTimings {
    uint32_t settleMs = 2000;
    uint32_t pollMs = 1000;
    uint32_t pppLimitMs = 9999;
};

// Ends the daemons; true when "/var/run/ppp0.pid" stayed beyond the wait.
bool StopVpn(const NetworkSettingsRecord& working, const VpnStopTimings& timings = {});
// Removes "/var/run/vpnroute" and, with the VPN on, writes the server address into it.
void SaveVpnRoute(const NetworkSettingsRecord& working);
// The host route to the server through the LAN gateway; VPN on and both addresses dotted quads.
void SetupVpnRoute(const NetworkSettingsRecord& working);
// The three client files; false at the first that cannot be written or does not fit.
bool WriteVpnConfig(const NetworkSettingsRecord& working);
// Writes the files and starts the client; true at once with the VPN off.
bool StartVpn(const NetworkSettingsRecord& working);
// Puts a file holding the text as it is (with that mode) in place of whatever was at the path;
// true when it is there, else false with an error line naming the file.
bool WriteTextFile(const char* devicePath, const std::string& text, unsigned mode = 0600);
