#include "intercom/registration/JsonPostClient.h"

#include <libwebsockets.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "log/Log.h"

namespace {

constexpr int kReadChunk = 1024;
// How soon a cancel ends a request under way.
constexpr auto kCancelSlice = std::chrono::milliseconds(100);
// Plain HTTP: expired and insecure allowed, no LCCSCF_USE_SSL.
constexpr int kPlainConnectionFlags = 24;

int ServiceCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return JsonPostClient::Callback(wsi, static_cast<int>(reason), user, in, len);
}

const lws_protocols kProtocols[] = {
    {"http", ServiceCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

JsonPostClient::JsonPostClient(const char* logName, const char* host, int port, std::string caFile,
                               bool tls, int timeLimitMs)
    : name_(logName),
      host_(host != nullptr ? host : ""),
      port_(port),
      caFile_(std::move(caFile)),
      tls_(tls),
      timeLimit_(timeLimitMs) {}

bool JsonPostClient::PostRequest(const char* path, const char* body, char* buffer, int* length) {
    body_ = body != nullptr ? body : "";
    buffer_ = buffer;
    capacity_ = length != nullptr ? *length : 0;
    filled_ = 0;
    status_ = 0;
    error_ = false;
    done_ = false;
    bodySent_ = false;
    connection_ = nullptr;
    if (buffer_ != nullptr) {
        buffer_[0] = '\0';
    }

    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    if (!caFile_.empty()) {
        info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.client_ssl_ca_filepath = caFile_.c_str();
    }
    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        Log("[E] %s::PostRequest. init failed", name_);
        return false;
    }
    lws_client_connect_info connect;
    memset(&connect, 0, sizeof connect);
    connect.context = context;
    connect.address = host_.c_str();
    connect.port = port_;
    connect.ssl_connection = tls_ ? LCCSCF_USE_SSL : kPlainConnectionFlags;
    connect.path = path != nullptr ? path : "";
    connect.host = host_.c_str();
    connect.origin = host_.c_str();
    connect.protocol = "http";
    connect.method = "POST";
    connect.pwsi = &connection_;
    Log("[I] %s::PostRequest. connecting to %s:%d", name_, host_.c_str(), port_);
    if (lws_client_connect_via_info(&connect) != nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(timeLimit_);
        // The service call sleeps until the library has something to do: a silent server would
        // hold it far beyond the limit. The watchdog wakes it at the limit.
        std::mutex lock;
        std::condition_variable finished;
        bool stop = false;
        auto cancelled = [this] { return cancel_ != nullptr && cancel_->load(); };
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            // In slices, so that a cancel wakes the service call too.
            for (;;) {
                const auto next =
                    std::min(start + limit, std::chrono::steady_clock::now() + kCancelSlice);
                if (finished.wait_until(guard, next, [&] { return stop; })) {
                    return;
                }
                if (cancelled() || std::chrono::steady_clock::now() >= start + limit) {
                    lws_cancel_service(context);
                    return;
                }
            }
        });
        while (!done_ && !cancelled() && std::chrono::steady_clock::now() - start < limit) {
            if (lws_service(context, 0) < 0) {
                break;
            }
            sched_yield();
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        finished.notify_one();
        watchdog.join();
        // Half an answer is no answer.
        if (!done_) {
            error_ = true;
        }
    } else {
        error_ = true;
    }
    lws_context_destroy(context);
    connection_ = nullptr;

    if (!error_) {
        *length = filled_;
        Log("[I] %s::PostRequest. OK, response len %d", name_, filled_);
        return true;
    }
    if (filled_ >= 1 && filled_ <= 1023) {
        Log("[E] %s err: %d, %s", name_, status_, buffer_);
    } else if (filled_ >= 1024 && filled_ <= 2047) {
        Log("[E] %s err: %d", name_, status_);
    }
    return false;
}

void JsonPostClient::Finish(lws* wsi) {
    if (wsi == connection_) {
        connection_ = nullptr;
    }
    lws_cancel_service(lws_get_context(wsi));
    if (!done_) {
        done_ = true;
        error_ = error_ || status_ != 200;
    }
}

void JsonPostClient::Fail(lws* wsi) {
    lws_cancel_service(lws_get_context(wsi));
    error_ = true;
    done_ = true;
}

int JsonPostClient::Callback(lws* wsi, int reasonNumber, void* user, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reasonNumber);
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* self =
        context != nullptr ? static_cast<JsonPostClient*>(lws_context_user(context)) : nullptr;
    if (self == nullptr) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    switch (reason) {
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            Log("[E] %s::PostRequest. CLIENT_CONNECTION_ERROR: %s", self->name_,
                in != nullptr ? static_cast<const char*>(in) : "(null)");
            self->Fail(wsi);
            self->connection_ = nullptr;
            break;
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
            auto** p = static_cast<unsigned char**>(in);
            unsigned char* end = *p + len;
            static const char kType[] = "application/json";
            if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
                                             reinterpret_cast<const unsigned char*>(kType),
                                             sizeof kType - 1, p, end) != 0 ||
                lws_add_http_header_content_length(wsi, self->body_.size(), p, end) != 0) {
                return -1;
            }
            lws_client_http_body_pending(wsi, 1);
            lws_callback_on_writable(wsi);
            break;
        }
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
            self->status_ = static_cast<int>(lws_http_client_http_response(wsi));
            break;
        case LWS_CALLBACK_CLIENT_HTTP_WRITEABLE: {
            if (self->bodySent_) {
                return 0;
            }
            std::vector<unsigned char> out(LWS_PRE + self->body_.size() + 1);
            memcpy(out.data() + LWS_PRE, self->body_.data(), self->body_.size());
            self->bodySent_ = true;
            if (lws_write(wsi, out.data() + LWS_PRE, self->body_.size(), LWS_WRITE_HTTP_FINAL) <
                0) {
                return -1;
            }
            lws_client_http_body_pending(wsi, 0);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP: {
            char chunk[LWS_PRE + kReadChunk];
            char* at = chunk + LWS_PRE;
            const int room = self->capacity_ - self->filled_;
            if (room <= 0) {
                Log("[E] %s::PostRequest. read len is to big, %d > %d", self->name_, self->filled_,
                    self->capacity_);
                self->Fail(wsi);
                return -1;
            }
            int size = room < kReadChunk ? room : kReadChunk;
            if (lws_http_client_read(wsi, &at, &size) < 0) {
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ: {
            const int count = static_cast<int>(len);
            if (self->filled_ + count > self->capacity_) {
                Log("[E] %s::PostRequest. buffer overflow %d > %d", self->name_,
                    self->filled_ + count, self->capacity_);
                self->Fail(wsi);
                return -1;
            }
            memcpy(self->buffer_ + self->filled_, in, len);
            self->filled_ += count;
            self->buffer_[self->filled_] = '\0';
            return 0;
        }
        case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
            self->Finish(wsi);
            break;
        case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
            if (wsi == self->connection_) {
                self->Finish(wsi);
            }
            break;
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}
