// The network settings service on its own connection: a change taken while the broker is away is
// stored and goes out at the next connection; a repeated change publishes nothing new.
#include "intercom/network/NetworkSettingsService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Leaves out the MPPE, LCP, firewall and list members, and the service takes the change all the
// same. Interface 1 is logged as "From:Web". The MTU is not checked here, so MtuSet(0) makes a
// request that is refused.
std::string MtuSet(int mtu) {
    return "{\"username\":\"admin\",\"interface\":1,\"settings\":{\"dhcpEnabled\":true,"
           "\"ip\":\"192.168.1.10\",\"broadcast\":\"192.168.1.255\",\"netmask\":\"255.255.255.0\","
           "\"mtu\":" +
           std::to_string(mtu) +
           ",\"gateway\":\"192.168.1.1\",\"primaryDNS\":\"192.168.1.1\","
           "\"secondaryDNS\":\"192.168.1.1\",\"vpnEnabled\":false,\"user\":\"\",\"password\":\"\","
           "\"serverAddress\":\"\"}}";
}

// Gives -1 when no record can be read, which no valid MTU equals, so a wait on a value simply goes
// on.
int StoredMtu() {
    NetworkSettingsRecord record{};
    if (ReadFromFileStorage(kNetworkSettingsVersion, kNetworkSettingsName, &record, sizeof record,
                            0) == 0) {
        return -1;
    }
    return record.mtu;
}

class NetworkSettingsServiceTest : public ::testing::Test {
protected:
    // The broker's port is set before any test calls connection_.Start(). The connection itself
    // stays unstarted here, so each test picks the moment it connects. The short store delay of
    // 200 lets tests see a store soon.
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        service_ = std::make_unique<NetworkSettingsService>(connection_, 200);
    }
    // The service goes first, while the connection and the storage folder it may still write to
    // exist.
    void TearDown() override { service_.reset(); }

    // Calls the service directly, without the broker, so it also works while disconnected and the
    // result is known on return: 1 for a change taken, 0 for one refused.
    int Send(const std::string& payload) {
        return service_->OnMessage("settings/lan/set", payload.c_str(),
                                   static_cast<int>(payload.size()));
    }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<NetworkSettingsService> service_;
};

TEST_F(NetworkSettingsServiceTest, ChangeWhileDisconnectedIsStoredAndPublishedAtConnection) {
    ASSERT_FALSE(connection_.IsConnected());
    EXPECT_EQ(1, Send(MtuSet(1400)));
    EXPECT_TRUE(log_.WaitFor("[I] Settings changed. Username:admin, From:Web"));
    // The store does not depend on the connection, which has not been started yet.
    EXPECT_TRUE(WaitUntil([] { return StoredMtu() == 1400; }, 60000)) << StoredMtu();

    TestSubscriber lan(broker_.Port(), {"settings/lan/get"});
    ASSERT_TRUE(lan.Start());
    connection_.Start("ZorIntercomeV1");
    ASSERT_TRUE(lan.WaitFor(1));
    // The comma after the number keeps a longer one such as 14000 from matching.
    EXPECT_NE(std::string::npos, lan.Messages()[0].payload.find("\"mtu\":1400,"));
}

TEST_F(NetworkSettingsServiceTest, RepeatedChangeIsLoggedButNotPublishedAgain) {
    TestSubscriber lan(broker_.Port(), {"settings/lan/get", TestSubscriber::kSettleTopic});
    ASSERT_TRUE(lan.Start());
    connection_.Start("ZorIntercomeV1");
    // The publication made on connecting, still with the defaults, is message 0.
    ASSERT_TRUE(lan.WaitFor(1));

    EXPECT_EQ(1, Send(MtuSet(1400)));
    // The same value again: taken and logged, but with no message of its own. The refused 0 after
    // it has neither, so 1300 is message 2.
    EXPECT_EQ(1, Send(MtuSet(1400)));
    EXPECT_EQ(0, Send(MtuSet(0)));
    EXPECT_EQ(1, Send(MtuSet(1300)));
    ASSERT_TRUE(lan.WaitFor(3));
    // The changes publish on the service's connection as they are taken.
    ASSERT_TRUE(test_support::SettleThrough(connection_, lan));
    ASSERT_EQ(3u, lan.Messages().size());
    EXPECT_NE(std::string::npos, lan.Messages()[1].payload.find("\"mtu\":1400,"));
    EXPECT_NE(std::string::npos, lan.Messages()[2].payload.find("\"mtu\":1300,"));
    int changed = 0;
    for (const std::string& line : log_.Lines()) {
        changed += line == "[I] Settings changed. Username:admin, From:Web" ? 1 : 0;
    }
    // Two for 1400 and one for 1300; the refused MTU 0 logs no such line.
    EXPECT_EQ(3, changed);
    EXPECT_TRUE(WaitUntil([] { return StoredMtu() == 1300; }, 60000));
}

// A change still waiting for the delayed store when the service goes is stored then.
TEST_F(NetworkSettingsServiceTest, PendingChangeIsStoredWhenTheServiceGoes) {
    // Emptied first because assigning alone would build the new service while the old one still
    // exists. With a delay of 60000 the store cannot fall due during the test.
    service_.reset();
    service_ = std::make_unique<NetworkSettingsService>(connection_, 60000);
    EXPECT_EQ(1, Send(MtuSet(1200)));
    // Still the default: the change is taken but not yet written.
    EXPECT_EQ(1500, StoredMtu());
    service_.reset();
    // No wait is needed, as the write is finished when reset() returns.
    EXPECT_EQ(1200, StoredMtu());
}

// Both subscribed topics take garbage: nothing is published, answered or stored, and a valid
// change afterwards is still taken.
TEST_F(NetworkSettingsServiceTest, GarbageOnEveryTopicChangesNothing) {
    TestSubscriber out(broker_.Port(), {"settings/lan/get", "tools/networkutilities/response",
                                        TestSubscriber::kSettleTopic});
    ASSERT_TRUE(out.Start());
    connection_.Start("ZorIntercomeV1");
    ASSERT_TRUE(out.WaitFor(1));
    // The entry with an explicit length of 9 keeps its zero byte: seven characters of JSON, the
    // zero and an "x". 4294967296 is 2^32, which would become 0 if cut to 32 bits. The 100000
    // nested brackets would exhaust the stack of a parser that recurses per level.
    const std::string payloads[] = {
        "",
        "{",
        "null",
        "[]",
        "5",
        "\"text\"",
        std::string("{\"a\":1}\0x", 9),
        "\xff\xfe",
        "{\"username\":\"admin\",\"interface\":1,\"settings\":5}",
        "{\"username\":7,\"interface\":\"x\",\"settings\":{\"mtu\":\"big\"}}",
        "{\"settings\":{\"mtu\":4294967296,\"ipList\":[{\"ip\":[]}]}}",
        "{\"utility\":\"ping\",\"address\":5,\"stop\":\"yes\"}",
        "{\"utility\":-1,\"address\":\"\"}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"username\":\"" + std::string(200000, 'u') + "\"}",
    };
    // Both topics get the full list, so each also sees payloads shaped for the other.
    for (const char* topic : {"settings/lan/set", "tools/networkutilities/request"}) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(topic) + " " + payload.substr(0, 40));
            service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
        }
    }
    EXPECT_EQ(1, Send(MtuSet(1400)));
    ASSERT_TRUE(out.WaitFor(2));
    // A mark sent behind them on the service's connection: nothing else went out before it.
    ASSERT_TRUE(test_support::SettleThrough(connection_, out));
    // The publication on connecting and the one valid change; any answer to the garbage, on either
    // outgoing topic, would make it more.
    ASSERT_EQ(2u, out.Messages().size());
    EXPECT_EQ("settings/lan/get", out.Messages()[1].topic);
    EXPECT_NE(std::string::npos, out.Messages()[1].payload.find("\"mtu\":1400,"));
}

}  // namespace
