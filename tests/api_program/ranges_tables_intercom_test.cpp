// Quenta beside the real intercom program: apartment ranges created, read, replaced, refused and
// deleted through the intercom's range list, and the line settings table refused before anything
// is sent when the directory holds no settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

// The error body of a refusal naming the key the client sent.
std::string Named(const char* message, int code, const char* key) {
    return std::string(R"({"error":{"message":")") + message + ", '" + key + R"('","code":)" +
           std::to_string(code) + "}}";
}

using namespace settings_test;
using namespace intercom_quenta_test;

class RangesTablesIntercomTest : public IntercomQuentaTest {
protected:
    RangesTablesIntercomTest() : IntercomQuentaTest("qrt", 60) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"apart_ranges/add", "apart_ranges/update",
                                     "apart_ranges/delete/all", "aliases/settings/list/update",
                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/apart_ranges"));
    }

    // upload: a file sent as the multipart part "file".
    Reply Curl(const std::string& method, const std::string& path, const std::string& body,
               bool upload = false) {
        return IntercomQuentaTest::Curl(method, path, body, "api_user", kApiPassword, upload);
    }
    // What Quenta sent on the topic before its last answer.
    std::vector<std::string> Sent(const std::string& topic) {
        EXPECT_TRUE(sent_->Settle(broker_));
        return sent_->Payloads(topic);
    }

    std::unique_ptr<TestSubscriber> sent_;
};

const char kRange[] =
    R"({"house":"1","address":"A","start_number":1,"end_number":10,"call_number":"XXXXYYYY",)"
    R"("call_type":"sip","door_access":[1]})";
const char kRangeRest[] =
    R"({"house":"1","address":"A","start_number":1,"end_number":10,"call_number":"XXXXYYYY",)"
    R"("call_type":"sip","door_access":[1]})";

TEST_F(RangesTablesIntercomTest, RangesKeptByTheIntercom) {
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges", "").body, "[]");
    const Reply created = Curl("POST", "/v1/apart_ranges", kRange);
    EXPECT_EQ(created.status, 201) << created.body << quenta_.Output() << intercom_.Log();
    ASSERT_EQ(Sent("apart_ranges/add").size(), 1u);
    EXPECT_EQ(Sent("apart_ranges/add")[0],
              R"([{"house":"1","adr":"A","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0}])");
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges", "").body, std::string("[") + kRangeRest + "]");
    const Reply one = Curl("GET", "/v1/apart_ranges/1/start/1/end/10", "");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.body, kRangeRest);

    // The identity alone replaces the range with itself.
    EXPECT_EQ(Curl("POST", "/v1/apart_ranges", R"({"house":"1","start_number":1,"end_number":10})")
                  .status,
              204);
    ASSERT_EQ(Sent("apart_ranges/update").size(), 1u);
    const std::string stored =
        R"({"house":"1","adr":"A","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0})";
    EXPECT_EQ(Sent("apart_ranges/update")[0], R"({"old":)" + stored + R"(,"new":)" + stored + "}");

    struct Refusal {
        const char* body;
        int status;
        std::string reply;
    };
    const Refusal refusals[] = {
        {R"({"house":"1","address":"A","start_number":10,"end_number":20,)"
         R"("call_number":"XXXXYYYY","call_type":"sip","door_access":[1]})",
         500,
         R"({"error":{"message":"Apartment range with given params already exists","code":35}})"},
        {R"({"house":"2","address":"B","start_number":1,"end_number":10,)"
         R"("call_number":"XXXXYYYY","call_type":"analog","door_access":[1]})",
         400, Named("Wrong call type", 23, "call_type")},
        {R"({"house":"12345","start_number":1,"end_number":10})", 400,
         Named("Wrong parameters", 1, "house")},
        {R"({"house":"2","start_number":1.0,"end_number":10})", 400,
         Named("Wrong parameters", 1, "start_number")},
        {R"({"house":"2","start_number":-1,"end_number":10})", 400,
         Named("Wrong parameters", 1, "start_number")},
        {R"({"house":"2","start_number":1,"end_number":10,"address":"B"})", 400,
         Named("Wrong parameters", 1, "call_number")},
        {"x", 400, R"({"error":{"message":"Wrong JSON format","code":26}})"},
        // The intercom's rules refuse a template without the apartment's place, named before
        // anything is sent.
        {R"({"house":"3","address":"C","start_number":1,"end_number":10,)"
         R"("call_number":"XXXX","call_type":"sip","door_access":[1]})",
         400, Named("Wrong parameters", 1, "call_number")},
        // And a calling number longer than its field: cut, it would call another number.
        {R"({"house":"4","address":"D","start_number":1,"end_number":10,"call_number":")"
         "XXXXYYYY@01234567890123456789012345678901234567890123456789012345"
         R"(","call_type":"sip","door_access":[1]})",
         400, Named("Wrong parameters", 1, "call_number")},
    };
    for (const Refusal& r : refusals) {
        const Reply reply = Curl("POST", "/v1/apart_ranges", r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(reply.body, r.reply) << r.body;
    }
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges/abc/start/1/end/10", "").status, 404);
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges/1/start/x/end/10", "").status, 400);

    EXPECT_EQ(Curl("DELETE", "/v1/apart_ranges/1/start/1/end/10", "").status, 204);
    const Reply gone = Curl("GET", "/v1/apart_ranges/1/start/1/end/10", "");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body,
              R"({"error":{"message":"Apartment range for given params not found","code":36}})");
    EXPECT_EQ(Curl("POST", "/v1/apart_ranges", kRange).status, 201);
    EXPECT_EQ(Curl("DELETE", "/v1/apart_ranges", "").status, 204);
    ASSERT_FALSE(Sent("apart_ranges/delete/all").empty());
    EXPECT_EQ(Sent("apart_ranges/delete/all").back(), R"({"total":1})");
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges", "").body, "[]");
}

TEST_F(RangesTablesIntercomTest, TablesOfAnEmptyDirectory) {
    for (const char* path : {"/v1/aliases/export", "/v1/aliases/settings/export"}) {
        const Reply reply = Curl("GET", path, "");
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, "") << path;
    }
    const Reply header =
        Curl("POST", "/v1/aliases/settings/import", "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n", true);
    EXPECT_EQ(header.status, 400) << quenta_.Output();
    EXPECT_EQ(header.body, R"({"error":{"message":"Wrong import aliase setting, not found )"
                           R"(settings for apartments","code":70}})");
    const Reply columns = Curl("POST", "/v1/aliases/settings/import",
                               "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n\"21\";1;2;6;3;9;0;5;5\r\n", true);
    EXPECT_EQ(columns.status, 400);
    EXPECT_EQ(columns.body, R"({"error":{"message":"Wrong import aliase setting, wrong columns )"
                            R"(size 9 for row: \"21\";1;2;6;3;9;0;5;5","code":70}})");
    // A line that never ends is no row of this table.
    EXPECT_EQ(Curl("POST", "/v1/aliases/settings/import", std::string(5000, 'a'), true).status,
              500);
    EXPECT_TRUE(Sent("aliases/settings/list/update").empty());
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges", "").status, 200);
}

TEST_F(RangesTablesIntercomTest, LineSettingsTableOutAndBack) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"21","analog_number":"21","call_type":"analog"})")
                       .status)
        << quenta_.Output();
    const Reply aliases = Curl("GET", "/v1/aliases/export", "");
    EXPECT_EQ(aliases.status, 200);
    EXPECT_EQ(aliases.body.rfind("k;v;ct;uc;akc;os;dtuc\r\n\"21\";\"21\";1;\"\";\"\";", 0), 0u)
        << aliases.body;

    // The apartment's set starts from the line section's factory thresholds (1022 and 1874 among
    // them, which two decimals would bring back as 1021 and 1873): exported and imported back
    // unchanged, it keeps them to the unit.
    const Reply table = Curl("GET", "/v1/aliases/settings/export", "");
    ASSERT_EQ(table.status, 200);
    const Reply back = Curl("POST", "/v1/aliases/settings/import", table.body, true);
    EXPECT_EQ(back.status, 200) << table.body << back.body;
    ASSERT_EQ(Sent("aliases/settings/list/update").size(), 1u) << table.body;
    EXPECT_NE(
        Sent("aliases/settings/list/update")[0].find(R"("ai":1022,"al":2214,"ab":2725,"dl":1874,)"),
        std::string::npos)
        << table.body << Sent("aliases/settings/list/update")[0];
    EXPECT_EQ(Curl("GET", "/v1/aliases/settings/export", "").body, table.body);

    const std::string header = "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n";
    struct Refusal {
        std::string row;
        const char* detail;
    };
    const Refusal refusals[] = {
        {"\"99\";1;2;6;3;9;0;5;5;5\r\n", "not found apartment number for 99"},
        {"\"21\";1;2;six;3;9;0;5;5;5\r\n", "not parse data"},
        // A quoted number field cannot carry members of its own into the row.
        {"\"21\";1;2;6;3;9;0;5;5;\"5,\"\"k\"\":\"\"22\"\"\"\r\n", "not parse data"},
        {"\"21\";1;2;6;6;9;0;5;5;5\r\n", "not validate apartment 21"},
        // Apart in volts, the same raw units (851) where the intercom checks them.
        {"\"21\";1;2;3.001;3;9;0;5;5;5\r\n", "not validate apartment 21"},
        // Above the top of the line's measurement (4096 raw units).
        {"\"21\";1;2;6;3;14.43;0;5;5;5\r\n", "not validate apartment 21"},
    };
    for (const Refusal& r : refusals) {
        const Reply reply = Curl("POST", "/v1/aliases/settings/import", header + r.row, true);
        EXPECT_EQ(reply.status, 400) << r.row;
        EXPECT_EQ(reply.body, std::string(R"({"error":{"message":"Wrong import aliase setting, )") +
                                  r.detail + R"(","code":70}})")
            << r.row;
    }
    EXPECT_EQ(Sent("aliases/settings/list/update").size(), 1u);

    // The second row of a key is dropped; the last line may come without its line end.
    const Reply imported =
        Curl("POST", "/v1/aliases/settings/import",
             header + "\"21\";1;2;6;3;9;0;5;5;5\r\n\"21\";0;0;7;3;9;0;1;1;1", true);
    EXPECT_EQ(imported.status, 200) << imported.body << quenta_.Output() << intercom_.Log();
    ASSERT_EQ(Sent("aliases/settings/list/update").size(), 2u);
    EXPECT_EQ(Sent("aliases/settings/list/update")[1],
              R"([{"k":"21","rt":1,"rv":2,"ai":851,"al":1703,"ab":2554,"dl":0,"um":5,"uv":5,)"
              R"("pv":5}])");
    const Reply settings = Curl("GET", "/v1/aliases/settings/export", "");
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body, header + "\"21\";1;2;6;3;9;0;5;5;5\r\n");
}

// The same programs on a storage folder that can be filled up while they run.
class RangesFullDiskIntercomTest : public RangesTablesIntercomTest {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        RangesTablesIntercomTest::SetUp();
    }

    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "4m"};
};

// A delete the intercom could not store is a failure of the panel, not a range that is missing.
TEST_F(RangesFullDiskIntercomTest, DeleteThatIsNotStoredIsNoMissingRange) {
    ASSERT_EQ(Curl("POST", "/v1/apart_ranges", kRange).status, 201) << quenta_.Output();
    ASSERT_TRUE(fault_.Break());
    const struct {
        const char* path;
        int status;
        const char* reply;
    } cases[] = {
        {"/v1/apart_ranges/1/start/1/end/10", 500,
         R"({"error":{"message":"Internal error","code":8}})"},
        {"/v1/apart_ranges/9/start/1/end/10", 404,
         R"({"error":{"message":"Apartment range for given params not found","code":36}})"},
    };
    for (const auto& c : cases) {
        const Reply reply = Curl("DELETE", c.path, "");
        EXPECT_EQ(reply.status, c.status) << c.path << quenta_.Output() << intercom_.Log();
        EXPECT_EQ(reply.body, c.reply) << c.path;
    }
    EXPECT_TRUE(intercom_.WaitLog("[E] ApartmentsRangesList::Store. write error"))
        << intercom_.Log();
}

}  // namespace
