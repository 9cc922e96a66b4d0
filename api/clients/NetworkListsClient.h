// The REST side's way into the system configuration program's VLAN and static route lists and
// the intercom's ping and traceroute: the records with their broker and REST forms, and the
// client that pages through the lists, sends changes judged by the exact change notice, and runs
// a network utility collecting its output pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/clients/BusyTurn.h"
#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/clients/SettingsVerdict.h"
#include "api/server/RequestParams.h"
#include "common/runtime/MqttHandler.h"

class MqttConnection;
class RefusedKey;

class ApiVlan {
public:
    std::string ToMqttJson() const;
    std::string ToRestJson() const;
    bool FromMqttJson(const RequestParams& item);
    // A POST body: a number from 1 to 4094, DHCP flag and an MTU from 68 to 65535; with DHCP off
    // every address present must be dotted IPv4.
    bool FromRestJson(const std::string& body);
    bool FromRestJson(const std::string& body, RefusedKey& refused);

    uint32_t number = 0;
    bool dhcpEnabled = false;
    std::string ip;
    std::string broadcast;
    std::string netmask;
    uint32_t mtu = 0;
};

class ApiNetworkRoute {
public:
    std::string ToMqttJson() const;
    std::string ToRestJson() const { return ToMqttJson(); }
    bool FromMqttJson(const RequestParams& item);
    // All five members, the three addresses dotted IPv4; the interface is checked on the add.
    bool FromRestJson(const std::string& body);
    bool FromRestJson(const std::string& body, RefusedKey& refused);

    std::string gateway;
    std::string subnet;
    std::string netmask;
    uint32_t metric = 0;
    std::string iface;
};

// One utility request or one piece of its output.
class NetworkUtilityMessage {
public:
    // {"address": text, "utility": int}, both required.
    bool FromRestJson(const std::string& body);
    bool FromRestJson(const std::string& body, RefusedKey& refused);
    std::string ToMqttJson() const;
    // Message, utility and stop flag in this order, reading stopping at the first that fails.
    void FromMqttJson(const std::string& payload);

    int32_t utility = 0;
    std::string text;
    bool isStoped = false;
    bool valid = false;
};

// A piece of output as shown: a ping loses its escaped line ends, a traceroute gets real ones.
std::string FormatUtilityText(const std::string& text, int32_t utility, bool stopped);

// Time limits of the client's requests; tests shorten them.
struct NetworkListsWaits {
    int32_t pageMs = 1000;
    int32_t interfacesMs = 1000;
    int32_t changeMs = 5000;
};

class NetworkListsClient : public MqttHandler {
public:
    using Waits = NetworkListsWaits;
    static constexpr int32_t kPageSize = 100;
    static constexpr int32_t kMaxPageRequests = 11;

    explicit NetworkListsClient(std::shared_ptr<MqttConnection> connection, Waits waits = Waits());
    ~NetworkListsClient() override;
    NetworkListsClient(const NetworkListsClient&) = delete;
    NetworkListsClient& operator=(const NetworkListsClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // The list slots are shared: each request takes the turn itself, and a caller that reads what
    // a walk left (WalkWasWhole) or looks before it changes holds it across all. A utility run
    // has a turn of its own.
    [[nodiscard]] RequestTurn::Hold TakeTurn() const { return turn_.Take(); }

    std::vector<ApiVlan> RetrieveVlans();
    std::vector<ApiNetworkRoute> RetrieveRoutes();
    // Whether the last RetrieveVlans or RetrieveRoutes saw every item.
    bool WalkWasWhole() const;
    std::vector<std::string> RetrieveVlanInterfaces();
    // 0 on the list's notice, 8 (not sent, or another notice), or kChangeUnconfirmed when the
    // change went out and no notice came in time; a route add also 38 for an interface the
    // system does not have.
    int32_t AddVlan(const ApiVlan& vlan, const std::string& user);
    int32_t DeleteVlan(const ApiVlan& vlan, const std::string& user);
    int32_t AddRoute(const ApiNetworkRoute& route, const std::string& user);
    int32_t DeleteRoute(const ApiNetworkRoute& route, const std::string& user);

    // Runs a utility until its last piece or the limit; the run is stopped after any output. With
    // busySeconds, a run under way is not waited for: false, and how long it may still take.
    bool RunUtility(const std::string& request, std::string& collected, int32_t limitMs,
                    const std::string& user, int32_t* busySeconds = nullptr);

private:
    // Pages to the list's total or a callback that returns false; true when the walk is whole.
    bool RequestList(ReplySlot& slot, const char* topic,
                     const std::function<bool(const RequestParams&)>& callback);
    int32_t RequestChange(ReplySlot& slot, const char* topic, const std::string& item,
                          const std::string& user, const char* expected);
    std::string Envelope(const std::string& user, const std::string& settings, bool list) const;

    std::shared_ptr<MqttConnection> connection_;
    Waits waits_;
    // The list requests and walkWhole_.
    RequestTurn turn_;
    bool walkWhole_ = false;
    ReplySlot vlanListSlot_;
    ReplySlot vlanChangedSlot_;
    ReplySlot routeListSlot_;
    ReplySlot routeChangedSlot_;
    ReplySlot interfacesSlot_;
    // One run at a time: the pieces and the end mark are no run's own.
    BusyTurn utilityTurn_;
    // Written by the broker thread, emptied and read by the run.
    std::mutex utilityMutex_;
    std::vector<std::string> utilityMessages_;
    NetworkUtilityMessage utilityResult_;
    EventFlag utilityDone_;
};
