// The REST API's HTTP/1.1 server: plain HTTP on one port, one dispatcher per method and path
// prefix, and a multipart upload path that streams the file part in chunks of at most 1024 bytes.
// The thread that calls Service reads and writes every connection; requests run on worker threads,
// so a request that waits for a peer holds up no other client. Each connection has one request
// in hand at a time, so its answers leave in order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/server/HttpTypes.h"

// How long a client may take over each part of a request before the server lets it go.
struct HttpTimeouts {
    // An idle connection between requests (and a new one that sends nothing).
    uint32_t keepAliveMs = 5000;
    // A request's head, from its first byte.
    uint32_t headMs = 10000;
    // A body that sends nothing for this long, and a whole body, uploads aside.
    uint32_t bodyIdleMs = 10000;
    uint32_t bodyTotalMs = 30000;
    // An answer the client does not read.
    uint32_t writeIdleMs = 30000;
};

class HttpListener {
public:
    // Bodies above this many bytes are refused (413) before any dispatch.
    static constexpr size_t kMaxBody = 61440;
    // An upload that sends nothing for this long is closed, so that it cannot hold the one
    // upload slot.
    static constexpr uint32_t kUploadIdleMs = 30000;
    // An upload that is not whole after this long is answered 408 and closed, however it trickles.
    static constexpr uint32_t kUploadTotalMs = 120000;
    // The connections held at once, in all and from one peer address: room for a few browsers and
    // a management client's pool, and a bound on what a flood of connections takes. A connection
    // over either cap takes the place of one that holds no whole request, or is refused.
    static constexpr size_t kMaxConnections = 128;
    static constexpr size_t kMaxConnectionsPerAddress = 48;
    // Requests handled at the same time; more wait their turn. A request waiting for another's
    // verdict on the same section holds a worker too, so there is room beyond a few of those.
    static constexpr size_t kWorkers = 32;
    // Requests that wait for a worker at most; one more is answered 503 at once.
    static constexpr size_t kQueuedRequests = 64;

    // interfaceName: an interface to bind to, or an IPv4 address to listen on alone; "" for all.
    HttpListener(uint16_t port, const std::string& rootPath, const std::string& interfaceName,
                 uint32_t uploadIdleMs = kUploadIdleMs, uint32_t uploadTotalMs = kUploadTotalMs);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Before Start.
    void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }
    // Checks every request that has a dispatcher from its head, before its body is read; an answer
    // other than 200 is sent instead (the connection closes after it when a body was due).
    void SetHeadCheck(HttpDispatcher check);
    // Names, from its head, a request whose route never waits, neither for a peer nor for a lock
    // held across such a wait: it runs on the service loop itself instead of a worker, which
    // spares two thread hand-overs.
    using LoopCheck = std::function<bool(const HttpRequest&)>;
    void SetLoopCheck(LoopCheck check);

    // Opens the port; false when it cannot (the port is taken, for one).
    bool Start();
    // One service step: waits for network events or a timer (at most a second) and handles them;
    // negative on a fatal error.
    int Service();
    // Wakes a Service step from another thread.
    void Cancel();
    // Takes no more requests and waits for those running; before what their handlers use goes.
    void Stop();

    bool AddHandler(const std::string& method, const std::string& prefix,
                    HttpDispatcher dispatcher);
    void RemoveHandler(const std::string& method, const std::string& prefix);
    bool AddUploadHandler(const std::string& pattern, HttpDispatcher startCheck,
                          UploadChunkCallback chunk);
    void RemoveUploadHandler(const std::string& pattern);

    // Asks for the heap's free pages to go back to the system once the answer in hand is sent,
    // as after a large answer: for a request that went through much memory for a small answer.
    static void TrimAfterAnswer();

    // The dispatcher's response for the request, or 404 without one.
    HttpResponse HandleRequest(HttpRequest& request) const;
    // The dispatcher for a method and path (a plain text prefix match), empty without one.
    HttpDispatcher FindHandler(const std::string& method, const std::string& path) const;
    // The upload entry whose pattern matches the path first, or null.
    const std::pair<HttpDispatcher, UploadChunkCallback>* FindUpload(const std::string& path) const;

    uint16_t port() const { return port_; }
    const std::string& rootPath() const { return rootPath_; }
    uint32_t uploadIdleMs() const { return uploadIdleMs_; }
    uint32_t uploadTotalMs() const { return uploadTotalMs_; }
    const HttpTimeouts& timeouts() const { return timeouts_; }
    HttpDispatcher headCheck() const;
    bool RunsOnLoop(const HttpRequest& request) const;

    struct Loop;

private:
    uint16_t port_;
    std::string rootPath_;
    std::string interfaceName_;
    uint32_t uploadIdleMs_;
    uint32_t uploadTotalMs_;
    HttpTimeouts timeouts_;
    mutable std::mutex tablesMutex_;
    HttpDispatcher headCheck_;
    LoopCheck loopCheck_;
    std::map<std::pair<std::string, std::string>, HttpDispatcher> handlers_;
    std::map<std::string, std::pair<HttpDispatcher, UploadChunkCallback>> uploads_;
    std::unique_ptr<Loop> loop_;
};
