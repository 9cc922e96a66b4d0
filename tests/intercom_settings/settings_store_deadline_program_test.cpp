// Steady settings traffic against the running program: each change it took reaches the stored
// main record within the store delay of the first change that was waiting, so a kill -9 under
// load loses no more than that.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

constexpr int kFirstValue = 2000;

std::string CommonSet(const std::string& published, int logBufSize) {
    const std::string key = "\"logBufSize\":";
    std::string section = published;
    const size_t at = section.find(key);
    EXPECT_NE(at, std::string::npos) << published;
    const size_t from = at + key.size();
    section.replace(from, section.find_first_of(",}", from) - from, std::to_string(logBufSize));
    return std::string(R"({"username":"installer","interface":1,"settings":)") + section + "}";
}

int StoredLogBufSize() {
    static MainSettingsRecord record;
    return ReadStoredRecord(record) ? record.common.logBufSize : -1;
}

TEST(SettingsStoreDeadlineProgramTest, SteadySetsAreStoredAndSurviveAKill) {
    DeviceRoot root;
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    IntercomProgram program(root, broker);
    program.Start();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect", 1, 60000)) << program.Log();
    TestSubscriber gets(broker.Port(), {"settings/common/get"});
    ASSERT_TRUE(gets.Start());
    ASSERT_TRUE(WaitUntil([&] { return !gets.Latest("settings/common/get").empty(); }, 60000));
    const std::string published = gets.Latest("settings/common/get");
    ASSERT_LT(StoredLogBufSize(), kFirstValue);

    // Each set is answered (republished) before the next; the next follows at most 250 ms later,
    // unless the record it waits for is stored sooner: a steady stream well inside the 5 s delay,
    // for up to four delays. It goes on until the first change is stored and then one made after
    // that store, so the second store also happens with sets still arriving.
    int value = kFirstValue;
    int waitingFor = kFirstValue;
    bool secondRound = false;
    for (int i = 0; i < 80; ++i, ++value) {
        ASSERT_TRUE(broker.Publish("settings/common/set", CommonSet(published, value)));
        const std::string answered = "\"logBufSize\":" + std::to_string(value) + ",";
        ASSERT_TRUE(WaitUntil(
            [&] { return gets.Latest("settings/common/get").find(answered) != std::string::npos; },
            60000))
            << program.Log();
        if (!WaitUntil([&] { return StoredLogBufSize() >= waitingFor; }, 250)) {
            continue;
        }
        if (secondRound) {
            break;
        }
        secondRound = true;
        waitingFor = value + 1;
    }
    ASSERT_TRUE(secondRound) << "nothing of the steady sets was stored";
    ASSERT_GE(StoredLogBufSize(), waitingFor) << "no second store under steady sets";

    program.Kill();
    EXPECT_GE(StoredLogBufSize(), waitingFor);
    EXPECT_LE(StoredLogBufSize(), value);
}

}  // namespace
