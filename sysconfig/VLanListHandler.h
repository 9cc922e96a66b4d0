// Keeps the stored VLAN list "VLanStorage.dat" for the API process ("vlan/list/..." requests)
// and the VLAN interfaces of eth0 in line with it while active; answers with the names of the
// Ethernet interfaces. Lock order: this handler's mutex, then the route handler's.
#pragma once

#include <cstdint>
#include <string>

#include "storage/VLanList.h"
#include "sysconfig/InterfaceCommands.h"
#include "sysconfig/ListHandlerBase.h"

class MqttConnection;
class RouteListHandler;

// While inactive the list changes but no "vconfig" or interface command runs.
class VLanListHandler : public ListHandlerBase<VLanList, VLanInterfaceModel> {
public:
    // routes may be null.
    VLanListHandler(MqttConnection& connection, RouteListHandler* routes);
    ~VLanListHandler() override;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // Every stored VLAN set up (removed), 100 at a time.
    void SetupAllVlans();
    void RemoveAllVlans();
    // The JSON list of the Ethernet interfaces ("eth" in the name), VLANs included.
    static std::string InterfacesText();

    static InterfaceConfig ConfigOf(VLanInterfaceModel& vlan);

private:
    bool Accepts(VLanInterfaceModel& vlan, const char* request) override;
    bool FailsEmptyAdd() const override { return true; }
    void OnAdded(VLanInterfaceModel& vlan) override;
    void OnDeleted(VLanInterfaceModel& vlan) override;
    void OnUpdated(VLanInterfaceModel& stored, VLanInterfaceModel& replacement) override;
    void OnWalk(bool setup, VLanInterfaceModel& vlan) override;
    void LogChange(const char* label, VLanInterfaceModel* oldVlan,
                   VLanInterfaceModel* newVlan) override;
    void PublishInterfaces();

    RouteListHandler* routes_;
};

// Change lines "Add vlan", "Update vlan" (changed fields only) and "Delete vlan".
void LogVlanChange(const char* label, VLanInterfaceModel* oldVlan, VLanInterfaceModel* newVlan);
