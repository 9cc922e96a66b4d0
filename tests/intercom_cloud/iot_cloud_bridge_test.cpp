// The cloud bridge's envelopes, gate, identifiers, door requests, updates and device status,
// against a real broker.
#include <chrono>
#include <thread>

#include "common/system/FirmwareInfo.h"
#include "tests/intercom_cloud/BridgeTestSupport.h"

namespace {

using namespace bridge_test;

// Every topic that the tests below read through On is in this list. A test that checks another
// topic should add it here first, above all when it expects that topic to stay empty.
const std::vector<std::string> kOut = {"iot/responses", "iot/updates", "iot/statuses/device_status",
                                       "controls/script/cmd", "settings/sip/set"};

// Builds the relay report sent on device/do/get. Relays(1, 0, 0) says that Relay 1 is on and the
// other two are off. The names have to match the "dest" of the unlock command, such as "Relay 3".
std::string Relays(int r1, int r2, int r3) {
    return "[{\"name\":\"Relay 1\",\"state\":" + std::to_string(r1) +
           "},{\"name\":\"Relay 2\",\"state\":" + std::to_string(r2) +
           "},{\"name\":\"Relay 3\",\"state\":" + std::to_string(r3) + "}]";
}

TEST(BridgeIdentifier, ReadsOnlyDigitsRightAfterTheColon) {
    struct Case {
        const char* text;
        unsigned id;
    };
    // The text need not be valid JSON, as the garbage line shows. A space, a quote, a minus sign
    // or a letter among the digits gives 0, the same answer as no id at all. 4294967295 is the
    // largest 32-bit value; one more gives 0 instead of wrapping round.
    const Case cases[] = {
        {"{\"jsonrpc\":\"1.0\",\"id\":123}", 123},
        {"{\"id\":123,\"method\":", 123},
        {"garbage \"id\":77", 77},
        {"{\"id\": 123}", 0},
        {"{\"id\":\"123\"}", 0},
        {"{\"method\":\"x\"}", 0},
        {"{\"id\":12a}", 0},
        {"{\"id\":4294967295}", 4294967295u},
        {"{\"id\":4294967296}", 0},
        {"{\"id\":-5}", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetId(c.text), c.id) << c.text;
    }
}

class BridgeTest : public BridgeFixture {};

TEST_F(BridgeTest, IncompleteSettingsIgnoreEveryMessage) {
    struct Case {
        bool tls;
        const char* host;
        int port;
        const char* user;
        const char* password;
    };
    // Each row lacks one value: host, port, password, user. The rows without a password or user
    // have TLS off; with TLS on, IgnorePlanAnswersSuccessAndChangesNothing leaves both empty and
    // its requests are still answered.
    const Case cases[] = {
        {true, "", 8883, "u", "p"},
        {true, "cloud.example", 0, "u", "p"},
        {false, "cloud.example", 1883, "u", ""},
        {false, "cloud.example", 1883, "", "p"},
    };
    Start(kOut);
    for (const Case& c : cases) {
        SetCloud(c.tls, c.host, c.port, c.user, c.password);
        EXPECT_FALSE(bridge_->SettingsComplete()) << c.host << ":" << c.port;
        Send("iot/requests/unlock", Request("unlock", "{\"relay_index\":1}", 5));
        // GetId would find 9 in this text, so an error answer with that id would be possible. None
        // may come, which shows that the settings are checked before a parse error is answered.
        Send("iot/requests/set_sip", "not json \"id\":9}");
        Send("events/access", "{\"state\":1,\"message\":\"code: AB\",\"id\":\"\",\"outs\":1}");
        bridge_->OnConnected();
    }
    // One check covers all four rows: a single message published in any round makes it fail.
    Settle();
    EXPECT_TRUE(Topics().empty());
    EXPECT_TRUE(log_.WaitFor("[E] IotCloudBridge::OnConnected Bridge settings error"));
    SetCloud(false, "cloud.example", 1883, "u", "p");
    EXPECT_TRUE(bridge_->SettingsComplete());
}

TEST_F(BridgeTest, DeviceStatusFollowsTheLastConnectionAfterTwoSeconds) {
    // The bridge's real delay is passed here because the test measures it.
    Start(kOut, IotCloudBridge::kStatusDelayMs);
    std::vector<uint8_t> data = DeviceData(0x0107);
    bridge_->OnDeviceIdDataReceived(data.data());
    const auto first = std::chrono::steady_clock::now();
    bridge_->OnConnected();
    // The second connection comes halfway through the two seconds. If it did not restart the wait,
    // the status would arrive about 1000 ms after it and miss the 1900 ms bound below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The time is taken before the call, so the measured span can be longer than the real wait but
    // not shorter. The bounds sit 100 ms under 2000 and 3000 ms to leave room for timer tolerance.
    const auto second = std::chrono::steady_clock::now();
    bridge_->OnConnected();
    ASSERT_TRUE(WaitUntil([&] { return !On("iot/statuses/device_status").empty(); }, 30000));
    const auto arrived = std::chrono::steady_clock::now();
    EXPECT_GE(arrived - second, std::chrono::milliseconds(1900));
    EXPECT_GE(arrived - first, std::chrono::milliseconds(2900));
    // A further status from the other connection would have time to arrive here, and the count of
    // one would then fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Settle();
    ASSERT_EQ(On("iot/statuses/device_status").size(), 1u);
    const std::string status = On("iot/statuses/device_status")[0];
    // The model version comes from the value given to DeviceData: 0x0107 is 1 * 256 + 7 = 263,
    // hence MV:2.263.
    const std::string params =
        std::string("\"params\":{\"uuid\":\"") + uuid_ +
        "\",\"model\":\"QX-5050\",\"fw_ver\":\"HW:QXB-7 SW:" + GetFirmwareVersionText() +
        " MV:2.263\",\"online\":true,\"sn\":\"SN0123456789ABCD\"}";
    EXPECT_NE(status.find("{\"jsonrpc\":\"2.0\",\"method\":\"device_status\","), std::string::npos)
        << status;
    EXPECT_NE(status.find(params), std::string::npos) << status;
    EXPECT_TRUE(log_.WaitFor("[I] Delayed send of DeviceStatus"));

    // Retained: a late subscriber still gets it.
    TestSubscriber late(broker_.Port(), {"iot/statuses/device_status"});
    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(late.WaitFor(1, 60000));
    EXPECT_TRUE(late.Messages()[0].retained);
}

TEST_F(BridgeTest, RestartAnnouncementReportsOfflineOnlyForZero) {
    Start(kOut);
    // The topic is checked after "1" and again after "0", so the one status found at the end must
    // belong to the "0".
    Send("controls/system/restart", "1");
    Settle();
    EXPECT_TRUE(On("iot/statuses/device_status").empty());
    Send("controls/system/restart", "0");
    Settle();
    ASSERT_EQ(On("iot/statuses/device_status").size(), 1u);
    // Before the board's identity the model version is unknown.
    EXPECT_NE(On("iot/statuses/device_status")[0].find(" MV:2.-1\",\"online\":false,"),
              std::string::npos);
}

TEST_F(BridgeTest, UnlockIsAnsweredOnlyWhenItsRelayChanges) {
    Start(kOut);
    ASSERT_TRUE(
        broker_.Publish("iot/requests/unlock", Request("unlock", "{\"relay_index\":3}", 41)));
    // Relay reports follow only after the command is out, so the unlock is already pending when
    // the first one arrives.
    ASSERT_TRUE(WaitUntil([&] { return !On("controls/script/cmd").empty(); }, 60000));
    EXPECT_EQ(On("controls/script/cmd")[0],
              "{\"dest\":\"Relay 3\",\"cmd\":42,\"src\":8,\"key\":\"unlock\",\"message\":\"\"}");
    // Relay 1 turns on while the request waits for relay 3, so request 41 stays unanswered.
    Send("device/do/get", Relays(1, 0, 0));  // another relay
    Settle();
    EXPECT_TRUE(On("iot/responses").empty());
    // Now the third state goes from 0 to 1, and that is what answers request 41.
    Send("device/do/get", Relays(1, 0, 1));
    Settle();
    ASSERT_EQ(On("iot/responses"), std::vector<std::string>{Result(41)});
    // The same relay changes again, back to 0. The answer has already been given, so a second one
    // must not follow.
    Send("device/do/get", Relays(1, 0, 0));
    Settle();
    EXPECT_EQ(On("iot/responses").size(), 1u);
}

TEST_F(BridgeTest, RefusedRelayIndexDropsThePendingUnlock) {
    Start(kOut);
    Send("iot/requests/unlock", Request("unlock", "{\"relay_index\":2}", 50));
    // Index 0 is refused with its own id, 51, and also cancels request 50, which was still waiting
    // for relay 2.
    Send("iot/requests/unlock", Request("unlock", "{\"relay_index\":0}", 51));
    // Relay 2 turns on, which would have answered request 50 had it still been pending.
    Send("device/do/get", Relays(0, 1, 0));
    // A request whose method does not fit the topic and one with broken JSON get no answer on the
    // unlock topic, unlike the set_sip requests in the next test. Neither sends a command, so the
    // single command counted below is that of request 50.
    Send("iot/requests/unlock", Request("set_time", "{\"relay_index\":1}", 52));
    Send("iot/requests/unlock", "{\"id\":53");
    Settle();
    EXPECT_EQ(On("iot/responses"), std::vector<std::string>{Error(51, 10042, "wrong relay index")});
    EXPECT_EQ(On("controls/script/cmd").size(), 1u);
    EXPECT_TRUE(log_.WaitFor("[E] IotCloudBridge::UnlockRequest. wrong relay index: 0"));
}

TEST_F(BridgeTest, UnparsableRequestsAreAnsweredWithTheIdOfTheirText) {
    Start(kOut);
    Send("iot/requests/set_sip",
         "{\"jsonrpc\":\"1.0\",\"method\":\"set_sip\",\"params\":{},\"id\":123}");
    Send("iot/requests/set_sip", "{\"jsonrpc\":\"2.0\",\"id\":123}");
    Send("iot/requests/set_sip", "{broken \"id\": 123}");
    Send("iot/requests/set_sip", "{broken \"id\":\"123\"}");
    Send("iot/requests/set_sip", "{broken}");
    Send("iot/requests/add_keys", Request("set_keys", "{\"key_list\":[]}", 7));
    Settle();
    // The answers in order: a wrong version and a lacking method still give 123, because the id
    // follows its colon directly. A space, a quote or no id gives 0. The last request is valid
    // JSON with a method that does not belong to its topic, so it has the code -32600 instead of
    // -32601 under the same text.
    const std::vector<std::string> expected = {
        Error(123, -32601, "Has parse error."), Error(123, -32601, "Has parse error."),
        Error(0, -32601, "Has parse error."),   Error(0, -32601, "Has parse error."),
        Error(0, -32601, "Has parse error."),   Error(7, -32600, "Has parse error.")};
    EXPECT_EQ(On("iot/responses"), expected);
    EXPECT_TRUE(log_.WaitFor("[E] JsonRpc20 version err: 1.0 != 2.0"));
}

// Builds the params of set_sip. The values go in as they are, without escaping, so a caller that
// wants a quote or a control character must pass its JSON escape, as the refusal test does.
std::string Sip(const std::string& user, const std::string& password,
                const std::string& url = "sip.example", const std::string& stun = "stun.example",
                const std::string& userStun = "su", const std::string& passwordStun = "sp") {
    return "{\"sip\":{\"url\":\"" + url + "\",\"transport\":\"udp\",\"user\":\"" + user +
           "\",\"password\":\"" + password + "\",\"medianat\":\"ice\",\"stunserver\":\"" + stun +
           "\",\"user_stun\":\"" + userStun + "\",\"password_stun\":\"" + passwordStun + "\"}}";
}

TEST_F(BridgeTest, SipAccountReplacesBothAccountsAndKeepsTheRegistrationTiming) {
    {
        // The record is shared with running services, so it is changed under its lock. The scope
        // ends before Start, which leaves the lock free again. The three odd numbers make it plain
        // in the published text that they came from the record.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        settings_->Record().sip.regTimeout = 321;
        settings_->Record().sip.regCycleInterval = 45;
        settings_->Record().sip.regAttemptsInCycle = 6;
    }
    Start(kOut);
    Send("iot/requests/set_sip", Request("set_sip", Sip("1001", "s3cret"), 60));
    Settle();
    ASSERT_EQ(On("settings/sip/set").size(), 1u);
    EXPECT_EQ(On("settings/sip/set")[0],
              "{\"username\":\"\",\"interface\":6,\"settings\":{\"account0\":\"<sip:1001@sip."
              "example;transport=udp>;auth_pass=s3cret;video_codecs=h264;medianat=ice;"
              "stunserver=ice:su:sp@stun.example\",\"account1\":\"\",\"regTimeout\":321,"
              "\"regCycleInterval\":45,\"regAttemptsInCycle\":6}}");
    EXPECT_EQ(On("iot/responses"), std::vector<std::string>{Result(60)});
    // The password has to travel in the settings message but must not appear in any log line.
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
}

TEST_F(BridgeTest, SipAccountRefusesLongLinesAndValuesThatBreakTheLine) {
    Start(kOut);
    // 512 characters fit, 513 do not; each value holds at most 255.
    const size_t base = std::string(
                            "<sip:@sip.example;transport=udp>;auth_pass=;video_codecs=h264;"
                            "medianat=ice;stunserver=ice:su:@stun.example")
                            .size();
    const std::string password(255, 'p');
    Send("iot/requests/set_sip", Request("set_sip",
                                         Sip("", password, "sip.example", "stun.example", "su",
                                             std::string(512 - base - 255, 'q')),
                                         70));
    Send("iot/requests/set_sip", Request("set_sip",
                                         Sip("", password, "sip.example", "stun.example", "su",
                                             std::string(513 - base - 255, 'q')),
                                         71));
    // Characters that delimit parts of the account line, and control characters, are refused. The
    // doubled backslashes leave a JSON escape in the request, so the bridge sees the quote, line
    // feed or control character only after parsing.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"a;b", "p"}, {"a b", "p"}, {"a<b", "p"}, {"a>b", "p"},   {"a\\\"b", "p"},
        {"a:b", "p"}, {"a@b", "p"}, {"a", "p;x"}, {"a", "p\\nx"}, {"a", "p\\u0001"},
    };
    for (const auto& [user, pass] : broken) {
        Send("iot/requests/set_sip", Request("set_sip", Sip(user, pass), 72));
    }
    // Host, STUN server and STUN user are checked as well, each with a character that separates
    // parts of the line.
    Send("iot/requests/set_sip", Request("set_sip", Sip("a", "p", "h@x"), 72));
    Send("iot/requests/set_sip", Request("set_sip", Sip("a", "p", "h", "s@x"), 72));
    Send("iot/requests/set_sip", Request("set_sip", Sip("a", "p", "h", "s", "u:x"), 72));
    // ':' and '@' are plain characters of a password.
    Send("iot/requests/set_sip", Request("set_sip", Sip("a", "p:@q"), 73));
    Settle();
    std::vector<std::string> expected = {Result(70), Error(71, -32601, "Size limit exceeded.")};
    // Ten pairs and the three single requests make 13 refusals, all sent with id 72. The order of
    // the whole list is compared, so a refusal that goes missing shifts request 73.
    for (size_t i = 0; i < broken.size() + 3; ++i) {
        expected.push_back(Error(72, -32601, "Invalid value."));
    }
    expected.push_back(Result(73));
    EXPECT_EQ(On("iot/responses"), expected);
    // Just the two accepted requests, 70 and 73, may publish an account.
    EXPECT_EQ(On("settings/sip/set").size(), 2u);
    EXPECT_TRUE(log_.WaitFor("[E] IotCloudBridge::SetSipRequest. Size limit exceeded."));
    EXPECT_TRUE(log_.WaitFor("[E] IotCloudBridge::SetSipRequest. Invalid value."));
}

TEST_F(BridgeTest, AccessEventsBecomeUpdatesPerOpenedRelay) {
    Start(kOut);
    // 9 is 1 + 8, bits 0 and 3, and both stand for relay 1. The event therefore gives two updates
    // with relay_index 1. The key is the word after "code:" in the message.
    Send("events/access",
         "{\"state\":1,\"message\":\"Card code: 00A1B2 granted\",\"id\":\"\",\"outs\":9}");
    Settle();
    std::vector<std::string> updates = On("iot/updates");
    ASSERT_EQ(updates.size(), 2u);
    for (const std::string& u : updates) {
        EXPECT_NE(u.find("{\"jsonrpc\":\"2.0\",\"method\":\"card_access\",\"params\":{\"uuid\":\"" +
                         std::string(uuid_) +
                         "\",\"key\":\"00A1B2\",\"relay_index\":1,\"access_granted\":true,"),
                  std::string::npos)
            << u;
    }
    // With no bit set there is still one update, with relay_index 0 and access refused.
    Send("events/access", "{\"state\":4,\"message\":\"code: 1234\",\"id\":\"\",\"outs\":0}");
    // State 5 gives no update, although it names a code and a relay: the next update in the list
    // already belongs to the event after it.
    Send("events/access", "{\"state\":5,\"message\":\"code: 1234\",\"id\":\"\",\"outs\":1}");
    Send("events/access", "{\"state\":2,\"message\":\"no word\",\"id\":\"\",\"outs\":36}");
    // Of these three signals just one becomes a door_open update. The count of six is made of 2 +
    // 1 + 0 + 2 + 1.
    Send("controls/script/signal", "{\"signal\":1,\"address\":6,\"origin\":0}");
    Send("controls/script/signal", "{\"signal\":2,\"address\":6,\"origin\":0}");
    Send("controls/script/signal", "{\"signal\":257,\"address\":64,\"origin\":0}");
    Settle();
    updates = On("iot/updates");
    ASSERT_EQ(updates.size(), 6u);
    EXPECT_NE(
        updates[2].find("\"method\":\"code_access\",\"params\":{\"uuid\":\"" + std::string(uuid_) +
                        "\",\"code\":\"1234\",\"relay_index\":0,\"access_granted\":false,"),
        std::string::npos)
        << updates[2];
    EXPECT_NE(updates[3].find("\"key\":\"??\",\"relay_index\":3,\"access_granted\":false,"),
              std::string::npos)
        << updates[3];
    EXPECT_NE(updates[4].find("\"key\":\"??\",\"relay_index\":3,"), std::string::npos);
    EXPECT_NE(updates[5].find("\"method\":\"door_open\",\"params\":{\"uuid\":\"" +
                              std::string(uuid_) + "\",\"relay_index\":2,\"timestamp\":"),
              std::string::npos)
        << updates[5];
}

TEST_F(BridgeTest, SetTimeGoesThroughTheRecordedClock) {
    Start(kOut);
    // The bound is 1420113600, noon UTC on 1 January 2015. That second itself is accepted and the
    // one before it is refused.
    Send("iot/requests/set_time", Request("set_time", "{\"time\":1420113599}", 80));
    Send("iot/requests/set_time", Request("set_time", "{\"time\":1420113600}", 81));
    // The time is valid but the method is wrong for this topic: no answer is sent and the clock is
    // not set.
    Send("iot/requests/set_time", Request("unlock", "{\"time\":1420113600}", 82));
    {
        // Once custom date and time is switched on, request 83 is neither carried out nor
        // answered; the log line checked below is its one trace.
        std::lock_guard<std::recursive_mutex> lock(time_->Lock());
        time_->Record().customDateTimeEnabled = 1;
    }
    Send("iot/requests/set_time", Request("set_time", "{\"time\":1500000000}", 83));
    Settle();
    EXPECT_EQ(On("iot/responses"),
              (std::vector<std::string>{Error(80, 10042, "Timestamp out of bounds"), Result(81)}));
    // The whole command file is compared, so a date command from request 80, 82 or 83 would fail
    // here.
    EXPECT_EQ(settings_test::ReadFile(root_.Commands()), "date -u -s @1420113600\n");
    EXPECT_TRUE(log_.WaitFor("[I] IotCloudBridge::SetTimeRequest. Use custom date and time"));
}

}  // namespace
