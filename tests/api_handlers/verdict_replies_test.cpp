// What a change's verdict answers, from the one mapping every route uses, and that a refused
// settings block names its own key whatever else ran on its thread meanwhile: a change waiting in
// line behind a block runs on the block's thread as the block lets its section go.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/handlers/DirectoryReplies.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ControllerOnBroker.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/ErrorBodies.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;
using error_bodies::WrongKey;
using V = SettingsVerdict;

const char kKept[] = "route's own body";
const char kUnconfirmed[] =
    R"({"error":{"message":"Internal error, the change was sent and is not confirmed: read it )"
    R"(back before sending it again","code":8}})";
const char kStorageFull[] =
    R"({"error":{"message":"Internal error, storage is full: the change was not stored, )"
    R"(nothing changed","code":8}})";
const char kNotApplied[] =
    R"({"error":{"message":"Internal error, the system could not write a file for the change: )"
    R"(it was kept and is not in effect, send it again","code":8}})";
const char kNotAppliedFull[] =
    R"({"error":{"message":"Internal error, storage is full: the change was kept and is not in )"
    R"(effect, send it again once there is room","code":8}})";
const char kInternalRequest[] =
    R"({"error":{"message":"Error in internal HTTP request","code":4}})";
const char kInternal[] = R"({"error":{"message":"Internal error","code":8}})";
const char kDirectoryFull[] =
    R"({"error":{"message":"Internal error, the directory is full","code":8}})";

V Verdict(V::Kind kind) {
    V verdict;
    verdict.kind = kind;
    if (kind == V::kRefused) {
        // The intercom's member; the client is told the key it sent.
        verdict.field = "server";
        verdict.section = TOPIC_SETTINGS_SYSLOG_SET;
    }
    return verdict;
}

TEST(VerdictReply, EveryVerdictHasOneStatusAndBody) {
    const struct {
        V::Kind kind;
        int status;
        std::string kept;        // the route's failures keep their body
        std::string withCode;    // the route names a failure code
        std::string refusedKey;  // as a block reports it
    } cases[] = {
        {V::kTaken, 201, kKept, kKept, ""},
        {V::kUnchanged, 201, kKept, kKept, ""},
        {V::kRefused, 400, WrongKey("address"), WrongKey("address"), "'address'"},
        {V::kNotSent, 503, kKept, kInternalRequest, ""},
        {V::kNoVerdict, 504, kKept, kUnconfirmed, ""},
        {V::kNoSection, 500, kKept, kInternalRequest, ""},
        {V::kNotKept, 507, kStorageFull, kStorageFull, ""},
        {V::kNotFound, 404, kKept, kInternalRequest, ""},
        {V::kNotApplied, 500, kNotApplied, kNotApplied, ""},
        {V::kNotAppliedFull, 507, kNotAppliedFull, kNotAppliedFull, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const V verdict = Verdict(c.kind);
        HttpResponse kept = StartReply(500);
        kept.SetBody(kKept);
        VerdictReply(kept, verdict, 201, API_ERROR_WRONG_PARAMETERS);
        EXPECT_EQ(c.status, kept.status);
        EXPECT_EQ(c.kept, kept.BodyText());

        HttpResponse named = StartReply(500);
        named.SetBody(kKept);
        VerdictReply(named, verdict, 201, API_ERROR_WRONG_PARAMETERS, API_ERROR_INTERNAL_REQUEST);
        EXPECT_EQ(c.status, named.status);
        EXPECT_EQ(c.withCode, named.BodyText());

        // A verdict that comes later is answered the same way.
        HttpResponse later = StartReply(500);
        later.SetBody(kKept);
        const HttpResponse answered = VerdictAnswer(later, 201, API_ERROR_WRONG_PARAMETERS,
                                                    API_ERROR_INTERNAL_REQUEST)(verdict);
        EXPECT_EQ(c.status, answered.status);
        EXPECT_EQ(c.withCode, answered.BodyText());

        const BlockOutcome outcome = VerdictOutcome(verdict, 201);
        EXPECT_EQ(c.status, outcome.status);
        EXPECT_EQ(c.refusedKey, outcome.refusedKey);
    }
}

// Where a refusal is the keeper's own fault (the doors, the uploads) it is a 500, told as the
// other failures without words of their own.
TEST(VerdictReply, ARefusalTheKeeperOwnsIsAFailure) {
    const struct {
        int failCode;
        std::string body;
    } cases[] = {
        {API_ERROR_INTERNAL, kInternal},
        {kKeepBody, kKept},
        {kNoBody, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failCode);
        HttpResponse response = StartReply(204);
        response.SetBody(kKept);
        VerdictReply(response, Verdict(V::kRefused), VerdictRule{204, kRefusalIsFault, c.failCode});
        EXPECT_EQ(500, response.status);
        EXPECT_EQ(c.body, response.BodyText());
    }
}

// A directory change that was not done: the directory's own words where it has them (504, 507),
// else the route's failure, 500 with the internal error body or without a body.
TEST(DirectoryFailReply, EveryOutcomeHasOneStatusAndBody) {
    using O = DirectoryOutcome;
    const struct {
        O outcome;
        int status;
        std::string withCode;  // the route names the internal error
        std::string bare;      // the route answers its failures without a body
    } cases[] = {
        {O::kDone, 500, kInternal, ""},
        {O::kFailed, 500, kInternal, ""},
        {O::kNotFound, 500, kInternal, ""},
        {O::kUnconfirmed, 504, kUnconfirmed, kUnconfirmed},
        {O::kNotStored, 507, kStorageFull, kStorageFull},
        {O::kFull, 507, kDirectoryFull, kDirectoryFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        HttpResponse named = StartReply(204);
        named.SetBody(kKept);
        DirectoryFailReply(named, c.outcome);
        EXPECT_EQ(c.status, named.status);
        EXPECT_EQ(c.withCode, named.BodyText());

        HttpResponse bare = StartReply(204);
        bare.SetBody(kKept);
        DirectoryFailReply(bare, c.outcome, kNoBody);
        EXPECT_EQ(c.status, bare.status);
        EXPECT_EQ(c.bare, bare.BodyText());
    }
    // An add's result: only the three outcomes of the directory's own are answered here.
    for (const int32_t result : {0, static_cast<int32_t>(API_ERROR_INTERNAL)}) {
        HttpResponse left = StartReply(201);
        EXPECT_FALSE(DirectoryOutcomeReply(left, result)) << result;
        EXPECT_EQ(201, left.status);
    }
    HttpResponse unconfirmed = StartReply(201);
    EXPECT_TRUE(DirectoryOutcomeReply(unconfirmed, kChangeUnconfirmed));
    EXPECT_EQ(504, unconfirmed.status);
    EXPECT_EQ(kUnconfirmed, unconfirmed.BodyText());
}

const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0}])";
const char kDisplay[] = R"({"welcomeDisplay":0,"displayMessage":"Hello","changeLineTimeout":3000,)"
                        R"("changeSymbolTimeout":10,"language":0,"adminPassword":"1234"})";

class BlockRefusalTest : public api_handlers_test::ControllerOnBroker {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartController({"settings/display/set"}, "api:pw\n"));
        Deliver("users/list", kUsers);
        Deliver("settings/display/get", kDisplay);
    }

    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }
    HttpResponse Call(const std::string& path, const std::string& body) {
        HttpRequest request;
        request.method = "PATCH";
        request.path = "/v1" + path;
        request.body = body;
        request.authorization = MakeBasicAuthToken("api", "pw");
        request.answerLater = true;
        return router_->HandleRequest(request);
    }
};

// The import's display block waits for its verdict holding the display section; a display change
// asked meanwhile takes its place in line and runs on the import's thread once the block lets the
// section go, refused naming its own key. The import's next block is refused without a key: its
// answer names none, and the queued change's answer names its own.
TEST_F(BlockRefusalTest, ARefusedBlockNamesOnlyItsOwnKey) {
    std::future<HttpResponse> import = std::async(std::launch::async, [this] {
        return Call("/configuration",
                    R"({"display":{"welcome_display":0,"lang":"en","admin_password":"****",)"
                    R"("text":"Hi"},"audio":{}})");
    });
    ASSERT_TRUE(sent_->WaitFor(1, 60000)) << "the import's display block was not sent";
    const HttpResponse queued = Call(
        "/settings/display", R"({"welcome_display":0,"lang":"de","admin_password":"","text":""})");
    ASSERT_NE(nullptr, queued.later) << queued.status << " " << queued.BodyText();
    // The intercom takes the import's change: the section comes back with it.
    const std::string envelope = sent_->Messages()[0].payload;
    const size_t settings = envelope.find(R"("settings":)");
    ASSERT_NE(std::string::npos, settings) << envelope;
    const size_t start = settings + std::string(R"("settings":)").size();
    Deliver("settings/display/get", envelope.substr(start, envelope.rfind('}') - start));

    ASSERT_EQ(std::future_status::ready, import.wait_for(60s));
    const HttpResponse imported = import.get();
    EXPECT_EQ(400, imported.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong settings format, wrong audio settings; applied: )"
              R"(display","code":24}})",
              imported.BodyText());
    const HttpResponse refused = queued.later->Await();
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ(WrongKey("lang"), refused.BodyText());
}

}  // namespace
