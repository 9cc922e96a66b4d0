// Quenta beside the real intercom program: each REST change of the directory is answered from the
// directory's verdict on it (taken, or full), and a DELETE of a key or code looks it up once,
// sends the delete and takes the verdict: four broker hops, no look-up after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage/CallersAliasesList.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// Apartment 12 on a handset line with a key, a public key and a public code.
const char kSeed[] = R"({"username":"admin","interface":2,"settings":[)"
                     R"({"k":"12","v":"1012","ct":1,"uc":"","akc":"","os":1,"dtuc":0},)"
                     R"({"k":"12","v":"","ct":0,"uc":"","akc":"00000000A1B2C3","os":1,"dtuc":0},)"
                     R"({"k":"","v":"","ct":0,"uc":"","akc":"00000000E1E2E3","os":1,"dtuc":0},)"
                     R"({"k":"","v":"","ct":0,"uc":"5555","akc":"","os":1,"dtuc":0}]})";

class DirectoryChangeVerdictsTest : public IntercomQuentaTest {
protected:
    DirectoryChangeVerdictsTest() : IntercomQuentaTest("dcv", 60) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(seen_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        // Sent again until answered: the program may not have subscribed yet.
        ASSERT_TRUE(WaitUntil(
            [&] {
                EXPECT_TRUE(broker_.Publish("aliases/add", kSeed));
                return WaitUntil([&] { return Count("aliases/change/verdict") > 0; }, 1000);
            },
            60000))
            << intercom_.Log();
        // A look-up in the full directory reads all of it.
        LengthenFirstAnswerWaits();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/rfids", 60000));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    size_t Count(const std::string& prefix) const {
        const std::vector<TestMessage> messages = seen_->Messages();
        return static_cast<size_t>(
            std::count_if(messages.begin(), messages.end(), [&prefix](const TestMessage& m) {
                return m.topic.compare(0, prefix.size(), prefix) == 0;
            }));
    }
    // The directory filled to its limit less one, from another program (no tag).
    void FillDirectory() {
        const int filled = CallersAliasesList::kLimit - 1 - 4;
        for (int from = 0; from < filled; from += 1000) {
            std::string items;
            for (int i = from; i < std::min(from + 1000, filled); ++i) {
                items += (items.empty() ? "" : ",") + std::string(R"({"k":"L)") +
                         std::to_string(i) +
                         R"(","v":"1","ct":0,"uc":"","akc":"","os":1,"dtuc":0})";
            }
            const size_t verdicts = Count("aliases/change/verdict");
            ASSERT_TRUE(broker_.Publish(
                "aliases/add", R"({"username":"admin","interface":2,"settings":[)" + items + "]}"));
            ASSERT_TRUE(
                WaitUntil([&] { return Count("aliases/change/verdict") > verdicts; }, 60000))
                << intercom_.Log();
        }
    }

    std::unique_ptr<TestSubscriber> seen_;
};

struct Change {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    bool upload;
    // The status while the directory has room, and once it is full.
    int taken;
    int full;
};

TEST_F(DirectoryChangeVerdictsTest, EachChangeIsAnsweredByItsVerdict) {
    const Change changes[] = {
        {"add", "POST", "/v1/rfids", R"({"rfid":"000000000000E1"})", false, 201, 507},
        {"update", "PATCH", "/v1/rfids/00000000E1E2E3", R"({"door_access":[3]})", false, 204, 204},
        {"import batch", "POST", "/v1/aliases/import", "k;v;ct;uc;akc;os;dtuc\r\n40;40;0;;;1;0\r\n",
         true, 200, 507},
        {"delete", "DELETE", "/v1/codes/5555", "", false, 204, 204},
    };
    const auto send = [this](const Change& change) {
        return Curl(change.method, change.path, change.body, "api_user", kApiPassword,
                    change.upload);
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const size_t verdicts = Count("aliases/change/verdict");
        const Reply reply = send(change);
        EXPECT_EQ(change.taken, reply.status) << reply.body << quenta_.Output();
        ASSERT_TRUE(seen_->Settle(broker_));
        EXPECT_EQ(verdicts + 1, Count("aliases/change/verdict"));
    }
    // Put back what the first round changed, then fill the directory but for one record.
    ASSERT_EQ(204, Curl("DELETE", "/v1/rfids/000000000000E1", "").status);
    ASSERT_EQ(201, Curl("POST", "/v1/codes", R"({"code":"5555"})").status);
    ASSERT_EQ(204, Curl("DELETE", "/v1/apartments/40", "").status);
    ASSERT_EQ(204, Curl("PATCH", "/v1/rfids/00000000E1E2E3", R"({"door_access":[1]})").status);
    ASSERT_NO_FATAL_FAILURE(FillDirectory());
    ASSERT_EQ(201, Curl("POST", "/v1/rfids", R"({"rfid":"000000000000F1"})").status);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const Reply reply = send(change);
        EXPECT_EQ(change.full, reply.status) << reply.body << quenta_.Output();
        if (change.full == 507) {
            EXPECT_TRUE(Has(reply.body, "the directory is full")) << reply.body;
        }
    }
}

TEST_F(DirectoryChangeVerdictsTest, ADeleteOfAKeyOrCodeTakesFourHops) {
    const struct {
        const char* path;
        const char* filter;
    } deletes[] = {
        {"/v1/rfids/00000000E1E2E3", "aliases/filter/accesskey"},
        {"/v1/codes/5555", "aliases/filter/unlockcode"},
    };
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.path);
        ASSERT_TRUE(seen_->Settle(broker_));
        const size_t filters = Count("aliases/filter/");
        const size_t ownFilters = Count(d.filter);
        const size_t answers = Count("aliases/list/filtered");
        const size_t sent = Count("aliases/delete");
        const size_t verdicts = Count("aliases/change/verdict");
        const Reply reply = Curl("DELETE", d.path, "");
        EXPECT_EQ(204, reply.status) << reply.body << quenta_.Output();
        ASSERT_TRUE(seen_->Settle(broker_));
        // The look-up and its answer, the delete and its verdict: nothing is read back after.
        EXPECT_EQ(filters + 1, Count("aliases/filter/"));
        EXPECT_EQ(ownFilters + 1, Count(d.filter));
        EXPECT_EQ(answers + 1, Count("aliases/list/filtered"));
        EXPECT_EQ(sent + 1, Count("aliases/delete"));
        EXPECT_EQ(verdicts + 1, Count("aliases/change/verdict"));
        // Gone, as the next look-up finds.
        EXPECT_EQ(404, Curl("GET", d.path, "").status);
    }
}

}  // namespace
