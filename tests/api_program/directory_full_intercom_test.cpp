// Quenta beside the real intercom with a directory that has room for a few hundred more records:
// an add it has no room for says the directory is full, and a pack says which of its entries were
// left out, so that a client knows what is stored and what to delete first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "storage/CallersAliasesList.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

constexpr int kRoom = 339;

// A key card number of 14 hexadecimal digits.
std::string Key(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%014X", static_cast<unsigned>(n));
    return text;
}

const char kFullBody[] =
    R"({"error":{"message":"Internal error, the directory is full","code":8}})";
const char kFullError[] = R"({"message":"Internal error, the directory is full","code":8})";

std::string FailureItem(const char* key, const std::string& entry, const std::string& error) {
    return "{\"" + std::string(key) + "\":\"" + entry + R"(","status":"fail","error":)" + error +
           "}";
}

class DirectoryFullIntercomTest : public IntercomQuentaTest {
protected:
    DirectoryFullIntercomTest() : IntercomQuentaTest("dfull", 60) {}

    void SetUp() override {
        // Public keys up to kRoom below the limit, stored as the intercom stores them.
        {
            CallersAliasesList held;
            for (int n = 0; n < CallersAliasesList::kLimit - kRoom; ++n) {
                held.items.push_back(
                    new CallerAlias("", "", 0, "", Key(0x100000 + n).c_str(), 1, 0));
            }
            ASSERT_TRUE(held.Store());
        }
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        LengthenFirstAnswerWaits();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd", 60000));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }
};

TEST_F(DirectoryFullIntercomTest, AddsPastTheLimitSayTheDirectoryIsFullAndWhatWasLeftOut) {
    // A pack of a malformed entry and 399 keys: the first kRoom keys are stored, the rest not.
    std::vector<std::string> keys;
    std::string pack = R"({"door_access":[1],"rfids":["XYZ")";
    for (int n = 0; n < 399; ++n) {
        keys.push_back(Key(0x900000 + n));
        pack += ",\"" + keys.back() + "\"";
    }
    pack += "]}";
    std::string expected =
        "[" + FailureItem("rfid", "XYZ", R"({"message":"Wrong RFID format","code":14})");
    for (size_t i = kRoom; i < keys.size(); ++i) {
        expected += "," + FailureItem("rfid", keys[i], kFullError);
    }
    expected += "]";
    const Reply packed = Curl("POST", "/v1/rfids_pack", pack);
    EXPECT_EQ(206, packed.status) << intercom_.Log();
    EXPECT_EQ(expected, packed.body);
    EXPECT_EQ(200, Curl("GET", "/v1/rfids/" + keys[kRoom - 1], "").status);
    EXPECT_EQ(404, Curl("GET", "/v1/rfids/" + keys[kRoom], "").status);

    // Full now: each single add says so, and nothing is left behind.
    const struct {
        const char* path;
        const char* body;
    } adds[] = {
        {"/v1/rfids", R"({"rfid":"00000000E1E2E3","door_access":[1]})"},
        {"/v1/codes", R"({"code":"7777","door_access":[1]})"},
        {"/v1/apartments", R"({"id":"30","sip_number":"30"})"},
    };
    for (const auto& add : adds) {
        SCOPED_TRACE(add.path);
        const Reply reply = Curl("POST", add.path, add.body);
        EXPECT_EQ(507, reply.status);
        EXPECT_EQ(kFullBody, reply.body);
    }
    EXPECT_EQ(404, Curl("GET", "/v1/rfids/00000000E1E2E3", "").status);
    EXPECT_EQ(404, Curl("GET", "/v1/codes/7777", "").status);
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/30", "").status);

    const Reply codes = Curl("POST", "/v1/codes_pack",
                             R"({"codes":[{"code":"5678","code_time":""},)"
                             R"({"code":"1234","code_time":""}]})");
    EXPECT_EQ(206, codes.status);
    EXPECT_EQ("[" + FailureItem("code", "1234", kFullError) + "," +
                  FailureItem("code", "5678", kFullError) + "]",
              codes.body);
}

}  // namespace
