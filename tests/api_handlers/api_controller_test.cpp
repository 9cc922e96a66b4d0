// The controller's token lists: broker accounts paired with their password lines, as the router
// then answers for them.
#include "api/handlers/ApiController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

class ApiControllerTest : public ::testing::Test {
protected:
    void WritePasswords(const std::string& lines) {
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << lines;
    }

    // The router's answer to GET /v1/doors with these credentials.
    int StatusFor(const std::string& user, const std::string& password) {
        HttpRequest request;
        request.method = "GET";
        request.path = "/v1/doors";
        request.authorization = MakeBasicAuthToken(user, password);
        return router_->HandleRequest(request).status;
    }

    void Deliver(const std::string& list) {
        controller_->Settings().OnMessage("users/list", list.c_str(),
                                          static_cast<int>(list.size()));
    }

    ScratchRoot root_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_ =
        std::make_unique<ApiController>(router_, connection_);
};

TEST_F(ApiControllerTest, OnlyApiUsersWithAPasswordLineAreAuthorized) {
    WritePasswords("api:pw\nop:pw1\nadmin:a:b\n\nstray\nviewer:vw\n");
    controller_->OnUserList({
        {"api", "", 40, 0},
        {"op", "", 100, 0},
        {"admin", "", 255, 0},
        {"ghost", "", 40, 0},
        {"api2", "", 40, 0},
    });
    const struct {
        const char* user;
        const char* password;
        int status;
    } cases[] = {
        {"api", "pw", 500},     // authorized: the route has no handler yet
        {"api", "pw1", 401},    // another account's password
        {"op", "pw1", 403},     // authenticated, not an api_user
        {"admin", "a:b", 403},  // the text after the first ':' is the password
        {"ghost", "x", 401},    // no password line: in neither list
        {"viewer", "vw", 401},  // a line but no account
        {"api2", "", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        EXPECT_EQ(c.status, StatusFor(c.user, c.password));
    }
}

TEST_F(ApiControllerTest, EveryListFromTheCacheReplacesBothListsWithTheFileAsItIsThen) {
    WritePasswords("api:pw\nop:pw1\n");
    Deliver(R"([{"name":"api","role":40,"rights":0},{"name":"op","role":100,"rights":0}])");
    EXPECT_EQ(500, StatusFor("api", "pw"));
    EXPECT_EQ(403, StatusFor("op", "pw1"));

    // The account changed role and the other's password changed: the next list shows both.
    WritePasswords("api:new\nop:pw1\n");
    Deliver(R"([{"name":"api","role":40,"rights":0},{"name":"op","role":40,"rights":0}])");
    EXPECT_EQ(401, StatusFor("api", "pw"));
    EXPECT_EQ(500, StatusFor("api", "new"));
    EXPECT_EQ(500, StatusFor("op", "pw1"));

    // A list that is no list is refused: the logins stay.
    {
        LogCapture log;
        Deliver("garbage");
        EXPECT_TRUE(log.Contains("[E] user list refused: not an account list"));
        EXPECT_EQ(500, StatusFor("api", "new"));
    }
    // An empty list empties them.
    Deliver("[]");
    LogCapture log;
    EXPECT_EQ(401, StatusFor("api", "new"));
    EXPECT_TRUE(log.Contains("[I] All auth tokens list is empty"));
}

TEST_F(ApiControllerTest, WithoutThePasswordFileNobodyGetsIn) {
    controller_->OnUserList({{"api", "", 40, 0}});
    LogCapture log;
    EXPECT_EQ(401, StatusFor("api", ""));
    EXPECT_EQ(401, StatusFor("api", "pw"));
    EXPECT_TRUE(log.Contains("[I] All auth tokens list is empty"));
}

}  // namespace
