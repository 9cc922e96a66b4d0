// One plain HTTP POST to the factory identity server through libwebsockets: sends a JSON body and
// collects the answer into the caller's buffer within the time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct lws;
struct lws_context;

class TFactoryIdHttpClient {
public:
    static constexpr int kTimeLimitSeconds = 30;

    // caFile: none here (plain HTTP).
    TFactoryIdHttpClient(const char* host, int port, const char* caFile);

    // True once the server answered 200 and the answer fit; length in: the capacity, out: the
    // answer's length.
    bool PostRequest(const char* path, const char* body, char* buffer, int* length);

    int Status() const { return status_; }

    static int Callback(lws* wsi, int reason, void* user, void* in, size_t len);

private:
    std::string host_;
    std::string caFile_;
    const int port_;
    const int timeLimit_ = kTimeLimitSeconds;
    int status_ = 0;
    bool error_ = false;
    bool done_ = false;
    lws_context* context_ = nullptr;
    std::string body_;
    char* buffer_ = nullptr;
    int capacity_ = 0;
    int filled_ = 0;
    bool bodyPending_ = false;
    bool bodySent_ = false;
};
