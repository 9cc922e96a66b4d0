// One blocking HTTP or HTTPS exchange on libwebsockets: the emergency sound's download. Server
// certificates are checked against OpenSSL's default trust paths; the exchange is bounded in time
// and in size, and past either bound it counts as no response at all.
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class HttpDownloader {
public:
    static constexpr size_t kMaxBodyBytes = 1 << 20;
    static constexpr int32_t kMaxExchangeMs = 10000;

    struct Result {
        int32_t status = -1;  // -1: no response (or a bound was passed)
        std::vector<uint8_t> body;
    };

    explicit HttpDownloader(size_t maxBodyBytes = kMaxBodyBytes,
                            int32_t maxExchangeMs = kMaxExchangeMs);
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    Result Get(const std::string& method, const std::string& url,
               std::unordered_map<std::string, std::string> headers, std::vector<uint8_t> body);

    // "http://" or "https://", a host, an optional ":port" and a path from the first "/" on.
    static bool ParseUrl(const std::string& url, std::string& host, uint16_t& port,
                         std::string& path, bool& tls);

    static int Callback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                        size_t len);

private:
    static void OnDeadline(lws_sorted_usec_list_t* sul);
    void Finish();

    struct lws_context* context_ = nullptr;
    std::string method_;
    std::unordered_map<std::string, std::string> headers_;
    std::vector<uint8_t> requestBody_;
    int32_t status_ = -1;
    std::vector<uint8_t> responseBody_;
    std::atomic<bool> done_{false};
    struct lws* connection_ = nullptr;
    bool overBound_ = false;
    size_t maxBodyBytes_;
    int32_t maxExchangeMs_;
    lws_sorted_usec_list_t deadline_{};
};
