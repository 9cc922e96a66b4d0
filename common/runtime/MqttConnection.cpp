/*
 * Links the broker client's callbacks to the registered handlers and retries failed connection
 * attempts. Start and the timer callback both reach Connect under connectLock_, and a failed
 * attempt comes back through OnConnectionFailure and the timer. On success OnConnect subscribes
 * the handlers' topics, and OnMessage then finds the takers of each message in routes_ and calls
 * them through Deliver. handlers_ and routes_ are guarded by handlersLock_, which stays held while
 * handlers run, so a slow handler delays whoever adds or removes one.
 */
#include "common/runtime/MqttConnection.h"

#include <algorithm>
#include <cstring>

#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/StopSignal.h"
#include "log/Log.h"

MqttConnection::MqttConnection()
    : reconnectTimer_(
          new OneShotTimer(kReconnectDelayMs, &MqttConnection::OnReconnectTimer, this)) {
    // Set before any client is made, because the static callbacks find their object only through
    // this pointer.
    context_.user = this;
    context_.admit = &MqttConnection::AdmitMessage;
}

int MqttConnection::AdmitMessage(MqttClientContext*, const char* topic, int length) {
    // Most messages are under every limit and need no look-up.
    if (length > MessageSizeLimits::Smallest() && length > MessageSizeLimits::ForTopic(topic)) {
        Log("[E] Message too large. Topic:%s, size:%d", topic, length);
        return 0;
    }
    return 1;
}

MqttConnection::~MqttConnection() {
    {
        // Released again before the timer is stopped, since a timer callback under way needs this
        // lock to finish; it then sees stopping_ and returns.
        std::lock_guard<std::mutex> lock(connectLock_);
        stopping_ = true;
    }
    // The timer goes first: a firing that is under way must not make a new client after the close.
    reconnectTimer_->Stop();
    CloseMqttClient(&context_);
    delete reconnectTimer_;
    reconnectTimer_ = nullptr;
    std::lock_guard<std::recursive_mutex> lock(handlersLock_);
    handlers_.clear();
    routes_.reset();
}

MqttConnection* MqttConnection::Of(MqttClientContext* ctx) {
    return static_cast<MqttConnection*>(ctx->user);
}

void MqttConnection::Start(const char* account) {
    std::lock_guard<std::mutex> lock(connectLock_);
    // A name longer than 255 bytes is cut; the last byte of account_ is never written and stays
    // the terminator.
    strncpy(account_, account != nullptr ? account : "", sizeof account_ - 1);
    if (!stopping_ && account_[0] != '\0') {
        started_ = true;
        Connect();
    }
}

// Start and OnReconnectTimer call this with connectLock_ held. A non-zero result of the
// credentials call means success; on zero no client is made and the timer tries again after 500
// ms.
void MqttConnection::Connect() {
    char user[64];
    char password[64];
    if (BuildMqttLocalAccountCredentials(account_, "_lcl", user, password) != 0) {
        InitMqttClient(&context_, "localhost", 1883, account_, user, password,
                       &MqttConnection::OnCreated, &MqttConnection::OnDisconnect,
                       &MqttConnection::OnConnect, &MqttConnection::OnConnectionFailure,
                       &MqttConnection::OnSubscribed, &MqttConnection::OnAcknowledged,
                       &MqttConnection::OnMessage);
        memset(password, 0, sizeof password);
    } else if (!stopping_) {
        ScheduleRetry(kFailureDelayMs);
    }
}

void MqttConnection::ScheduleRetry(uint32_t delayMs) {
    reconnectTimer_->SetInterval(delayMs);
    reconnectTimer_->Start();
}

// One firing does one half of the cycle. After a failure at 0 ms, the firing at 500 ms finds the
// old client and closes it, and the one at 4500 ms finds none and connects. When only the
// credentials failed there is no client to close, so attempts follow each other every 500 ms.
void MqttConnection::OnReconnectTimer(void* argument) {
    auto* self = static_cast<MqttConnection*>(argument);
    {
        std::lock_guard<std::mutex> lock(self->connectLock_);
        if (self->stopping_) {
            return;
        }
        if (MqttClientExists(&self->context_)) {
            CloseMqttClient(&self->context_);
            self->ScheduleRetry(kReconnectDelayMs);
        } else if (self->account_[0] != '\0') {
            self->Connect();
        }
    }
    Log("[I] Reconnect to mqtt");
}

// Only arms the timer: the client is closed later from the timer's callback, not from inside its
// own.
void MqttConnection::OnConnectionFailure(MqttClientContext* ctx) {
    MqttConnection* self = Of(ctx);
    if (!self->stopping_) {
        self->ScheduleRetry(kFailureDelayMs);
    }
}

void MqttConnection::OnDisconnect(MqttClientContext* ctx) {
    MqttConnection* self = Of(ctx);
    // Cleared before the handlers are told, so IsSubscribed already answers false in their
    // callbacks.
    self->subscribed_ = false;
    std::lock_guard<std::recursive_mutex> lock(self->handlersLock_);
    // Iterates over a copy, as a callback may change handlers_ and invalidate its iterators. The
    // count check skips a handler that an earlier callback removed; one added meanwhile is not
    // called in this round.
    std::vector<MqttHandler*> handlers(self->handlers_.begin(), self->handlers_.end());
    for (MqttHandler* handler : handlers) {
        if (self->handlers_.count(handler) != 0) {
            handler->OnDisconnected();
        }
    }
}

// Duplicates are found by pointer, not by text, which works because handlers share the catalogue's
// pointers.
std::vector<const char*> MqttConnection::CollectTopics(const std::set<MqttHandler*>& handlers) {
    std::vector<const char*> topics;
    for (MqttHandler* handler : handlers) {
        for (const char* topic : handler->GetTopics()) {
            if (topic != nullptr &&
                std::find(topics.begin(), topics.end(), topic) == topics.end()) {
                topics.push_back(topic);
            }
        }
    }
    return topics;
}

void MqttConnection::OnConnect(MqttClientContext* ctx) {
    MqttConnection* self = Of(ctx);
    Log("[I] OnConnect");
    std::lock_guard<std::recursive_mutex> lock(self->handlersLock_);
    self->RebuildRoutesLocked();
    std::vector<const char*> topics = CollectTopics(self->handlers_);
    // One SUBSCRIBE per connection; its acknowledgement comes later on this same thread.
    self->subscribed_ = topics.empty();
    // The flag is set before this call, so it cannot overwrite the acknowledgement's true. With no
    // topics there is nothing to wait for, and the connection counts as subscribed at once.
    MqttSubscribe(ctx, 0, static_cast<int>(topics.size()), topics.data());
    std::vector<MqttHandler*> handlers(self->handlers_.begin(), self->handlers_.end());
    for (MqttHandler* handler : handlers) {
        if (self->handlers_.count(handler) != 0) {
            handler->OnConnected();
        }
    }
}

// Needs handlersLock_ held. Builds a complete new table and swaps it in last, so a message being
// handed out never sees a half-filled one.
void MqttConnection::RebuildRoutesLocked() {
    auto routes = std::make_shared<Routes>();
    for (MqttHandler* handler : handlers_) {
        for (const char* topic : handler->GetTopics()) {
            if (topic == nullptr) {
                continue;
            }
            if (MqttHandler::IsWildcard(topic)) {
                routes->wildcards.emplace_back(topic, handler);
            }
            // A filter also takes its own text, as the handler's HasTopic does.
            std::vector<MqttHandler*>& takers = routes->exact[std::string_view(topic)];
            // Looking at the last taker is enough: a handler's topics are processed in one run, so
            // an earlier entry of the same handler can only be at the end.
            if (takers.empty() || takers.back() != handler) {
                takers.push_back(handler);
            }
        }
    }
    routes_ = std::move(routes);
}

// While the routes are unchanged no handler has gone, so the search in handlers_ is made only
// after a replacement.
void MqttConnection::Deliver(const std::shared_ptr<const Routes>& taken, MqttHandler* handler,
                             const MqttMessage* message) {
    // Routes replaced meanwhile: a handler may have removed itself or others.
    if (routes_ != taken && handlers_.count(handler) == 0) {
        return;
    }
    handler->OnMessage(message->topic, message->payload, message->length);
}

// Exact takers come first, then the wildcard filters in table order. The lock is held throughout,
// which is what makes RemoveHandler on another thread wait.
void MqttConnection::OnMessage(MqttClientContext* ctx, const MqttMessage* message) {
    MqttConnection* self = Of(ctx);
    if (message->topic == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(self->handlersLock_);
    // Kept for the whole message: a handler it calls may replace the connection's routes.
    const std::shared_ptr<const Routes> routes = self->routes_;
    if (!routes) {
        return;
    }
    const std::vector<MqttHandler*>* exact = nullptr;
    auto found = routes->exact.find(std::string_view(message->topic));
    if (found != routes->exact.end()) {
        exact = &found->second;
        for (MqttHandler* handler : *exact) {
            self->Deliver(routes, handler, message);
        }
    }
    for (size_t i = 0; i < routes->wildcards.size(); ++i) {
        MqttHandler* handler = routes->wildcards[i].second;
        if (!MqttHandler::TopicMatches(routes->wildcards[i].first, message->topic)) {
            continue;
        }
        // Once per message, however many of its topics match.
        bool called =
            exact != nullptr && std::find(exact->begin(), exact->end(), handler) != exact->end();
        // Checks the filters before this one: a handler owning "a/+" and "a/#" gets "a/b" at its
        // first match and is skipped at the second.
        for (size_t j = 0; !called && j < i; ++j) {
            called = routes->wildcards[j].second == handler &&
                     MqttHandler::TopicMatches(routes->wildcards[j].first, message->topic);
        }
        if (!called) {
            self->Deliver(routes, handler, message);
        }
    }
}

int MqttConnection::Publish(const char* topic, const char* text, int retain) {
    if (StopSignal::Raised()) {
        return kMqttErrNoConn;
    }
    return MqttPublish(&context_, 1, retain, topic, text);
}

int MqttConnection::PublishRaw(const char* topic, int retain, const void* data, int length,
                               int qos) {
    // Nothing goes out once the program stops: a request whose client was answered busy, or
    // one queued behind it, is never sent after all.
    if (StopSignal::Raised()) {
        return kMqttErrNoConn;
    }
    return MqttPublishRaw(&context_, qos, retain, topic, data, length);
}

bool MqttConnection::IsConnected() const {
    return context_.state.load() == kMqttStateConnected;
}

bool MqttConnection::IsSubscribed() const {
    return IsConnected() && subscribed_.load();
}

// The message id is not compared, since OnConnect sends the only SUBSCRIBE made here.
void MqttConnection::OnSubscribed(MqttClientContext* ctx, int) {
    Of(ctx)->subscribed_ = true;
}

// Changes the routes at once but sends no SUBSCRIBE: topics of a handler added to a live
// connection are subscribed at the next OnConnect. Adding the same handler twice has no further
// effect.
void MqttConnection::AddHandler(MqttHandler* handler) {
    if (handler != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(handlersLock_);
        handlers_.insert(handler);
        RebuildRoutesLocked();
    }
}

void MqttConnection::RemoveHandler(MqttHandler* handler) {
    std::lock_guard<std::recursive_mutex> lock(handlersLock_);
    // Erased before the rebuild, so the rebuild does not call GetTopics on a handler that may
    // already be in its destructor.
    if (handlers_.erase(handler) != 0) {
        RebuildRoutesLocked();
    }
}
