// One blocking HTTP or HTTPS exchange on libwebsockets: the emergency sound's download. Server
// certificates are checked against OpenSSL's default trust paths; the exchange is bounded in time
// and in size and ends when it is no longer wanted. Only a whole answer counts: past a bound, or
// with a body short of its length or cut off, there is no answer at all.
#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class HttpDownloader {
public:
    static constexpr size_t kMaxBodyBytes = 1 << 20;
    static constexpr int32_t kMaxExchangeMs = 10000;

    // How the exchange ended; only a whole answer has a status and a body.
    enum class Outcome { kWhole, kNoAnswer, kCut, kTooLarge, kTimedOut, kStopped };

    struct Result {
        int32_t status = -1;  // -1: no whole answer
        Outcome outcome = Outcome::kNoAnswer;
        std::vector<uint8_t> body;
    };

    // stopped is asked while the exchange runs, on the caller's thread: true gives it up.
    explicit HttpDownloader(size_t maxBodyBytes = kMaxBodyBytes,
                            int32_t maxExchangeMs = kMaxExchangeMs,
                            std::function<bool()> stopped = nullptr);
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
    static void OnStopCheck(lws_sorted_usec_list_t* sul);
    void Finish();
    // Ends the exchange without an answer; the first reason stays.
    void GiveUp(Outcome why);
    // The status line has come: the status and the length the peer announces.
    int OnHead(struct lws* wsi);

    struct lws_context* context_ = nullptr;
    std::string method_;
    std::unordered_map<std::string, std::string> headers_;
    std::vector<uint8_t> requestBody_;
    int32_t status_ = -1;
    std::vector<uint8_t> responseBody_;
    std::atomic<bool> done_{false};
    struct lws* connection_ = nullptr;
    // Set when the exchange ended without a whole answer for a reason of ours.
    bool gaveUp_ = false;
    Outcome failure_ = Outcome::kNoAnswer;
    // The peer said its answer is complete (its length, or the chunked body's end, reached).
    bool completed_ = false;
    bool chunked_ = false;
    bool hasLength_ = false;
    uint64_t announcedLength_ = 0;
    size_t maxBodyBytes_;
    int32_t maxExchangeMs_;
    std::function<bool()> stopped_;
    // A timer of the exchange's, with the way back to it.
    struct Timer {
        lws_sorted_usec_list_t sul{};
        HttpDownloader* owner = nullptr;
    };
    Timer deadline_;
    Timer stopCheck_;
};
