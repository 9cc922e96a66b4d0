// Migration table of the network settings record "NetworkSettings.cfg" (11 layouts, oldest first)
// and its layout steps. Every step starts from an all-zero target, so bytes it neither copies nor
// sets stay zero.
#pragma once

#include <cstdint>

#include "storage/MigrationTable.h"

extern const MigrationTable NetworkSettingsMigrations;

// Where the layouts before the current one keep their fields.
namespace network_layout {
constexpr uint32_t kTextSize = 32;
constexpr uint32_t kIp = 8;
constexpr uint32_t kMtu = 136;
constexpr uint32_t kPrimaryDns = 140;
constexpr uint32_t kLanEnd = 204;  // end of the LAN fields, start of the time-server block (<= 0xB)
constexpr uint32_t kTimeServer = 204;
constexpr uint32_t kTimeServerSize = 64;
constexpr uint32_t kVpnOld = 268;  // the VPN block in layout 0xB
constexpr uint32_t kVpnSize = 196;
// Offsets inside the VPN block.
constexpr uint32_t kVpnEnabled = 0;
constexpr uint32_t kUser = 1;
constexpr uint32_t kPassword = 65;
constexpr uint32_t kServerAddress = 129;
constexpr uint32_t kVpnTextSize = 64;
constexpr uint32_t kMppeEnabled = 193;
constexpr uint32_t kLcpEchoInterval = 194;
constexpr uint32_t kLcpEchoFailure = 195;
}  // namespace network_layout

// Layout 5: the defaults (DHCP on, 192.168.1.x addresses, MTU 1500); prev is not read.
int InitialNetworkSettings_V00000005(void* dst, const void* prev);
int Upgrade_NetworkSettings_V00000006(void* dst, const void* prev);
int Downgrade_NetworkSettings_V00000006(const void* src, void* dst);
int Upgrade_NetworkSettings_V00000007(void* dst, const void* prev);
int Downgrade_NetworkSettings_V00000007(const void* src, void* dst);
int Upgrade_NetworkSettings_V00000008(void* dst, const void* prev);
int Downgrade_NetworkSettings_V00000008(const void* src, void* dst);
int Upgrade_NetworkSettings_V00000009(void* dst, const void* prev);
int Downgrade_NetworkSettings_V00000009(const void* src, void* dst);
int Upgrade_NetworkSettings_V0000000A(void* dst, const void* prev);
int Downgrade_NetworkSettings_V0000000A(const void* src, void* dst);
int Upgrade_NetworkSettings_V0000000B(void* dst, const void* prev);
int Downgrade_NetworkSettings_V0000000B(const void* src, void* dst);
// Also hands the time-server block of layout 0xB over to the first time-settings record.
int Upgrade_NetworkSettings_V0000000C(void* dst, const void* prev);
int Downgrade_NetworkSettings_V0000000C(const void* src, void* dst);
int Upgrade_NetworkSettings_V30221123(void* dst, const void* prev);
int Downgrade_NetworkSettings_V30221123(const void* src, void* dst);
// Carries the LCP echo values, clamped so that interval times failures stays within a minute.
int Upgrade_NetworkSettings_V30230116(void* dst, const void* prev);
int Downgrade_NetworkSettings_V30230116(const void* src, void* dst);
int Upgrade_NetworkSettings_V30240416(void* dst, const void* prev);
int Downgrade_NetworkSettings_V30240416(const void* src, void* dst);
