// The account and password policy routes through the router, with the controller's broker
// connection on a real broker: replies, the requests the accounts service gets, and what is never
// sent. User lists and the accounts service's answers are handed to the cache as they would
// arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/TagScope.h"
#include "tests/support/ErrorBodies.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

const char kUsers[] = R"([{"name":"admin","password":"****","role":255,"rights":0},)"
                      R"({"name":"api","password":"****","role":40,"rights":0},)"
                      R"({"name":"op","password":"****","role":100,"rights":0},)"
                      R"({"name":"cu1","password":"****","role":500,"rights":3}])";
const char kInternalError[] = R"({"error":{"message":"Internal error","code":8}})";
const char kAdminRefused[] =
    R"({"error":{"message":"Administrator account can't be modified","code":34}})";
const char kNotFound[] = R"({"error":{"message":"Account not found","code":21}})";
const char kNotSecure[] = R"({"error":{"message":"Password isn't secure","code":17}})";
const char kMismatch[] = R"({"error":{"message":"Current password mismatch","code":22}})";
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kWrongParameters[] = R"({"error":{"message":"Wrong parameters","code":1}})";
using error_bodies::WrongKey;

// The tag of the last list request the accounts service got: the list it sends answers under it.
class ListRequests : public MqttHandler {
public:
    ListRequests() {
        topics_.insert("users/list/retrieve");
        connection_.AddHandler(this);
    }
    ~ListRequests() override { connection_.RemoveHandler(this); }
    bool Start() {
        connection_.Start("ZorIntercomeV1");
        return test_support::WaitSubscribed(connection_);
    }
    int OnMessage(const char*, const char*, int) override {
        last_ = MqttCurrentTag();
        return 1;
    }
    MqttTag Last() const { return last_.load(); }

private:
    MqttConnection connection_;
    std::atomic<MqttTag> last_{0};
};

// Hands a text to the cache again and again while it lives, as the answer to the last list
// request, so that a request waiting on its slot gets it whenever it started waiting.
class Repeater {
public:
    Repeater(SettingsCache& cache, const ListRequests& requests, std::string topic,
             std::string payload)
        : Repeater(cache, requests, std::move(topic), [payload] { return payload; }) {}
    // The text as it is at each turn.
    Repeater(SettingsCache& cache, const ListRequests& requests, std::string topic,
             std::function<std::string()> payload)
        : thread_([this, &cache, &requests, topic, payload] {
              while (!stop_) {
                  const std::string text = payload();
                  {
                      const TagScope tag(requests.Last());
                      cache.OnMessage(topic.c_str(), text.c_str(), static_cast<int>(text.size()));
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Repeater() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class AccountHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"users/#", "settings/security/set",
                                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(sent_->Start());
        ASSERT_TRUE(requests_.Start());
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << "api:pw\nop:pw\n";
        // Made before the connection starts, so that the connection subscribes to what it hears.
        controller_ = std::make_unique<ApiController>(router_, connection_);
        connection_->Start("Quenta");
        // What the connection sends as it comes up goes before any mark.
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
        ListArrives();
        ASSERT_EQ(401, Call("GET", "/v1/settings/account", "", "").status);
    }
    void TearDown() override {
        lists_.reset();
        controller_.reset();
    }

    void ListArrives(const std::string& list = kUsers) {
        controller_->Settings().OnMessage("users/list", list.c_str(),
                                          static_cast<int>(list.size()));
    }
    // A request empties the reply slot first: the list keeps coming until the test ends or stops
    // it.
    void ListsAnswer(const std::string& list = kUsers) {
        lists_.reset();
        lists_ = std::make_unique<Repeater>(controller_->Settings(), requests_, "users/list", list);
    }
    // One list until the accounts service got a request on that topic, the other one after.
    void ListsAround(const std::string& topic, const std::string& before,
                     const std::string& after) {
        lists_.reset();
        const size_t seen = sent_->Payloads(topic).size();
        lists_ = std::make_unique<Repeater>(controller_->Settings(), requests_, "users/list", [=] {
            return sent_->Payloads(topic).size() > seen ? after : before;
        });
    }
    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }

    HttpResponse Call(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& user = "api") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.authorization = user.empty() ? "" : MakeBasicAuthToken(user, "pw");
        return router_->HandleRequest(request);
    }
    // The messages the accounts service and the intercom got, after the connection's own ones.
    std::vector<TestMessage> SentAfter(size_t count) {
        EXPECT_TRUE(sent_->WaitFor(count + start_)) << count;
        std::vector<TestMessage> all = sent_->Messages();
        return std::vector<TestMessage>(all.begin() + static_cast<long>(start_), all.end());
    }
    void Mark() {
        ASSERT_TRUE(sent_->Settle(broker_));
        start_ = sent_->Messages().size();
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> sent_;
    ListRequests requests_;
    std::unique_ptr<Repeater> lists_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_;
    size_t start_ = 0;
};

TEST_F(AccountHandlersTest, ListsTheAccountsOfAFreshListOrFailsOnSilence) {
    ListsAnswer();
    HttpResponse listed = Call("GET", "/v1/settings/account", "");
    EXPECT_EQ(200, listed.status);
    std::string custom = R"({"account":"cu1","role":"custom_user")";
    const std::string body = listed.BodyText();
    EXPECT_EQ(0u, body.find(R"([{"account":"admin","role":"admin"},)"
                            R"({"account":"api","role":"api_user"},)"
                            R"({"account":"op","role":"operator"},)" +
                            custom + R"(,"watch":true,)"))
        << body;
    EXPECT_EQ(31,
              std::count(body.begin() + static_cast<long>(body.find(custom)), body.end(), ':') - 2);

    lists_.reset();
    HttpResponse silent = Call("GET", "/v1/settings/account", "");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ(kInternalError, silent.BodyText());

    // Accounts of a role without a name are left out, first or last, and the list stays JSON.
    ListsAnswer(R"([{"name":"x1","password":"****","role":7,"rights":0},)"
                R"({"name":"api","password":"****","role":40,"rights":0},)"
                R"({"name":"x2","password":"****","role":7,"rights":0}])");
    HttpResponse unnamed = Call("GET", "/v1/settings/account", "");
    EXPECT_EQ(200, unnamed.status);
    EXPECT_EQ(R"([{"account":"api","role":"api_user"}])", unnamed.BodyText());
}

TEST_F(AccountHandlersTest, CreatesAccountsUnderTheRoleAndPolicyChecks) {
    Deliver("settings/security/get", R"({"pwdComplexity":false,"pwdMinLength":8,"autoLogout":0})");
    const struct {
        const char* body;
        int status;
        std::string reply;
    } refused[] = {
        {R"({"account":"root","password":"Entry7pass_ok","role":"admin"})", 403, kAdminRefused},
        {R"({"account":"bob","password":"Entry7pass_ok","role":"none"})", 400, WrongKey("role")},
        {R"({"account":"bob","password":"Entry7pass_ok","role":"king"})", 400, WrongKey("role")},
        {R"(["account"])", 400, ""},
        {"not json", 400, ""},
        {R"({"account":"cu","password":"Entry7pass_ok","role":"custom_user","sample":4})", 400,
         WrongKey("sample")},
        {R"({"account":"bob","password":"short7","role":"api_user"})", 400, kNotSecure},
        // What the intercom would refuse, or store cut, is refused before it is sent.
        {R"({"account":"bob","password":"Entry7@pass","role":"api_user"})", 400,
         WrongKey("password")},
        {R"({"account":"b b","password":"Entry7pass_ok","role":"api_user"})", 400,
         WrongKey("account")},
        {R"({"account":"bob","password":"Entry7pass_ok_123456789012345678901234567890123456789012345678901","role":"api_user"})",
         400, WrongKey("password")},
    };
    Mark();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        HttpResponse response = Call("POST", "/v1/settings/account", c.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    // Created once a list holds the account; nothing of the refused bodies went out before it.
    // Every list keeps the caller's own account: the logins follow the lists.
    const std::string api = R"({"name":"api","password":"****","role":40,"rights":0})";
    ListsAnswer("[" + api + R"(,{"name":"bob","password":"****","role":40,"rights":0}])");
    HttpResponse added = Call("POST", "/v1/settings/account",
                              R"({"account":"bob","password":"Entry7pass_ok","role":"api_user"})");
    EXPECT_EQ(201, added.status);
    EXPECT_TRUE(added.body.empty());
    ListsAnswer("[" + api + R"(,{"name":"cu","password":"****","role":500,"rights":47418247}])");
    HttpResponse custom =
        Call("POST", "/v1/settings/account",
             R"({"account":"cu","password":"Entry7pass_ok","role":"custom_user","sample":2})");
    EXPECT_EQ(201, custom.status);
    // An account with rights asks for the list first: the rights table must have room.
    auto sent = SentAfter(5);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ("users/add", sent[0].topic);
    EXPECT_EQ(R"({"name":"bob","password":"Entry7pass_ok","role":40,"rights":0})", sent[0].payload);
    EXPECT_EQ("users/list/retrieve", sent[1].topic);
    EXPECT_EQ("users/list/retrieve", sent[2].topic);
    EXPECT_EQ(R"({"name":"cu","password":"Entry7pass_ok","role":500,"rights":47418247})",
              sent[3].payload);

    // A name that is taken: the intercom's refusal, however many lists still come.
    ListsAnswer();
    Repeater invalid(controller_->Settings(), requests_, "device/answers",
                     R"({"p":1,"m":"[E] AddUser. Username is invalid"})");
    HttpResponse refusedByService =
        Call("POST", "/v1/settings/account",
             R"({"account":"op","password":"Entry7pass_ok","role":"api_user"})");
    EXPECT_EQ(500, refusedByService.status);
    EXPECT_EQ(kInternalError, refusedByService.BodyText());
}

TEST_F(AccountHandlersTest, DeletesOnlyExistingAccountsThatAreNoAdministrator) {
    const struct {
        const char* body;
        int status;
        std::string reply;
    } cases[] = {
        {R"({"account":"admin"})", 403, kAdminRefused}, {R"({"account":"API"})", 404, kNotFound},
        {R"({"account":"ghost"})", 404, kNotFound},     {"{", 400, kWrongJson},
        {R"({"account":7})", 400, WrongKey("account")}, {R"({"account":"api"})", 204, ""},
    };
    const std::string withoutApi = R"([{"name":"admin","password":"****","role":255,"rights":0},)"
                                   R"({"name":"op","password":"****","role":100,"rights":0}])";
    Mark();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Gone from the lists once the deletion reached the service.
        ListsAround("users/delete", kUsers, withoutApi);
        HttpResponse response = Call("DELETE", "/v1/settings/account", c.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    auto sent = SentAfter(6);
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ("users/list/retrieve", sent[3].topic);
    EXPECT_EQ("users/delete", sent[4].topic);
    EXPECT_EQ(R"({"old_name":"api"})", sent[4].payload);
    EXPECT_EQ("users/list/retrieve", sent[5].topic);
}

TEST_F(AccountHandlersTest, ChangesPasswordsUnderThePolicyAndTheServicesAnswer) {
    Deliver("settings/security/get", R"({"pwdComplexity":false,"pwdMinLength":8,"autoLogout":0})");
    Mark();
    HttpResponse weak =
        Call("PATCH", "/v1/settings/account/password",
             R"({"account":"op","current_password":"pw","new_password":"1234567"})");
    EXPECT_EQ(400, weak.status);
    EXPECT_EQ(kNotSecure, weak.BodyText());
    EXPECT_EQ(400, Call("PATCH", "/v1/settings/account/password", "[").status);
    EXPECT_EQ(kWrongJson, Call("PATCH", "/v1/settings/account/password", "[").BodyText());
    HttpResponse missing = Call("PATCH", "/v1/settings/account/password",
                                R"({"account":"op","new_password":"12345678"})");
    EXPECT_EQ(400, missing.status);
    EXPECT_EQ(WrongKey("current_password"), missing.BodyText());
    // An empty current password is no password: a locked account is not set through this route.
    HttpResponse empty =
        Call("PATCH", "/v1/settings/account/password",
             R"({"account":"op","current_password":"","new_password":"12345678"})");
    EXPECT_EQ(400, empty.status);
    EXPECT_EQ(WrongKey("current_password"), empty.BodyText());

    const std::string body =
        R"({"account":"op","current_password":"pw","new_password":"12345678"})";
    {
        ListsAnswer();
        Repeater answer(controller_->Settings(), requests_, "device/answers",
                        R"({"p":1,"m":"[E] SetUserPassword error"})");
        HttpResponse mismatch = Call("PATCH", "/v1/settings/account/password", body);
        EXPECT_EQ(400, mismatch.status);
        EXPECT_EQ(kMismatch, mismatch.BodyText());
    }
    {
        ListsAnswer();
        Repeater answer(controller_->Settings(), requests_, "device/answers",
                        R"({"p":1,"m":"[E] SetUserPassword error 0"})");
        HttpResponse failed = Call("PATCH", "/v1/settings/account/password", body);
        EXPECT_EQ(500, failed.status);
        EXPECT_EQ(kInternalError, failed.BodyText());
    }
    // Changed once a list came and the password file holds the new password.
    std::ofstream(root_.Make(ApiController::kPasswordFile), std::ios::trunc)
        << "api:pw\nop:12345678\n";
    ListsAnswer();
    HttpResponse changed = Call("PATCH", "/v1/settings/account/password", body);
    EXPECT_EQ(204, changed.status);
    EXPECT_TRUE(changed.body.empty());
    // The weak password asked for no list: the first message is the first real attempt's.
    auto sent = SentAfter(9);
    ASSERT_EQ(9u, sent.size());
    EXPECT_EQ("users/list/retrieve", sent[0].topic);
    EXPECT_EQ("users/set/password", sent[7].topic);
    // The intercom is told which login asks.
    EXPECT_EQ(R"({"name":"op","old_pass":"pw","new_pass":"12345678","whoIsUser":"api"})",
              sent[7].payload);

    lists_.reset();
    HttpResponse unknown =
        Call("PATCH", "/v1/settings/account/password",
             R"({"account":"nobody","current_password":"a","new_password":"12345678"})");
    EXPECT_EQ(500, unknown.status);  // no list came: silence
}

TEST_F(AccountHandlersTest, RightsOnlyForCustomUsers) {
    Mark();
    ListsAnswer();
    HttpResponse operatorRights =
        Call("PATCH", "/v1/settings/account/rights", R"({"account":"op","watch":true})");
    EXPECT_EQ(400, operatorRights.status);
    EXPECT_EQ(WrongKey("account"), operatorRights.BodyText());
    ListsAnswer();
    EXPECT_EQ(
        400,
        Call("PATCH", "/v1/settings/account/rights", R"({"account":"cu1","watch":"yes"})").status);
    EXPECT_EQ(400, Call("PATCH", "/v1/settings/account/rights", R"({"watch":true})").status);
    ListsAnswer();
    EXPECT_EQ(kNotFound,
              Call("PATCH", "/v1/settings/account/rights", R"({"account":"CU1","watch":true})")
                  .BodyText());
    const std::string changedRights =
        R"([{"name":"api","password":"****","role":40,"rights":0},)"
        R"({"name":"cu1","password":"****","role":500,"rights":1048577}])";
    ListsAround("users/list/rights", kUsers, changedRights);
    HttpResponse changed = Call("PATCH", "/v1/settings/account/rights",
                                R"({"account":"cu1","watch":true,"notify":true})");
    EXPECT_EQ(204, changed.status);
    // Rights as they are: nothing sent.
    ListsAnswer(changedRights);
    EXPECT_EQ(204, Call("PATCH", "/v1/settings/account/rights",
                        R"({"account":"cu1","watch":true,"notify":true})")
                       .status);
    auto sent = SentAfter(7);
    ASSERT_EQ(7u, sent.size());
    EXPECT_EQ("users/list/rights", sent[4].topic);
    EXPECT_EQ(R"([{"name":"cu1","password":"","role":500,"rights":1048577}])", sent[4].payload);
}

// The rights table keeps the rights of the list's first ten users, under names of up to 63
// characters: other rights are refused with 400, before anything is sent when the list tells,
// else on the intercom's refusal.
TEST_F(AccountHandlersTest, RightsTheTableCannotKeepAreA400) {
    std::string ten = R"([{"name":"admin","password":"****","role":255,"rights":0},)"
                      R"({"name":"api","password":"****","role":40,"rights":0})";
    for (int i = 2; i < 10; ++i) {
        ten += R"(,{"name":"v)" + std::to_string(i) + R"(","password":"****","role":0,"rights":0})";
    }
    const std::string eleven = ten + R"(,{"name":"cu11","password":"****","role":500,"rights":0}])";
    ten += "]";
    Mark();
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        std::string list;
    };
    const Case upFront[] = {
        {"POST", "/v1/settings/account",
         R"({"account":"late","password":"Entry7pass_ok","role":"custom_user","sample":1})", ten},
        {"PATCH", "/v1/settings/account/rights", R"({"account":"cu11","watch":true})", eleven},
        {"POST", "/v1/settings/account",
         R"({"account":")" + std::string(64, 'n') +
             R"(","password":"Entry7pass_ok","role":"viewer"})",
         kUsers},
    };
    // The rights a list position cannot keep are named by the key that set them.
    const char* keys[] = {"sample", "watch", "account"};
    for (size_t i = 0; i < sizeof upFront / sizeof upFront[0]; ++i) {
        const Case& c = upFront[i];
        SCOPED_TRACE(c.body);
        ListsAnswer(c.list);
        HttpResponse response = Call(c.method, c.path, c.body);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(WrongKey(keys[i]), response.BodyText());
    }
    ListsAnswer(kUsers);
    // A list that changed since (another program's accounts): the intercom's refusal tells.
    const Case byIntercom[] = {
        {"POST", "/v1/settings/account",
         R"({"account":"late","password":"Entry7pass_ok","role":"custom_user","sample":1})",
         R"({"p":1,"m":"[E] MqttAuthService::CommitChanges. Rights cannot be kept, nothing changed"})"},
        {"PATCH", "/v1/settings/account/rights", R"({"account":"cu1","watch":false})",
         R"({"p":1,"m":"[E] UpdateUsersRights. Rights cannot be kept, nothing changed"})"},
    };
    for (const Case& c : byIntercom) {
        SCOPED_TRACE(c.body);
        Repeater refusal(controller_->Settings(), requests_, "device/answers", c.list);
        HttpResponse response = Call(c.method, c.path, c.body);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(kWrongParameters, response.BodyText());
    }
    // Nothing of the first three went out; only the last two requests did.
    ASSERT_TRUE(sent_->Settle(broker_));
    std::vector<std::string> changes;
    for (const TestMessage& message : sent_->Messages()) {
        if (message.topic == "users/add" || message.topic == "users/list/rights") {
            changes.push_back(message.topic);
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"users/add", "users/list/rights"}));
}

TEST_F(AccountHandlersTest, PasswordPolicyIsCheckedSentAndReadFromTheCache) {
    HttpResponse before = Call("GET", "/v1/settings/security/password_policy", "");
    EXPECT_EQ(500, before.status);
    EXPECT_TRUE(before.body.empty());

    const std::pair<const char*, const char*> refused[] = {
        {R"({"pwdComplexity":true,"pwdMinLength":65,"autoLogout":0})", "pwdMinLength"},
        {R"({"pwdComplexity":true,"pwdMinLength":3,"autoLogout":0})", "pwdMinLength"},
        {R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":10081})", "autoLogout"},
        {R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":-1})", "autoLogout"},
        {R"({"pwdComplexity":true,"pwdMinLength":-1,"autoLogout":0})", "pwdMinLength"},
        {R"({"pwdComplexity":true,"pwdMinLength":8})", "autoLogout"},
        {R"({"pwdComplexity":1,"pwdMinLength":8,"autoLogout":0})", "pwdComplexity"},
    };
    Mark();
    for (const auto& [body, key] : refused) {
        SCOPED_TRACE(body);
        HttpResponse response = Call("PATCH", "/v1/settings/security/password_policy", body);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(WrongKey(key), response.BodyText());
    }
    EXPECT_EQ(kWrongJson,
              Call("PATCH", "/v1/settings/security/password_policy", "nope").BodyText());
    // The intercom's part: a change comes back as the section holding it.
    SectionEchoPeer echo(
        [this](const std::string& topic, const std::string& section) { Deliver(topic, section); });
    ASSERT_TRUE(echo.Start());
    const std::string policy = R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0})";
    EXPECT_EQ(204, Call("PATCH", "/v1/settings/security/password_policy", policy).status);
    auto sent = SentAfter(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/security/set", sent[0].topic);
    EXPECT_EQ(R"({"username":"api","interface":2,"settings":)" + policy + "}", sent[0].payload);

    Deliver("settings/security/get", policy);
    HttpResponse after = Call("GET", "/v1/settings/security/password_policy", "");
    EXPECT_EQ(200, after.status);
    EXPECT_EQ(policy, after.BodyText());
    // An operator is refused before any handler runs.
    EXPECT_EQ(403, Call("GET", "/v1/settings/security/password_policy", "", "op").status);
}

}  // namespace
