// One interface's settings as the head of the network record, the interface file
// "/storage0/interfaces.<name>" and the command sequences that take an interface down and bring
// a VLAN interface up or down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/NetworkSettingsRecord.h"

#pragma pack(push, 1)
struct InterfaceConfig {
    uint8_t dhcpEnabled;
    uint8_t reserved[3];
    int32_t number;  // VLAN number; not used for eth0
    char ip[32];
    char broadcast[32];
    char netmask[32];
    char gateway[32];  // empty for VLANs
    uint16_t mtu;
};
#pragma pack(pop)

static_assert(offsetof(InterfaceConfig, number) == 4, "number");
static_assert(offsetof(InterfaceConfig, ip) == offsetof(NetworkSettingsRecord, ip), "ip");
static_assert(offsetof(InterfaceConfig, broadcast) == offsetof(NetworkSettingsRecord, broadcast),
              "broadcast");
static_assert(offsetof(InterfaceConfig, netmask) == offsetof(NetworkSettingsRecord, netmask),
              "netmask");
static_assert(offsetof(InterfaceConfig, gateway) == offsetof(NetworkSettingsRecord, gateway),
              "gateway");
static_assert(offsetof(InterfaceConfig, mtu) == offsetof(NetworkSettingsRecord, mtu), "mtu");

// The VLAN numbers the system can set up; an item of another number is never stored.
constexpr int32_t kFirstVlanNumber = 1;
constexpr int32_t kLastVlanNumber = 4094;
bool IsVlanNumber(int64_t number);

// Byte ranges of the network record that the apply compares with the applied copy.
namespace NetworkRecordRange {
constexpr size_t kInterfaceBegin = 0, kInterfaceEnd = 140;
constexpr size_t kDnsBegin = 140, kDnsEnd = 204;
constexpr size_t kVpnBegin = 204, kVpnEnd = 400;
}  // namespace NetworkRecordRange

// eth0's settings: the head of the record.
InterfaceConfig InterfaceConfigOf(const NetworkSettingsRecord& record);

// Writes the interface file of the interface; mac may be null or empty. False, with errno telling
// why, when it was not written.
bool WriteInterface(const char* name, const InterfaceConfig& config, const char* mac);
// Releases the DHCP lease, stops ifplugd, takes the interface down and ends a left-over client.
void DownInterface(const char* name);
// VLAN numbers 1 to 4094 only; others run nothing and write nothing.
void SetupVlanInterface(const char* base, const InterfaceConfig& config);
void RemoveVlanInterface(const char* base, int32_t number);
