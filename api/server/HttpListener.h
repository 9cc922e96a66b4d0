// The REST API's HTTP/1.1 server on libwebsockets: plain HTTP on one port, one dispatcher per
// method and path prefix, and a multipart upload path that streams the file part in chunks of at
// most 1024 bytes. Everything runs on the thread that calls Service.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "api/server/HttpTypes.h"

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
    // over either cap is refused as it is accepted.
    static constexpr size_t kMaxConnections = 128;
    static constexpr size_t kMaxConnectionsPerAddress = 48;

    HttpListener(uint16_t port, const std::string& rootPath, const std::string& interfaceName,
                 uint32_t uploadIdleMs = kUploadIdleMs, uint32_t uploadTotalMs = kUploadTotalMs);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Creates the library context; false when it cannot (the port is taken, for one).
    bool Start();
    // One service step; negative on a fatal library error.
    int Service();
    // Wakes a Service step from another thread (the only call that may cross threads).
    void Cancel();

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
    // The upload entry whose pattern matches the path first, or null.
    const std::pair<HttpDispatcher, UploadChunkCallback>* FindUpload(const std::string& path) const;

    uint16_t port() const { return port_; }
    const std::string& rootPath() const { return rootPath_; }
    uint32_t uploadIdleMs() const { return uploadIdleMs_; }
    uint32_t uploadTotalMs() const { return uploadTotalMs_; }

private:
    uint16_t port_;
    std::string rootPath_;
    std::string interfaceName_;
    uint32_t uploadIdleMs_;
    uint32_t uploadTotalMs_;
    std::map<std::pair<std::string, std::string>, HttpDispatcher> handlers_;
    std::map<std::string, std::pair<HttpDispatcher, UploadChunkCallback>> uploads_;
    struct Library;
    std::unique_ptr<Library> library_;
};
