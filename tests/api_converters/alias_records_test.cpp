// The directory records: packing the two numbers into "v" and back, the call-type names, the key
// check, an apartment gathered from its items and written back as items.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/converters/AliasRecords.h"
#include "api/server/RequestParams.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks how an apartment's numbers, keys and codes are spread over directory items and gathered
// again. The first test packs two numbers into one text and splits them by call type, the second
// covers names, keys and the number checks. The last two go from an apartment to its items and
// from items to apartments, where repeated keys and codes are merged and unreadable items are
// skipped with a warning. CountOf and Parsed serve these checks.
int CountOf(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A parse error is only recorded, since a function with a return value cannot use ASSERT; the
// caller still gets the document. It is moved out, as a RapidJSON document cannot be copied.
rapidjson::Document Parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

TEST(AliasRecordsTest, NumbersPackByCallTypeAndSplitBack) {
    // The type decides which number comes first: "101" and "15" pack to "101;15" under type 0 but
    // to "15;101" under type 1. Type 100 keeps the SIP number alone, and types 13 and 64 pack to
    // an empty text. A lone number is mostly written bare, but under type 2 a lone SIP number
    // keeps its ';'.
    const struct {
        const char* sip;
        const char* analog;
        int32_t type;
        const char* value;
    } cases[] = {
        {"", "", 2, ";"},
        {"101", "", 2, "101;"},
        {"", "15", 2, "15"},
        {"101", "15", 0, "101;15"},
        {"101", "", 0, "101"},
        {"101", "15", 1, "15;101"},
        {"", "15", 1, "15"},
        {"101", "15", 100, "101"},
        {"101", "15", 13, ""},
        {"101", "15", 64, ""},
        {"101", "15", 8, "15;101"},
        {"101", "15", 7, "101;15"},
        {"101", "15", 101, "101;15"},
        {"101", "15", 120, "101;15"},
        {"101", "15", 12, "15;101"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, JoinAliasValue(c.sip, c.analog, c.type))
            << c.sip << "/" << c.analog << " type " << c.type;
    }

    // Round trips wherever the packed text keeps a ';' or the type reads a bare number.
    for (int32_t type : {0, 1, 2, 3, 7, 8, 12, 101, 120}) {
        std::string sip, analog;
        // The text itself does not say which number is which, so it has to be split with the type
        // it was packed with.
        ASSERT_TRUE(SplitAliasValue(JoinAliasValue("101", "15", type), type, sip, analog)) << type;
        EXPECT_EQ("101", sip) << type;
        EXPECT_EQ("15", analog) << type;
    }

    // An analog number alone under type 2 cannot be told from a SIP one: nothing is set.
    std::string sip = "keep", analog = "keep";
    EXPECT_FALSE(SplitAliasValue("15", 2, sip, analog));
    EXPECT_EQ("keep", sip);
    EXPECT_EQ("keep", analog);
    // Type 100 takes one bare number, so a text with a ';' is refused, while "77" is read further
    // down. A refused split leaves both output strings as they were.
    EXPECT_FALSE(SplitAliasValue("a;b", 100, sip, analog));
    EXPECT_FALSE(SplitAliasValue("a;b", 13, sip, analog));
    EXPECT_EQ("keep", sip);

    // Only the first ';' separates; later ones stay in the second number. Type 0 puts "a" into the
    // SIP number, type 9 into the analog one.
    ASSERT_TRUE(SplitAliasValue("a;b;c", 0, sip, analog));
    EXPECT_EQ("a", sip);
    EXPECT_EQ("b;c", analog);
    ASSERT_TRUE(SplitAliasValue("a;b;c", 9, sip, analog));
    EXPECT_EQ("a", analog);
    EXPECT_EQ("b;c", sip);
    ASSERT_TRUE(SplitAliasValue("77", 100, sip, analog));
    EXPECT_EQ("77", sip);
}

TEST(AliasRecordsTest, NamesKeysAndNumberChecks) {
    EXPECT_EQ("sip_0_analog", CallTypeToText(2));
    EXPECT_EQ("sip_sip_p2p", CallTypeToText(120));
    // Unknown values do not fail loudly: a number without a name gives an empty text, and an
    // unknown name gives -1. Names are matched with case, so "SIP" is unknown.
    EXPECT_EQ("", CallTypeToText(64));
    EXPECT_EQ("", CallTypeToText(-1));
    EXPECT_EQ(11, CallTypeFromText("analog_60_sip"));
    EXPECT_EQ(-1, CallTypeFromText("SIP"));
    EXPECT_EQ(-1, CallTypeFromText(""));

    // A key has 1 to 16 characters. The reserved words are refused only in the capitals shown,
    // which is why "sos" passes.
    EXPECT_FALSE(IsValidAliasKey(""));
    EXPECT_FALSE(IsValidAliasKey(std::string(17, '1')));
    EXPECT_TRUE(IsValidAliasKey(std::string(16, '1')));
    for (const char* reserved : {"SOS", "CONCIERGE", "EXTERNAL"}) {
        EXPECT_FALSE(IsValidAliasKey(reserved)) << reserved;
    }
    EXPECT_TRUE(IsValidAliasKey("sos"));

    // The two checks are independent. Type 101 without numbers passes HasRequiredNumbers but not
    // Validate. For type 100 an access key can stand in for the missing number in
    // HasRequiredNumbers, while Validate still refuses.
    const struct {
        int32_t type;
        const char* sip;
        const char* analog;
        bool withKey;
        bool valid;
        bool required;
    } cases[] = {
        {-1, "1", "2", false, false, true}, {0, "1", "", false, true, true},
        {0, "", "2", false, false, true},   {64, "1", "", false, true, true},
        {1, "", "2", false, true, true},    {1, "1", "", false, false, true},
        {2, "1", "", false, false, true},   {3, "1", "", false, false, false},
        {12, "1", "2", false, true, true},  {120, "", "2", false, false, false},
        {101, "", "2", false, true, true},  {101, "", "", false, false, true},
        {100, "", "", false, false, false}, {100, "", "", true, false, true},
    };
    for (const auto& c : cases) {
        ApiAlias alias;
        alias.callType = c.type;
        alias.sipNumber = c.sip;
        alias.analogNumber = c.analog;
        if (c.withKey) {
            alias.rfids.push_back("AB12");
        }
        EXPECT_EQ(c.valid, alias.Validate()) << c.type << " " << c.sip << "/" << c.analog;
        EXPECT_EQ(c.required, alias.HasRequiredNumbers())
            << c.type << " " << c.sip << "/" << c.analog;
    }
}

TEST(AliasRecordsTest, ApartmentBecomesItemsWithNumbersOnTheFirst) {
    ApiAlias fresh;
    EXPECT_EQ(2, fresh.callType);
    // An apartment without keys or codes still gives one item, so its call type, doors and numbers
    // are not lost.
    rapidjson::Document one = Parsed(fresh.ToAliasItems());
    ASSERT_EQ(1u, one.Size());
    EXPECT_EQ(7, one[0]["os"].GetInt());
    EXPECT_STREQ(";", one[0]["v"].GetString());

    ApiAlias alias;
    alias.key = "12";
    alias.sipNumber = "101";
    alias.analogNumber = "15";
    alias.callType = 0;
    // Doors become bits of "os", door n being bit n - 1: doors 1 and 3 give 1 + 4 = 5, and the 7
    // of a fresh apartment stands for doors 1 to 3.
    alias.doorAccess = {1, 3};
    alias.rfids = {"K1", "K2", "K3"};
    alias.accessCodes = {{"5555", 1700000000}};
    rapidjson::Document items = Parsed(alias.ToAliasItems());
    // There are as many items as the longer of the two lists needs, here three keys against one
    // code. Later items leave "v" empty, and also "uc" once the codes have run out.
    ASSERT_EQ(3u, items.Size());
    const char* expected[] = {
        R"({"k":"12","ct":0,"os":5,"v":"101;15","akc":"K1","uc":"5555","dtuc":1700000000})",
        R"({"k":"12","ct":0,"os":5,"v":"","akc":"K2","uc":"","dtuc":0})",
        R"({"k":"12","ct":0,"os":5,"v":"","akc":"K3","uc":"","dtuc":0})",
    };
    for (size_t i = 0; i < 3; ++i) {
        // Comparing parsed objects ignores the order of their members, so this checks the content
        // and not the layout of the text.
        EXPECT_EQ(Parsed(expected[i]), items[static_cast<rapidjson::SizeType>(i)]) << i;
    }

    // More codes than keys: codes in byte order, the keys run out first.
    alias.rfids = {"K1"};
    alias.accessCodes = {{"9000", 0}, {"1000", 5}};
    items = Parsed(alias.ToAliasItems());
    ASSERT_EQ(2u, items.Size());
    EXPECT_STREQ("1000", items[0]["uc"].GetString());
    EXPECT_EQ(5, items[0]["dtuc"].GetInt());
    EXPECT_STREQ("9000", items[1]["uc"].GetString());
    EXPECT_STREQ("", items[1]["akc"].GetString());
}

TEST(AliasRecordsTest, ItemsGatherIntoApartmentsAndUnreadableOnesAreSkipped) {
    LogCapture log;
    // The first item lacks "dtuc" and the last has "ct" as text, so both are skipped, and neither
    // their keys nor their codes appear. The second is thus the first readable one and sets type,
    // numbers and doors; the "ct" 0 and "os" 1 after it change nothing.
    std::vector<RequestParams> items = {
        RequestParams(R"({"k":"12","v":"9;8","ct":0,"uc":"1111","akc":"A","os":5})"),
        RequestParams(R"({"k":"12","v":"101;15","ct":3,"uc":"2222","akc":"B","os":3,"dtuc":7})"),
        RequestParams(R"({"k":"12","v":"","ct":0,"uc":"3333","akc":"B","os":1,"dtuc":9})"),
        RequestParams(R"({"k":"12","v":"","ct":0,"uc":"2222","akc":"C","os":1,"dtuc":99})"),
        RequestParams(R"({"k":"12","v":"","ct":"0","uc":"4444","akc":"D","os":1,"dtuc":0})"),
    };
    ApiAlias alias = ApiAlias::FromAliasItems(items);
    EXPECT_EQ("12", alias.key);
    EXPECT_EQ(3, alias.callType);
    EXPECT_EQ("101", alias.sipNumber);
    EXPECT_EQ("15", alias.analogNumber);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), alias.doorAccess);
    EXPECT_EQ((std::vector<std::string>{"B", "C"}), alias.rfids);
    // Code "2222" comes twice, with times 7 and 99, and the first one stays. Key "B" is likewise
    // kept once.
    EXPECT_EQ((std::map<std::string, int32_t>{{"2222", 7}, {"3333", 9}}), alias.accessCodes);
    EXPECT_EQ(2, CountOf(log.Lines(), "[W] can't get field of alias"));

    // Merging keeps the order in which keys first appear.
    std::vector<ApiAlias> list;
    std::unordered_map<std::string, size_t> index;
    for (const char* key : {"b", "a", "b", "", "a"}) {
        AliasItem item;
        item.k = key;
        item.v = "1";
        // The list size makes the keys differ: "b" gets Kb0 and later Kb2, so its apartment ends
        // with two. Equal keys would be merged into one and hide a lost item.
        item.akc = std::string("K") + key + std::to_string(list.size());
        MergeAliasItem(list, index, item);
    }
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("b", list[0].key);
    EXPECT_EQ("a", list[1].key);
    EXPECT_EQ("", list[2].key);
    EXPECT_EQ(2u, list[0].rfids.size());
    EXPECT_EQ("1", list[0].sipNumber);

    AliasItem keyItem;
    keyItem.k = "7";
    keyItem.akc = "";
    // 0x21 has bits 0 and 5 set, which are doors 1 and 6.
    keyItem.os = 0x21;
    keyItem.uc = "4321";
    keyItem.dtuc = 77;
    AccessKeyRecord key = AccessKeyRecord::FromItem(keyItem);
    EXPECT_EQ("", key.rfid);
    EXPECT_EQ((std::vector<int32_t>{1, 6}), key.doorAccess);
    UnlockCodeRecord code = UnlockCodeRecord::FromItem(keyItem);
    EXPECT_EQ("4321", code.code);
    EXPECT_EQ(77, code.codeTime);
    EXPECT_TRUE(code.accessCodes.empty());

    // Here a missing, mistyped or null member becomes an empty text or 0, unlike the gathering
    // above, which skips such an item.
    EXPECT_EQ(R"({"k":"12","v":"","ct":0,"uc":"","akc":"","os":0,"dtuc":0})",
              AliasItemToJson(RequestParams(R"({"k":"12","ct":"x","os":null})")));
}

}  // namespace
