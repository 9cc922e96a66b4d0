// The HTTP server on a real loopback port: dispatch by method and prefix, bodies, keep-alive,
// malformed requests, long URIs and the multipart upload path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/server/DeferredAnswer.h"
#include "api/server/HttpListener.h"
#include "common/runtime/StopSignal.h"
#include "tests/api_program/LanClient.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/WaitUntil.h"

namespace {

using quenta_test::LanClient;
using test_support::RawHttpClient;

int Status(const std::string& response) {
    return response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
}

std::string Body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

bool HasHeader(const std::string& response, const std::string& line) {
    std::string lower = response, wanted = line;
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char& c : wanted)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\n" + wanted + "\r\n") != std::string::npos;
}

class HttpListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = PickFreePort();
            server_ = std::make_unique<HttpListener>(static_cast<uint16_t>(port_), "/tmp/up", "",
                                                     UploadIdleMs());
            Register();
            started_ = server_->Start();
        }
        ASSERT_TRUE(started_);
        loop_ = std::thread([this] {
            while (!stop_) {
                server_->Service();
            }
        });
    }
    virtual uint32_t UploadIdleMs() const { return HttpListener::kUploadIdleMs; }
    void TearDown() override {
        stop_ = true;
        if (server_) {
            server_->Cancel();
        }
        if (loop_.joinable()) {
            loop_.join();
        }
        server_.reset();
    }
    void Register() {
        for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
            server_->AddHandler(method, "/v1", [this](HttpRequest& request) {
                std::lock_guard<std::mutex> guard(mutex_);
                requests_.push_back(request);
                HttpResponse response;
                response.status = 200;
                response.headers["Content-Type"] = "application/json";
                response.headers["X-Method"] = request.method;
                response.SetBody("{\"len\":" + std::to_string(request.body.size()) + "}");
                return response;
            });
        }
        // A body of n bytes; with h=0 the answer carries no headers of its own.
        server_->AddHandler("GET", "/sized", [](HttpRequest& request) {
            const size_t size = std::stoul(request.query["n"]);
            HttpResponse response;
            response.status = 200;
            if (request.query["h"] != "0") {
                response.headers["Content-Type"] = "application/json";
            }
            std::string body(size, ' ');
            for (size_t i = 0; i < size; ++i) {
                body[i] = static_cast<char>('a' + i % 26);
            }
            response.SetBody(body);
            return response;
        });
        // Waits for a peer until the program's stop ends the wait (wait=1), and makes a 404 of the
        // missing answer either way.
        server_->AddHandler("GET", "/peer", [this](HttpRequest& request) {
            if (request.query["wait"] == "1") {
                std::mutex mutex;
                std::condition_variable changed;
                const StopSignal::Watch watch(mutex, changed);
                std::unique_lock<std::mutex> lock(mutex);
                ++peerWaits_;
                changed.wait(lock, [] { return StopSignal::BreaksWait(); });
            }
            HttpResponse response;
            response.status = 404;
            return response;
        });
        server_->AddUploadHandler(
            "/v1/upload/:name",
            [this](HttpRequest& request) {
                std::lock_guard<std::mutex> guard(mutex_);
                checked_.push_back(request.authorization);
                HttpResponse response;
                response.status = request.authorization == "ok" ? 200 : 403;
                return response;
            },
            [this](int event, const std::vector<uint8_t>& bytes) {
                std::lock_guard<std::mutex> guard(mutex_);
                events_.push_back({event, std::string(bytes.begin(), bytes.end())});
                return true;
            });
    }
    std::vector<HttpRequest> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    std::string Exchange(const std::string& request, bool* closed = nullptr) {
        RawHttpClient client(port_);
        EXPECT_TRUE(client.connected());
        client.Send(request);
        return client.ReadAnswer(3000, closed);
    }
    static std::string Multipart(const std::string& fileName, const std::string& data,
                                 const std::string& authorization, const std::string& path) {
        std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                           data + "\r\n--XyZ--\r\n";
        return "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
               "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    int port_ = 0;
    bool started_ = false;
    std::atomic<bool> stop_{false};
    std::unique_ptr<HttpListener> server_;
    std::thread loop_;
    std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::string> checked_;
    std::vector<std::pair<int, std::string>> events_;
    std::atomic<int> peerWaits_{0};
};

TEST_F(HttpListenerTest, DispatchByMethodAndPrefix) {
    std::string got = Exchange(
        "GET /v1/doors?a=1&b=x HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
        "abc\r\n\r\n");
    EXPECT_EQ(Status(got), 200) << got;
    EXPECT_TRUE(HasHeader(got, "content-type: application/json")) << got;
    EXPECT_TRUE(HasHeader(got, "x-method: GET")) << got;
    EXPECT_TRUE(HasHeader(got, "content-length: 9")) << got;
    EXPECT_EQ(Body(got), "{\"len\":0}");
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].method, "GET");
    EXPECT_EQ(Requests()[0].authorization, "Basic abc");
    EXPECT_EQ(Requests()[0].query, (ParamMap{{"a", "1"}, {"b", "x"}}));

    std::string other = Exchange("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(other), 404) << other;
    EXPECT_TRUE(HasHeader(other, "content-type: text/html")) << other;
    EXPECT_TRUE(HasHeader(other, "content-length: 0")) << other;

    EXPECT_EQ(Status(Exchange("PUT /v1/doors HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")),
              404);
    // ".." is resolved by the library before the path reaches us: it lands outside "/v1".
    std::string dotted = Exchange("GET /v1/../x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(dotted), 404) << dotted;
    EXPECT_EQ(Requests().size(), 1u);

    std::string patch =
        Exchange("PATCH /v1/settings HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
    EXPECT_EQ(Body(patch), "{\"len\":7}") << patch;
    EXPECT_EQ(Requests().back().body, "{\"a\":1}");
    EXPECT_EQ(Requests().back().method, "PATCH");
}

TEST_F(HttpListenerTest, MalformedLengthAndBodyLimits) {
    // Lengths no body can have are answered at once and the connection closed, also on an
    // upload path.
    for (const char* length : {"abc", "-5", "-0", "+7", "12x", "2147483648", "99999999999999999999",
                               "-99999999999999999999"}) {
        for (const char* path : {"/v1/doors", "/v1/upload/pic"}) {
            bool closed = false;
            RawHttpClient client(port_);
            ASSERT_TRUE(client.connected());
            client.Send(std::string("POST ") + path +
                        " HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\nContent-Length: " + length +
                        "\r\n\r\n");
            std::string answer = client.ReadAnswer(10000, &closed);
            EXPECT_EQ(Status(answer), 400) << length << " " << path << ": " << answer;
            if (!closed) {
                client.ReadAnswer(10000, &closed);
            }
            EXPECT_TRUE(closed) << length << " " << path;
        }
    }
    EXPECT_TRUE(Requests().empty());
    // A refused length on an upload path never kept the upload slot.
    EXPECT_EQ(Status(Exchange(Multipart("a.bin", "data", "ok", "/v1/upload/pic"))), 200);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.clear();
    }

    std::string big(61441, 'x');
    std::string refused = Exchange("POST /v1/doors HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                   std::to_string(big.size()) + "\r\n\r\n" + big);
    EXPECT_EQ(Status(refused), 413) << refused.substr(0, 200);
    EXPECT_TRUE(Requests().empty());

    std::string fits(61440, 'y');
    std::string taken = Exchange("POST /v1/doors HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                 std::to_string(fits.size()) + "\r\n\r\n" + fits);
    EXPECT_EQ(Body(taken), "{\"len\":61440}");
}

// A route whose wait the program's stop ended is answered busy, whatever it made of the missing
// answer; a request that did not wait keeps its own answer, on the same worker as after it.
TEST_F(HttpListenerTest, AWaitTheStopEndedIsAnsweredBusyAndNoOtherRequest) {
    struct Lowered {
        ~Lowered() { StopSignal::Reset(); }
    } lowered;
    RawHttpClient waiting(port_);
    ASSERT_TRUE(waiting.connected());
    waiting.Send("GET /peer?wait=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(test_support::WaitUntil([this] { return peerWaits_.load() == 1; }, 60000));
    StopSignal::Raise();
    const std::string stopped = waiting.ReadAnswer(60000);
    EXPECT_EQ(Status(stopped), 503) << stopped;
    StopSignal::Reset();
    // Every worker runs one after it.
    for (int i = 0; i < 16; ++i) {
        const std::string own = Exchange("GET /peer?wait=0 HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(Status(own), 404) << own;
    }
}

TEST_F(HttpListenerTest, KeepAliveRequestsStartClean) {
    RawHttpClient client(port_);
    ASSERT_TRUE(client.connected());
    client.Send(
        "POST /v1/a?x=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Basic first\r\nContent-Length: "
        "3\r\n\r\nabc");
    EXPECT_EQ(Status(client.ReadAnswer(60000)), 200);
    client.Send("GET /v1/b HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string second = client.ReadAnswer(60000);
    EXPECT_EQ(Status(second), 200) << second;
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[1].authorization, "");
    EXPECT_TRUE(Requests()[1].query.empty());
    EXPECT_EQ(Requests()[1].body, "");
}

TEST_F(HttpListenerTest, AnswersOfEverySizeFollowEachOtherOnOneConnection) {
    // Small answers leave with their headers in one write, large ones in parts: either kind may
    // follow the other on a kept-alive connection.
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 300000, 5, 65536, 0};
    for (const char* headers : {"1", "0"}) {
        SCOPED_TRACE(headers);
        RawHttpClient client(port_);
        ASSERT_TRUE(client.connected());
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            client.Send("GET /sized?n=" + std::to_string(size) + "&h=" + headers +
                        " HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string answer = client.ReadAnswer(60000);
            EXPECT_EQ(200, Status(answer)) << answer.substr(0, 200);
            EXPECT_TRUE(HasHeader(answer, "content-length: " + std::to_string(size)))
                << answer.substr(0, 200);
            EXPECT_TRUE(
                HasHeader(answer, std::string("content-type: ") +
                                      (headers[0] == '1' ? "application/json" : "text/html")))
                << answer.substr(0, 200);
            const std::string body = Body(answer);
            ASSERT_EQ(size, body.size());
            for (size_t i = 0; i < size; i += 997) {
                ASSERT_EQ(static_cast<char>('a' + i % 26), body[i]) << i;
            }
        }
    }
}

// A route the loop check names never waits: it runs on the service loop itself, others on a
// worker; pipelined, their answers still leave in order.
TEST_F(HttpListenerTest, RoutesTheLoopCheckNamesRunOnTheLoop) {
    std::mutex mutex;
    std::map<std::string, std::thread::id> ranOn;
    server_->AddHandler("GET", "/where", [&](HttpRequest& request) {
        std::lock_guard<std::mutex> guard(mutex);
        ranOn[request.query["name"]] = std::this_thread::get_id();
        HttpResponse response;
        response.status = 200;
        response.SetBody(request.query["name"]);
        return response;
    });
    server_->SetLoopCheck(
        [](const HttpRequest& request) { return request.query.count("quick") != 0; });
    RawHttpClient client(port_);
    ASSERT_TRUE(client.connected());
    client.Send(
        "GET /where?name=a&quick=1 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /where?name=b HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /where?name=c&quick=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(name, Body(client.ReadAnswer(60000)));
    }
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(loop_.get_id(), ranOn["a"]);
    EXPECT_NE(loop_.get_id(), ranOn["b"]);
    EXPECT_EQ(loop_.get_id(), ranOn["c"]);
}

TEST_F(HttpListenerTest, PipelinedAnswersLeaveWholeAndInOrder) {
    // All requests are written before any answer is read, and the client reads slowly: a large
    // answer leaves in many writes while the requests after it wait in the server's input.
    const size_t sizes[] = {300000, 5, 65536, 0, 20000, 8193, 1};
    RawHttpClient client(port_, 4096);
    ASSERT_TRUE(client.connected());
    std::string requests;
    for (size_t size : sizes) {
        requests += "GET /sized?n=" + std::to_string(size) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    client.Send(requests);
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string answer = client.ReadAnswer(60000);
        ASSERT_EQ(200, Status(answer)) << answer.substr(0, 200);
        const std::string body = Body(answer);
        ASSERT_EQ(size, body.size());
        for (size_t i = 0; i < size; i += 997) {
            ASSERT_EQ(static_cast<char>('a' + i % 26), body[i]) << i;
        }
    }
}

TEST_F(HttpListenerTest, LongUriIsAnswered) {
    std::string path = "/v1/" + std::string(4000, 'a');
    std::string got = Exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(got), 200) << got.substr(0, 200);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].path, path);
}

TEST_F(HttpListenerTest, UploadStreamsTheFilePartInSmallChunks) {
    std::string data;
    for (int i = 0; i < 5000; ++i) {
        data += static_cast<char>('a' + i % 26);
    }
    std::string name(300, 'n');
    name.replace(10, 3, "../");
    std::string got = Exchange(Multipart(name, data, "ok", "/v1/upload/pic"));
    EXPECT_EQ(Status(got), 200) << got;
    std::lock_guard<std::mutex> guard(mutex_);
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_.front().first, kUploadFileStart);
    EXPECT_EQ(events_.front().second.size(), 254u);
    EXPECT_EQ(events_.front().second.find(".."), std::string::npos);
    EXPECT_EQ(events_.back().first, kUploadFileEnd);
    std::string joined;
    for (size_t i = 1; i + 1 < events_.size(); ++i) {
        EXPECT_EQ(events_[i].first, kUploadFileData);
        EXPECT_LE(events_[i].second.size(), 1024u);
        joined += events_[i].second;
    }
    EXPECT_EQ(joined, data);
    ASSERT_FALSE(requests_.empty());
    EXPECT_EQ(requests_.back().uploadFilePath, "/tmp/up/" + events_.front().second);
}

TEST_F(HttpListenerTest, RefusedOrConcurrentUploadIsAnsweredFromItsHead) {
    // The start check's own answer reaches the client, and nothing of the upload is handed on.
    std::string refused = Exchange(Multipart("a.bin", "data", "no", "/v1/upload/pic"));
    EXPECT_EQ(Status(refused), 403) << refused;
    EXPECT_TRUE(HasHeader(refused, "content-length: 0")) << refused;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_TRUE(events_.empty());
    }

    // The first upload holds the slot while its body is still coming.
    std::string first = Multipart("a.bin", std::string(3000, 'd'), "ok", "/v1/upload/pic");
    RawHttpClient holder(port_);
    ASSERT_TRUE(holder.connected());
    holder.Send(first.substr(0, first.size() - 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string second = Exchange(Multipart("b.bin", "data", "ok", "/v1/upload/pic"));
    EXPECT_EQ(Status(second), 503) << second;
    holder.Send(first.substr(first.size() - 100));
    EXPECT_EQ(Status(holder.ReadAnswer(60000)), 200);
    // The slot is free again once the first answer is out, even on its kept-alive connection.
    EXPECT_EQ(Status(Exchange(Multipart("c.bin", "data", "ok", "/v1/upload/pic"))), 200);
}

class HttpListenerIdleTest : public HttpListenerTest {
protected:
    uint32_t UploadIdleMs() const override { return 2000; }
};

TEST_F(HttpListenerIdleTest, SilentUploadIsClosedAndFreesTheSlot) {
    std::string upload = Multipart("a.bin", std::string(3000, 'd'), "ok", "/v1/upload/pic");
    RawHttpClient silent(port_);
    ASSERT_TRUE(silent.connected());
    silent.Send(upload.substr(0, upload.size() - 100));
    bool closed = false;
    std::string answer = silent.ReadAnswer(20000, &closed);
    EXPECT_TRUE(closed) << answer;
    EXPECT_EQ(answer, "");
    // Nothing of the cut upload was dispatched, and the slot is free for the next one.
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Status(Exchange(Multipart("c.bin", "data", "ok", "/v1/upload/pic"))), 200);
}

TEST_F(HttpListenerIdleTest, UploadThatKeepsSendingIsNotCutAtTheIdleLimit) {
    std::string upload = Multipart("a.bin", std::string(3000, 'd'), "ok", "/v1/upload/pic");
    RawHttpClient slow(port_);
    ASSERT_TRUE(slow.connected());
    // Each piece comes well within the limit; together they take longer than it.
    const size_t piece = upload.size() / 10 + 1;
    for (size_t at = 0; at < upload.size(); at += piece) {
        slow.Send(upload.substr(at, piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(Status(slow.ReadAnswer(60000)), 200);
}

// Requests run on workers: a handler that waits holds up no other connection, and the answers of
// one connection still leave in the order it asked.
TEST_F(HttpListenerTest, AWaitingHandlerHoldsUpNoOtherConnection) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    server_->AddHandler("GET", "/slow", [&](HttpRequest&) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        HttpResponse response;
        response.status = 200;
        response.SetBody("slow");
        return response;
    });
    RawHttpClient waiting(port_);
    ASSERT_TRUE(waiting.connected());
    waiting.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /sized?n=4 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(Exchange("GET /sized?n=3 HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    {
        std::lock_guard<std::mutex> guard(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    const std::string first = waiting.ReadAnswer(60000);
    EXPECT_EQ(Body(first), "slow") << first;
    EXPECT_EQ(Body(waiting.ReadAnswer(60000)), "abcd");
}

// Routes that answer later (a change waiting for its verdict) hold no worker and no one else: each
// answer leaves when it is completed, in its connection's order; one not completed by its deadline
// is the expiry's answer (a 500 when the expiry says nothing), and one still waiting when the
// server stops is answered busy, its expiry run so that nothing of it stays waiting.
class HttpListenerLaterTest : public HttpListenerTest {
protected:
    struct Case {
        const char* path;
        int deadlineMs;
        const char* expiryBody;  // null: the expiry completes nothing
    };
    void AddLaterRoute(const Case& c) {
        server_->AddHandler("GET", c.path, [this, c](HttpRequest& request) {
            auto later = std::make_shared<DeferredAnswer>(DeferredAnswer::Clock::now() +
                                                          std::chrono::milliseconds(c.deadlineMs));
            std::weak_ptr<DeferredAnswer> weak = later;
            later->SetExpiry([this, weak, c] {
                std::lock_guard<std::mutex> guard(laterMutex_);
                ++expired_;
                auto answer = weak.lock();
                if (!answer || c.expiryBody == nullptr) {
                    return false;
                }
                HttpResponse response;
                response.status = 504;
                response.SetBody(c.expiryBody);
                answer->Complete(response);
                return true;
            });
            std::lock_guard<std::mutex> guard(laterMutex_);
            EXPECT_TRUE(request.answerLater);
            pending_.push_back(later);
            laterChanged_.notify_all();
            HttpResponse response;
            response.later = later;
            return response;
        });
    }
    std::shared_ptr<DeferredAnswer> NextPending() {
        std::unique_lock<std::mutex> lock(laterMutex_);
        laterChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return !pending_.empty(); });
        if (pending_.empty()) {
            return nullptr;
        }
        auto next = pending_.front();
        pending_.erase(pending_.begin());
        return next;
    }
    int Expired() {
        std::lock_guard<std::mutex> guard(laterMutex_);
        return expired_;
    }

    std::mutex laterMutex_;
    std::condition_variable laterChanged_;
    std::vector<std::shared_ptr<DeferredAnswer>> pending_;
    int expired_ = 0;
};

TEST_F(HttpListenerLaterTest, AnAnswerGivenLaterLeavesInItsConnectionsOrder) {
    AddLaterRoute({"/later", 20000, "expired"});
    RawHttpClient waiting(port_);
    ASSERT_TRUE(waiting.connected());
    waiting.Send(
        "GET /later HTTP/1.1\r\nHost: x\r\n\r\nGET /sized?n=4 HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::shared_ptr<DeferredAnswer> first = NextPending();
    ASSERT_NE(nullptr, first);
    // Meanwhile every other connection is served, a second answer to come too.
    EXPECT_EQ(Status(Exchange("GET /sized?n=3 HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
    RawHttpClient other(port_);
    ASSERT_TRUE(other.connected());
    other.Send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::shared_ptr<DeferredAnswer> second = NextPending();
    ASSERT_NE(nullptr, second);
    std::thread([second] {
        HttpResponse response;
        response.status = 204;
        second->Complete(response);
    }).join();
    EXPECT_EQ(204, Status(other.ReadAnswer(60000)));
    std::thread([first] {
        HttpResponse response;
        response.status = 200;
        response.SetBody("late");
        first->Complete(response);
        response.SetBody("again");
        first->Complete(response);
    }).join();
    const std::string answer = waiting.ReadAnswer(60000);
    EXPECT_EQ("late", Body(answer)) << answer;
    EXPECT_EQ("abcd", Body(waiting.ReadAnswer(60000)));
    EXPECT_EQ(0, Expired());
}

TEST_F(HttpListenerLaterTest, AnAnswerPastItsDeadlineIsTheExpirys) {
    const struct {
        Case route;
        int status;
        const char* body;
    } cases[] = {
        {{"/expiring", 100, "expired"}, 504, "expired"},
        {{"/silent", 100, nullptr}, 500, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route.path);
        AddLaterRoute(c.route);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route.path);
        const int before = Expired();
        const std::string answer =
            Exchange(std::string("GET ") + c.route.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.status, Status(answer)) << answer;
        EXPECT_EQ(c.body, Body(answer));
        EXPECT_EQ(before + 1, Expired());
    }
}

TEST_F(HttpListenerLaterTest, AnAnswerStillToComeAtTheStopIsAnsweredBusy) {
    AddLaterRoute({"/later", 20000, "expired"});
    RawHttpClient waiting(port_);
    ASSERT_TRUE(waiting.connected());
    waiting.Send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(nullptr, NextPending());
    stop_ = true;
    server_->Cancel();
    loop_.join();
    server_->Stop();
    EXPECT_EQ(503, Status(waiting.ReadAnswer(60000)));
    EXPECT_EQ(1, Expired());
}

// The head check answers for the request before any of its body is taken: a refused body is
// never read (the connection closes after the answer), a refused request without one leaves the
// connection open, and a held answer waits without holding anyone else.
TEST_F(HttpListenerTest, HeadCheckAnswersBeforeTheBody) {
    server_->SetHeadCheck([](HttpRequest& request) {
        HttpResponse response;
        response.status = request.authorization == "ok" ? 200 : 401;
        response.holdMs = request.authorization == "slow" ? 600 : 0;
        return response;
    });
    bool closed = false;
    RawHttpClient body(port_);
    body.Send("POST /v1/doors HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
    EXPECT_EQ(Status(body.ReadAnswer(3000, &closed)), 401);
    if (!closed) {
        body.ReadAnswer(3000, &closed);
    }
    EXPECT_TRUE(closed);

    RawHttpClient kept(port_);
    kept.Send("GET /v1/doors HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(kept.ReadAnswer(60000)), 401);
    kept.Send("GET /v1/doors HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\n\r\n");
    EXPECT_EQ(Status(kept.ReadAnswer(60000)), 200);

    RawHttpClient held(port_);
    const auto start = std::chrono::steady_clock::now();
    held.Send("GET /v1/doors HTTP/1.1\r\nHost: x\r\nAuthorization: slow\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Status(Exchange("GET /v1/doors HTTP/1.1\r\nHost: x\r\nAuthorization: ok\r\n\r\n")),
              200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(Status(held.ReadAnswer(60000)), 401);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    // Nothing refused reached the dispatcher.
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[0].authorization, "ok");
}

// An admitted request that carries a hold (a right password from an address that guessed) gets
// neither leave to send its body nor its answer sooner than a refusal would come, and its answer
// is not held a second time.
TEST_F(HttpListenerTest, AHeldAdmissionWaitsBeforeItsBody) {
    server_->SetHeadCheck([](HttpRequest& request) {
        HttpResponse response;
        response.status = 200;
        response.holdMs = request.authorization == "held" ? 500 : 0;
        return response;
    });
    // The route's own answer carries the hold again, as the router's does.
    server_->AddHandler("POST", "/held", [](HttpRequest& request) {
        HttpResponse response;
        response.status = 200;
        response.holdMs = 500;
        response.SetBody("{\"len\":" + std::to_string(request.body.size()) + "}");
        return response;
    });
    RawHttpClient client(port_);
    const auto start = std::chrono::steady_clock::now();
    client.Send(
        "POST /held HTTP/1.1\r\nHost: x\r\nAuthorization: held\r\nExpect: "
        "100-continue\r\nContent-Length: 3\r\n\r\n");
    const std::string leave = client.ReadHead(60000);
    EXPECT_EQ(leave.rfind("HTTP/1.1 100", 0), 0u) << leave;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    const auto sent = std::chrono::steady_clock::now();
    client.Send("abc");
    EXPECT_EQ(Body(client.ReadAnswer(60000)), "{\"len\":3}");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(450));
}

// A full server whose every connection holds an answer held back (refused logins being slowed)
// lets one of them go only for another address's newcomer, and then with its answer; the slowed
// address's own newcomer is answered 503 and hurries none of its answers.
TEST_F(HttpListenerTest, HeldAnswersGiveWayOnlyToAnotherAddressAndAnswered) {
    std::atomic<int> held{0};
    server_->AddHandler("GET", "/held", [&held](HttpRequest&) {
        HttpResponse response;
        response.status = 401;
        response.holdMs = 60000;
        ++held;
        return response;
    });
    const std::string ask = "GET /held HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<LanClient>> slowed;
    for (const auto& [from, count] : std::vector<std::pair<std::string, size_t>>{
             {"127.0.0.31", HttpListener::kMaxConnectionsPerAddress},
             {"127.0.0.32", HttpListener::kMaxConnectionsPerAddress},
             {"127.0.0.33",
              HttpListener::kMaxConnections - 2 * HttpListener::kMaxConnectionsPerAddress}}) {
        for (size_t i = 0; i < count; ++i) {
            slowed.push_back(std::make_unique<LanClient>(port_, from));
            ASSERT_TRUE(slowed.back()->Send(ask));
        }
    }
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return held == static_cast<int>(HttpListener::kMaxConnections); }, 60000));
    // How many of the first n held connections have their answer, up to the first that does when
    // firstOnly.
    const auto answered = [&slowed](size_t n, bool firstOnly) {
        int count = 0;
        for (size_t i = 0; i < n && !(firstOnly && count > 0); ++i) {
            count += slowed[i]->Read(std::chrono::milliseconds(1)).status == 401 ? 1 : 0;
        }
        return count;
    };
    // A held answer that went out would be in its client's buffer before this 503.
    LanClient own(port_, "127.0.0.31");
    own.Send("GET /v1/x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(503, own.Read(std::chrono::seconds(5)).status);
    EXPECT_EQ(0, answered(HttpListener::kMaxConnectionsPerAddress, false));
    // Another address gets in once the answers have reached the loop, and the answer whose
    // connection gave way is out.
    int status = 0;
    EXPECT_TRUE(test_support::WaitUntil(
        [&] {
            LanClient other(port_, "127.0.0.34");
            other.Send("GET /v1/x HTTP/1.1\r\nHost: x\r\n\r\n");
            status = other.Read(std::chrono::seconds(5)).status;
            return status == 200;
        },
        60000))
        << status;
    EXPECT_EQ(1, answered(slowed.size(), true));
}

// Every body has an idle and a total deadline: a body gone quiet is dropped, one that trickles
// on is answered 408 at its total time.
TEST(HttpListenerDeadlines, BodiesHaveIdleAndTotalDeadlines) {
    const int port = PickFreePort();
    HttpListener server(static_cast<uint16_t>(port), "", "");
    HttpTimeouts waits;
    waits.bodyIdleMs = 300;
    waits.bodyTotalMs = 900;
    waits.headMs = 600;
    server.SetTimeouts(waits);
    server.AddHandler("POST", "/v1", [](HttpRequest&) {
        HttpResponse response;
        response.status = 200;
        return response;
    });
    ASSERT_TRUE(server.Start());
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            server.Service();
        }
    });
    const char kHead[] = "POST /v1/a HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
    {
        RawHttpClient quiet(port);
        quiet.Send(kHead);
        bool closed = false;
        EXPECT_EQ(quiet.ReadAnswer(3000, &closed), "");
        EXPECT_TRUE(closed);
    }
    {
        RawHttpClient trickle(port);
        trickle.Send(kHead);
        const auto start = std::chrono::steady_clock::now();
        std::string answer;
        for (int i = 0; i < 40 && answer.empty(); ++i) {
            trickle.Send("b");
            answer = trickle.ReadAnswer(100);
        }
        EXPECT_EQ(Status(answer), 408) << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    }
    {
        // A head that never ends is cut at its own deadline.
        RawHttpClient slowHead(port);
        slowHead.Send("POST /v1/a HTTP/1.1\r\nHost: x\r\n");
        EXPECT_EQ(Status(slowHead.ReadAnswer(60000)), 408);
    }
    stop = true;
    server.Cancel();
    loop.join();
}

// A connection's pipelined requests take a few at a time, so that one client cannot hold the
// loop from the others for a whole batch of its input.
TEST(HttpListenerTurns, OneStepTakesAFewRequestsOfAConnection) {
    const int port = PickFreePort();
    HttpListener server(static_cast<uint16_t>(port), "", "");
    server.AddHandler("GET", "/v1", [](HttpRequest&) {
        HttpResponse response;
        response.status = 200;
        return response;
    });
    // Refused from their heads, as requests without credentials are: answered as they are read.
    server.SetHeadCheck([](HttpRequest&) {
        HttpResponse response;
        response.status = 401;
        return response;
    });
    ASSERT_TRUE(server.Start());
    LanClient client(port, "127.0.0.1");
    ASSERT_TRUE(client.connected());
    // The step that accepts it.
    server.Service();
    std::string requests;
    for (int i = 0; i < 100; ++i) {
        requests += "GET /v1/a HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    ASSERT_TRUE(client.Send(requests));
    ASSERT_TRUE(client.Delivered(std::chrono::seconds(60)));
    server.Service();
    int answered = 0;
    while (client.Read(std::chrono::milliseconds(300)).status == 401) {
        ++answered;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LE(answered, 16);
    // The rest follow step by step.
    for (int step = 0; step < 100 && answered < 100; ++step) {
        server.Service();
        while (client.Read(std::chrono::milliseconds(50)).status == 401) {
            ++answered;
        }
    }
    EXPECT_EQ(100, answered);
}

TEST(HttpListenerStartTest, TakenPortFailsToStart) {
    int port = PickFreePort();
    HttpListener first(static_cast<uint16_t>(port), "", "");
    ASSERT_TRUE(first.Start());
    HttpListener second(static_cast<uint16_t>(port), "", "");
    EXPECT_FALSE(second.Start());
}

}  // namespace

// A change that began after its deadline passed (its expiry found it under way) sets the expiry of
// what it sent late: that expiry runs at once, so that nothing it holds waits for a verdict no one
// will expire.
TEST(DeferredAnswerTest, AnExpirySetAfterTheDeadlinePassedRunsAtOnce) {
    for (const bool seesToIt : {true, false}) {
        SCOPED_TRACE(seesToIt);
        auto answer = std::make_shared<DeferredAnswer>(DeferredAnswer::Clock::now());
        answer->SetExpiry([] { return true; });  // under way: its own expiry will answer
        answer->Expire();
        EXPECT_FALSE(answer->Completed());
        int ran = 0;
        std::weak_ptr<DeferredAnswer> weak = answer;
        answer->SetExpiry([&ran, weak, seesToIt] {
            ++ran;
            if (seesToIt) {
                HttpResponse late;
                late.status = 504;
                weak.lock()->Complete(late);
            }
            return seesToIt;
        });
        EXPECT_EQ(1, ran);
        int32_t status = 0;
        answer->DeliverTo([&status](const HttpResponse& response) { status = response.status; });
        EXPECT_EQ(seesToIt ? 504 : 500, status);
    }
}
