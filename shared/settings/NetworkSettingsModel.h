// The network settings as they travel on "settings/lan/set" and "settings/lan/get": LAN addressing,
// MTU, the L2TP VPN client and the firewall with its allowed addresses, read from and written into
// the network settings record.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "shared/settings/WhiteIpList.h"
#include "storage/NetworkSettingsRecord.h"

class NetworkSettingsModel : public JsonObject {
public:
    // The MTU range the REST API checks with too.
    static constexpr unsigned int kMtuMin = 512;
    static constexpr unsigned int kMtuMax = 1500;
    // What an older program took before the range was narrowed.
    static constexpr unsigned int kOlderMtuMin = 1;

    // An MTU an older program took (1..511) is brought to the narrower range, with a line.
    void KeepInNarrowedRanges(const char* who);
    static void KeepInNarrowedRanges(NetworkSettingsRecord& record, const char* who);

    NetworkSettingsModel();
    // Reads the record; null gives the defaults. An allowed-address text that does not parse
    // leaves the list empty.
    explicit NetworkSettingsModel(const NetworkSettingsRecord* record);
    ~NetworkSettingsModel() override;

    // Logs nothing; false at the first rule that fails.
    bool Validate(FieldRead& read);
    bool Validate() {
        FieldRead read;
        return Validate(read);
    }
    // Writes the model into the record; false at the first text that does not fit its field (the
    // fields written before it stay written) or when the list gives no text.
    bool CloneTo(NetworkSettingsRecord* record, FieldRead& read);
    bool CloneTo(NetworkSettingsRecord* record) {
        FieldRead read;
        return CloneTo(record, read);
    }
    // The change lines of section "Network", the model being the new settings.
    void LogChanges(NetworkSettingsModel& old);

    JsonBoolField* dhcpEnabled;
    JsonStringField* ip;
    JsonStringField* broadcast;
    JsonStringField* netmask;
    JsonUIntField* mtu;
    JsonStringField* gateway;
    JsonStringField* primaryDNS;
    JsonStringField* secondaryDNS;
    JsonBoolField* vpnEnabled;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* serverAddress;
    JsonBoolField* mppeEnabled;
    JsonUIntField* lcpEchoInterval;
    JsonUIntField* lcpEchoFailure;
    JsonBoolField* firewallEnabled;
    JsonArrayField* ipList;

    WhiteIpList* IpList() { return list_; }

private:
    WhiteIpList* list_;
};
