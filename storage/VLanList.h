// The VLAN interfaces of the device: the interface item and its list record "VLanStorage.dat".
// The list holds at most one interface per VLAN number.
#pragma once

#include "json/JsonObject.h"
#include "storage/List.h"

class VLanInterfaceModel : public JsonObject {
public:
    VLanInterfaceModel();
    VLanInterfaceModel(unsigned number, bool dhcpEnabled, const char* ip, const char* broadcast,
                       const char* netmask, unsigned mtu);

    // Same VLAN number; the other fields are not compared.
    bool Equals(JsonObject* other) override;

    JsonUIntField* number;
    JsonBoolField* dhcpEnabled;
    JsonStringField* ip;
    JsonStringField* broadcast;
    JsonStringField* netmask;
    JsonUIntField* mtu;
};

class VLanList : public List {
public:
    static constexpr int kVersion = 6;
    static constexpr int kLimit = 1000;

    explicit VLanList(int windowOffset = 0, int windowCount = kLimit);

    JsonObject* CreateItem() override;
};
