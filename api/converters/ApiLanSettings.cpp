/*
 * Converts network settings between a broker payload holding the whole record and a REST form
 * holding only the firewall switch and its address list. The broker form wraps each address in an
 * object, the REST form lists plain strings, and ipList sits between the two. Addresses from the
 * broker are stored without a format check, whereas a REST body passes a size limit, duplicate
 * removal and IsAllowedAddress while it is merged into the present record.
 */
#include "api/converters/ApiLanSettings.h"

#include <regex>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"

namespace {

// "255.255.255.255/32": nothing longer can match.
constexpr size_t kLongestAddress = 18;

}  // namespace

bool ApiLanSettings::IsAllowedAddress(const std::string& text) {
    static const std::regex kAddress(
        "(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"
        "(/(3[0-2]|2[0-9]|1[0-9]|[0-9]))?",
        std::regex::ECMAScript | std::regex::optimize);
    return text.size() <= kLongestAddress && std::regex_match(text, kAddress);
}

void ApiLanSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    const bool parsed = params.Parse(payload) && !params.Has("");
    if (!parsed) {
        // With no values left, the reads below find nothing: the list ends up empty and valid
        // false.
        params.values.clear();
    }
    ipList.clear();
    bool listFaulty = false;
    std::vector<RequestParams> items;
    // A list that cannot be read as objects leaves ipList empty without clearing valid; an object
    // without a text "ip" is dropped and does clear it.
    if (params.GetObjectArray("ipList", items)) {
        for (const RequestParams& item : items) {
            std::string address;
            if (item.GetString("ip", address)) {
                ipList.push_back(address);
            } else {
                listFaulty = true;
            }
        }
    }
    valid = params.GetBool("dhcpEnabled", dhcpEnabled) && params.GetString("ip", ip) &&
            params.GetString("broadcast", broadcast) && params.GetString("netmask", netmask) &&
            params.GetInt("mtu", mtu) && params.GetString("gateway", gateway) &&
            params.GetString("primaryDNS", primaryDNS) &&
            params.GetString("secondaryDNS", secondaryDNS) &&
            params.GetBool("vpnEnabled", vpnEnabled) && params.GetString("user", user) &&
            params.GetString("password", password) &&
            params.GetString("serverAddress", serverAddress) &&
            params.GetBool("mppeEnabled", mppeEnabled) &&
            params.GetInt("lcpEchoInterval", lcpEchoInterval) &&
            params.GetInt("lcpEchoFailure", lcpEchoFailure) &&
            params.GetBool("firewallEnabled", firewallEnabled) && !listFaulty;
}

std::string ApiLanSettings::ToMqttJson() const {
    // Built apart and added raw below, as it is JSON already and must not be quoted as a string.
    JsonStringBuilder list(true);
    for (const std::string& address : ipList) {
        JsonStringBuilder item;
        item.AddString("ip", address);
        list.AddItem(item.Finish());
    }
    JsonStringBuilder json;
    json.AddBool("dhcpEnabled", dhcpEnabled)
        .AddString("ip", ip)
        .AddString("broadcast", broadcast)
        .AddString("netmask", netmask)
        .AddInt("mtu", mtu)
        .AddString("gateway", gateway)
        .AddString("primaryDNS", primaryDNS)
        .AddString("secondaryDNS", secondaryDNS)
        .AddBool("vpnEnabled", vpnEnabled)
        .AddString("user", user)
        .AddString("password", password)
        .AddString("serverAddress", serverAddress)
        .AddBool("mppeEnabled", mppeEnabled)
        .AddInt("lcpEchoInterval", lcpEchoInterval)
        .AddInt("lcpEchoFailure", lcpEchoFailure)
        .AddBool("firewallEnabled", firewallEnabled)
        .AddRawValue("ipList", list.Finish());
    return json.Finish();
}

std::string ApiLanSettings::FirewallToRestJson() const {
    JsonStringBuilder list(true);
    list.AddStringItems(ipList);
    JsonStringBuilder json;
    json.AddBool("firewall_enabled", firewallEnabled).AddRawValue("white_list", list.Finish());
    return json.Finish();
}

bool ApiLanSettings::FirewallFromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FirewallFromRestJson(body, ignored);
}

bool ApiLanSettings::FirewallFromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    if (!refused.Parse(params, body) || params.Has("")) {
        return false;
    }
    const bool hasSwitch = params.Has("firewall_enabled");
    if (!refused.ReadBool(params, "firewall_enabled", firewallEnabled)) {
        return false;
    }
    if (!params.Has("white_list")) {
        // Without a list the body must at least carry the switch; the present addresses then stay.
        return refused.Check(hasSwitch, "firewall_enabled");
    }
    std::vector<std::string> list;
    // firewallEnabled is the merged value here, so an empty list is refused also when the switch
    // was on before and the body omits it. The limit counts entries before duplicates are removed:
    // 21 equal ones fail.
    if (!refused.Check(params.GetStringList("white_list", list) &&
                           list.size() <= kMaxAllowedAddresses &&
                           !(list.empty() && firewallEnabled),
                       "white_list")) {
        return false;
    }
    ipList.clear();
    for (const std::string& address : list) {
        bool repeated = false;
        for (const std::string& kept : ipList) {
            repeated = repeated || kept == address;
        }
        if (!repeated) {
            ipList.push_back(address);
        }
    }
    // By now ipList is already replaced, so a refusal leaves the new list in the record.
    for (const std::string& address : ipList) {
        if (!IsAllowedAddress(address)) {
            return refused.Refuse("white_list");
        }
    }
    return true;
}
