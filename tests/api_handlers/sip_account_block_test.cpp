// The configuration document's SIP account block: what it takes of an account, and that a refused
// block leaves the account exactly as it was.
#include <gtest/gtest.h>

#include <string>

#include "api/handlers/ApiController.h"

namespace {

ApiSipAccount Stored() {
    ApiSipAccount account;
    account.login = "100";
    account.password = "old";
    account.server = "sip.example";
    account.serverPort = 5080;
    account.transport = "tcp";
    account.regInterval = 600;
    return account;
}

TEST(SipAccountBlockTest, TakesLoginPasswordAndTheFirstServer) {
    const struct {
        const char* block;
        const char* server;
        uint16_t port;
        const char* password;
    } cases[] = {
        {R"({"login":"101","password":"pw","servers":["10.0.0.5:5070","other:1"]})", "10.0.0.5",
         5070, "pw"},
        {R"({"login":"101","password":"pw","servers":[]})", "sip.example", 5060, "pw"},
        {R"({"login":"101","password":"pw","servers":["10.0.0.5"]})", "10.0.0.5", 5060, "pw"},
        // The masked password a GET showed keeps the stored one.
        {R"({"login":"101","password":"****","servers":[]})", "sip.example", 5060, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        ApiSipAccount account = Stored();
        EXPECT_EQ(204, ApplySipAccountBlock(RequestParams(c.block), account));
        EXPECT_EQ("101", account.login);
        EXPECT_EQ(c.password, account.password);
        EXPECT_EQ(c.server, account.server);
        EXPECT_EQ(c.port, account.serverPort);
        // What the block does not carry stays.
        EXPECT_EQ("tcp", account.transport);
        EXPECT_EQ(600, account.regInterval);
    }
}

TEST(SipAccountBlockTest, RefusedBlockLeavesTheAccountUnchanged) {
    const char* blocks[] = {
        R"({"login":"101","password":"pw"})",
        R"({"login":"101","password":5,"servers":[]})",
        R"({"login":"101","password":"pw","servers":"10.0.0.5"})",
        R"({"login":"101","password":"pw","servers":[5]})",
        R"({"login":"101","password":"pw","servers":["10.0.0.5:99999"]})",
        R"({"login":"101","password":"pw","servers":["10.0.0.5:abc"]})",
        R"({"login":"101","password":"pw","servers":[""]})",
        // Texts that would break the account line out of its element.
        R"({"login":"1;transport=tls","password":"pw","servers":[]})",
        R"({"login":"101","password":"pw","servers":["evil>x:5060"]})",
    };
    for (const char* block : blocks) {
        SCOPED_TRACE(block);
        ApiSipAccount account = Stored();
        EXPECT_EQ(400, ApplySipAccountBlock(RequestParams(block), account));
        EXPECT_EQ("100", account.login);
        EXPECT_EQ("old", account.password);
        EXPECT_EQ("sip.example", account.server);
        EXPECT_EQ(5080, account.serverPort);
    }
}

}  // namespace
