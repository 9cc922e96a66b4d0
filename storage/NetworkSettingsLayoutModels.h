// JSON models of the two newest network settings layouts, made by the factories of their migration
// entries for the backup and restore of readable settings. Each starts from an all-zero record of
// its layout and writes itself back into one.
#pragma once

#include <cstdint>

#include "json/FieldRead.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"

// Layout 0x30230116: the LAN and VPN keys, without the firewall.
class NetworkSettingsModelV30230116 : public JsonObject {
public:
    static constexpr uint32_t kVersion = 0x30230116;
    static constexpr uint32_t kRecordSize = 400;

    NetworkSettingsModelV30230116();
    ~NetworkSettingsModelV30230116() override;
    static JsonObject* Create();

    // Writes the flags, numbers (cut to their widths) and texts (cut to their fields) into a
    // record of the model's layout; always true.
    virtual bool CloneTo(void* record);
    // True when the numbers fit their record fields (CloneTo cuts them).
    bool NumbersFit(FieldRead& read) const;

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
};

// The allowed addresses as the current layout keeps them: at most 20 items with one "ip" text.
class NetworkLayoutIpList : public JsonArray {
public:
    static constexpr size_t kLimit = 20;

    NetworkLayoutIpList() : JsonArray(true) {}
    JsonObject* CreateItem() override;
    bool ValidateCount() override { return items.size() < kLimit; }
};

// Layout 0x30240416: adds the firewall flag and its list.
class NetworkSettingsModelV30240416 : public NetworkSettingsModelV30230116 {
public:
    static constexpr uint32_t kVersion = 0x30240416;
    static constexpr uint32_t kRecordSize = 1004;

    NetworkSettingsModelV30240416();
    ~NetworkSettingsModelV30240416() override;
    static JsonObject* Create();

    bool CloneTo(void* record) override;

    JsonBoolField* firewallEnabled;
    JsonArrayField* ipList;

private:
    NetworkLayoutIpList* list_;
};
