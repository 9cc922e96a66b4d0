// The running intercom program's cloud requests that change the directory, when the change cannot
// be stored: the cloud gets an error answer, the lists the program answers and its files stay as
// they were, nothing is announced and no success is logged; with room again the same request
// succeeds. A replace whose new records do not fit keeps the records it was to replace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/FullDiskProgram.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

constexpr char kResponses[] = "iot/responses";
constexpr char kAliasesChanged[] = "aliases/list/changed";
constexpr char kCommonSet[] = "settings/common/set";
constexpr char kIotGet[] = "settings/iot/get";
constexpr char kRefusal[] = "\"msg\":\"Change not stored.\"";

std::string Envelope(const std::string& settings) {
    return R"({"username":"admin","interface":2,"settings":)" + settings + "}";
}

std::string Request(const std::string& method, const std::string& params, unsigned id) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" +
           std::to_string(id) + "}";
}

std::string Alias(const std::string& k, const std::string& v) {
    return R"({"k":")" + k + R"(","v":")" + v + R"(","ct":0,"uc":"","akc":"","os":1,"dtuc":0})";
}

// An apartment on a handset line (so it has line settings), its key, a public key and a public
// code.
const char kApartment[] = R"({"k":"12","v":"1012","ct":1,"uc":"","akc":"","os":1,"dtuc":0})";
const char kKey[] = R"({"k":"12","v":"","ct":0,"uc":"","akc":"A1B2C3","os":1,"dtuc":0})";
const char kPublicKey[] =
    R"({"k":"","v":"","ct":0,"uc":"","akc":"00AA11BB22CC33","os":1,"dtuc":0})";
const char kCode[] = R"({"k":"","v":"","ct":0,"uc":"1234","akc":"","os":1,"dtuc":0})";

struct CloudChange {
    const char* name;
    const char* method;
    std::string params;
    int code;
    // The handler's name in its log lines.
    const char* handler;
};

void PrintTo(const CloudChange& change, std::ostream* os) {
    *os << change.name;
}

std::vector<CloudChange> Changes() {
    const std::string newKey = R"({"key_list":[{"key":"00DD44EE55FF66","access":1}]})";
    const std::string newCode = R"({"code_list":[{"code":"5678","access":1}]})";
    return {
        {"SetAliases", "set_aliases", R"({"aliases":[)" + Alias("20", "2020") + "]}", -32600,
         "SetAliasesRequest"},
        {"AddAliases", "add_aliases", R"({"aliases":[)" + Alias("21", "2121") + "]}", -32600,
         "AddAliasesRequest"},
        {"DelAliases", "del_aliases", std::string(R"({"aliases":[)") + kApartment + "]}", -32600,
         "DelAliasesRequest"},
        {"SetKeys", "set_keys", newKey, -32600, "SetKeysRequest"},
        {"AddKeys", "add_keys", newKey, -32600, "AddKeysRequest"},
        {"DelKeys", "del_keys", R"({"key_list":[{"key":"00AA11BB22CC33","access":1}]})", -32600,
         "DelKeysRequest"},
        {"SetCodes", "set_codes", newCode, -32600, "SetCodesRequest"},
        {"AddCodes", "add_codes", newCode, -32600, "AddCodesRequest"},
        {"DelCodes", "del_codes", R"({"code_list":[{"code":"1234","access":1}]})", -32600,
         "DelCodesRequest"},
        {"ServiceCallButton", "set_service_call_button",
         R"({"type":0,"alias":[)" + Alias("100", "5") + "]}", -32500,
         "SetServiceCallButtonRequest"},
    };
}

class CloudDirectoryStoreFault : public storage_test::FullDiskProgram {
protected:
    void SetUp() override {
        StartProgram({kResponses, kAliasesChanged, kCommonSet, kIotGet, "aliases/list",
                      "aliases/settings/list"});
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Sent again until answered: the program may not have subscribed yet when it logs that
        // it is connected; the same records again change nothing.
        const std::string seed =
            std::string("[") + kApartment + "," + kKey + "," + kPublicKey + "," + kCode + "]";
        ASSERT_TRUE(WaitUntil(
            [&] { return Send("aliases/add", Envelope(seed), kAliasesChanged, 1000); }, 60000))
            << program_.Log();
        // Line settings of the apartment's own.
        ASSERT_TRUE(Send("aliases/settings/update", R"({"aliasSettings":{"k":"12","rt":2,"rv":3}})",
                         kAliasesChanged))
            << program_.Log();
        // The bridge works once its cloud section is complete.
        ASSERT_TRUE(broker_.Publish(
            "settings/iot/set",
            Envelope(R"({"use_tls":true,"host":"cloud.example","port":8883,"username":"",)"
                     R"("password":"","ignore_plan":false})")));
        ASSERT_TRUE(WaitUntil(
            [&] { return out_->Latest(kIotGet).find("cloud.example") != std::string::npos; },
            60000))
            << program_.Log();
    }

    // The cloud's request and the bridge's answer to it.
    std::string Ask(const std::string& method, const std::string& params, unsigned id) {
        EXPECT_TRUE(Send("iot/requests/" + method, Request(method, params, id), kResponses, 60000))
            << method << program_.Log();
        return out_->Latest(kResponses);
    }
    // What the program answers for its lists, and what its files hold.
    std::vector<std::string> Held() {
        const char kAll[] = R"({"offset":0,"count":5000})";
        return {Answer("aliases/list/retrieve", kAll, "aliases/list"),
                Answer("aliases/settings/list/retrieve", kAll, "aliases/settings/list"),
                File("CallersAliasesV1.dat"), File("CallersAliasesSettingsV1.dat")};
    }
};

class CloudDirectoryStoreFaultTest : public CloudDirectoryStoreFault,
                                     public ::testing::WithParamInterface<CloudChange> {};

TEST_P(CloudDirectoryStoreFaultTest, AChangeNotStoredIsAnsweredWithAnErrorAndChangesNothing) {
    const CloudChange& change = GetParam();
    const std::vector<std::string> before = Held();
    ASSERT_FALSE(before[2].empty());
    ASSERT_FALSE(before[3].empty());
    const size_t noticesBefore = out_->Payloads(kAliasesChanged).size();
    const size_t linesBefore = program_.Log().size();

    ASSERT_TRUE(fault_.Break());
    const std::string refused = Ask(change.method, change.params, 41);
    EXPECT_NE(std::string::npos, refused.find(R"({"jsonrpc":"2.0","id":41,"error":{)")) << refused;
    EXPECT_NE(std::string::npos, refused.find("\"code\":" + std::to_string(change.code)))
        << refused;
    EXPECT_NE(std::string::npos, refused.find(kRefusal)) << refused;
    // The program answers in order: a notice of the change would have come before these answers.
    EXPECT_EQ(before, Held());
    EXPECT_EQ(noticesBefore, out_->Payloads(kAliasesChanged).size())
        << out_->Latest(kAliasesChanged);
    EXPECT_TRUE(out_->Payloads(kCommonSet).empty()) << out_->Latest(kCommonSet);
    const std::string lines = program_.Log().substr(linesBefore);
    EXPECT_NE(std::string::npos, lines.find(std::string("[E] IotCloudBridge::") + change.handler +
                                            ". Change not stored"))
        << lines;
    EXPECT_EQ(std::string::npos, lines.find(std::string("[I] IotCloudBridge::") + change.handler))
        << lines;
    EXPECT_EQ(std::string::npos, lines.find(" added, value:")) << lines;
    EXPECT_EQ(std::string::npos, lines.find(" deleted, value:")) << lines;

    // With room again the same request goes through and is announced.
    fault_.Mend();
    const std::string taken = Ask(change.method, change.params, 42);
    EXPECT_NE(std::string::npos, taken.find(R"({"jsonrpc":"2.0","id":42,"result":{)")) << taken;
    EXPECT_NE(std::string::npos, taken.find(R"("status":"success")")) << taken;
    EXPECT_GT(out_->Payloads(kAliasesChanged).size(), noticesBefore);
    EXPECT_NE(before, Held());
}

INSTANTIATE_TEST_SUITE_P(Requests, CloudDirectoryStoreFaultTest, ::testing::ValuesIn(Changes()),
                         [](const ::testing::TestParamInfo<CloudChange>& tested) {
                             return std::string(tested.param.name);
                         });

// A replace whose dropped records could be written but whose new ones could not.
struct Replace {
    const char* name;
    const char* method;
    // The params with count new records.
    std::string (*params)(int count);
    const char* handler;
    // The records of the directory the replace keeps.
    int kept;
};

void PrintTo(const Replace& replace, std::ostream* os) {
    *os << replace.name;
}

std::string ManyAliases(int count) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        const std::string k = std::to_string(2000 + i);
        items += (items.empty() ? "" : ",") + Alias(k, k);
    }
    return R"({"aliases":[)" + items + "]}";
}

std::string ManyKeys(int count) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        char key[24];
        snprintf(key, sizeof key, "00DD44EE55%04X", i & 0xFFFF);
        items += std::string(items.empty() ? "" : ",") + R"({"key":")" + key + R"(","access":1})";
    }
    return R"({"key_list":[)" + items + "]}";
}

std::string ManyCodes(int count) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        items += std::string(items.empty() ? "" : ",") + R"({"code":")" +
                 std::to_string(70000 + i) + R"(","access":1})";
    }
    return R"({"code_list":[)" + items + "]}";
}

class CloudReplaceStoreFaultTest : public CloudDirectoryStoreFault,
                                   public ::testing::WithParamInterface<Replace> {};

TEST_P(CloudReplaceStoreFaultTest, ANewListThatDoesNotFitKeepsTheOldOne) {
    const Replace& replace = GetParam();
    constexpr int kRecords = 1500;
    constexpr off_t kRoom = 2 * 4096;
    const std::vector<std::string> before = Held();
    const size_t noticesBefore = out_->Payloads(kAliasesChanged).size();
    const size_t linesBefore = program_.Log().size();

    // Room for the directory without the records replaced, not for the new ones.
    ASSERT_TRUE(fault_.Break());
    const std::string filler = fault_.RecordFolder() + "/filler";
    ASSERT_EQ(0, truncate(filler.c_str(),
                          static_cast<off_t>(std::filesystem::file_size(filler)) - kRoom));
    const std::string refused = Ask(replace.method, replace.params(kRecords), 51);
    EXPECT_NE(std::string::npos, refused.find(R"({"jsonrpc":"2.0","id":51,"error":{)")) << refused;
    EXPECT_NE(std::string::npos, refused.find(kRefusal)) << refused;
    EXPECT_EQ(before, Held());
    EXPECT_EQ(noticesBefore, out_->Payloads(kAliasesChanged).size());
    EXPECT_NE(std::string::npos, program_.Log().find(std::string("[E] IotCloudBridge::") +
                                                         replace.handler + ". Change not stored",
                                                     linesBefore));

    fault_.Mend();
    const std::string taken = Ask(replace.method, replace.params(kRecords), 52);
    EXPECT_NE(std::string::npos, taken.find(R"("id":52,"result":{)")) << taken;
    const std::string total = "\"total\":" + std::to_string(kRecords + replace.kept) + ",";
    EXPECT_NE(std::string::npos, Held()[0].find(total)) << total;
    // The new list did need more than the room there was.
    EXPECT_GT(File("CallersAliasesV1.dat").size(), static_cast<size_t>(kRoom));
}

INSTANTIATE_TEST_SUITE_P(
    Replaces, CloudReplaceStoreFaultTest,
    ::testing::Values(Replace{"Aliases", "set_aliases", ManyAliases, "SetAliasesRequest", 2},
                      Replace{"Keys", "set_keys", ManyKeys, "SetKeysRequest", 3},
                      Replace{"Codes", "set_codes", ManyCodes, "SetCodesRequest", 3}),
    [](const ::testing::TestParamInfo<Replace>& tested) { return std::string(tested.param.name); });

}  // namespace
