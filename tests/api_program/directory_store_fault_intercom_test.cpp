// Quenta beside the real intercom program on a full disk: every REST change of the directory
// (keys, codes, apartments, the alias tables) that the intercom could not store is answered 507 as
// soon as the intercom refuses it, never 2xx, the directory requests behind it are not held, and
// the directory reads as it was; with room again the same request succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

// Apartment 12 on a handset line with a key, a public key and a public code.
const char kSeed[] = R"({"username":"admin","interface":2,"settings":[)"
                     R"({"k":"12","v":"1012","ct":1,"uc":"","akc":"","os":1,"dtuc":0},)"
                     R"({"k":"12","v":"","ct":0,"uc":"","akc":"00000000A1B2C3","os":1,"dtuc":0},)"
                     R"({"k":"","v":"","ct":0,"uc":"","akc":"00000000E1E2E3","os":1,"dtuc":0},)"
                     R"({"k":"","v":"","ct":0,"uc":"5555","akc":"","os":1,"dtuc":0}]})";

// The body of a change the intercom's storage refused.
const char kNotStored[] =
    R"({"error":{"message":"Internal error, storage is full: the change was not stored, )"
    R"(nothing changed","code":8}})";

struct Request {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    bool upload;
};

void PrintTo(const Request& request, std::ostream* os) {
    *os << request.method << " " << request.path;
}

const Request kRequests[] = {
    {"AddRfid", "POST", "/v1/rfids", R"({"rfid":"000000000000E1"})", false},
    {"AddCode", "POST", "/v1/codes", R"({"code":"7777"})", false},
    {"AddApartment", "POST", "/v1/apartments", R"({"id":"30","sip_number":"30"})", false},
    {"PatchApartment", "PATCH", "/v1/apartments/12", R"({"door_access":[2]})", false},
    {"PatchRfid", "PATCH", "/v1/rfids/00000000E1E2E3", R"({"door_access":[3]})", false},
    {"DeleteRfid", "DELETE", "/v1/rfids/00000000E1E2E3", "", false},
    {"DeleteCode", "DELETE", "/v1/codes/5555", "", false},
    {"DeleteApartment", "DELETE", "/v1/apartments/12", "", false},
    {"DeleteApartments", "DELETE", "/v1/apartments", R"({"apartIds":["12"]})", false},
    {"ImportAliases", "POST", "/v1/aliases/import", "k;v;ct;uc;akc;os;dtuc\r\n40;40;0;;;1;0\r\n",
     true},
    {"ImportLineSettings", "POST", "/v1/aliases/settings/import",
     "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n12;1;2;6;3;9;0;5;5;5\r\n", true},
};

class DirectoryStoreFaultTest : public IntercomQuentaTest,
                                public ::testing::WithParamInterface<Request> {
protected:
    // The refused changes wait out Quenta's whole wait for the intercom's notice.
    DirectoryStoreFaultTest() : IntercomQuentaTest("dsf", 60) {}

    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        changed_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/list/changed"});
        ASSERT_TRUE(changed_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        // Sent again until answered: the program may not have subscribed yet.
        ASSERT_TRUE(WaitUntil(
            [&] {
                EXPECT_TRUE(broker_.Publish("aliases/add", kSeed));
                return changed_->WaitFor(1, 1000);
            },
            60000))
            << intercom_.Log();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/rfids", 30000));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    Reply Send(const Request& request) {
        return Curl(request.method, request.path, request.body, "api_user", kApiPassword,
                    request.upload);
    }
    // The directory as REST reads it, and the intercom's files.
    std::vector<std::string> Directory() {
        std::vector<std::string> held;
        for (const char* path : {"/v1/apartments", "/v1/rfids_all", "/v1/codes_all"}) {
            Reply reply = Curl("GET", path, "");
            EXPECT_EQ(200, reply.status) << path << quenta_.Output();
            held.push_back(reply.body);
        }
        for (const char* name : {"CallersAliasesV1.dat", "CallersAliasesSettingsV1.dat"}) {
            std::ifstream file(fault_.RecordFolder() + "/" + name, std::ios::binary);
            held.emplace_back(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
        }
        return held;
    }

    // A whole program writes more than a few records before the disk is filled.
    StorageFault fault_{StorageFaultKind::kDiskFull, root_.Root().Path(), "2m"};
    std::unique_ptr<TestSubscriber> changed_;
};

TEST_P(DirectoryStoreFaultTest, AChangeNotStoredIsA507AtOnceAndHoldsNothingBehindIt) {
    using Clock = std::chrono::steady_clock;
    const Request& request = GetParam();
    const std::vector<std::string> before = Directory();
    ASSERT_NE(std::string::npos, before[0].find("\"12\"")) << before[0];

    ASSERT_TRUE(fault_.Break());
    const auto began = Clock::now();
    std::future<Reply> refused =
        std::async(std::launch::async, [this, &request] { return Send(request); });
    // A directory read sent meanwhile waits for the change's turn at most.
    const Reply read = Curl("GET", "/v1/rfids", "");
    const Reply answer = refused.get();
    const auto answeredIn = Clock::now() - began;
    EXPECT_EQ(507, answer.status) << answer.body << quenta_.Output() << intercom_.Log();
    EXPECT_EQ(kNotStored, answer.body);
    EXPECT_EQ(200, read.status) << read.body;
    // The intercom's refusal is the verdict: no wait for a notice that does not come.
    EXPECT_LT(answeredIn, std::chrono::seconds(8));
    EXPECT_TRUE(intercom_.WaitLog("change not stored", 1, 60000)) << intercom_.Log();
    EXPECT_EQ(before, Directory());

    fault_.Mend();
    const Reply done = Send(request);
    EXPECT_GE(done.status, 200) << done.body << quenta_.Output();
    EXPECT_LT(done.status, 300) << done.body << quenta_.Output();
    EXPECT_NE(before, Directory());
}

INSTANTIATE_TEST_SUITE_P(Routes, DirectoryStoreFaultTest, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<Request>& tested) {
                             return std::string(tested.param.name);
                         });

}  // namespace
