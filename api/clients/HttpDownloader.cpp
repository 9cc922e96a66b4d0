/*
 * Performs one HTTP or HTTPS request at a time with libwebsockets and returns the body only if it
 * arrived whole. Get resets the exchange's fields, connects and runs the event loop itself, so the
 * callbacks and timers it drives share those fields without a lock. Callback sends the headers and
 * body, OnHead checks the announced length, and received bytes gather in responseBody_. Finish
 * ends the loop, GiveUp also records why, and Get turns the flags into an outcome. Calls on one
 * object must follow one another, not overlap.
 */
#include "api/clients/HttpDownloader.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The empty second entry ends the list for the library. Get names the first one, which routes the
// connection's events to Callback.
const struct lws_protocols kProtocols[] = {
    {"http", HttpDownloader::Callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Works because each downloader creates its own context with itself as the user pointer.
HttpDownloader* Of(struct lws* wsi) {
    return static_cast<HttpDownloader*>(lws_context_user(lws_get_context(wsi)));
}

// How often a running exchange asks whether it is still wanted.
constexpr lws_usec_t kStopCheckUs = 100 * LWS_US_PER_MS;

// A decimal length and nothing else; false for anything a peer could mean two ways.
bool ParseLength(const char* text, uint64_t& value) {
    // Refuses empty text, signs and leading blanks.
    if (*text < '0' || *text > '9') {
        return false;
    }
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Leaves room for another digit of up to 9, so the next step cannot overflow. The price is
        // that the six largest 64-bit values are refused too.
        if (value > (UINT64_MAX - 9) / 10) {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*text - '0');
    }
    // Anything after the digits fails, so a doubled header such as "12, 12" is not read as 12.
    return *text == '\0';
}

}  // namespace

HttpDownloader::HttpDownloader(size_t maxBodyBytes, int32_t maxExchangeMs,
                               std::function<bool()> stopped)
    : maxBodyBytes_(maxBodyBytes), maxExchangeMs_(maxExchangeMs), stopped_(std::move(stopped)) {
    // The timer callbacks are static and find their way back to the object through owner.
    deadline_.owner = this;
    stopCheck_.owner = this;
    lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE | LLL_USER, nullptr);
    struct lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    // Client only: the context opens no listening port.
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = kProtocols;
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    // The exchange's own deadline ends a silent server, not the library's shorter wait.
    info.timeout_secs = static_cast<unsigned int>(maxExchangeMs_ / 1000 + 1);
    info.user = this;
    // May be null on failure; Get then returns a default result, and Finish and the destructor
    // test for it.
    context_ = lws_create_context(&info);
}

HttpDownloader::~HttpDownloader() {
    if (context_ != nullptr) {
        // The timers are queued in the context, so they are taken out before it is destroyed.
        lws_sul_cancel(&deadline_.sul);
        lws_sul_cancel(&stopCheck_.sul);
        lws_context_destroy(context_);
    }
}

// Splits an absolute URL: https with "panel:8443" and "/a/b" gives tls true, host "panel", port
// 8443 and path "/a/b". Without a port it is 443 or 80 by scheme. A URL with no slash after the
// host is refused. On false the outputs may be partly set.
bool HttpDownloader::ParseUrl(const std::string& url, std::string& host, uint16_t& port,
                              std::string& path, bool& tls) {
    size_t start = 0;
    if (url.rfind("https://", 0) == 0) {
        tls = true;
        start = 8;
    } else if (url.rfind("http://", 0) == 0) {
        tls = false;
        start = 7;
    } else {
        return false;
    }
    size_t slash = url.find('/', start);
    if (slash == std::string::npos) {
        return false;
    }
    std::string authority = url.substr(start, slash - start);
    size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        host = authority;
        port = tls ? 443 : 80;
    } else {
        const char* digits = authority.c_str() + colon + 1;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a
        // good port.
        errno = 0;
        long value = std::strtol(digits, &end, 10);
        // A port that does not fit is refused rather than wrapped onto another one.
        if (end == digits || errno == ERANGE || value < 0 || value > 65535) {
            return false;
        }
        host = authority.substr(0, colon);
        port = static_cast<uint16_t>(value);
    }
    path = url.substr(slash);
    return true;
}

// Cancelling the service wakes lws_service, so the loop in Get sees done_ without waiting for
// another event. Repeated calls change nothing more.
void HttpDownloader::Finish() {
    done_ = true;
    if (context_ != nullptr) {
        lws_cancel_service(context_);
    }
}

// The first reason stays: after a body was refused as too large, a later deadline does not turn it
// into a timeout.
void HttpDownloader::GiveUp(Outcome why) {
    if (!gaveUp_) {
        gaveUp_ = true;
        failure_ = why;
    }
    Finish();
}

void HttpDownloader::OnDeadline(lws_sorted_usec_list_t* sul) {
    lws_container_of(sul, Timer, sul)->owner->GiveUp(Outcome::kTimedOut);
}

// A scheduled timer fires once, so this one queues itself again while the exchange is still
// wanted. Get starts it only when stopped_ is set, so the call here has a target.
void HttpDownloader::OnStopCheck(lws_sorted_usec_list_t* sul) {
    HttpDownloader* self = lws_container_of(sul, Timer, sul)->owner;
    if (self->stopped_()) {
        self->GiveUp(Outcome::kStopped);
        return;
    }
    lws_sul_schedule(self->context_, 0, &self->stopCheck_.sul, OnStopCheck, kStopCheckUs);
}

// Runs when the response headers are in; -1 closes the connection. Without a Content-Length it
// accepts the answer, and the size limit is then applied as the bytes arrive.
int HttpDownloader::OnHead(struct lws* wsi) {
    status_ = static_cast<int32_t>(lws_http_client_http_response(wsi));
    chunked_ = lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_TRANSFER_ENCODING) > 0;
    char text[32] = {};
    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) <= 0) {
        return 0;
    }
    // A value that does not fit the buffer makes the copy fail and is refused like a malformed
    // one.
    if (lws_hdr_copy(wsi, text, sizeof text, WSI_TOKEN_HTTP_CONTENT_LENGTH) <= 0 ||
        !ParseLength(text, announcedLength_)) {
        GiveUp(Outcome::kCut);
        return -1;
    }
    hasLength_ = true;
    // Refused before the first byte: what is announced would not fit.
    if (announcedLength_ > maxBodyBytes_) {
        GiveUp(Outcome::kTooLarge);
        return -1;
    }
    return 0;
}

HttpDownloader::Result HttpDownloader::Get(const std::string& method, const std::string& url,
                                           std::unordered_map<std::string, std::string> headers,
                                           std::vector<uint8_t> body) {
    Result result;
    if (context_ == nullptr) {
        return result;
    }
    // Reset before connecting, because the library may report a connection error from inside the
    // connect call, and a later reset would wipe it out.
    done_ = false;
    gaveUp_ = false;
    failure_ = Outcome::kNoAnswer;
    completed_ = false;
    chunked_ = false;
    hasLength_ = false;
    announcedLength_ = 0;
    status_ = -1;
    responseBody_.clear();
    headers_ = std::move(headers);
    requestBody_ = std::move(body);
    method_ = method;

    std::string host;
    std::string path;
    uint16_t port = 0;
    bool tls = false;
    if (!ParseUrl(url, host, port, path, tls)) {
        return result;
    }
    struct lws_client_connect_info info;
    memset(&info, 0, sizeof info);
    info.context = context_;
    info.address = host.c_str();
    info.host = host.c_str();
    info.origin = host.c_str();
    info.port = port;
    info.path = path.c_str();
    // One request: a redirect is answered, not followed.
    info.ssl_connection = (tls ? LCCSCF_USE_SSL : 0) | LCCSCF_HTTP_NO_FOLLOW_REDIRECT;
    info.protocol = kProtocols[0].name;
    info.method = method_.c_str();
    // The library stores the new connection here; Callback compares against it to recognise this
    // exchange.
    info.pwsi = &connection_;
    // Started before the connect, so that setting up the connection counts towards the limit.
    lws_sul_schedule(context_, 0, &deadline_.sul, OnDeadline,
                     static_cast<lws_usec_t>(maxExchangeMs_) * LWS_US_PER_MS);
    if (stopped_) {
        lws_sul_schedule(context_, 0, &stopCheck_.sul, OnStopCheck, kStopCheckUs);
    }
    // The loop is the only place where events are handled, so nothing progresses outside Get.
    if (lws_client_connect_via_info(&info) != nullptr) {
        while (!done_ && lws_service(context_, 0) >= 0) {
        }
    }
    lws_sul_cancel(&deadline_.sul);
    lws_sul_cancel(&stopCheck_.sul);
    // Tested first, because closing the connection after a refusal would otherwise look like a cut
    // answer.
    if (gaveUp_) {
        result.outcome = failure_;
        return result;
    }
    // Still -1 when no response headers came.
    if (status_ <= 0) {
        return result;
    }
    // The peer's word that the answer is complete, and every byte it announced.
    if (!completed_ || (hasLength_ && responseBody_.size() != announcedLength_)) {
        // With 1000 bytes announced and 990 received the result is kCut; without an announced
        // length, completed_ alone decides.
        result.outcome = Outcome::kCut;
        return result;
    }
    // Whole says nothing about success: a 404 page received completely ends here too, so the
    // caller must look at the status.
    result.status = status_;
    result.outcome = Outcome::kWhole;
    result.body = std::move(responseBody_);
    return result;
}

// The meaning of user, in and len depends on the reason. Returning -1 makes the library drop the
// connection.
int HttpDownloader::Callback(struct lws* wsi, enum lws_callback_reasons reason, void* user,
                             void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS:
            // OpenSSL's own trust paths (SSL_CERT_FILE, SSL_CERT_DIR or the system store).
            SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(user));
            return 0;
        case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
            HttpDownloader* self = Of(wsi);
            if (self->connection_ == wsi) {
                self->connection_ = nullptr;
            }
            self->Finish();
            return 0;
        }
        case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
            HttpDownloader* self = Of(wsi);
            // Here in points to the write position and len is the room left; each header added
            // moves the position, and one that does not fit ends the request.
            unsigned char** p = static_cast<unsigned char**>(in);
            unsigned char* end = *p + len;
            for (const auto& header : self->headers_) {
                std::string name = header.first + ":";
                if (lws_add_http_header_by_name(
                        wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                        reinterpret_cast<const unsigned char*>(header.second.c_str()),
                        static_cast<int>(header.second.size()), p, end) != 0) {
                    return -1;
                }
            }
            if (lws_add_http_header_content_length(wsi, self->requestBody_.size(), p, end) != 0) {
                return -1;
            }
            if (self->method_ != "GET" && !self->requestBody_.empty()) {
                // Tells the library that a body follows the headers; it is sent in the writeable
                // case below.
                lws_client_http_body_pending(wsi, 1);
                lws_callback_on_writable(wsi);
            }
            return 0;
        }
        case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
            return Of(wsi)->OnHead(wsi);
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP: {
            HttpDownloader* self = Of(wsi);
            char buffer[LWS_PRE + 1024];
            char* start = buffer + LWS_PRE;
            int size = 1024;
            // Read beforehand, because lws_http_client_read calls back into this method and may
            // set completed_ on the way.
            const bool completed = self->completed_;
            if (lws_http_client_read(wsi, &start, &size) < 0) {
                // A chunked body that the connection's end ends is told as completed; only its
                // last chunk ends it.
                if (self->chunked_ && !completed) {
                    self->completed_ = false;
                }
                self->Finish();
                return -1;
            }
            return 0;
        }
        case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ: {
            HttpDownloader* self = Of(wsi);
            // Tested before storing, so the body never grows past the limit: with a limit of 1000
            // and 900 stored, 100 more fit and 101 are refused.
            if (self->responseBody_.size() + len > self->maxBodyBytes_) {
                self->GiveUp(Outcome::kTooLarge);
                return -1;
            }
            const uint8_t* bytes = static_cast<const uint8_t*>(in);
            self->responseBody_.insert(self->responseBody_.end(), bytes, bytes + len);
            return 0;
        }
        case LWS_CALLBACK_CLIENT_HTTP_WRITEABLE: {
            HttpDownloader* self = Of(wsi);
            if (self->method_ == "GET") {
                return 0;
            }
            if (self->requestBody_.empty()) {
                return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
            }
            // lws_write may use the LWS_PRE bytes ahead of the data, so the body is copied behind
            // that much free space.
            std::vector<unsigned char> buffer(LWS_PRE + self->requestBody_.size());
            memcpy(buffer.data() + LWS_PRE, self->requestBody_.data(), self->requestBody_.size());
            if (lws_write(wsi, buffer.data() + LWS_PRE, self->requestBody_.size(),
                          LWS_WRITE_HTTP_FINAL) < 0) {
                return 1;
            }
            // The body is out, so the library can go on to the response.
            lws_client_http_body_pending(wsi, 0);
            return 0;
        }
        case LWS_CALLBACK_COMPLETED_CLIENT_HTTP: {
            HttpDownloader* self = Of(wsi);
            self->completed_ = true;
            // Forgotten here so that a close event following for this connection no longer
            // matches.
            self->connection_ = nullptr;
            self->Finish();
            return 0;
        }
        case LWS_CALLBACK_CLOSED_CLIENT_HTTP: {
            HttpDownloader* self = Of(wsi);
            // Matches only if the connection closed before completing or failing; completed_ stays
            // false, and Get reports a cut answer if headers had come.
            if (self != nullptr && self->connection_ == wsi) {
                self->connection_ = nullptr;
                self->Finish();
            }
            return 0;
        }
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}
