// A minimal HTTPS client on libwebsockets for the cloud registration server: one POST of a JSON
// body per call, the server's chain and name checked against the device's CA file, the answer
// collected into the caller's buffer within the time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct lws;
struct lws_context;

class HttpClient {
public:
    static constexpr int kTimeLimitMs = 30000;
    static constexpr char kCaFile[] = "/etc/ssl/certs/ca-certificates.crt";

    HttpClient(const char* host, int port, int timeLimitMs = kTimeLimitMs);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // True once the server answered 200 within the time limit and the answer fit; length in: the
    // capacity (the buffer holds one byte more for the terminator), out: the answer's length.
    bool PostRequest(const char* path, const char* body, char* buffer, int* length);

    int Status() const { return status_; }

    static int Callback(lws* wsi, int reason, void* user, void* in, size_t len);

private:
    void Finish(lws* wsi);

    int status_ = 0;
    bool error_ = false;
    bool done_ = false;
    lws* connection_ = nullptr;
    std::string body_;
    char* buffer_ = nullptr;
    int capacity_ = 0;
    int filled_ = 0;
    const int timeLimit_;
    std::string host_;
    const int port_;
    bool bodySent_ = false;
};
