/*
 * Defines the VLAN interface item and the list that stores such items. The list passes its file
 * name, version, migration table and window to List, and CreateItem gives it blank items of the
 * right type. A blank item has number 0, DHCP off, empty addresses and an MTU of 1500.
 */
#include "storage/VLanList.h"

#include "storage/VLanListMigrations.h"

VLanInterfaceModel::VLanInterfaceModel() : VLanInterfaceModel(0, false, "", "", "", 1500) {}

VLanInterfaceModel::VLanInterfaceModel(unsigned number, bool dhcpEnabled, const char* ip,
                                       const char* broadcast, const char* netmask, unsigned mtu) {
    this->number = InsertValue("number", number, false);
    this->dhcpEnabled = InsertValue("dhcpEnabled", dhcpEnabled, false);
    this->ip = InsertValue("ip", ip, 32, false);
    this->broadcast = InsertValue("broadcast", broadcast, 32, false);
    this->netmask = InsertValue("netmask", netmask, 32, false);
    this->mtu = InsertValue("mtu", mtu, false);
}

// An object of another type, or null, fails the cast and is unequal. Two items numbered 100 are
// equal even when their addresses differ.
bool VLanInterfaceModel::Equals(JsonObject* other) {
    auto* vlan = dynamic_cast<VLanInterfaceModel*>(other);
    return vlan != nullptr && vlan->number->value == number->value;
}

VLanList::VLanList(int windowOffset, int windowCount)
    : List("VLanStorage.dat", kVersion, &VLanListMigrations, kLimit, windowOffset, windowCount) {}

JsonObject* VLanList::CreateItem() {
    return new VLanInterfaceModel();
}
