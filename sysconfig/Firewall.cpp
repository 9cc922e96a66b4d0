/*
 * Builds the INPUT rules from the network record by running iptables once per address.
 * SetupFirewall starts from an open, empty chain and sets DROP only when the whole list went in;
 * RefreshFirewallAfterVpn rebuilds the list later and opens the chain on failure. Both go through
 * ApplyWhiteList, which may rewrite the server address in the working record.
 */
#include "sysconfig/Firewall.h"

#include <cstring>
#include <string>
#include <vector>

#include "log/Log.h"
#include "shared/settings/WhiteIpList.h"
#include "storage/NetworkSettingsRecord.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/ShellCommands.h"

namespace {

constexpr size_t kConfiguredLimit = WhiteIpList::kLimit;

// The field may be full with no terminator, so its size bounds the text.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The configured addresses in stored order; false when the text is no list of addresses.
bool ReadConfigured(const NetworkSettingsRecord& record, std::vector<std::string>& out) {
    std::string text = FieldText(record.ipList, sizeof record.ipList);
    if (text.empty()) {
        return true;
    }
    WhiteIpList list;
    if (!list.FromJsonString(text.c_str(), static_cast<int>(text.size()))) {
        return false;
    }
    for (JsonObject* item : list.items) {
        out.push_back(static_cast<WhiteIpItem*>(item)->ip->value);
    }
    return true;
}

}  // namespace

void FlushFirewall() {
    // The policy is opened before the flush: an empty chain under DROP would cut off all incoming
    // traffic.
    RunShellCommand({"iptables", "-P", "INPUT", "ACCEPT"});
    RunShellCommand({"iptables", "-F"});
}

bool ApplyWhiteList(NetworkSettingsRecord& working) {
    std::vector<std::string> entries = {"127.0.0.1"};
    // The call also replaces a server name with its address. If that fails, the VPN entries are
    // left out and the rest continues.
    if (working.firewallEnabled && ConvertL2tpNs(working)) {
        std::string gateway = FieldText(working.gateway, sizeof working.gateway);
        if (DottedQuadCheck(gateway.c_str())) {
            entries.push_back(gateway);
        }
        entries.push_back(FieldText(working.serverAddress, sizeof working.serverAddress));
    }
    std::vector<std::string> configured;
    // A failed read does not stop the built-in rules; it is reported in the result below.
    bool listRead = ReadConfigured(working, configured);
    // Built-in entries never push configured ones out: a silently missing rule under DROP would
    // lock that address out.
    for (size_t i = 0; i < configured.size() && i < kConfiguredLimit; ++i) {
        entries.push_back(configured[i]);
    }
    for (const std::string& ip : entries) {
        std::string line;
        if (!IsAllowedAddress(ip.c_str()) ||
            !FormatWithin(line, 255, "iptables -t filter -A INPUT -s %s -j ACCEPT", ip.c_str()) ||
            !RunShellCommand(
                {"iptables", "-t", "filter", "-A", "INPUT", "-s", ip, "-j", "ACCEPT"})) {
            // Rules already added stay in the chain; the callers decide what becomes of them.
            return false;
        }
    }
    // Addresses beyond the limit have no rule, so they count as failure and keep SetupFirewall
    // from setting DROP.
    return listRead && configured.size() <= kConfiguredLimit;
}

void SetupFirewall(NetworkSettingsRecord& working) {
    FlushFirewall();
    if (!working.firewallEnabled) {
        return;
    }
    if (ApplyWhiteList(working)) {
        RunShellCommand({"iptables", "-P", "INPUT", "DROP"});
    } else {
        Log("[E] EnableFirewall:: drop. Can not set white ip list");
    }
}

void RefreshFirewallAfterVpn(NetworkSettingsRecord& working) {
    if (!working.firewallEnabled) {
        return;
    }
    // Clears the rules but leaves the policy as it stands.
    RunShellCommand({"iptables", "-F"});
    if (!ApplyWhiteList(working)) {
        FlushFirewall();
        Log("[E] ChangeIpCb:: Can not set white ip list. Disable firewall");
    }
}
