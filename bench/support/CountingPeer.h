// A libmosquitto peer of the benches: subscribes to its topics and counts what arrives on them.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The two static callbacks run on libmosquitto's network thread, raise the counters under mutex_
// and signal changed_; Count and WaitBeyond read them from the benchmark's side.
class CountingPeer {
public:
    CountingPeer(std::string id, std::vector<std::string> topics)
        : id_(std::move(id)), topics_(std::move(topics)) {}
    // Connected and subscribed to every topic, or false.
    bool Start(int port) {
        mosquitto_lib_init();
        client_ = mosquitto_new(id_.c_str(), true, this);
        if (client_ == nullptr)
            return false;
        mosquitto_message_callback_set(client_, &CountingPeer::OnMessage);
        mosquitto_subscribe_callback_set(client_, &CountingPeer::OnSubscribe);
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        for (const std::string& topic : topics_)
            mosquitto_subscribe(client_, nullptr, topic.c_str(), 0);
        mosquitto_loop_start(client_);
        // Each topic has its own subscribe call and so its own acknowledgement: three topics need
        // subscribed_ to reach 3 within 5 s. Without this wait a message published right after
        // Start could be missed.
        const int wanted = static_cast<int>(topics_.size());
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [this, wanted] { return subscribed_ >= wanted; });
    }
    ~CountingPeer() {
        // The loop thread runs the callbacks, so it is stopped before the client is destroyed;
        // client_ is null when Start was not called or could not create it.
        if (client_ != nullptr) {
            mosquitto_disconnect(client_);
            mosquitto_loop_stop(client_, true);
            mosquitto_destroy(client_);
        }
        mosquitto_lib_cleanup();
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Take Count before causing the traffic and pass it here: from a count of 5, the sixth message
    // ends the wait, even if it came before this call. False after 30 s.
    bool WaitBeyond(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [this, count] { return received_ > count; });
    }

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message*) {
        auto* peer = static_cast<CountingPeer*>(self);
        std::lock_guard<std::mutex> lock(peer->mutex_);
        ++peer->received_;
        peer->changed_.notify_all();
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
        auto* peer = static_cast<CountingPeer*>(self);
        std::lock_guard<std::mutex> lock(peer->mutex_);
        ++peer->subscribed_;
        peer->changed_.notify_all();
    }

    std::string id_;
    std::vector<std::string> topics_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int received_ = 0;
    int subscribed_ = 0;
};
