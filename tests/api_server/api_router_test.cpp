// The router under "/v1": credentials against the two token lists, route matching with path
// parameters, the audit lines, and the holds that refused credentials earn their address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "api/server/ApiRouter.h"
#include "api/server/DeferredAnswer.h"
#include "log/Log.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace {

// Both prefixes end just before the user name. Audited adds the name and ", status: " with the
// number to get the full line.
const char kAuthLine[] = "[N] Authentication, interface: Api, username: ";
const char kAuthzLine[] = "[N] Authorization, interface: Api, username: ";

// Requests go straight into the listener's HandleRequest, which passes paths under "/v1" to the
// router, so the tests look at statuses, bodies, hold times and log lines without a client. User
// api is in both token lists and may do everything. User op is only in the authentication list, so
// op is recognised and then refused with 403.
class ApiRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        router_.SetAuthenticationTokens({{"api", "pw"}, {"op", "pw1"}, {"nopw", ""}});
        router_.SetAuthorizationTokens({{"api", "pw"}});
    }
    // The authorization argument is the complete header value, scheme included, as
    // MakeBasicAuthToken builds it. The peer is the address refusals are counted against, and only
    // the test about guessing sets it.
    HttpResponse Send(const std::string& method, const std::string& path,
                      const std::string& authorization, const std::string& peer = "") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.authorization = authorization;
        request.peer = peer;
        return server_->HandleRequest(request);
    }
    // The two audit lines for the user, in order, and nothing else of them.
    bool Audited(const std::string& user, int authentication, int authorization) {
        // The search covers what was captured since the last Clear(), so tests that send several
        // requests for one user clear the log between them.
        return log_.Contains(kAuthLine + user + ", status: " + std::to_string(authentication)) &&
               log_.Contains(kAuthzLine + user + ", status: " + std::to_string(authorization));
    }

    // A line counts if it starts with either prefix, whoever the user is. The summary of failed
    // logins starts the same way, so a false result rules that out too.
    bool AnyAudit() const {
        for (const std::string& line : log_.Lines()) {
            if (line.rfind("[N] Authentication", 0) == 0 ||
                line.rfind("[N] Authorization", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    LogCapture log_;
    ManualClock clock_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    // Declared last, so it is built after the log, clock and listener it works with and destroyed
    // before them.
    ApiRouter router_{server_, "", "", clock_};
};

// No route is registered here, so a 401 or 403 for "/v1/doors" can only come from the credential
// check, and good credentials end in 404.
TEST_F(ApiRouterTest, CredentialsDecideBeforeAnyRoute) {
    const std::string kApi = MakeBasicAuthToken("api", "pw");
    EXPECT_EQ(kApi, "Basic YXBpOnB3");
    EXPECT_EQ(MakeBasicAuthToken("api", ""), "");

    HttpResponse none = Send("GET", "/v1/doors", "");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(none.BodyText(),
              "{\"error\":{\"message\":\"Authentication required. Please authenticate using your "
              "credentials via HTTP Basic Auth.\",\"code\":5}}");

    HttpResponse op = Send("GET", "/v1/doors", MakeBasicAuthToken("op", "pw1"));
    EXPECT_EQ(op.status, 403);
    EXPECT_EQ(op.BodyText(), "{\"error\":{\"message\":\"Access is forbidden\",\"code\":6}}");
    // Op's password is right, so authentication is logged as 200 and only authorization as 403.
    EXPECT_TRUE(Audited("op", 200, 403));

    EXPECT_EQ(Send("GET", "/v1/doors", MakeBasicAuthToken("api", "wrong")).status, 401);
    // A wrong password is still logged under the name the token carries, and failed authentication
    // brings authorization 403 with it.
    EXPECT_TRUE(Audited("api", 401, 403));
    // A token one byte longer or shorter is another token.
    EXPECT_EQ(Send("GET", "/v1/doors", kApi + " ").status, 401);
    EXPECT_EQ(Send("GET", "/v1/doors", kApi.substr(0, kApi.size() - 1)).status, 401);

    // Drops the lines of the refusals above, so that AnyAudit speaks for the unmatched request
    // alone.
    log_.Clear();
    HttpResponse unmatched = Send("GET", "/v1/doors", kApi);
    EXPECT_EQ(unmatched.status, 404);
    EXPECT_TRUE(unmatched.body.empty());
    EXPECT_EQ(unmatched.headers.at("Content-Type"), "application/json");
    EXPECT_FALSE(AnyAudit());

    // Outside "/v1" the router is not asked at all.
    EXPECT_EQ(Send("GET", "/other", kApi).headers.count("Content-Type"), 0u);
}

// The authorization list still holds api, so the 401 comes from the emptied authentication list:
// an empty list lets nobody in rather than everybody.
TEST_F(ApiRouterTest, EmptyListsRefuseEveryone) {
    router_.SetAuthenticationTokens({});
    EXPECT_EQ(Send("GET", "/v1/doors", MakeBasicAuthToken("api", "pw")).status, 401);
    EXPECT_TRUE(log_.WaitFor("[I] All auth tokens list is empty"));
}

TEST_F(ApiRouterTest, RoutesAndPathParameters) {
    std::string seen;
    auto record = [&seen](const std::string& name) {
        // The name is captured by copy because the handler outlives the call to record. The
        // variable seen is captured by reference so that the test can read what the handler wrote.
        return [&seen, name](HttpRequest& request) {
            seen = name;
            // Copying into a std::map sorts the parameters by name, which makes the expected text
            // independent of the order the router stores them in. That is why cyclesNum comes
            // before repeatsNum below, although the path has them the other way round.
            for (const auto& p : std::map<std::string, std::string>(request.pathParams.begin(),
                                                                    request.pathParams.end())) {
                seen += " " + p.first + "=" + p.second;
            }
            HttpResponse response;
            response.status = 200;
            return response;
        };
    };
    router_.Get("/doors/:doorId", record("door"));
    router_.Post("/doors/:doorId/open", record("open"));
    // Same method and pattern as the first route. The table expects "door" for it, so the route
    // registered first wins.
    router_.Get("/doors/:doorId", record("second"));
    router_.Get(
        "/ukd_notify_mode/start/repeats/:repeatsNum/cycles/:cyclesNum/with_dial/:withDialNum",
        record("notify"));
    router_.Get("/plain/list", record("plain"));

    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* seen;
    };
    // One trailing slash is ignored, but an empty segment in the middle, as in "/v1/doors//2", is
    // not skipped. Segment counts must agree, so neither a missing parameter nor an extra segment
    // matches. The method is part of the match: "/doors/:doorId/open" exists for POST only, and
    // GET gets 404.
    const Case cases[] = {
        {"GET", "/v1/doors/2", 200, "door doorId=2"},
        {"GET", "/v1/doors/2/", 200, "door doorId=2"},
        {"GET", "/v1/doors//2", 404, ""},
        {"GET", "/v1/doors", 404, ""},
        {"GET", "/v1/doors/2/open", 404, ""},
        {"POST", "/v1/doors/3/open", 200, "open doorId=3"},
        {"GET", "/v1/ukd_notify_mode/start/repeats/1/cycles/2/with_dial/0", 200,
         "notify cyclesNum=2 repeatsNum=1 withDialNum=0"},
        {"GET", "/v1/plain/list", 200, "plain"},
        {"GET", "/v1/plain/list/extra", 404, ""},
        {"DELETE", "/v1/plain/list", 404, ""},
    };
    for (const Case& c : cases) {
        // Without this a 404 row would still see the text of the previous handler. Empty, it
        // proves that no handler ran.
        seen.clear();
        HttpResponse response = Send(c.method, c.path, MakeBasicAuthToken("api", "pw"));
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(seen, c.seen) << c.method << " " << c.path;
    }
}

// The credentials are good in every round, so the lines follow the status the handler returns. A
// handler's 401 is logged as 401 and 403, its 403 as 200 and 403, its 200 as 200 twice, and its
// 400 not at all.
TEST_F(ApiRouterTest, HandlerStatusDecidesTheAuditLines) {
    int status = 0;
    router_.Get("/status", [&status](HttpRequest&) {
        HttpResponse response;
        response.status = status;
        return response;
    });
    struct Case {
        int status;
        bool lines;
        // Read only when lines is true, so the zeros in the 400 row are placeholders.
        int authentication, authorization;
    };
    for (Case c : {Case{401, true, 401, 403}, Case{403, true, 200, 403}, Case{400, false, 0, 0},
                   Case{200, true, 200, 200}}) {
        log_.Clear();
        status = c.status;
        EXPECT_EQ(Send("GET", "/v1/status", MakeBasicAuthToken("api", "pw")).status, c.status);
        EXPECT_EQ(AnyAudit(), c.lines) << c.status;
        if (c.lines) {
            EXPECT_TRUE(Audited("api", c.authentication, c.authorization)) << c.status;
        }
    }
}

TEST_F(ApiRouterTest, UploadCheckLooksAtAuthorizationOnly) {
    router_.AddUploadRoute("/settings/image",
                           [](int, const std::vector<uint8_t>&) { return true; });
    // The first element of the pair is the check run on the request's credentials. The test calls
    // it directly, so the audit lines at the end come from the check itself and not from an
    // upload.
    const auto* upload = server_->FindUpload("/v1/settings/image");
    ASSERT_NE(upload, nullptr);
    HttpRequest request;
    request.authorization = "";
    EXPECT_EQ(upload->first(request).status, 401);
    request.authorization = MakeBasicAuthToken("op", "pw1");
    EXPECT_EQ(upload->first(request).status, 403);
    request.authorization = MakeBasicAuthToken("api", "pw");
    EXPECT_EQ(upload->first(request).status, 200);
    EXPECT_TRUE(Audited("api", 200, 200));
}

// Five refusals from an address are free, and after that the hold doubles: 500, 1000, 2000, 4000,
// 8000 and 16000 ms, then 30000 instead of 32000. The test walks through that whole row, so an
// added or removed refusal shifts every later number. Holds are only reported in holdMs and the
// clock is moved by hand, so the test itself waits for nothing.
TEST_F(ApiRouterTest, GuessingSlowsItsOwnAddressOnly) {
    router_.Get("/doors", [](HttpRequest&) {
        HttpResponse response;
        response.status = 200;
        return response;
    });
    router_.AddUploadRoute("/settings/image",
                           [](int, const std::vector<uint8_t>&) { return true; });
    const auto* upload = server_->FindUpload("/v1/settings/image");
    ASSERT_NE(upload, nullptr);
    const std::string kGuesser = "192.0.2.10";
    const std::string kWrong = MakeBasicAuthToken("api", "guess");
    const std::string kUnauthenticated =
        "{\"error\":{\"message\":\"Authentication required. Please authenticate using your "
        "credentials via HTTP Basic Auth.\",\"code\":5}}";

    // Each of the five is still audited with its own pair of lines. Clearing inside the loop
    // proves that for every round and leaves the log empty for the check after the held ones.
    for (int i = 0; i < 5; ++i) {
        HttpResponse unheld = Send("GET", "/v1/doors", kWrong, kGuesser);
        EXPECT_EQ(unheld.status, 401);
        EXPECT_EQ(unheld.holdMs, 0u);
        EXPECT_TRUE(Audited("api", 401, 403));
        log_.Clear();
    }

    // Each answer holds by the refusals before it; the statuses and bodies stay as they were.
    HttpResponse held = Send("GET", "/v1/doors", kWrong, kGuesser);
    EXPECT_EQ(held.status, 401);
    EXPECT_EQ(held.BodyText(), kUnauthenticated);
    EXPECT_EQ(held.holdMs, 500u);
    HttpResponse op = Send("GET", "/v1/doors", MakeBasicAuthToken("op", "pw1"), kGuesser);
    EXPECT_EQ(op.status, 403);
    // A 403 counts like a 401: op's password is right, yet this is the seventh refusal from the
    // address and doubles the hold.
    EXPECT_EQ(op.holdMs, 1000u);
    // The upload check shares its count with the ordinary routes, so guessing cannot be spread
    // over the two. This is the eighth refusal.
    HttpRequest check;
    check.authorization = kWrong;
    check.peer = kGuesser;
    HttpResponse checked = upload->first(check);
    EXPECT_EQ(checked.status, 401);
    EXPECT_EQ(checked.holdMs, 2000u);
    // Once an address is held, its refusals stop writing a pair each. These three are only
    // counted, for the summary line further down.
    EXPECT_FALSE(AnyAudit());

    // No credentials at all is no guess: never held, audited as ever, and counted nowhere.
    HttpResponse bare = Send("GET", "/v1/doors", "", kGuesser);
    EXPECT_EQ(bare.status, 401);
    EXPECT_EQ(bare.BodyText(), kUnauthenticated);
    EXPECT_EQ(bare.holdMs, 0u);
    EXPECT_TRUE(Audited("", 401, 403));
    // Nor does another address share the guesser's count.
    HttpResponse other = Send("GET", "/v1/doors", kWrong, "192.0.2.11");
    EXPECT_EQ(other.status, 401);
    EXPECT_EQ(other.holdMs, 0u);
    EXPECT_TRUE(Audited("api", 401, 403));
    EXPECT_EQ(Send("GET", "/v1/doors", MakeBasicAuthToken("api", "pw"), "192.0.2.11").holdMs, 0u);

    // The guesser's refusals are written once a minute, as one line.
    log_.Clear();
    clock_.Advance(std::chrono::seconds(30));
    // Only 30 s after the first held refusal, so nothing is written yet. The exact comparison of
    // the log below would show a line written here.
    EXPECT_EQ(Send("GET", "/v1/doors", kWrong, kGuesser).holdMs, 4000u);
    clock_.Advance(std::chrono::seconds(30));
    // This refusal comes 60 s after the first held one and so writes the summary, counting itself.
    EXPECT_EQ(Send("GET", "/v1/doors", kWrong, kGuesser).holdMs, 8000u);
    const std::string kSummary =
        "[N] Authentication, interface: Api, username: api, failed logins from 192.0.2.10: ";
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{kSummary + "5 in 60 s"});

    // The right password waits too, then writes what is owed before its own lines and clears.
    log_.Clear();
    clock_.Advance(std::chrono::seconds(1));
    // One refusal after the summary, not yet written. It is what the right password then finds
    // owed.
    EXPECT_EQ(Send("GET", "/v1/doors", kWrong, kGuesser).holdMs, 16000u);
    HttpResponse right = Send("GET", "/v1/doors", MakeBasicAuthToken("api", "pw"), kGuesser);
    EXPECT_EQ(right.status, 200);
    EXPECT_EQ(right.holdMs, 30000u);
    // The time runs from the first refusal not yet written, not from the last summary. The clock
    // stood still between that refusal and this login, hence "1 in 0 s" and not 1 s.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                kSummary + "1 in 0 s",
                                std::string(kAuthLine) + "api, status: 200",
                                std::string(kAuthzLine) + "api, status: 200",
                            }));
    // The success set the count back to nothing, so the address has its free refusals again.
    EXPECT_EQ(Send("GET", "/v1/doors", kWrong, kGuesser).holdMs, 0u);
}

// The listener is shared and can outlive the router, so the router has to take its handlers and
// upload routes off it when destroyed. Otherwise a later request would be handed to a router that
// is gone.
TEST(ApiRouterLifeTest, DestroyedRouterLeavesTheServerBare) {
    auto server = std::make_shared<HttpListener>(0, "", "");
    {
        ApiRouter router(server, "", "");
        router.AddUploadRoute("/aliases/import",
                              [](int, const std::vector<uint8_t>&) { return true; });
        // The router already holds "/v1" for GET, so a second handler there is turned down. The
        // same call succeeds after the scope ends, which shows that the place was given back.
        EXPECT_FALSE(server->AddHandler("GET", "/v1", [](HttpRequest&) { return HttpResponse{}; }));
    }
    EXPECT_EQ(server->FindUpload("/v1/aliases/import"), nullptr);
    EXPECT_TRUE(server->AddHandler("GET", "/v1", [](HttpRequest&) { return HttpResponse{}; }));
}

// A route that answers later: a caller that can take it so gets it as it is, audited once it
// comes with the status it came with; any other caller (a direct call) gets the answer itself.
TEST_F(ApiRouterTest, AnAnswerGivenLaterIsAuditedWithItsOwnStatus) {
    // Written by the handler and read by the verdict thread, so every access goes through
    // std::atomic_load or std::atomic_store.
    std::shared_ptr<DeferredAnswer> later;
    router_.Patch("/ports", [&later](HttpRequest&) {
        // The time given lies 20 s ahead, far more than the verdict thread needs, since it answers
        // as soon as it sees the object.
        auto answer = std::make_shared<DeferredAnswer>(DeferredAnswer::Clock::now() +
                                                       std::chrono::seconds(20));
        std::atomic_store(&later, answer);
        HttpResponse response;
        response.later = answer;
        return response;
    });
    for (const bool answerLater : {true, false}) {
        SCOPED_TRACE(answerLater);
        log_.Clear();
        HttpRequest request;
        request.method = "PATCH";
        request.path = "/v1/ports";
        request.authorization = MakeBasicAuthToken("api", "pw");
        request.answerLater = answerLater;
        // Started before the request because with answerLater false HandleRequest returns only
        // once the answer is there, so it has to be completed from another thread. The loop has no
        // time limit: if the handler never ran, the join below would hang.
        std::thread verdict([&later] {
            while (std::atomic_load(&later) == nullptr) {
                std::this_thread::yield();
            }
            HttpResponse answer;
            answer.status = 200;
            answer.SetBody("taken");
            std::atomic_load(&later)->Complete(answer);
        });
        HttpResponse response = server_->HandleRequest(request);
        // Joined before the first ASSERT, because returning with a joinable std::thread would end
        // the whole program. After it the answer is certain to be complete.
        verdict.join();
        if (answerLater) {
            ASSERT_NE(nullptr, response.later);
            HttpResponse delivered;
            // The answer is already complete, so the callback has run by the time DeliverTo
            // returns and the local can be read on the next line.
            response.later->DeliverTo([&delivered](HttpResponse r) { delivered = std::move(r); });
            response = delivered;
        }
        EXPECT_EQ(nullptr, response.later);
        EXPECT_EQ(200, response.status);
        EXPECT_EQ("taken", response.BodyText());
        // The log was cleared at the start of the round, so each way of answering has to write its
        // own pair of lines.
        EXPECT_TRUE(Audited("api", 200, 200));
        // Otherwise the next round's thread would find the old answer at once and complete that,
        // and the new request would be left without one.
        std::atomic_store(&later, std::shared_ptr<DeferredAnswer>());
    }
}

}  // namespace
