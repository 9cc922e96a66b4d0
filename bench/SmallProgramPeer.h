// What the snapshot and updater benches share: a libmosquitto peer that publishes and keeps the
// time each message of its topics arrived, and a program's resident memory.
#pragma once

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_peer {

using Clock = std::chrono::steady_clock;

struct Arrival {
    std::string topic;
    std::string payload;
    // On the steady clock, so it is only good for differences against other Clock::now() readings;
    // a change of the wall clock does not shift them.
    Clock::time_point at;
};

// The library's network thread runs the callbacks while the bench's thread waits, so subscribed_
// and arrivals_ are touched only under lock_. Call WaitSubscribed before the first Publish: an
// unretained message sent earlier would not reach this peer.
class Peer {
public:
    Peer(int port, const std::vector<std::string>& topics) : topics_(topics) {
        mosquitto_lib_init();
        // With no id given, the library makes up a random one, so several peers can share a
        // broker; this comes back to the callbacks as self.
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client_, &Peer::OnMessage);
        mosquitto_connect_callback_set(client_, &Peer::OnConnect);
        mosquitto_subscribe_callback_set(client_, &Peer::OnSubscribe);
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Peer() {
        // The network thread must have ended before the client is destroyed, as its callbacks use
        // this object.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    bool WaitSubscribed(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(lock_);
        // Counts acknowledgements, one per subscribe call; a reconnect subscribes again and can
        // take the count past the number of topics. With no topics it returns at once.
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return subscribed_ >= topics_.size(); });
    }
    void Publish(const std::string& topic, const std::string& payload) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 0, false);
    }
    // Waits until more than count messages arrived; the one at count, or none.
    bool WaitArrival(size_t count, Arrival& out, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> guard(lock_);
        // Arrivals are never removed, so an index stays valid: with 3 arrived, count 3 waits for
        // the fourth and gives arrivals_[3]. On a timeout out is left as it was.
        if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return arrivals_.size() > count; })) {
            return false;
        }
        out = arrivals_[count];
        return true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return arrivals_.size();
    }

private:
    static void OnConnect(mosquitto* client, void* self, int) {
        // Done on each connect, since a clean session loses its subscriptions when the connection
        // drops.
        for (const std::string& topic : static_cast<Peer*>(self)->topics_) {
            mosquitto_subscribe(client, nullptr, topic.c_str(), 0);
        }
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
        Peer* peer = static_cast<Peer*>(self);
        std::lock_guard<std::mutex> guard(peer->lock_);
        ++peer->subscribed_;
        peer->changed_.notify_all();
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
        Peer* peer = static_cast<Peer*>(self);
        // The library frees the message after the callback, hence the copies. The time is read
        // before lock_ is taken, so waiting for a reader does not count as delay.
        Arrival arrival{message->topic,
                        std::string(static_cast<const char*>(message->payload),
                                    static_cast<size_t>(message->payloadlen)),
                        Clock::now()};
        std::lock_guard<std::mutex> guard(peer->lock_);
        peer->arrivals_.push_back(std::move(arrival));
        peer->changed_.notify_all();
    }

    std::vector<std::string> topics_;
    mosquitto* client_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t subscribed_ = 0;
    std::vector<Arrival> arrivals_;
};

inline long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of "VmRSS:"; atol passes over the blanks and stops at the
            // unit, so "VmRSS:  5120 kB" gives 5120.
            return atol(line.c_str() + 6);
        }
    }
    // No such process, or one that has exited and has no VmRSS line left.
    return -1;
}

}  // namespace bench_peer
