/*
 * Moves the LAN, VPN and firewall settings between JSON fields and the network settings record,
 * and decides which values are acceptable. The default constructor registers the fields, and the
 * record constructor builds on it and fills them. Validate applies the rules and makes a trial
 * CloneTo into a scratch record, so the real record is touched only when the caller runs CloneTo
 * itself. KeepInNarrowedRanges has to come before Validate, which refuses the MTU values it is
 * there to adjust. The allowed addresses live in list_, which the ipList field shares and the
 * model owns.
 */
#include "shared/settings/NetworkSettingsModel.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/system/NetworkSettingsHelper.h"
#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {

const char* const kTitle = "Network";
constexpr unsigned kDefaultMtu = 1500;
// Taken from the record, so the field capacities follow its layout; ip stands for all six
// addresses, and user for the three VPN texts.
constexpr int kAddressSize = sizeof(NetworkSettingsRecord::ip);
constexpr int kVpnTextSize = sizeof(NetworkSettingsRecord::user);
constexpr int kListTextSize = 1024;

// N is deduced from the array, so this takes the record's char arrays directly and does not accept
// a plain pointer.
template <size_t N>
void SetText(JsonStringField* field, const char (&text)[N]) {
    field->SetValue(BlockText(text, N).c_str());
}

// The field is cleared first, so no byte of a longer earlier text stays behind the new one.
template <size_t N>
bool PutText(FieldRead& read, const JsonStringField* field, char (&text)[N]) {
    // Leaves room for the terminator: a 16-byte field takes 15 characters and refuses 16. Testing
    // before the memset means a refused text leaves the stored one intact.
    if (strnlen(field->value, N) >= N) {
        return false;
    }
    memset(text, 0, N);
    return StoreFieldText(read, field, text, N);
}

// An address, or a network: an address, "/" and a prefix length from 0 to 32.
bool IsAllowedAddress(const char* text) {
    if (strlen(text) > 32) {
        return false;
    }
    const char* slash = strchr(text, '/');
    if (slash == nullptr) {
        return NetworkSettingsHelper::IsValidIpv4(text);
    }
    // Copies only the part before the slash, since the address check needs a terminated string of
    // its own.
    std::string address(text, slash);
    const char* prefix = slash + 1;
    size_t digits = strspn(prefix, "0123456789");
    // "/24" passes; "/" has no digit, "/240" has too many, "/24x" has a tail and "/33" is too
    // large. The digit tests come first, so atoi sees at most two digits.
    if (digits == 0 || digits > 2 || prefix[digits] != '\0' || atoi(prefix) > 32) {
        return false;
    }
    return NetworkSettingsHelper::IsValidIpv4(address.c_str());
}

// The VPN server reaches configuration files and command lines: a host name or address only,
// never something that reads as an option.
bool IsSafeHostName(const char* text) {
    if (text[0] == '-') {
        return false;
    }
    // Only ASCII letters, digits, dots and hyphens pass, which rules out spaces, quotes and the
    // colons of IPv6. An empty text passes too; Validate refuses that separately when the VPN is
    // on.
    for (const char* c = text; *c != '\0'; ++c) {
        bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        bool digit = *c >= '0' && *c <= '9';
        if (!letter && !digit && *c != '.' && *c != '-') {
            return false;
        }
    }
    return true;
}

bool HasControlCharacter(const char* text) {
    // Read as unsigned because a signed char would make UTF-8 bytes from 0x80 up negative, and
    // they would then count as below 0x20.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (*c < 0x20 || *c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Returns a copy of its own, so two lists can be turned into text within one Log call.
std::string ListText(WhiteIpList* list) {
    char text[kListTextSize] = {};
    list->ToJsonString(text, sizeof text);
    return text;
}

}  // namespace

NetworkSettingsModel::NetworkSettingsModel() : list_(new WhiteIpList()) {
    dhcpEnabled = InsertValue("dhcpEnabled", false, false);
    ip = InsertValue("ip", "", kAddressSize, false);
    broadcast = InsertValue("broadcast", "", kAddressSize, false);
    netmask = InsertValue("netmask", "", kAddressSize, false);
    mtu = InsertValue("mtu", kDefaultMtu, false);
    gateway = InsertValue("gateway", "", kAddressSize, false);
    primaryDNS = InsertValue("primaryDNS", "", kAddressSize, false);
    secondaryDNS = InsertValue("secondaryDNS", "", kAddressSize, false);
    vpnEnabled = InsertValue("vpnEnabled", false, false);
    user = InsertValue("user", "", kVpnTextSize, false);
    password = InsertValue("password", "", kVpnTextSize, false);
    serverAddress = InsertValue("serverAddress", "", kVpnTextSize, false);
    mppeEnabled = InsertValue("mppeEnabled", false, true);
    // The u suffix picks the unsigned field kind that the member pointer needs.
    lcpEchoInterval = InsertValue("lcpEchoInterval", 0u, true);
    lcpEchoFailure = InsertValue("lcpEchoFailure", 0u, true);
    firewallEnabled = InsertValue("firewallEnabled", false, true);
    ipList = InsertValue("ipList", list_, true);
}

// Delegating first means the fields and list_ exist before the record is read, and a null record
// simply keeps the defaults.
NetworkSettingsModel::NetworkSettingsModel(const NetworkSettingsRecord* record)
    : NetworkSettingsModel() {
    if (record == nullptr) {
        return;
    }
    dhcpEnabled->value = record->dhcpEnabled != 0;
    SetText(ip, record->ip);
    SetText(broadcast, record->broadcast);
    SetText(netmask, record->netmask);
    mtu->value = record->mtu;
    SetText(gateway, record->gateway);
    SetText(primaryDNS, record->primaryDNS);
    SetText(secondaryDNS, record->secondaryDNS);
    vpnEnabled->value = record->vpnEnabled != 0;
    SetText(user, record->user);
    SetText(password, record->password);
    SetText(serverAddress, record->serverAddress);
    mppeEnabled->value = record->mppeEnabled != 0;
    lcpEchoInterval->value = record->lcpEchoInterval;
    lcpEchoFailure->value = record->lcpEchoFailure;
    firewallEnabled->value = record->firewallEnabled != 0;
    std::string text = BlockText(record->ipList, sizeof record->ipList);
    if (!list_->FromJsonString(text.c_str(), -1)) {
        // Items read before the failure go too: the list is all or nothing.
        WhiteIpList empty;
        list_->CloneFrom(&empty);
    }
}

// The ipList field refers to this same list, so it must not be used once the model is gone.
NetworkSettingsModel::~NetworkSettingsModel() {
    delete list_;
}

// Only the MTU has a narrowed range. A value such as 400 lies in the older range 1..1500 but below
// the present minimum of 512, so Validate would refuse it unadjusted.
void NetworkSettingsModel::KeepInNarrowedRanges(const char* who) {
    mtu->value = static_cast<unsigned int>(KeepInNarrowedRange(
        who, "lan", "mtu", mtu->value, kOlderMtuMin, kMtuMax, kMtuMin, kMtuMax));
}

// The same adjustment made directly on a stored record, without building a model.
void NetworkSettingsModel::KeepInNarrowedRanges(NetworkSettingsRecord& record, const char* who) {
    record.mtu = static_cast<uint16_t>(KeepInNarrowedRange(
        who, "lan", "mtu", record.mtu, kOlderMtuMin, kMtuMax, kMtuMin, kMtuMax));
}

// Returns at the first broken rule, so the order below decides which field is reported when
// several are wrong.
bool NetworkSettingsModel::Validate(FieldRead& read) {
    // The cast below is unchecked and counts on the list holding WhiteIpItem entries only.
    for (JsonObject* item : list_->items) {
        auto* entry = static_cast<WhiteIpItem*>(item);
        if (!FieldRule(read, IsAllowedAddress(entry->ip->value), entry->ip,
                       "is not an address the white list takes")) {
            return false;
        }
    }
    // An empty list is accepted only while the firewall is off.
    if (!FieldRule(read, list_->ValidateCount(), ipList, "has more items than the list takes") ||
        !FieldRule(read, !firewallEnabled->value || !list_->items.empty(), ipList,
                   "is empty with the firewall on")) {
        return false;
    }
    // These three rules are skipped with the VPN off, but the host name and control character
    // rules at the end apply either way.
    if (vpnEnabled->value && (!FieldRule(read, serverAddress->value[0] != '\0', serverAddress,
                                         "is empty with the VPN on") ||
                              !FieldInRange(read, lcpEchoInterval, 0, 30) ||
                              !FieldInRange(read, lcpEchoFailure, 0, 60))) {
        return false;
    }
    if (!FieldInRange(read, mtu, kMtuMin, kMtuMax)) {
        return false;
    }
    // Checked as they would be stored.
    NetworkSettingsRecord scratch{};
    // Writing to a throwaway record shows whether each text and number fits its stored field,
    // while the caller's record stays untouched.
    if (!CloneTo(&scratch, read)) {
        return false;
    }
    // These rules do not look at dhcpEnabled, so the addresses are checked even with DHCP on.
    const JsonStringField* addresses[] = {gateway, primaryDNS, secondaryDNS,
                                          ip,      broadcast,  netmask};
    for (const JsonStringField* address : addresses) {
        if (!FieldRule(read, NetworkSettingsHelper::IsValidIpv4(address->value), address,
                       "is not an IPv4 address")) {
            return false;
        }
    }
    return FieldRule(read, IsSafeHostName(serverAddress->value), serverAddress,
                     "is not a safe host name") &&
           FieldRule(read, !HasControlCharacter(user->value), user, "has a control character") &&
           FieldRule(read, !HasControlCharacter(password->value), password,
                     "has a control character");
}

// Writes in stages: flags, numbers, texts, list. A false result can leave the record partly
// updated, so the caller should not keep it then.
bool NetworkSettingsModel::CloneTo(NetworkSettingsRecord* record, FieldRead& read) {
    record->dhcpEnabled = dhcpEnabled->value ? 1 : 0;
    record->vpnEnabled = vpnEnabled->value ? 1 : 0;
    record->mppeEnabled = mppeEnabled->value ? 1 : 0;
    record->firewallEnabled = firewallEnabled->value ? 1 : 0;
    // The model holds these as unsigned int; a false result here ends the call before any text is
    // written.
    if (!STORE_FIELD_NUMBER(read, record->lcpEchoInterval, lcpEchoInterval) ||
        !STORE_FIELD_NUMBER(read, record->lcpEchoFailure, lcpEchoFailure) ||
        !STORE_FIELD_NUMBER(read, record->mtu, mtu)) {
        return false;
    }
    if (!PutText(read, ip, record->ip) || !PutText(read, broadcast, record->broadcast) ||
        !PutText(read, netmask, record->netmask) || !PutText(read, gateway, record->gateway) ||
        !PutText(read, primaryDNS, record->primaryDNS) ||
        !PutText(read, secondaryDNS, record->secondaryDNS) || !PutText(read, user, record->user) ||
        !PutText(read, password, record->password) ||
        !PutText(read, serverAddress, record->serverAddress)) {
        return false;
    }
    // Cleared for the same reason as the texts in PutText: a shorter list must not be followed by
    // the rest of a longer one.
    memset(record->ipList, 0, sizeof record->ipList);
    return list_->ToJsonString(record->ipList, sizeof record->ipList) > 0;
}

void NetworkSettingsModel::LogChanges(NetworkSettingsModel& old) {
    LogFlagChange(kTitle, "dhcpEnabled", old.dhcpEnabled->value, dhcpEnabled->value);
    LogFlagChange(kTitle, "mppeEnabled", old.mppeEnabled->value, mppeEnabled->value);
    LogFlagChange(kTitle, "firewallEnabled", old.firewallEnabled->value, firewallEnabled->value);
    LogFlagChange(kTitle, "vpnEnabled", old.vpnEnabled->value, vpnEnabled->value);
    LogTextChange(kTitle, "ip", old.ip->value, ip->value);
    LogTextChange(kTitle, "broadcast", old.broadcast->value, broadcast->value);
    LogTextChange(kTitle, "netmask", old.netmask->value, netmask->value);
    LogNumberChange(kTitle, "mtu", static_cast<int>(old.mtu->value), static_cast<int>(mtu->value));
    LogTextChange(kTitle, "gateway", old.gateway->value, gateway->value);
    LogTextChange(kTitle, "primaryDNS", old.primaryDNS->value, primaryDNS->value);
    LogTextChange(kTitle, "secondaryDNS", old.secondaryDNS->value, secondaryDNS->value);
    LogTextChange(kTitle, "user", old.user->value, user->value);
    // The password takes the call for secrets; the VPN user and server address are logged as
    // ordinary text.
    LogSecretChange(kTitle, "password", old.password->value, password->value);
    LogTextChange(kTitle, "serverAddress", old.serverAddress->value, serverAddress->value);
    LogNumberChange(kTitle, "lcpEchoInterval", static_cast<int>(old.lcpEchoInterval->value),
                    static_cast<int>(lcpEchoInterval->value));
    LogNumberChange(kTitle, "lcpEchoFailure", static_cast<int>(old.lcpEchoFailure->value),
                    static_cast<int>(lcpEchoFailure->value));
    // The list is compared as a whole, so one changed address logs the complete old and new lists.
    if (!list_->Equals(old.list_)) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, "ipList",
            ListText(old.list_).c_str(), ListText(list_).c_str());
    }
}
