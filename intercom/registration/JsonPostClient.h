// One POST of a JSON body through libwebsockets, the answer collected into the caller's buffer
// within a time limit. The cloud registration (TLS, checked against the device's CA file) and the
// factory identity server (plain HTTP) both speak it; each keeps its own name in the log lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

struct lws;

class JsonPostClient {
public:
    // caFile: the CA file of the context (none: empty); tls: connect with TLS, the server's chain
    // and name checked, else plain HTTP.
    JsonPostClient(const char* logName, const char* host, int port, std::string caFile, bool tls,
                   int timeLimitMs);
    JsonPostClient(const JsonPostClient&) = delete;
    JsonPostClient& operator=(const JsonPostClient&) = delete;

    // True once the server answered 200 within the time limit and the answer fit; length in: the
    // capacity (the buffer holds one byte more for the terminator), out: the answer's length.
    bool PostRequest(const char* path, const char* body, char* buffer, int* length);
    // Raised, it ends a request under way within a fraction of a second (the owner stops).
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    int Status() const { return status_; }

    static int Callback(lws* wsi, int reason, void* user, void* in, size_t len);

private:
    void Finish(lws* wsi);
    void Fail(lws* wsi);

    const char* const name_;
    const std::string host_;
    const int port_;
    const std::string caFile_;
    const bool tls_;
    const int timeLimit_;
    int status_ = 0;
    bool error_ = false;
    bool done_ = false;
    lws* connection_ = nullptr;
    std::string body_;
    char* buffer_ = nullptr;
    int capacity_ = 0;
    int filled_ = 0;
    bool bodySent_ = false;
    const std::atomic<bool>* cancel_ = nullptr;
};
