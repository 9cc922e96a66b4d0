// Baseline of the REST API bench (quenta_bench.sh): the least libwebsockets HTTP server, answering
// every request as Quenta answers the bench's cached GET: 200, a JSON content type and the body
// given on the command line, on a kept-alive connection.
#include <libwebsockets.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string body;

int Answer(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
    if (reason != LWS_CALLBACK_HTTP) {
        return lws_callback_http_dummy(wsi, reason, user, in, length);
    }
    unsigned char buffer[LWS_PRE + 1024];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof buffer;
    static const char kType[] = "application/json";
    if (lws_add_http_header_status(wsi, HTTP_STATUS_OK, &p, end) ||
        lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("Content-Type:"),
                                    reinterpret_cast<const unsigned char*>(kType), sizeof kType - 1,
                                    &p, end) ||
        lws_add_http_header_content_length(wsi, body.size(), &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        return 1;
    }
    if (!body.empty()) {
        std::memcpy(p, body.data(), body.size());
        if (lws_write(wsi, p, body.size(), LWS_WRITE_HTTP_FINAL) != static_cast<int>(body.size())) {
            return 1;
        }
    }
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[2]) > 512) {
        std::fprintf(stderr, "usage: %s <port> <body of at most 512 bytes>\n", argv[0]);
        return 2;
    }
    body = argv[2];
    lws_set_log_level(LLL_ERR | LLL_WARN, nullptr);
    lws_protocols protocols[2] = {};
    protocols[0].name = "http";
    protocols[0].callback = Answer;
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = std::atoi(argv[1]);
    info.protocols = protocols;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    // Ended by a signal's default action.
    while (lws_service(context, 0) >= 0) {
    }
    lws_context_destroy(context);
    return 0;
}
