/*
 * Converts the network settings record by one layout at a time, up or down, and publishes the
 * table that ties each version to its steps, size and model factory. An entry's upgrade builds
 * that entry's layout from the one before, and its downgrade leads back. Apart from NoDowngrade,
 * the steps clear their target through Out and then copy by byte offset. The LAN fields keep their
 * places throughout, while what follows them changes. The upgrade to 0xC also acts outside its
 * target, by handing the old record to the correction for the time settings.
 */
#include "storage/NetworkSettingsMigrations.h"

#include <cstring>

#include "storage/NetworkSettingsLayoutModels.h"
#include "storage/NetworkSettingsRecord.h"
#include "storage/SettingsLayoutEditor.h"
#include "storage/TimeSettingsHandOver.h"

using namespace network_layout;

namespace {

constexpr uint32_t kSize268 = 268;
constexpr uint32_t kSize272 = 272;
// Each size is the start of the VPN block plus its 196 bytes: 268 + 196 = 464 and 204 + 196 = 400.
constexpr uint32_t kSizeVpnOld = 464;  // layout 0xB
constexpr uint32_t kSizeVpnNew = 400;  // layouts 0xC to 0x30230116
constexpr uint32_t kExtraWord = 268;   // the uint32 that layouts 7 and 9 add
constexpr uint32_t kFirewall = 400;    // current layout
constexpr uint32_t kIpList = 401;
constexpr uint32_t kIpListSize = 600;

// Turns a constant into a function of the LayoutSize type, so a table entry can point to it.
template <uint32_t Size>
uint32_t SizeOf() {
    return Size;
}

// The text helpers and the steps rely on this clearing for terminators and unset fields. The size
// must be that of the target layout, since a larger one would write past the buffer.
uint8_t* Out(void* dst, uint32_t size) {
    auto* out = static_cast<uint8_t*>(dst);
    memset(out, 0, size);
    return out;
}

const uint8_t* In(const void* src) {
    return static_cast<const uint8_t*>(src);
}

// Copies no terminator: the field must already be zero, and its last byte stays so.
void PutText(uint8_t* field, uint32_t width, const char* text) {
    memcpy(field, text, strnlen(text, width - 1));
}

// A text of at most width - 1 characters, read no further than its field.
void CopyText(uint8_t* dst, const uint8_t* src, uint32_t width) {
    // Bytes behind the source's terminator are not carried over. A 64-byte field filled to its end
    // loses its last character, which leaves room for the zero.
    memcpy(dst, src, strnlen(reinterpret_cast<const char*>(src), width - 1));
}

// Layouts 5 and 6 differ only in the width of the MTU; the reserved bytes 1 to 7 are not carried.
void CopyLanFields(uint8_t* out, const uint8_t* in) {
    out[0] = in[0];
    // These 128 bytes are the four address texts. The copy stops before the MTU, which the caller
    // must set in the width of its own layout.
    memcpy(out + kIp, in + kIp, kMtu - kIp);
    // Resumes after the four MTU bytes and takes 128 more: two DNS texts and the 64-byte
    // time-server block.
    memcpy(out + kPrimaryDns, in + kPrimaryDns, kSize268 - kPrimaryDns);
}

// The VPN block as layout 0x30221123 takes it: texts cut to 63 characters, LCP values left out.
void CopyVpnBlock(uint8_t* out, const uint8_t* in) {
    memcpy(out, in, kLanEnd);
    const uint8_t* vpnIn = in + kLanEnd;
    uint8_t* vpnOut = out + kLanEnd;
    vpnOut[kVpnEnabled] = vpnIn[kVpnEnabled];
    CopyText(vpnOut + kUser, vpnIn + kUser, kVpnTextSize);
    CopyText(vpnOut + kPassword, vpnIn + kPassword, kVpnTextSize);
    CopyText(vpnOut + kServerAddress, vpnIn + kServerAddress, kVpnTextSize);
    vpnOut[kMppeEnabled] = vpnIn[kMppeEnabled];
}

JsonObject* NoModel() {
    return nullptr;
}

// The oldest layout has nothing before it, so this reports success and leaves dst untouched.
int NoDowngrade(const void* /*src*/, void* /*dst*/) {
    return 1;
}

}  // namespace

// The four address texts lie 32 bytes apart, at 8, 40, 72 and 104. The time-server block stays
// empty.
int InitialNetworkSettings_V00000005(void* dst, const void* /*prev*/) {
    uint8_t* out = Out(dst, kSize268);
    out[0] = 1;  // DHCP
    PutText(out + kIp, kTextSize, "192.168.1.10");
    PutText(out + kIp + kTextSize, kTextSize, "192.168.1.255");
    PutText(out + kIp + 2 * kTextSize, kTextSize, "255.255.255.0");
    PutText(out + kIp + 3 * kTextSize, kTextSize, "192.168.1.1");
    SetLe32(out + kMtu, 1500);
    PutText(out + kPrimaryDns, kTextSize, "192.168.1.1");
    PutText(out + kPrimaryDns + kTextSize, kTextSize, "192.168.1.1");
    return 1;
}

int Upgrade_NetworkSettings_V00000006(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kSize268);
    CopyLanFields(out, In(prev));
    // Keeps the low 16 bits: 1500 passes unchanged, and bytes 138 and 139 stay zero.
    SetLe16(out + kMtu, static_cast<uint16_t>(GetLe32(In(prev) + kMtu)));
    return 1;
}

int Downgrade_NetworkSettings_V00000006(const void* src, void* dst) {
    uint8_t* out = Out(dst, kSize268);
    CopyLanFields(out, In(src));
    // Reads just two bytes, because the next two are no part of the MTU in layout 6.
    SetLe32(out + kMtu, GetLe16(In(src) + kMtu));
    return 1;
}

int Upgrade_NetworkSettings_V00000007(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kSize272);
    memcpy(out, prev, kSize268);
    SetLe32(out + kExtraWord, 42);
    return 1;
}

int Downgrade_NetworkSettings_V00000007(const void* src, void* dst) {
    memcpy(Out(dst, kSize268), src, kSize268);
    return 1;
}

int Upgrade_NetworkSettings_V00000008(void* dst, const void* prev) {
    memcpy(Out(dst, kSize268), prev, kSize268);
    return 1;
}

// Layout 8 does not hold the extra word, so the way back writes the constant that the upgrade to 7
// sets, whatever the word held before.
int Downgrade_NetworkSettings_V00000008(const void* src, void* dst) {
    uint8_t* out = Out(dst, kSize272);
    memcpy(out, src, kSize268);
    SetLe32(out + kExtraWord, 42);
    return 1;
}

int Upgrade_NetworkSettings_V00000009(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kSize272);
    memcpy(out, prev, kSize268);
    SetLe32(out + kExtraWord, 5678);
    return 1;
}

int Downgrade_NetworkSettings_V00000009(const void* src, void* dst) {
    memcpy(Out(dst, kSize268), src, kSize268);
    return 1;
}

int Upgrade_NetworkSettings_V0000000A(void* dst, const void* prev) {
    memcpy(Out(dst, kSize268), prev, kSize268);
    return 1;
}

// As in the step down to layout 7, the lost word is replaced by the constant its upgrade sets.
int Downgrade_NetworkSettings_V0000000A(const void* src, void* dst) {
    uint8_t* out = Out(dst, kSize272);
    memcpy(out, src, kSize268);
    SetLe32(out + kExtraWord, 5678);
    return 1;
}

int Upgrade_NetworkSettings_V0000000B(void* dst, const void* prev) {
    // The VPN block after the copy stays zero: off, no texts.
    memcpy(Out(dst, kSizeVpnOld), prev, kSize268);
    return 1;
}

// Copying just 268 bytes cuts off the VPN block, so a later upgrade starts with the VPN off.
int Downgrade_NetworkSettings_V0000000B(const void* src, void* dst) {
    memcpy(Out(dst, kSize268), src, kSize268);
    return 1;
}

int Upgrade_NetworkSettings_V0000000C(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kSizeVpnNew);
    memcpy(out, prev, kLanEnd);
    // The VPN block moves down from 268 to 204, into the place of the time-server block. That
    // block is then absent from dst, which is why the correction is given prev.
    memcpy(out + kLanEnd, In(prev) + kVpnOld, kVpnSize);
    // The time server moves to the time-settings record, built later in this run.
    Correction_NetworkSettings_V0000000C(prev);
    return 1;
}

// Bytes 204 to 267 stay zero: the time server is not brought back from the time settings.
int Downgrade_NetworkSettings_V0000000C(const void* src, void* dst) {
    uint8_t* out = Out(dst, kSizeVpnOld);
    memcpy(out, src, kLanEnd);
    memcpy(out + kVpnOld, In(src) + kLanEnd, kVpnSize);
    return 1;
}

int Upgrade_NetworkSettings_V30221123(void* dst, const void* prev) {
    CopyVpnBlock(Out(dst, kSizeVpnNew), In(prev));
    return 1;
}

// Both layouts have the same size and offsets, so the way down uses the same copy and also cuts
// the texts and zeroes the LCP values.
int Downgrade_NetworkSettings_V30221123(const void* src, void* dst) {
    CopyVpnBlock(Out(dst, kSizeVpnNew), In(src));
    return 1;
}

int Upgrade_NetworkSettings_V30230116(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kSizeVpnNew);
    CopyVpnBlock(out, In(prev));
    uint8_t interval = In(prev)[kLanEnd + kLcpEchoInterval];
    uint8_t failure = In(prev)[kLanEnd + kLcpEchoFailure];
    // An interval of 45 with 5 failures becomes 30 with 2, which is 60 in total. An interval of 0
    // skips both branches, so nothing is divided by zero and the failure count is kept.
    if (interval > 30) {
        interval = 30;
        failure = failure > 2 ? 2 : failure;
    } else if (interval > 0 && failure > 60 / interval) {
        // For an interval of 20 with 10 failures, 60 / 20 gives 3. With 10 and 4 the limit is 6,
        // so 4 stays.
        failure = static_cast<uint8_t>(60 / interval);
    }
    out[kLanEnd + kLcpEchoInterval] = interval;
    out[kLanEnd + kLcpEchoFailure] = failure;
    return 1;
}

// Copies the block as it is, so LCP values that the upgrade lowered stay lowered.
int Downgrade_NetworkSettings_V30230116(const void* src, void* dst) {
    memcpy(Out(dst, kSizeVpnNew), src, kSizeVpnNew);
    return 1;
}

int Upgrade_NetworkSettings_V30240416(void* dst, const void* prev) {
    uint8_t* out = Out(dst, kNetworkSettingsSize);
    memcpy(out, prev, kSizeVpnNew);
    out[kFirewall] = 0;
    // An empty JSON array, so the field holds valid JSON from the start.
    PutText(out + kIpList, kIpListSize, "[]");
    return 1;
}

// The firewall flag and the list lie behind the first 400 bytes and are dropped.
int Downgrade_NetworkSettings_V30240416(const void* src, void* dst) {
    memcpy(Out(dst, kSizeVpnNew), src, kSizeVpnNew);
    return 1;
}

namespace {

// clang-format off
const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {0x5, InitialNetworkSettings_V00000005, NoDowngrade, SizeOf<kSize268>, NoModel},
    {0x6, Upgrade_NetworkSettings_V00000006, Downgrade_NetworkSettings_V00000006, SizeOf<kSize268>, NoModel},
    {0x7, Upgrade_NetworkSettings_V00000007, Downgrade_NetworkSettings_V00000007, SizeOf<kSize272>, NoModel},
    {0x8, Upgrade_NetworkSettings_V00000008, Downgrade_NetworkSettings_V00000008, SizeOf<kSize268>, NoModel},
    {0x9, Upgrade_NetworkSettings_V00000009, Downgrade_NetworkSettings_V00000009, SizeOf<kSize272>, NoModel},
    {0xA, Upgrade_NetworkSettings_V0000000A, Downgrade_NetworkSettings_V0000000A, SizeOf<kSize268>, NoModel},
    {0xB, Upgrade_NetworkSettings_V0000000B, Downgrade_NetworkSettings_V0000000B, SizeOf<kSizeVpnOld>, NoModel},
    {0xC, Upgrade_NetworkSettings_V0000000C, Downgrade_NetworkSettings_V0000000C, SizeOf<kSizeVpnNew>, NoModel},
    {0x30221123, Upgrade_NetworkSettings_V30221123, Downgrade_NetworkSettings_V30221123, SizeOf<kSizeVpnNew>, NoModel},
    {0x30230116, Upgrade_NetworkSettings_V30230116, Downgrade_NetworkSettings_V30230116, SizeOf<kSizeVpnNew>, NetworkSettingsModelV30230116::Create},
    {0x30240416, Upgrade_NetworkSettings_V30240416, Downgrade_NetworkSettings_V30240416, SizeOf<kNetworkSettingsSize>, NetworkSettingsModelV30240416::Create},
};
// clang-format on

static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 12, "11 layouts and entry 0");

}  // namespace

// The count includes entry 0, so it is 12 for 11 layouts. The entries are held as an untyped
// pointer and must be read through Fixed(), not Var().
const MigrationTable NetworkSettingsMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
