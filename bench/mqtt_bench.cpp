// Round trip on loopback: a request published, a service answers on another topic, the client gets
// the answer. Through the program's broker connection and, beside it, through bare libmosquitto;
// the two sides take turns in one run and the counters give each side's time per round trip and
// the ratio (connection over bare).
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"

namespace {

// Sets up two requester and responder pairs on one broker, one pair on MqttConnection and one on
// plain libmosquitto, and times them in turn. The benchmark thread publishes a request, the
// responder sends the payload back unchanged, and the requester's callback wakes the benchmark
// thread through an AnswerWaiter. Each waiter keeps a running total, which the sender compares
// with the number of requests it has sent. All four clients must be up before the first request.
// These literal topics serve the bare pair; the other pair takes its topics from the catalogue.
const char* const kRequest = "tools/networkutilities/request";
const char* const kResponse = "tools/networkutilities/response";
const char* const kPayload = "{\"command\":\"ping\",\"host\":\"127.0.0.1\"}";

// Counts answers and lets the benchmark wait for the next one.
class AnswerWaiter {
public:
    // Waking one thread is enough, as only the benchmark thread waits.
    void Arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_one();
    }
    // The target is a total since construction, not a number of further arrivals, so an answer
    // that comes before the call is not missed: with three already counted, Wait(3) returns at
    // once. Gives false after 5 s without reaching it.
    bool Wait(long target) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

// The topic is put in the set before the handler is added to the connection. The destructor takes
// the handler off again, so the connection has to outlive it.
class Responder : public MqttHandler {
public:
    explicit Responder(MqttConnection* connection) : connection_(connection) {
        topics_.insert(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST));
        connection_->AddHandler(this);
    }
    ~Responder() override { connection_->RemoveHandler(this); }
    int OnMessage(const char*, const char* payload, int) override {
        return connection_->Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE), payload, 0);
    }
    void OnConnected() override { ready.Arrived(); }
    AnswerWaiter ready;

private:
    MqttConnection* connection_;
};

// Connects and answers are counted in separate waiters, so a reconnect during the run cannot pass
// for an answer.
class Requester : public MqttHandler {
public:
    explicit Requester(MqttConnection* connection) : connection_(connection) {
        topics_.insert(Topic(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE));
        connection_->AddHandler(this);
    }
    ~Requester() override { connection_->RemoveHandler(this); }
    int OnMessage(const char*, const char*, int) override {
        answers.Arrived();
        return 0;
    }
    void OnConnected() override { ready.Arrived(); }
    AnswerWaiter ready;
    AnswerWaiter answers;

private:
    MqttConnection* connection_;
};

// libmosquitto holds this object's address as its user pointer, so it must stay in place until
// StopBare. A null mosq tells the clean-up that the client was never created.
struct BareClient {
    mosquitto* mosq = nullptr;
    AnswerWaiter connected;
    AnswerWaiter answers;
    bool responder = false;
};

// Subscribing here also renews the subscription after a reconnect. When the broker refuses the
// connection nothing is subscribed, so the wait in StartBare runs out and reports failure.
void BareOnConnect(mosquitto* mosq, void* user, int rc) {
    auto* client = static_cast<BareClient*>(user);
    if (rc == 0) {
        mosquitto_subscribe(mosq, nullptr, client->responder ? kRequest : kResponse, 0);
    }
}

// Ready counts from the broker's acknowledgement of the subscription, not from the connect; a
// message published in between could miss this client.
void BareOnSubscribe(mosquitto*, void* user, int, int, const int*) {
    static_cast<BareClient*>(user)->connected.Arrived();
}

void BareOnMessage(mosquitto* mosq, void* user, const mosquitto_message* message) {
    auto* client = static_cast<BareClient*>(user);
    if (client->responder) {
        // Published with QoS 1 and not retained, but delivered with QoS 0, since the broker uses
        // the lower of the publisher's and the subscription's level.
        mosquitto_publish(mosq, nullptr, kResponse, message->payloadlen, message->payload, 1,
                          false);
    } else {
        client->answers.Arrived();
    }
}

bool StartBare(BareClient& client, const char* id, int port) {
    client.mosq = mosquitto_new(id, true, &client);
    // Without this, Nagle's algorithm could hold back small packets and the baseline would include
    // that delay.
    mosquitto_int_option(client.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client.mosq, BareOnConnect);
    mosquitto_subscribe_callback_set(client.mosq, BareOnSubscribe);
    mosquitto_message_callback_set(client.mosq, BareOnMessage);
    // The loop thread has to run before the wait, because it handles the broker's replies and
    // calls the callbacks set above.
    return mosquitto_connect(client.mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
           mosquitto_loop_start(client.mosq) == MOSQ_ERR_SUCCESS && client.connected.Wait(1);
}

// The disconnect comes first because an unforced loop stop waits for the network thread to end by
// itself. Only then can the client be freed.
void StopBare(BareClient& client) {
    mosquitto_disconnect(client.mosq);
    mosquitto_loop_stop(client.mosq, false);
    mosquitto_destroy(client.mosq);
}

using Clock = std::chrono::steady_clock;

void BM_RoundTrip(benchmark::State& state) {
    SetSystemLogEnabled(false);
    BenchDevice device;  // the connection's broker account reads the device secret under the root
    BenchBroker broker;
    std::string error;
    if (!device.Ready() || !broker.Start(error)) {
        state.SkipWithError(device.Ready() ? error.c_str() : "no scratch device root");
        return;
    }

    // Each handler is attached before its connection starts, so the first OnConnected reaches it.
    // Being declared after the connection, it is also destroyed before it.
    MqttConnection serviceSide;
    Responder responder(&serviceSide);
    serviceSide.Start("ZorIntercomeV1");
    MqttConnection clientSide;
    Requester requester(&clientSide);
    clientSide.Start("Quenta");

    mosquitto_lib_init();
    BareClient bareResponder;
    bareResponder.responder = true;
    BareClient bareRequester;
    // If the first client fails, the second is never created and its mosq stays null, which the
    // clean-up at the end checks.
    bool bareUp = StartBare(bareResponder, "bench-responder", broker.Port()) &&
                  StartBare(bareRequester, "bench-requester", broker.Port());
    if (!bareUp || !responder.ready.Wait(1) || !requester.ready.Wait(1)) {
        state.SkipWithError("no connection");
    } else {
        long connectionSent = 0;
        long bareSent = 0;
        double connectionNs = 0;
        double bareNs = 0;
        auto throughConnection = [&] {
            Clock::time_point start = Clock::now();
            clientSide.Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST), kPayload, 0);
            // The raised count is the total to wait for: the third request waits for the third
            // answer.
            bool answered = requester.answers.Wait(++connectionSent);
            connectionNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            return answered;
        };
        auto bare = [&] {
            Clock::time_point start = Clock::now();
            mosquitto_publish(bareRequester.mosq, nullptr, kRequest,
                              static_cast<int>(strlen(kPayload)), kPayload, 1, false);
            bool answered = bareRequester.answers.Wait(++bareSent);
            bareNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            return answered;
        };
        // The sides swap places in each pass, so neither gains from always going first or second.
        // The && ends the pass at the first request without an answer.
        bool connectionFirst = true;
        for (auto _ : state) {
            bool answered =
                connectionFirst ? throughConnection() && bare() : bare() && throughConnection();
            if (!answered) {
                state.SkipWithError("no answer");
                break;
            }
            connectionFirst = !connectionFirst;
        }
        double trips = static_cast<double>(state.iterations());
        if (trips > 0 && bareNs > 0) {
            // Totals are in nanoseconds: 20,000,000 over 100 trips is 200,000 each, shown as 200
            // us. The ratio divides the two totals, so it is not an average of ratios per trip.
            state.counters["conn_us"] = connectionNs / trips / 1000;
            state.counters["bare_us"] = bareNs / trips / 1000;
            state.counters["ratio"] = connectionNs / bareNs;
        }
    }
    // The network threads use the BareClient objects, so they are stopped before those locals go,
    // and while the broker still runs.
    if (bareRequester.mosq != nullptr) {
        StopBare(bareRequester);
    }
    if (bareResponder.mosq != nullptr) {
        StopBare(bareResponder);
    }
}

// One iteration is one round trip each way.
BENCHMARK(BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
