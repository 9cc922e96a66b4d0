// Round trip on loopback: a request published, a service answers on another topic, the client gets
// the answer. Through the program's broker connection and, beside it, through bare libmosquitto.
#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/MqttConnection.h"
#include "common/MqttHandler.h"
#include "common/TopicCatalogue.h"
#include "json/Log.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

const char* const kRequest = "tools/networkutilities/request";
const char* const kResponse = "tools/networkutilities/response";
const char* const kPayload = "{\"command\":\"ping\",\"host\":\"127.0.0.1\"}";

// Counts answers and lets the benchmark wait for the next one.
class AnswerWaiter {
public:
    void Arrived() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_one();
    }
    bool Wait(long target) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= target; });
    }
    long Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

struct Broker {
    Broker() {
        SetSystemLogEnabled(false);
        if (!broker.Start()) {
            abort();
        }
        port = std::make_unique<BrokerPortEnv>(broker.Port());
    }
    ScratchRoot root;
    TestBroker broker;
    std::unique_ptr<BrokerPortEnv> port;
};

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

void BM_RoundTripThroughConnection(benchmark::State& state) {
    Broker broker;
    MqttConnection serviceSide;
    Responder responder(&serviceSide);
    serviceSide.Start("ZorIntercomeV1");
    MqttConnection clientSide;
    Requester requester(&clientSide);
    clientSide.Start("Quenta");
    if (!responder.ready.Wait(1) || !requester.ready.Wait(1)) {
        state.SkipWithError("no connection");
        return;
    }
    long sent = 0;
    for (auto _ : state) {
        clientSide.Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST), kPayload, 0);
        if (!requester.answers.Wait(++sent)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

struct BareClient {
    mosquitto* mosq = nullptr;
    AnswerWaiter connected;
    AnswerWaiter answers;
    bool responder = false;
};

void BareOnConnect(mosquitto* mosq, void* user, int rc) {
    auto* client = static_cast<BareClient*>(user);
    if (rc == 0) {
        mosquitto_subscribe(mosq, nullptr, client->responder ? kRequest : kResponse, 0);
    }
}

void BareOnSubscribe(mosquitto*, void* user, int, int, const int*) {
    static_cast<BareClient*>(user)->connected.Arrived();
}

void BareOnMessage(mosquitto* mosq, void* user, const mosquitto_message* message) {
    auto* client = static_cast<BareClient*>(user);
    if (client->responder) {
        mosquitto_publish(mosq, nullptr, kResponse, message->payloadlen, message->payload, 1, false);
    } else {
        client->answers.Arrived();
    }
}

bool StartBare(BareClient& client, const char* id, int port) {
    client.mosq = mosquitto_new(id, true, &client);
    mosquitto_int_option(client.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client.mosq, BareOnConnect);
    mosquitto_subscribe_callback_set(client.mosq, BareOnSubscribe);
    mosquitto_message_callback_set(client.mosq, BareOnMessage);
    return mosquitto_connect(client.mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
           mosquitto_loop_start(client.mosq) == MOSQ_ERR_SUCCESS && client.connected.Wait(1);
}

void StopBare(BareClient& client) {
    mosquitto_disconnect(client.mosq);
    mosquitto_loop_stop(client.mosq, false);
    mosquitto_destroy(client.mosq);
}

void BM_RoundTripBareLibmosquitto(benchmark::State& state) {
    Broker broker;
    mosquitto_lib_init();
    BareClient responder;
    responder.responder = true;
    BareClient requester;
    if (!StartBare(responder, "bench-responder", broker.broker.Port()) ||
        !StartBare(requester, "bench-requester", broker.broker.Port())) {
        state.SkipWithError("no connection");
        return;
    }
    long sent = 0;
    for (auto _ : state) {
        mosquitto_publish(requester.mosq, nullptr, kRequest, static_cast<int>(strlen(kPayload)),
                          kPayload, 1, false);
        if (!requester.answers.Wait(++sent)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    StopBare(requester);
    StopBare(responder);
}

BENCHMARK(BM_RoundTripThroughConnection)->UseRealTime();
BENCHMARK(BM_RoundTripBareLibmosquitto)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
