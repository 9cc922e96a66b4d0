/*
 * Sends one HTTPS POST and waits for the answer, driving a temporary libwebsockets context on the
 * calling thread. PostRequest resets the request state, connects, then services the context until
 * a callback sets done_ or the time limit passes. The callbacks run inside those library calls on
 * the same thread, so they share the members without a lock; the watchdog thread touches only the
 * context and the stop flag. One object handles one request at a time.
 */
#include "intercom/cloud/CloudCertificateHttpClient.h"

#include <libwebsockets.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "json/Log.h"
#include "platform/os/DevicePath.h"

namespace {

constexpr int kReadChunk = 1024;

int ServiceCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return HttpClient::Callback(wsi, static_cast<int>(reason), user, in, len);
}

const lws_protocols kProtocols[] = {
    {"http", ServiceCallback, 1, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

constexpr char HttpClient::kCaFile[];

HttpClient::HttpClient(const char* host, int port, int timeLimitMs)
    : timeLimit_(timeLimitMs), host_(host != nullptr ? host : ""), port_(port) {}

HttpClient::~HttpClient() = default;

// length carries the buffer's capacity in and the received byte count out; a failed request leaves
// it unchanged. Clearing the state first lets the same object post again after an earlier call has
// returned.
bool HttpClient::PostRequest(const char* path, const char* body, char* buffer, int* length) {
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

    // The server's chain and name are checked against the device's CA file: the registration
    // hands out the device's private key.
    const std::string caFile = DevicePath(kCaFile);
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.client_ssl_ca_filepath = caFile.c_str();
    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        Log("[E] HttpClient::PostRequest. init failed");
        return false;
    }
    lws_client_connect_info connect;
    memset(&connect, 0, sizeof connect);
    connect.context = context;
    connect.address = host_.c_str();
    connect.port = port_;
    connect.ssl_connection = LCCSCF_USE_SSL;
    connect.path = path != nullptr ? path : "";
    connect.host = host_.c_str();
    connect.origin = host_.c_str();
    connect.protocol = "http";
    connect.method = "POST";
    // The library stores the handle here early, so callbacks raised while connecting can already
    // compare against it.
    connect.pwsi = &connection_;
    Log("[I] HttpClient::PostRequest. connecting to %s:%d", host_.c_str(), port_);
    if (lws_client_connect_via_info(&connect) != nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(timeLimit_);
        // The service call sleeps until the library has something to do: a silent server would
        // hold it far beyond the limit. The watchdog wakes it at the limit.
        std::mutex lock;
        std::condition_variable finished;
        bool stop = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate also covers a stop set before the wait begins. False means the limit
            // passed with the request still running; lws_cancel_service may be called from another
            // thread.
            if (!finished.wait_until(guard, start + limit, [&] { return stop; })) {
                lws_cancel_service(context);
            }
        });
        // done_ is tested first because a callback may already have reported a failure during
        // connecting.
        while (!done_ && std::chrono::steady_clock::now() - start < limit) {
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
        // Joined before the context is destroyed, because the watchdog may still be using it.
        watchdog.join();
        // Half an answer is no answer.
        if (!done_) {
            error_ = true;
        }
    } else {
        error_ = true;
    }
    // Destroying the context can raise the close event of an unfinished connection, so Finish may
    // still run here; an error_ set above survives that even if status_ is 200.
    lws_context_destroy(context);
    connection_ = nullptr;

    if (!error_) {
        *length = filled_;
        Log("[I] HttpClient::PostRequest. OK, response len %d", filled_);
        return true;
    }
    if (filled_ >= 1 && filled_ <= 1023) {
        Log("[E] HttpClient err: %d, %s", status_, buffer_);
    } else if (filled_ >= 1024 && filled_ <= 2047) {
        Log("[E] HttpClient err: %d", status_);
    }
    return false;
}

// Ends the wait and settles the result: only status 200 passes, so 201 or 404 fails. An error_
// already set is kept, and once done_ is set a further call leaves the result alone.
void HttpClient::Finish(lws* wsi) {
    if (wsi == connection_) {
        connection_ = nullptr;
    }
    lws_cancel_service(lws_get_context(wsi));
    if (!done_) {
        done_ = true;
        error_ = error_ || status_ != 200;
    }
}

// Finds the client through the context's user pointer, which PostRequest set; the user argument is
// the library's per-session memory instead. Returning -1 makes libwebsockets close the connection.
int HttpClient::Callback(lws* wsi, int reasonNumber, void* user, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reasonNumber);
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* self = context != nullptr ? static_cast<HttpClient*>(lws_context_user(context)) : nullptr;
    if (self == nullptr) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    switch (reason) {
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            Log("[E] HttpClient::PostRequest. CLIENT_CONNECTION_ERROR: %s",
                in != nullptr ? static_cast<const char*>(in) : "(null)");
            lws_cancel_service(context);
            self->error_ = true;
            self->done_ = true;
            self->connection_ = nullptr;
            break;
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
            // in points to the write position in the header buffer and len is the space left; the
            // add calls advance the position and fail when a header does not fit.
            auto** p = static_cast<unsigned char**>(in);
            unsigned char* end = *p + len;
            static const char kType[] = "application/json";
            if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
                                             reinterpret_cast<const unsigned char*>(kType),
                                             sizeof kType - 1, p, end) != 0 ||
                lws_add_http_header_content_length(wsi, self->body_.size(), p, end) != 0) {
                return -1;
            }
            // Tells the library that a body follows the headers; the flag is cleared once the body
            // is written, so that it goes on to the answer.
            lws_client_http_body_pending(wsi, 1);
            lws_callback_on_writable(wsi);
            break;
        }
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
            self->status_ = static_cast<int>(lws_http_client_http_response(wsi));
            break;
        case LWS_CALLBACK_CLIENT_HTTP_WRITEABLE: {
            // Writable events can repeat, but the body must go out once.
            if (self->bodySent_) {
                return 0;
            }
            // lws_write needs LWS_PRE writable bytes in front of the payload for its own use.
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
                Log("[E] HttpClient::PostRequest. read len is to big, %d > %d", self->filled_,
                    self->capacity_);
                lws_cancel_service(context);
                // With done_ and error_ set before the -1, the close event cannot judge the
                // request by its status.
                self->error_ = true;
                self->done_ = true;
                return -1;
            }
            // Asks for no more than the remaining room: with capacity 1200 and 100 bytes filled,
            // room is 1100 and up to 1024 are read; with 1000 filled, up to 200. The data arrives
            // through the READ event below, raised from inside lws_http_client_read.
            int size = room < kReadChunk ? room : kReadChunk;
            if (lws_http_client_read(wsi, &at, &size) < 0) {
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ: {
            const int count = static_cast<int>(len);
            if (self->filled_ + count > self->capacity_) {
                Log("[E] HttpClient::PostRequest. buffer overflow %d > %d", self->filled_ + count,
                    self->capacity_);
                lws_cancel_service(context);
                self->error_ = true;
                self->done_ = true;
                return -1;
            }
            // An answer may come in pieces, so each goes after the last: 1024 bytes, then 300,
            // leave filled_ at 1324.
            memcpy(self->buffer_ + self->filled_, in, len);
            self->filled_ += count;
            self->buffer_[self->filled_] = '\0';
            return 0;
        }
        case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
            self->Finish(wsi);
            break;
        case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
            // After a completed answer Finish has already cleared connection_, so the close that
            // follows is skipped.
            if (wsi == self->connection_) {
                self->Finish(wsi);
            }
            break;
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}
