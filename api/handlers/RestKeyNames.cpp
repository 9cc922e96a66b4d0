/*
 * Translates the name of a settings member, as the intercom uses it, into the key REST clients use
 * for the same value. The tables are kept per section, because one member name can have different
 * keys in different sections. RestKeyOf finds the section by its set topic, then searches its
 * table, and falls back to the name it was given. Everything here is constant data, so calls share
 * no changing state.
 */
#include "api/handlers/RestKeyNames.h"

#include <cstring>

namespace {

struct KeyName {
    const char* member;
    const char* restKey;
};

// Points to one of the static tables below without owning it. The count travels along because the
// pointer no longer knows the array's length.
struct SectionKeys {
    TopicId setTopic;
    const KeyName* keys;
    size_t count;
};

const KeyName kWebrtc[] = {
    {"stunAddress", "stun_address"},
    {"stunUsername", "stun_username"},
    {"stunPassword", "stun_password"},
};

// The ticker text and the three lines are one member on the intercom.
const KeyName kDisplay[] = {
    {"welcomeDisplay", "welcome_display"},
    {"displayMessage", "text"},
    {"language", "lang"},
    {"adminPassword", "admin_password"},
    {"changeLineTimeout", "changeLineTimeout"},
    {"changeSymbolTimeout", "changeSymbolTimeout"},
};

// Only file gets a different key. The others would come out the same through RestKeyOf's fallback.
const KeyName kUpdatesFtp[] = {
    {"address", "address"}, {"user", "user"},     {"password", "password"},
    {"dir", "dir"},         {"file", "filename"},
};

const KeyName kPhotoEventsFtp[] = {
    {"address", "address"},
    {"user", "user"},
    {"password", "password"},
    {"dir", "dir"},
};

// The main network's query keys.
const KeyName kLan[] = {
    {"dhcpEnabled", "BootProto"},
    {"ip", "IPAddress"},
    {"broadcast", "Broadcast"},
    {"netmask", "SubnetMask"},
    {"mtu", "MTU"},
    {"gateway", "DefaultGateway"},
    {"primaryDNS", "DNSServer1"},
    {"secondaryDNS", "DNSServer2"},
    {"vpnEnabled", "VPNEnabled"},
    {"user", "VPNUser"},
    {"password", "VPNPassword"},
    {"mppeEnabled", "MPPEEnabled"},
    {"serverAddress", "VPNServer"},
    {"lcpEchoInterval", "LCPEchoInterval"},
    {"lcpEchoFailure", "LCPEchoFailure"},
    {"firewallEnabled", "firewall_enabled"},
    {"ipList", "white_list"},
};

// Takes the length from the array's type, so adding a row to a table needs no other change.
template <size_t N>
constexpr SectionKeys Section(TopicId setTopic, const KeyName (&keys)[N]) {
    return {setTopic, keys, N};
}
const SectionKeys kSections[] = {
    Section(TOPIC_SETTINGS_WEBRTC_SET, kWebrtc),
    Section(TOPIC_SETTINGS_DISPLAY_SET, kDisplay),
    Section(TOPIC_SETTINGS_UPDATES_FTP_SET, kUpdatesFtp),
    Section(TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, kPhotoEventsFtp),
    Section(TOPIC_SETTINGS_LAN_SET, kLan),
};

}  // namespace

// The topic matters as much as the name: user becomes VPNUser for the LAN section but stays user
// for the updates FTP section.
std::string RestKeyOf(TopicId setTopic, const std::string& member) {
    for (const SectionKeys& section : kSections) {
        if (section.setTopic != setTopic) {
            continue;
        }
        for (size_t i = 0; i < section.count; ++i) {
            if (member == section.keys[i].member) {
                return section.keys[i].restKey;
            }
        }
    }
    // Reached for a topic without a table and for a member its table does not list.
    return member;
}
