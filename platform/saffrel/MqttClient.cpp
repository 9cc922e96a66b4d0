// The MQTT clients: one libmosquitto client and one network thread per context, kept in a
// registry so that any thread can publish to it or close it.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/saffrel/Saffrel.h"

static_assert(int{kMqttErrNoMem} == int{MOSQ_ERR_NOMEM} &&
                  int{kMqttErrInvalid} == int{MOSQ_ERR_INVAL} &&
                  int{kMqttErrNoConn} == int{MOSQ_ERR_NO_CONN},
              "results are libmosquitto's codes");

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
constexpr auto kConnackTimeout = std::chrono::seconds(5);
// Upper bound of one mosquitto_loop wait: libmosquitto shortens it to its next keep-alive ping,
// publishing and closing wake it earlier, and a connection attempt waits no longer than its
// CONNACK time-out. Nothing else is due, so a client at rest sleeps between pings.
constexpr int kLoopTimeoutMs = kKeepAliveSeconds * 1000;
constexpr int kShutdownLoops = 5;
// A bigger message's copy is not kept for the next one.
constexpr size_t kKeptPayloadCapacity = 64 * 1024;

// The tag of the message the thread handles, or the one it was given.
thread_local MqttTag tCurrentTag = 0;

// The send time of the message the thread handles, and whether the thread stamps its publishes.
thread_local int64_t tCurrentSentMs = 0;
thread_local bool tStampPublishes = false;
// The user property that carries a send time, in decimal milliseconds.
constexpr char kSentProperty[] = "sent-ms";

constexpr int kTagBytes = 8;
// Subscription identifiers: the exact filters' one, and the first of the wildcard filters'.
constexpr uint32_t kExactIdentifier = 1;
constexpr uint32_t kFirstWildcardIdentifier = 2;

MqttTag ReadTag(const mosquitto_property* properties) {
    void* value = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &value, &length,
                                       false) == nullptr) {
        return 0;
    }
    MqttTag tag = 0;
    if (length == kTagBytes) {
        const auto* bytes = static_cast<const unsigned char*>(value);
        for (int i = 0; i < kTagBytes; ++i) {
            tag = (tag << 8) | bytes[i];
        }
    }
    free(value);
    return tag;
}

int64_t ReadSentMs(const mosquitto_property* properties) {
    int64_t sent = 0;
    char* name = nullptr;
    char* value = nullptr;
    for (const mosquitto_property* at = mosquitto_property_read_string_pair(
             properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
         at != nullptr; at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name,
                                                                 &value, true)) {
        if (sent == 0 && name != nullptr && value != nullptr && strcmp(name, kSentProperty) == 0) {
            char* end = nullptr;
            const long long parsed = strtoll(value, &end, 10);
            sent = end != value && *end == '\0' && parsed > 0 ? parsed : 0;
        }
        free(name);
        free(value);
        name = nullptr;
        value = nullptr;
    }
    return sent;
}

struct Callbacks {
    MqttClientCallback created;
    MqttClientCallback lost;
    MqttClientCallback connected;
    MqttClientCallback failed;
    MqttMidCallback subscribed;
    MqttMidCallback published;
    MqttMessageCallback message;
};

class Client {
public:
    ~Client() {
        if (mosq != nullptr) {
            mosquitto_destroy(mosq);
        }
    }

    MqttClientContext* ctx = nullptr;
    mosquitto* mosq = nullptr;
    std::string host;
    int port = 0;
    Callbacks callbacks{};
    MqttMessageAdmission admit = nullptr;
    std::thread thread;
    std::mutex mutex;  // guards the start of the thread and the retry wait
    std::condition_variable wake;
    std::atomic<bool> stopping{false};
    // Set once the first mosquitto_connect returned: from then on libmosquitto's wake-up socket
    // pair stays put, so another thread may call mosquitto_disconnect.
    std::atomic<bool> setUp{false};

    // Owned by the network thread.
    enum class Phase { kDown, kAwaitingConnack, kRefused, kUp };
    Phase phase = Phase::kDown;
    Clock::time_point nextAttempt{};
    Clock::time_point connackDeadline{};
    std::vector<char> payload;

    // The filters subscribed on this connection. MQTT 5 brokers send a message once per matching
    // subscription, so each copy says which one it is for by its subscription identifier: every
    // exact filter shares one (a topic matches one exact filter at most), each wildcard filter has
    // its own, and only the copy of the first matching filter is handed on.
    std::mutex subscriptionsMutex;
    std::unordered_set<std::string> exactFilters;
    // Wildcard filters with their identifiers, in the order subscribed.
    std::vector<std::pair<std::string, uint32_t>> wildcardFilters;
    uint32_t nextIdentifier = kFirstWildcardIdentifier;
    // SUBSCRIBE packets not acknowledged yet: the caller hears of the last one only.
    std::set<int> pendingSubscribes;

    void ForgetSubscriptions();
    bool IsFirstCopy(const char* topic, const mosquitto_property* properties);

    void Run();
    int LoopTimeoutMs() const;
    void AttemptFailed();
    void Dropped();
    void Shutdown();
};

struct Registry {
    std::mutex mutex;
    std::map<MqttClientContext*, std::shared_ptr<Client>> clients;
    uint32_t serial = 0;
};

// Never destroyed: network threads may still be finishing while the process exits.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

std::shared_ptr<Client> Find(MqttClientContext* ctx) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.clients.find(ctx);
    return it != registry.clients.end() ? it->second : nullptr;
}

int EffectivePort(int port) {
    const char* text = getenv("PANEL_BROKER_PORT");
    if (text == nullptr || *text == '\0') {
        return port;
    }
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    return (*end == '\0' && value > 0 && value <= 65535) ? static_cast<int>(value) : port;
}

void OnConnect(mosquitto*, void* obj, int rc) {
    Client* client = static_cast<Client*>(obj);
    if (client->stopping) {
        return;
    }
    if (rc != 0) {
        // Refused (bad login, for one): the broker closes the socket next, which is not a loss.
        client->phase = Client::Phase::kRefused;
        client->ctx->state = kMqttStateIdle;
        client->nextAttempt = Clock::now() + kRetryInterval;
        if (client->callbacks.failed != nullptr) {
            client->callbacks.failed(client->ctx);
        }
        return;
    }
    client->phase = Client::Phase::kUp;
    client->ForgetSubscriptions();
    client->ctx->state = kMqttStateConnected;
    if (client->callbacks.connected != nullptr) {
        client->callbacks.connected(client->ctx);
    }
}

void OnDisconnect(mosquitto*, void* obj, int) {
    Client* client = static_cast<Client*>(obj);
    if (!client->stopping) {
        client->Dropped();
    }
}

void OnSubscribe(mosquitto*, void* obj, int mid, int, const int*) {
    Client* client = static_cast<Client*>(obj);
    {
        std::lock_guard<std::mutex> lock(client->subscriptionsMutex);
        if (client->pendingSubscribes.erase(mid) == 0 || !client->pendingSubscribes.empty()) {
            return;
        }
    }
    if (!client->stopping && client->callbacks.subscribed != nullptr) {
        client->callbacks.subscribed(client->ctx, mid);
    }
}

void OnPublish(mosquitto*, void* obj, int mid) {
    Client* client = static_cast<Client*>(obj);
    if (!client->stopping && client->callbacks.published != nullptr) {
        client->callbacks.published(client->ctx, mid);
    }
}

void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg,
               const mosquitto_property* properties) {
    Client* client = static_cast<Client*>(obj);
    if (client->stopping || client->callbacks.message == nullptr || msg->payloadlen < 0) {
        return;
    }
    if (!client->IsFirstCopy(msg->topic, properties)) {
        return;
    }
    // Before any copy: a message the caller does not take costs nothing more here.
    if (client->admit != nullptr && client->admit(client->ctx, msg->topic, msg->payloadlen) == 0) {
        return;
    }
    // Own copy with a NUL after it, and a real pointer for an empty payload.
    size_t size = static_cast<size_t>(msg->payloadlen);
    client->payload.resize(size + 1);
    if (size > 0) {
        memcpy(client->payload.data(), msg->payload, size);
    }
    client->payload[size] = '\0';
    MqttMessage message{msg->topic, client->payload.data(), msg->payloadlen};
    // What the handlers publish meanwhile answers this message.
    const MqttTag outer = MqttSetCurrentTag(ReadTag(properties));
    const int64_t outerSent = tCurrentSentMs;
    tCurrentSentMs = ReadSentMs(properties);
    client->callbacks.message(client->ctx, &message);
    tCurrentSentMs = outerSent;
    MqttSetCurrentTag(outer);
    if (client->payload.capacity() > kKeptPayloadCapacity) {
        std::vector<char>().swap(client->payload);
    }
}

void Client::ForgetSubscriptions() {
    std::lock_guard<std::mutex> lock(subscriptionsMutex);
    exactFilters.clear();
    wildcardFilters.clear();
    nextIdentifier = kFirstWildcardIdentifier;
    pendingSubscribes.clear();
}

bool Client::IsFirstCopy(const char* topic, const mosquitto_property* properties) {
    uint32_t first = 0;
    {
        std::lock_guard<std::mutex> lock(subscriptionsMutex);
        if (exactFilters.count(topic) != 0) {
            first = kExactIdentifier;
        } else {
            for (const auto& [filter, identifier] : wildcardFilters) {
                bool matches = false;
                if (mosquitto_topic_matches_sub(filter.c_str(), topic, &matches) ==
                        MOSQ_ERR_SUCCESS &&
                    matches) {
                    first = identifier;
                    break;
                }
            }
        }
    }
    if (first == 0) {
        return true;  // no filter of ours: nothing to tell copies apart by
    }
    // A broker may also send one copy with every matching identifier.
    bool any = false;
    uint32_t identifier = 0;
    for (const mosquitto_property* p = mosquitto_property_read_varint(
             properties, MQTT_PROP_SUBSCRIPTION_IDENTIFIER, &identifier, false);
         p != nullptr; p = mosquitto_property_read_varint(p, MQTT_PROP_SUBSCRIPTION_IDENTIFIER,
                                                          &identifier, true)) {
        any = true;
        if (identifier == first) {
            return true;
        }
    }
    return !any;
}

void Client::AttemptFailed() {
    phase = Phase::kDown;
    ctx->state = kMqttStateIdle;
    nextAttempt = Clock::now() + kRetryInterval;
    if (callbacks.failed != nullptr) {
        callbacks.failed(ctx);
    }
}

// The socket went away; called from libmosquitto's disconnect callback and after a failed loop,
// so it must be harmless the second time.
void Client::Dropped() {
    switch (phase) {
        case Phase::kUp:
            phase = Phase::kDown;
            ctx->state = kMqttStateIdle;
            nextAttempt = Clock::now();  // first try again at once
            if (callbacks.lost != nullptr) {
                callbacks.lost(ctx);
            }
            break;
        case Phase::kAwaitingConnack:
            AttemptFailed();
            break;
        case Phase::kRefused:
            phase = Phase::kDown;  // already reported
            break;
        case Phase::kDown:
            break;
    }
}

void Client::Run() {
    {
        // Wait until InitMqttClient has stored the thread object.
        std::lock_guard<std::mutex> gate(mutex);
    }
    if (!stopping && callbacks.created != nullptr) {
        callbacks.created(ctx);
    }
    bool connectCalled = false;
    while (!stopping) {
        if (phase == Phase::kDown) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_until(lock, nextAttempt, [this] { return stopping.load(); });
            }
            if (stopping) {
                break;
            }
            ctx->state = kMqttStateConnecting;
            int rc;
            if (!connectCalled) {
                rc = mosquitto_connect(mosq, host.c_str(), port, kKeepAliveSeconds);
                connectCalled = true;
                setUp = true;
            } else {
                // Never mosquitto_connect again: it reopens the wake-up socket pair, which other
                // threads write to while publishing.
                rc = mosquitto_reconnect(mosq);
            }
            if (stopping) {
                break;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                AttemptFailed();
                continue;
            }
            phase = Phase::kAwaitingConnack;
            connackDeadline = Clock::now() + kConnackTimeout;
        }
        int rc = mosquitto_loop(mosq, LoopTimeoutMs(), 1);
        if (stopping) {
            break;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Dropped();
        } else if (phase == Phase::kAwaitingConnack && Clock::now() >= connackDeadline) {
            AttemptFailed();  // the next attempt closes this socket
        }
    }
    Shutdown();
}

int Client::LoopTimeoutMs() const {
    if (phase != Phase::kAwaitingConnack) {
        return kLoopTimeoutMs;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(connackDeadline - Clock::now()).count();
    return static_cast<int>(
        std::max<decltype(left)>(0, std::min<decltype(left)>(left, kLoopTimeoutMs)));
}

// Says goodbye to the broker when a socket is open; bounded, so closing never hangs.
void Client::Shutdown() {
    if (mosquitto_socket(mosq) < 0) {
        return;
    }
    mosquitto_disconnect(mosq);
    for (int i = 0; i < kShutdownLoops && mosquitto_socket(mosq) >= 0; ++i) {
        if (mosquitto_loop(mosq, 100, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
    }
}

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

int InitMqttClient(MqttClientContext* ctx, const char* host, int port, const char* account,
                   const char* user, const char* password, MqttClientCallback created,
                   MqttClientCallback lost, MqttClientCallback connected, MqttClientCallback failed,
                   MqttMidCallback subscribed, MqttMidCallback published,
                   MqttMessageCallback message) {
    if (ctx == nullptr || host == nullptr || *host == '\0') {
        return kMqttErrInvalid;
    }
    port = EffectivePort(port);
    if (port <= 0 || port > 65535) {
        return kMqttErrInvalid;
    }
    CloseMqttClient(ctx);
    InitLibraryOnce();

    Registry& registry = TheRegistry();
    uint32_t serial;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        serial = ++registry.serial;
        if (serial == 0) {
            serial = ++registry.serial;
        }
    }
    // Unique per process and client, so that two programs or two clients never push each other
    // off the broker.
    std::string id = (account != nullptr && *account != '\0') ? account : "saffrel";
    id += "-" + std::to_string(getpid()) + "-" + std::to_string(serial);

    auto client = std::make_shared<Client>();
    client->ctx = ctx;
    client->host = host;
    client->port = port;
    client->callbacks = {created, lost, connected, failed, subscribed, published, message};
    client->admit = ctx->admit;
    client->mosq = mosquitto_new(id.c_str(), true, client.get());
    if (client->mosq == nullptr) {
        return kMqttErrNoMem;
    }
    mosquitto_threaded_set(client->mosq, true);
    // MQTT 5 carries the request tags beside the payloads.
    mosquitto_int_option(client->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Small messages go out at once: without this, request and answer wait on delayed ACKs.
    mosquitto_int_option(client->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (user != nullptr && *user != '\0') {
        int rc = mosquitto_username_pw_set(client->mosq, user, password);
        if (rc != MOSQ_ERR_SUCCESS) {
            return rc;
        }
    }
    mosquitto_connect_callback_set(client->mosq, OnConnect);
    mosquitto_disconnect_callback_set(client->mosq, OnDisconnect);
    mosquitto_subscribe_callback_set(client->mosq, OnSubscribe);
    mosquitto_publish_callback_set(client->mosq, OnPublish);
    mosquitto_message_v5_callback_set(client->mosq, OnMessage);

    ctx->handle = serial;
    ctx->state = kMqttStateIdle;
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::lock_guard<std::mutex> gate(client->mutex);
    try {
        client->thread = std::thread([client] { client->Run(); });
    } catch (const std::system_error&) {
        return kMqttErrNoMem;
    }
    registry.clients[ctx] = client;
    return kMqttOk;
}

int MqttSubscribe(MqttClientContext* ctx, int qos, int count, const char* const* topics) {
    if (ctx == nullptr || count < 0 || (count > 0 && topics == nullptr)) {
        return kMqttErrInvalid;
    }
    std::shared_ptr<Client> client = Find(ctx);
    if (client == nullptr || client->stopping || ctx->state != kMqttStateConnected) {
        return kMqttErrNoConn;
    }
    if (count == 0) {
        return kMqttOk;  // an empty SUBSCRIBE is a protocol error
    }
    // The exact filters in one SUBSCRIBE, each wildcard filter in its own; held so that no
    // acknowledgement is counted before every packet went.
    std::lock_guard<std::mutex> lock(client->subscriptionsMutex);
    std::vector<char*> exact;
    std::vector<std::pair<const char*, uint32_t>> wildcards;
    for (int i = 0; i < count; ++i) {
        if (topics[i] == nullptr) {
            return kMqttErrInvalid;
        }
        const std::string filter = topics[i];
        if (strpbrk(topics[i], "+#") == nullptr) {
            if (client->exactFilters.insert(filter).second) {
                exact.push_back(const_cast<char*>(topics[i]));
            }
            continue;
        }
        // The same filter again would replace the first one's identifier at the broker.
        bool known = false;
        for (const auto& held : client->wildcardFilters) {
            known = known || held.first == filter;
        }
        if (!known) {
            client->wildcardFilters.emplace_back(filter, client->nextIdentifier);
            wildcards.emplace_back(topics[i], client->nextIdentifier++);
        }
    }
    auto subscribe = [&](int n, char* const* filters, uint32_t identifier) {
        mosquitto_property* properties = nullptr;
        int rc = mosquitto_property_add_varint(&properties, MQTT_PROP_SUBSCRIPTION_IDENTIFIER,
                                               identifier);
        int mid = 0;
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_subscribe_multiple(client->mosq, &mid, n, filters, qos, 0, properties);
        }
        mosquitto_property_free_all(&properties);
        if (rc == MOSQ_ERR_SUCCESS) {
            client->pendingSubscribes.insert(mid);
        }
        return rc;
    };
    if (!exact.empty()) {
        const int rc = subscribe(static_cast<int>(exact.size()), exact.data(), kExactIdentifier);
        if (rc != MOSQ_ERR_SUCCESS) {
            return rc;
        }
    }
    for (const auto& [filter, identifier] : wildcards) {
        char* one = const_cast<char*>(filter);
        const int rc = subscribe(1, &one, identifier);
        if (rc != MOSQ_ERR_SUCCESS) {
            return rc;
        }
    }
    return kMqttOk;
}

int MqttPublish(MqttClientContext* ctx, int qos, int retain, const char* topic, const char* text) {
    if (text == nullptr) {
        return kMqttErrInvalid;
    }
    size_t size = strlen(text);
    if (size > static_cast<size_t>(INT32_MAX)) {
        return kMqttErrInvalid;
    }
    return MqttPublishRaw(ctx, qos, retain, topic, text, static_cast<int>(size));
}

int MqttPublishRaw(MqttClientContext* ctx, int qos, int retain, const char* topic, const void* data,
                   int length) {
    if (ctx == nullptr || topic == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return kMqttErrInvalid;
    }
    std::shared_ptr<Client> client = Find(ctx);
    if (client == nullptr || client->stopping || ctx->state != kMqttStateConnected) {
        return kMqttErrNoConn;
    }
    if (tCurrentTag == 0 && !tStampPublishes) {
        return mosquitto_publish(client->mosq, nullptr, topic, length, data, qos, retain != 0);
    }
    mosquitto_property* properties = nullptr;
    int rc = MOSQ_ERR_SUCCESS;
    if (tCurrentTag != 0) {
        unsigned char bytes[kTagBytes];
        for (int i = 0; i < kTagBytes; ++i) {
            bytes[i] = static_cast<unsigned char>(tCurrentTag >> (8 * (kTagBytes - 1 - i)));
        }
        rc = mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, bytes,
                                           kTagBytes);
    }
    if (rc == MOSQ_ERR_SUCCESS && tStampPublishes) {
        const std::string sent = std::to_string(MqttMonotonicMs());
        rc = mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, kSentProperty,
                                                sent.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_publish_v5(client->mosq, nullptr, topic, length, data, qos, retain != 0,
                                  properties);
    }
    mosquitto_property_free_all(&properties);
    return rc;
}

MqttTag MqttNewTag() {
    static const MqttTag prefix = [] {
        std::random_device random;
        return static_cast<MqttTag>(random()) << 32;
    }();
    static std::atomic<uint32_t> counter{0};
    uint32_t serial = ++counter;
    if (serial == 0) {
        serial = ++counter;
    }
    return prefix | serial;
}

int64_t MqttMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t MqttCurrentSentMs() {
    return tCurrentSentMs;
}

bool MqttSetStampPublishes(bool on) {
    const bool before = tStampPublishes;
    tStampPublishes = on;
    return before;
}

MqttTag MqttCurrentTag() {
    return tCurrentTag;
}

MqttTag MqttSetCurrentTag(MqttTag tag) {
    const MqttTag before = tCurrentTag;
    tCurrentTag = tag;
    return before;
}

int MqttClientExists(MqttClientContext* ctx) {
    return Find(ctx) != nullptr ? 1 : 0;
}

void CloseMqttClient(MqttClientContext* ctx) {
    if (ctx == nullptr) {
        return;
    }
    std::shared_ptr<Client> client;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.clients.find(ctx);
        if (it == registry.clients.end()) {
            return;
        }
        client = it->second;
        registry.clients.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->stopping = true;
    }
    client->wake.notify_all();
    if (client->setUp) {
        mosquitto_disconnect(client->mosq);  // wakes a waiting mosquitto_loop
    }
    if (client->thread.get_id() == std::this_thread::get_id()) {
        // Called from one of its own callbacks: the thread ends by itself once that returns and
        // keeps the client alive until then.
        client->thread.detach();
    } else {
        client->thread.join();
    }
    ctx->state = kMqttStateIdle;
}
