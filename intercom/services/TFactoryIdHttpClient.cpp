/*
 * Sends one JSON POST and blocks the caller until it ends or the time limit passes. PostRequest
 * creates a libwebsockets context for the request and services it in the calling thread; Callback
 * finds the object through the context's user pointer, adds the headers, writes the body, then
 * collects the answer. The two share the member fields: done_ ends the service loop and error_
 * decides the result. An object therefore carries one request at a time.
 */
#include "intercom/services/TFactoryIdHttpClient.h"

#include <libwebsockets.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "json/Log.h"

namespace {

constexpr int kReadChunk = 1024;
// No TLS: expired and insecure allowed, no LCCSCF_USE_SSL.
constexpr int kConnectionFlags = 24;

// Casts the reason to int, which lets the header declare Callback without including libwebsockets.
int ServiceCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return TFactoryIdHttpClient::Callback(wsi, static_cast<int>(reason), user, in, len);
}

// The name matches connect.protocol below, and the null entry ends the list. The per-session size
// is 0 because the state lives in the client object.
const lws_protocols kProtocols[] = {
    {"http", ServiceCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

TFactoryIdHttpClient::TFactoryIdHttpClient(const char* host, int port, const char* caFile)
    : host_(host != nullptr ? host : ""), caFile_(caFile != nullptr ? caFile : ""), port_(port) {}

// The buffer must hold one byte more than the capacity passed in length, for the terminator. On
// failure length is left as it was, though the buffer may hold part of an answer.
bool TFactoryIdHttpClient::PostRequest(const char* path, const char* body, char* buffer,
                                       int* length) {
    body_ = body != nullptr ? body : "";
    buffer_ = buffer;
    capacity_ = length != nullptr ? *length : 0;
    filled_ = 0;
    status_ = 0;
    error_ = false;
    done_ = false;
    bodySent_ = false;
    bodyPending_ = false;

    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    // After the memset these would be 0, which is root; -1 tells the library to leave the group
    // and user alone.
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    // A CA file only prepares the context for TLS; the connection stays plain, as its flags lack
    // LCCSCF_USE_SSL.
    if (!caFile_.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.client_ssl_ca_filepath = caFile_.c_str();
    }
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        Log("[E] TFactoryIdHttpClient::PostRequest. init failed");
        return false;
    }
    lws_client_connect_info connect;
    memset(&connect, 0, sizeof connect);
    connect.context = context_;
    connect.address = host_.c_str();
    connect.host = host_.c_str();
    connect.origin = host_.c_str();
    connect.port = port_;
    connect.path = path != nullptr ? path : "";
    connect.method = "POST";
    connect.protocol = "http";
    connect.ssl_connection = kConnectionFlags;
    Log("[I] TFactoryIdHttpClient::PostRequest. connecting to %s:%d", host_.c_str(), port_);
    if (lws_client_connect_via_info(&connect) != nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit_);
        // The limit is tested between service passes, on the steady clock, so setting the system
        // time does not stretch or shorten it.
        while (!done_ && std::chrono::steady_clock::now() < end) {
            if (lws_service(context_, 0) < 0) {
                break;
            }
            sched_yield();
        }
        // A timeout or a failed service pass is an error even if status 200 and part of the body
        // had already arrived.
        if (!done_) {
            error_ = true;
        }
    } else {
        error_ = true;
    }
    // Closing the connection here may still call back into this object. An error set above
    // survives, because the closing case only adds to error_.
    lws_context_destroy(context_);
    context_ = nullptr;

    if (!error_) {
        *length = filled_;
        Log("[I] TFactoryIdHttpClient::PostRequest. OK, response len %d", filled_);
        return true;
    }
    // Short error answers are logged for diagnosis: a 404 with 300 bytes gives status and text,
    // one with 1500 bytes the status alone, and an empty one or one of 2048 bytes or more gives no
    // line here.
    if (filled_ >= 1 && filled_ <= 2047) {
        if (filled_ < 1024) {
            Log("[E] TFactoryIdHttpClient err: %d, %s", status_, buffer_);
        } else {
            Log("[E] TFactoryIdHttpClient err: %d", status_);
        }
    }
    return false;
}

int TFactoryIdHttpClient::Callback(lws* wsi, int reasonNumber, void* user, void* in, size_t len) {
    const auto reason = static_cast<lws_callback_reasons>(reasonNumber);
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* self = context != nullptr ? static_cast<TFactoryIdHttpClient*>(lws_context_user(context))
                                    : nullptr;
    // Callbacks without a connection or a user pointer have no request to act on and get the
    // library's default handling.
    if (self == nullptr) {
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
    switch (reason) {
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
            Log("[E] TFactoryIdHttpClient::PostRequest. CLIENT_CONNECTION_ERROR: %s",
                in != nullptr ? static_cast<const char*>(in) : "(null)");
            self->error_ = true;
            self->done_ = true;
            return 0;
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
            // The argument points to the library's write position in the header block, which each
            // added header moves forward; len is the room left. Returning -1 gives up the
            // connection if a header does not fit.
            auto** p = static_cast<unsigned char**>(in);
            unsigned char* end = *p + len;
            static const char kType[] = "application/json";
            if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
                                             reinterpret_cast<const unsigned char*>(kType),
                                             sizeof kType - 1, p, end) != 0 ||
                lws_add_http_header_content_length(wsi, self->body_.size(), p, end) != 0) {
                return -1;
            }
            // Tells the library that a body follows the headers, and asks for the writable
            // callback that sends it.
            lws_client_http_body_pending(wsi, 1);
            lws_callback_on_writable(wsi);
            self->bodyPending_ = true;
            return 0;
        }
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
            self->status_ = static_cast<int>(lws_http_client_http_response(wsi));
            return 0;
        case LWS_CALLBACK_CLIENT_HTTP_WRITEABLE: {
            // The writable callback can come again; the body must go out only once.
            if (self->bodySent_) {
                return 0;
            }
            // lws_write needs LWS_PRE bytes of its own in front of the data, hence the copy at
            // that offset.
            std::vector<unsigned char> out(LWS_PRE + self->body_.size() + 1);
            memcpy(out.data() + LWS_PRE, self->body_.data(), self->body_.size());
            self->bodySent_ = true;
            self->bodyPending_ = false;
            if (lws_write(wsi, out.data() + LWS_PRE, self->body_.size(), LWS_WRITE_HTTP_FINAL) <
                0) {
                return -1;
            }
            // With the body sent, the library can move on to the answer.
            lws_client_http_body_pending(wsi, 0);
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP: {
            char chunk[LWS_PRE + kReadChunk];
            char* at = chunk + LWS_PRE;
            // Limits each read to the space left: with a capacity of 1500 and 1024 filled, at most
            // 476 bytes are requested.
            const int room = self->capacity_ - self->filled_;
            if (room <= 0) {
                Log("[E] TFactoryIdHttpClient::PostRequest. read len is to big, %d > %d",
                    self->filled_, self->capacity_);
                self->error_ = true;
                self->done_ = true;
                return -1;
            }
            int size = room < kReadChunk ? room : kReadChunk;
            // The data is not used from chunk here: the read hands it to the
            // RECEIVE_CLIENT_HTTP_READ case below.
            if (lws_http_client_read(wsi, &at, &size) < 0) {
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ: {
            const int count = static_cast<int>(len);
            if (self->filled_ + count > self->capacity_) {
                Log("[E] TFactoryIdHttpClient::PostRequest. response does not fit, %d > %d",
                    self->filled_ + count, self->capacity_);
                self->error_ = true;
                self->done_ = true;
                return -1;
            }
            memcpy(self->buffer_ + self->filled_, in, len);
            self->filled_ += count;
            // Keeps the text terminated after each part; with a full buffer this is the extra byte
            // at index capacity_.
            self->buffer_[self->filled_] = '\0';
            return 0;
        }
        case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
        case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
            // Completion and close may both arrive, and the first one settles the result. A
            // connection closed before any response still has status 0, so it fails.
            if (!self->done_) {
                self->done_ = true;
                self->error_ = self->error_ || self->status_ != 200;
            }
            return 0;
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}
