// Keeps the stored VLAN list "VLanStorage.dat" for the API process ("vlan/list/..." requests)
// and the VLAN interfaces of eth0 in line with it while active; answers with the names of the
// Ethernet interfaces. Lock order: this handler's mutex, then the route handler's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/runtime/MqttHandler.h"
#include "storage/VLanList.h"
#include "sysconfig/InterfaceCommands.h"

class MqttConnection;
class RouteListHandler;

class VLanListHandler : public MqttHandler {
public:
    // routes may be null.
    VLanListHandler(MqttConnection& connection, RouteListHandler* routes);
    ~VLanListHandler() override;
    VLanListHandler(const VLanListHandler&) = delete;
    VLanListHandler& operator=(const VLanListHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // While clear the list changes but no "vconfig" or interface command runs.
    void SetActive(bool active) { active_.store(active); }
    bool IsActive() const { return active_.load(); }

    // Every stored VLAN set up (removed), 100 at a time.
    void SetupAllVlans();
    void RemoveAllVlans();
    // The JSON list of the Ethernet interfaces ("eth" in the name), VLANs included.
    static std::string InterfacesText();

    static InterfaceConfig ConfigOf(VLanInterfaceModel& vlan);

private:
    void RetrieveList(const char* payload, int length);
    void AddItems(const char* payload, int length);
    void DeleteItems(const char* payload, int length);
    void UpdateItem(const char* payload, int length);
    void PublishInterfaces();
    void WalkAll(bool setup);
    void LoadWhole();

    MqttConnection& connection_;
    RouteListHandler* routes_;
    VLanList list_;
    std::atomic<bool> active_{false};
    int origin_ = 0;
    char user_[32] = {};
    std::mutex mutex_;
};

// Change lines "Add vlan", "Update vlan" (changed fields only) and "Delete vlan".
void LogVlanChange(const char* label, VLanInterfaceModel* oldVlan, VLanInterfaceModel* newVlan);
