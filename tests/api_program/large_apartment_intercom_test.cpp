// Quenta beside the real intercom on one broker: an apartment with more keys than one ordinary
// broker message can carry is changed and deleted over REST, its items sent in batches that each
// fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MessageSizeLimits.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

constexpr int kKeys = 2000;

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LargeApartmentTest : public IntercomQuentaTest {
protected:
    LargeApartmentTest() : IntercomQuentaTest("lat", 90) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/add", "aliases/delete",
                                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercomOnBoardThenQuenta());
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    // Every message sent on the topic fits the limit the intercom takes it with; how many went.
    size_t SentWithinLimit(const std::string& topic) {
        EXPECT_TRUE(sent_->Settle(broker_));
        const std::vector<std::string> payloads = sent_->Payloads(topic);
        const size_t limit = static_cast<size_t>(MessageSizeLimits::ForTopic(topic.c_str()));
        for (const std::string& payload : payloads)
            EXPECT_LE(payload.size(), limit) << topic;
        return payloads.size();
    }

    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> sent_;
};

// The apartment's items came to more than an ordinary message takes: the change and the delete go
// in batches, each confirmed by the intercom, and the apartment is whole after the change and gone
// after the delete.
TEST_F(LargeApartmentTest, ApartmentOfTwoThousandKeysIsChangedAndDeleted) {
    std::string table = "k;v;ct;uc;akc;os;dtuc\r\n\"big\";\"101\";0;\"\";\"\";7;0\r\n";
    for (int i = 0; i < kKeys; ++i) {
        char key[32];
        snprintf(key, sizeof key, "0000000000%010X", i + 1);
        table += std::string("\"big\";\"\";0;\"\";\"") + key + "\";7;0\r\n";
    }
    Reply imported = Curl("POST", "/v1/aliases/import", table, "api_user", kApiPassword, true);
    ASSERT_EQ(200, imported.status) << imported.body << quenta_.Output();
    Reply read = Curl("GET", "/v1/apartments/big", "");
    ASSERT_EQ(200, read.status);
    ASSERT_EQ(static_cast<size_t>(kKeys), Occurrences(read.body, "\"0000000000"));

    Reply changed = Curl("PATCH", "/v1/apartments/big", R"({"door_access":[2]})");
    EXPECT_EQ(204, changed.status) << changed.body << quenta_.Output();
    read = Curl("GET", "/v1/apartments/big", "");
    EXPECT_NE(std::string::npos, read.body.find(R"("sip_number":"101")")) << read.body;
    EXPECT_NE(std::string::npos, read.body.find(R"("door_access":[2])")) << read.body;
    EXPECT_EQ(static_cast<size_t>(kKeys), Occurrences(read.body, "\"0000000000"));

    Reply deleted = Curl("DELETE", "/v1/apartments/big", "");
    EXPECT_EQ(204, deleted.status) << deleted.body << quenta_.Output();
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/big", "").status);
    EXPECT_EQ("[]", Curl("GET", "/v1/rfids_all", "").body);

    // The change's delete and the delete itself took more than one message each.
    EXPECT_GE(SentWithinLimit("aliases/delete"), 4u);
    SentWithinLimit("aliases/add");
}

}  // namespace
