// The program's one connection to the local broker: keeps the services, subscribes the union of
// their topics after every (re)connection and hands each message to the services that own it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/saffrel/Saffrel.h"

class MqttHandler;
class OneShotTimer;

class MqttConnection {
public:
    // Delays of the reconnect cycle after a failed attempt: wait, close the client, wait, connect.
    static constexpr uint32_t kFailureDelayMs = 500;
    static constexpr uint32_t kReconnectDelayMs = 4000;

    MqttConnection();
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Connects under the program's broker account; an empty name connects nothing.
    void Start(const char* account);
    void Connect();

    // Publishes the text without its terminator, quality of service 1. Nothing is published once
    // the program's stop is raised (StopSignal): the result is then kMqttErrNoConn.
    int Publish(const char* topic, const char* text, int retain);
    int PublishRaw(const char* topic, int retain, const void* data, int length, int qos);
    bool IsConnected() const;
    // Connected, and the broker has acknowledged the subscription made on connecting: from then
    // on every message on the handlers' topics reaches them.
    bool IsSubscribed() const;
    // Whether Start was given an account: the connection is up or will be tried. Before that,
    // nothing sent can be answered.
    bool IsStarted() const { return started_.load(); }

    void AddHandler(MqttHandler* handler);
    // Waits for a message being handed to the handler; safe from the handler's own callbacks.
    void RemoveHandler(MqttHandler* handler);

    // The union of the handlers' topics in handler order, each catalogue entry once.
    static std::vector<const char*> CollectTopics(const std::set<MqttHandler*>& handlers);

    static void OnReconnectTimer(void* connection);

private:
    static void OnCreated(MqttClientContext*) {}
    static void OnDisconnect(MqttClientContext* ctx);
    static void OnConnect(MqttClientContext* ctx);
    static void OnConnectionFailure(MqttClientContext* ctx);
    static void OnAcknowledged(MqttClientContext*, int) {}
    static void OnSubscribed(MqttClientContext* ctx, int mid);
    static void OnMessage(MqttClientContext* ctx, const MqttMessage* message);
    // Every subscription passes here before its payload is copied: a message over its topic's
    // limit is refused with one error line.
    static int AdmitMessage(MqttClientContext* ctx, const char* topic, int length);
    static MqttConnection* Of(MqttClientContext* ctx);

    void ScheduleRetry(uint32_t delayMs);

    // Who takes which topic, built when a handler comes or goes (and at each connection), so a
    // message finds its handlers with one look-up. Keys view the handlers' own topic texts.
    struct Routes {
        std::unordered_map<std::string_view, std::vector<MqttHandler*>> exact;
        // Filters with "+" or "#", few if any.
        std::vector<std::pair<const char*, MqttHandler*>> wildcards;
    };
    void RebuildRoutesLocked();
    // Calls the handler unless it was removed since the message's routes were taken.
    void Deliver(const std::shared_ptr<const Routes>& taken, MqttHandler* handler,
                 const MqttMessage* message);

    MqttClientContext context_;
    // Recursive: a handler may add or remove handlers from inside its own callback.
    std::recursive_mutex handlersLock_;
    std::set<MqttHandler*> handlers_;
    // Replaced, never changed: a message being handed out keeps the routes it started with.
    std::shared_ptr<const Routes> routes_;
    char account_[256] = {};
    // Guards the decision to connect against the destructor, so no client is made after it began.
    std::mutex connectLock_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> subscribed_{false};
    OneShotTimer* reconnectTimer_;
};
