// The key and code request parameters and the three access updates the bridge reports.
#include <gtest/gtest.h>

#include <memory>

#include "intercom/cloud/AccessListModels.h"
#include "intercom/cloud/AccessUpdateModels.h"
#include "tests/common/PayloadChecks.h"

namespace {

using payload::Case;

// Checks the JSON of the cloud access models without a bridge or broker. Each table entry pairs a
// maker of an empty model and a maker of a filled one with the exact text the filled one must
// write, and the first test runs the shared payload checks over every entry. The second test
// covers the request lists, where the interest lies in which members may be missing.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"CardAccessUpdateModel",
         [] { return std::unique_ptr<JsonObject>(new CardAccessUpdateModel("", "", 0, false, 0)); },
         [] {
             return std::unique_ptr<JsonObject>(
                 new CardAccessUpdateModel("0102-ab", "04A1B2C3D4", 2, true, 1700000000u));
         },
         R"({"uuid":"0102-ab","key":"04A1B2C3D4","relay_index":2,"access_granted":true,)"
         R"("timestamp":1700000000})"},
        {"CodeAccessUpdateModel",
         [] { return std::unique_ptr<JsonObject>(new CodeAccessUpdateModel("", "", 0, false, 0)); },
         [] {
             // A relay index of -1 has to come through with its sign.
             return std::unique_ptr<JsonObject>(
                 new CodeAccessUpdateModel("0102-ab", "1234", -1, true, 1700000001u));
         },
         R"({"uuid":"0102-ab","code":"1234","relay_index":-1,"access_granted":true,)"
         R"("timestamp":1700000001})"},
        {"DoorOpenUpdateModel",
         [] { return std::unique_ptr<JsonObject>(new DoorOpenUpdateModel("", 0, 0)); },
         [] {
             // 4000000000 is above the signed 32-bit limit of 2147483647, so a timestamp handled
             // as signed would come out negative.
             return std::unique_ptr<JsonObject>(new DoorOpenUpdateModel("0102-ab", 3, 4000000000u));
         },
         R"({"uuid":"0102-ab","relay_index":3,"timestamp":4000000000})"},
    };
    return cases;
}

TEST(AccessUpdatesTest, WriteExactTextEveryMemberRequiredTextsCut) {
    for (const Case& c : Cases()) {
        payload::ExpectTextRoundTrip(c);
        payload::ExpectEveryMemberRequiredAndTyped(c);
        payload::ExpectTextsCut(c);
    }
}

TEST(AccessListModelsTest, RequestsCarryTheirOwnList) {
    AccessKeyListModel keys;
    ASSERT_TRUE(
        keys.FromJsonString(R"({"key_list":[{"key":"0a1b","access":3},{"key":"FF"}]})", -1));
    ASSERT_EQ(keys.keyList->items.size(), 2u);
    // The second item came without "access" and is written back with 0, so the member is optional
    // and has a default.
    EXPECT_EQ(payload::Write(keys),
              R"({"key_list":[{"key":"0a1b","access":3},{"key":"FF","access":0}]})");
    AccessKeyListModel noList;
    // Well-formed JSON with the other model's list is still refused.
    EXPECT_FALSE(noList.FromJsonString(R"({"code_list":[]})", -1));

    AccessCodeListModel codes;
    ASSERT_TRUE(codes.FromJsonString(R"({"code_list":[{"code":"1234"}]})", -1));
    ASSERT_EQ(codes.codeList->items.size(), 1u);
    EXPECT_EQ(static_cast<AccessCodeItem*>(codes.codeList->items[0])->access->value, 0);
    // The item has "access" but no "code", and that one missing member fails the whole parse.
    EXPECT_FALSE(codes.FromJsonString(R"({"code_list":[{"access":1}]})", -1));
}

}  // namespace
