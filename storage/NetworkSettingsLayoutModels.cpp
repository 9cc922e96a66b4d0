/*
 * Builds JSON models of two settings layouts and writes their values back into packed records. The
 * constructors register each key with its default and keep the returned field pointers, through
 * which NumbersFit and CloneTo later read the values. The newer model extends the older one: its
 * constructor adds the firewall keys after the base keys, and its CloneTo runs the base copy
 * first. CloneTo narrows numbers without reporting it, so NumbersFit has to be asked beforehand.
 */
#include "storage/NetworkSettingsLayoutModels.h"

#include <cstdio>
#include <cstring>

#include "json/FieldRead.h"
#include "storage/NetworkSettingsRecord.h"

namespace {

class NetworkLayoutIpItem : public JsonObject {
public:
    NetworkLayoutIpItem() { InsertValue("ip", "", 32, false); }
};

// N is deduced from the record's array, so the limit follows the field's declaration. snprintf
// ends the text with a zero, which leaves 31 characters for a 32-byte field.
template <size_t N>
void PutText(char (&field)[N], const JsonStringField* text) {
    snprintf(field, N, "%s", text->value);
}

}  // namespace

NetworkSettingsModelV30230116::NetworkSettingsModelV30230116() {
    // The values of an all-zero record.
    dhcpEnabled = InsertValue("dhcpEnabled", false, false);
    ip = InsertValue("ip", "", 32, false);
    broadcast = InsertValue("broadcast", "", 32, false);
    netmask = InsertValue("netmask", "", 32, false);
    mtu = InsertValue("mtu", 0u, false);
    gateway = InsertValue("gateway", "", 32, false);
    primaryDNS = InsertValue("primaryDNS", "", 32, false);
    secondaryDNS = InsertValue("secondaryDNS", "", 32, false);
    vpnEnabled = InsertValue("vpnEnabled", false, false);
    user = InsertValue("user", "", 64, false);
    password = InsertValue("password", "", 64, false);
    serverAddress = InsertValue("serverAddress", "", 64, false);
    mppeEnabled = InsertValue("mppeEnabled", false, true);
    lcpEchoInterval = InsertValue("lcpEchoInterval", 0u, true);
    lcpEchoFailure = InsertValue("lcpEchoFailure", 0u, true);
}

NetworkSettingsModelV30230116::~NetworkSettingsModelV30230116() = default;

JsonObject* NetworkSettingsModelV30230116::Create() {
    return new NetworkSettingsModelV30230116();
}

// Stops at the first number above its limit and names that key to the reader. An mtu of 70000 is
// refused here, while the cast in CloneTo would store 4464.
bool NetworkSettingsModelV30230116::NumbersFit(FieldRead& read) const {
    const struct {
        const JsonUIntField* field;
        unsigned most;
        unsigned bytes;
    } numbers[] = {
        {mtu, UINT16_MAX, 2}, {lcpEchoInterval, UINT8_MAX, 1}, {lcpEchoFailure, UINT8_MAX, 1}};
    for (const auto& n : numbers) {
        if (n.field->value > n.most) {
            return read.Refuse(n.field->name, "%u does not fit its %u bytes", n.field->value,
                               n.bytes);
        }
    }
    return true;
}

// The last byte written is lcpEchoFailure at offset 399, so a 400-byte buffer is enough although
// the pointer has the type of the longer record. Reserved bytes are not touched.
bool NetworkSettingsModelV30230116::CloneTo(void* out) {
    // The older layout is the current one up to the firewall flag.
    auto* record = static_cast<NetworkSettingsRecord*>(out);
    record->dhcpEnabled = dhcpEnabled->value ? 1 : 0;
    PutText(record->ip, ip);
    PutText(record->broadcast, broadcast);
    PutText(record->netmask, netmask);
    record->mtu = static_cast<uint16_t>(mtu->value);
    PutText(record->gateway, gateway);
    PutText(record->primaryDNS, primaryDNS);
    PutText(record->secondaryDNS, secondaryDNS);
    record->vpnEnabled = vpnEnabled->value ? 1 : 0;
    PutText(record->user, user);
    PutText(record->password, password);
    PutText(record->serverAddress, serverAddress);
    record->mppeEnabled = mppeEnabled->value ? 1 : 0;
    record->lcpEchoInterval = static_cast<uint8_t>(lcpEchoInterval->value);
    record->lcpEchoFailure = static_cast<uint8_t>(lcpEchoFailure->value);
    return true;
}

JsonObject* NetworkLayoutIpList::CreateItem() {
    return new NetworkLayoutIpItem();
}

// The list is made in the initializer list because InsertValue needs it in the body.
NetworkSettingsModelV30240416::NetworkSettingsModelV30240416() : list_(new NetworkLayoutIpList()) {
    firewallEnabled = InsertValue("firewallEnabled", false, true);
    ipList = InsertValue("ipList", list_, true);
}

NetworkSettingsModelV30240416::~NetworkSettingsModelV30240416() {
    delete list_;
}

JsonObject* NetworkSettingsModelV30240416::Create() {
    return new NetworkSettingsModelV30240416();
}

// Needs a full 1004-byte record, because ipList reaches up to byte 1000.
bool NetworkSettingsModelV30240416::CloneTo(void* out) {
    NetworkSettingsModelV30230116::CloneTo(out);
    auto* record = static_cast<NetworkSettingsRecord*>(out);
    record->firewallEnabled = firewallEnabled->value ? 1 : 0;
    // Clearing all 600 bytes keeps the tail of a longer earlier text out of the record.
    memset(record->ipList, 0, sizeof record->ipList);
    list_->ToJsonString(record->ipList, sizeof record->ipList);
    return true;
}
