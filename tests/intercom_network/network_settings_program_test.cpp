// The intercom program's network settings against a real broker: the record built on a fresh
// root, its retained publication, changes taken and refused on "settings/lan/set", the delayed
// store, old records converted at start and the republication after a broker restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/NetworkSettingsRecord.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Clock = std::chrono::steady_clock;

// Compared whole with the published payload, so the order of the members and the absence of blanks
// count as much as the values. Lan() edits this text by searching it and relies on two things:
// dhcpEnabled comes first and ipList last, directly before the closing brace.
const char kDefaultLan[] =
    "{\"dhcpEnabled\":true,\"ip\":\"192.168.1.10\",\"broadcast\":\"192.168.1.255\","
    "\"netmask\":\"255.255.255.0\",\"mtu\":1500,\"gateway\":\"192.168.1.1\","
    "\"primaryDNS\":\"192.168.1.1\",\"secondaryDNS\":\"192.168.1.1\",\"vpnEnabled\":false,"
    "\"user\":\"\",\"password\":\"\",\"serverAddress\":\"\",\"mppeEnabled\":false,"
    "\"lcpEchoInterval\":0,\"lcpEchoFailure\":0,\"firewallEnabled\":false,\"ipList\":[]}";

// The default settings with some members replaced: each pair is a key and its JSON value.
std::string Lan(const std::vector<std::pair<std::string, std::string>>& changes,
                const std::vector<std::string>& drop = {}) {
    std::string text = kDefaultLan;
    for (const auto& [key, value] : changes) {
        // With both quotes and the colon in the search text, "ip" cannot match "ipList". The
        // addresses inside a replaced ipList do carry an "ip" key, but they stand behind the
        // top-level one, which find() meets first.
        std::string member = "\"" + key + "\":";
        size_t at = text.find(member);
        if (at == std::string::npos) {
            // A key the text lacks goes in before the final brace, with its own leading comma.
            text.insert(text.size() - 1, "," + member + value);
            continue;
        }
        size_t start = at + member.size();
        size_t end = start;
        int depth = 0;
        bool quoted = false;
        // Finds the end of the old value: the first comma or closing bracket outside quotes and at
        // depth 0. For mtu the scan stops at the comma after 1500, four characters on. For ipList
        // "[" raises the depth to 1, "]" brings it back to 0 and the object's closing brace then
        // ends the scan, so just "[]" is replaced.
        for (; end < text.size(); ++end) {
            char c = text[end];
            // An escaped quote belongs to the string and must not end it. Index end - 1 is valid
            // even in the first round, where it is the colon.
            if (c == '"' && text[end - 1] != '\\') {
                quoted = !quoted;
            } else if (!quoted && (c == '[' || c == '{')) {
                ++depth;
            } else if (!quoted && (c == ']' || c == '}')) {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (!quoted && depth == 0 && c == ',') {
                break;
            }
        }
        text.replace(start, end - start, value);
    }
    // Runs after the replacements. The comma before the key is part of the match, so a key to drop
    // must be present and cannot be dhcpEnabled, the first member.
    for (const std::string& key : drop) {
        std::string member = ",\"" + key + "\":";
        size_t at = text.find(member);
        // Other members are cut up to the next comma, which stays to separate the neighbours. The
        // list has no comma behind it, so it is cut up to and including its "]": for an empty list
        // that is 11 + 1 = 12 characters, the whole of ,"ipList":[].
        size_t end = text.find(key == "ipList" ? "]" : ",", at + member.size());
        text.erase(at, end - at + (key == "ipList" ? 1 : 0));
    }
    return text;
}

// The settings go in as raw JSON, not as a string. The program logs interface 2 as "From:Api" and
// the username as "Username:admin", which the tests look for.
std::string SetEnvelope(const std::string& settings) {
    return "{\"username\":\"admin\",\"interface\":2,\"settings\":" + settings + "}";
}

std::string IpList(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) {
        list +=
            (i == 0 ? "" : ",") + std::string("{\"ip\":\"10.0.0.") + std::to_string(i + 1) + "\"}";
    }
    return list + "]";
}

// Reads the storage directly in the test process, without asking the program, so it shows what has
// really been written. False when nothing could be read.
bool ReadNetworkRecord(NetworkSettingsRecord& record) {
    return ReadFromFileStorage(kNetworkSettingsVersion, kNetworkSettingsName, &record,
                               sizeof record, 0) != 0;
}

class NetworkSettingsProgramTest : public ::testing::Test {
protected:
    // Returns once the program has published the settings, so that they are retained from then.
    void StartProgram() {
        ASSERT_TRUE(broker_.Start());
        TestSubscriber first(broker_.Port(), {"settings/lan/get"});
        // Listening before the program starts, so the wait covers its whole start-up, with up to
        // 60 s for it.
        ASSERT_TRUE(first.Start());
        program_.Start();
        ASSERT_TRUE(first.WaitFor(1, 60000)) << program_.Log();
    }

    // The retained lan settings a subscriber gets on arrival.
    std::string RetainedLan() {
        // Each call makes a new subscriber, so what arrives first is the broker's retained copy
        // and not a live publication. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value; hence the separate test for an empty list before
        // messages[0] is read.
        TestSubscriber subscriber(broker_.Port(), {"settings/lan/get"});
        EXPECT_TRUE(subscriber.Start());
        EXPECT_TRUE(subscriber.WaitFor(1));
        std::vector<TestMessage> messages = subscriber.Messages();
        if (messages.empty()) {
            return "";
        }
        EXPECT_TRUE(messages[0].retained);
        return messages[0].payload;
    }

    // The order matters: program_ is built from the other two and, declared last, is destroyed
    // first, while its broker and folder still exist.
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
};

TEST_F(NetworkSettingsProgramTest, FreshRootBuildsStoresAndPublishesTheDefaults) {
    StartProgram();
    std::string log = program_.Log();
    EXPECT_EQ(1, CountOf(log,
                         "[C] Successfully migrated 'NetworkSettings.cfg' from v00000000 "
                         "to v30240416"))
        << log;
    EXPECT_EQ(1, CountOf(log, "[I] NetworkSettingsStorage::Store")) << log;
    // The network record is converted before the time record, which takes its time server.
    size_t network = log.find("'NetworkSettings.cfg' from v00000000");
    size_t time = log.find("[I] success Correction_TimeSettings_Initial");
    // A missing time line would give npos, the largest size_t, and pass the comparison below, so
    // it is checked by itself. A missing network line fails that comparison anyway.
    EXPECT_NE(std::string::npos, time) << log;
    EXPECT_LT(network, time) << log;
    EXPECT_EQ(kDefaultLan, RetainedLan());

    FileStorageInfo info{};
    GetFileStorageInfo(kNetworkSettingsName, &info, 0);
    EXPECT_EQ(1u, info.present);
    EXPECT_EQ(1004u, info.size);
    EXPECT_EQ(0x30240416u, info.version);
    struct stat st {};
    ASSERT_EQ(0, stat((root_.Root().Path() + "/storage0/NetworkSettings.cfg").c_str(), &st));
    // The mask strips the file type bits. Just the owner may read or write the file, which holds
    // the VPN password as plain text.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(NetworkSettingsProgramTest, RefusedSetsChangeNothing) {
    StartProgram();
    TestSubscriber live(broker_.Port(), {"settings/lan/get"});
    ASSERT_TRUE(live.Start());
    // The retained defaults arrive as message 0, so changes that are taken start at index 1.
    ASSERT_TRUE(live.WaitFor(1));

    // Each entry is the default settings with as little changed as its case needs. The LCP case
    // also turns the VPN on and names a server, so that it cannot be refused for a missing server
    // as "VPN without server" is.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"mtu 0", Lan({{"mtu", "0"}})},
        {"mtu 1501", Lan({{"mtu", "1501"}})},
        {"firewall without addresses", Lan({{"firewallEnabled", "true"}})},
        {"prefix 33", Lan({{"ipList", "[{\"ip\":\"10.1.2.0/33\"}]"}})},
        {"number above 255", Lan({{"ipList", "[{\"ip\":\"10.1.256.1\"}]"}})},
        {"21 addresses", Lan({{"ipList", IpList(21)}})},
        {"22 addresses", Lan({{"ipList", IpList(22)}})},
        {"LCP interval 31", Lan({{"vpnEnabled", "true"},
                                 {"serverAddress", "\"vpn.example.com\""},
                                 {"lcpEchoInterval", "31"}})},
        {"VPN without server", Lan({{"vpnEnabled", "true"}})},
        {"empty second DNS", Lan({{"secondaryDNS", "\"\""}})},
        {"server as an option", Lan({{"serverAddress", "\"-oProxyCommand=x\""}})},
        {"server with a blank", Lan({{"serverAddress", "\"vpn.example.com; reboot\""}})},
        {"server with a quote", Lan({{"serverAddress", "\"a\\\"b\""}})},
        {"user with a line feed", Lan({{"user", "\"name\\nplugin x.so\""}})},
        {"password with a control character", Lan({{"password", "\"pw\\u0001\""}})},
    };
    // There is nothing to wait for after each set, because a refusal publishes nothing; the valid
    // changes below serve as the marker.
    for (const auto& [name, settings] : refused) {
        ASSERT_TRUE(broker_.Publish("settings/lan/set", SetEnvelope(settings))) << name;
    }
    // A last change that is taken shows, by being the next publication, that none before was.
    ASSERT_TRUE(broker_.Publish(
        "settings/lan/set",
        SetEnvelope(Lan({{"firewallEnabled", "true"}, {"ipList", "[{\"ip\":\"10.1.2.0/24\"}]"}}))));
    ASSERT_TRUE(live.WaitFor(2));
    // And one more after it: nothing else came between the two.
    ASSERT_TRUE(broker_.Publish("settings/lan/set",
                                SetEnvelope(Lan({{"mtu", "1400"},
                                                 {"firewallEnabled", "true"},
                                                 {"ipList", "[{\"ip\":\"10.1.2.0/24\"}]"}}))));
    ASSERT_TRUE(live.WaitFor(3));
    std::vector<TestMessage> all = live.Messages();
    // The retained defaults and the two valid changes. A refused set that got through would add a
    // message or shift the indexes checked next.
    ASSERT_EQ(3u, all.size());
    EXPECT_NE(std::string::npos,
              all[1].payload.find("\"firewallEnabled\":true,\"ipList\":[{\"ip\":\"10.1.2.0/24\"}]"))
        << all[1].payload;
    EXPECT_NE(std::string::npos, all[2].payload.find("\"mtu\":1400")) << all[2].payload;
    std::string log = program_.Log();
    EXPECT_EQ(2, CountOf(log, "[I] Settings changed. Username:admin, From:Api")) << log;
    // The lists of 21 and 22 addresses are both refused, yet together they log this line once, not
    // twice.
    EXPECT_EQ(1, CountOf(log, "[E] WhiteIpList::Add. Limit exceeded")) << log;
}

TEST_F(NetworkSettingsProgramTest, TakenChangeIsLoggedPublishedAndStoredAfterTheDelay) {
    StartProgram();
    TestSubscriber live(broker_.Port(), {"settings/lan/get"});
    ASSERT_TRUE(live.Start());
    ASSERT_TRUE(live.WaitFor(1));

    auto changedAt = Clock::now();
    ASSERT_TRUE(broker_.Publish(
        "settings/lan/set",
        SetEnvelope(Lan({{"mtu", "1400"},
                         {"firewallEnabled", "true"},
                         {"ipList", "[{\"ip\":\"10.1.2.0/24\"},{\"ip\":\"192.168.7.7\"}]"}}))));
    ASSERT_TRUE(live.WaitFor(2));
    ASSERT_TRUE(program_.WaitLog("Network, field: mtu, old value:1500, new value:1400"))
        << program_.Log();
    ASSERT_TRUE(program_.WaitLog(
        "[I] Network, field: ipList, old value:[], new value:[{\"ip\":\"10.1.2.0/24\"},"
        "{\"ip\":\"192.168.7.7\"}]"))
        << program_.Log();

    // Only the password: a line without the values. Without the firewall keys the firewall goes
    // off and the list empties.
    ASSERT_TRUE(broker_.Publish("settings/lan/set",
                                SetEnvelope(Lan({{"mtu", "1400"}, {"password", "\"s3cret\""}},
                                                {"firewallEnabled", "ipList"}))));
    // Counts from the subscription: the retained defaults, the first change, then this one at
    // index 2.
    ASSERT_TRUE(live.WaitFor(3));
    EXPECT_NE(std::string::npos,
              live.Messages()[2].payload.find(
                  "\"password\":\"s3cret\",\"serverAddress\":\"\",\"mppeEnabled\":false,"
                  "\"lcpEchoInterval\":0,\"lcpEchoFailure\":0,\"firewallEnabled\":false,"
                  "\"ipList\":[]}"))
        << live.Messages()[2].payload;
    ASSERT_TRUE(program_.WaitLog("[I] Network, field: password, changed")) << program_.Log();
    std::string log = program_.Log();
    // Searches the whole log, so the password may not show up in any other line either.
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
    EXPECT_EQ(1, CountOf(log, "Network, field: firewallEnabled, old value:true, new value:false"));

    // Stored once, 5 s after the last change.
    ASSERT_TRUE(program_.WaitLog("[I] NetworkSettingsStorage::Store", 2, 30000)) << program_.Log();
    // Measured from before the first change, which can only lengthen the time; 100 ms are allowed
    // below the 5 s.
    EXPECT_GE(Clock::now() - changedAt, std::chrono::milliseconds(4900));
    // The line comes just before the write.
    NetworkSettingsRecord stored{};
    // Until the write is done the record still reads as the old one with MTU 1500, so the wait is
    // for the value and not just for a readable record.
    EXPECT_TRUE(WaitUntil([&] { return ReadNetworkRecord(stored) && stored.mtu == 1400; }, 60000));
    EXPECT_EQ(1400, stored.mtu);
    EXPECT_STREQ("s3cret", stored.password);
    EXPECT_EQ(0, stored.firewallEnabled);
    EXPECT_STREQ("[]", stored.ipList);
    // Leaves time for a further store line to appear; the count must stay at 2, one for the start
    // and one for both changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(2, CountOf(program_.Log(), "[I] NetworkSettingsStorage::Store"));
}

// Layout 0xB (464 bytes), written after the layout table: static address 10.0.0.5 (ip 8,
// broadcast 40, netmask 72, gateway 104, DNS 140 and 172), MTU 1400 as uint16 at 136, time server
// "pool.ntp.org" at 204, the VPN block at 268 (on, user "vpnuser" at 269, password "secret" at
// 333, server "vpn.example.com" at 397, MPPE on at 461).
std::vector<uint8_t> Layout0B() {
    std::vector<uint8_t> r(464, 0);
    // Copies the text without its terminator; the zero-filled buffer supplies it. A text must stay
    // shorter than its field: 32 bytes for ip (8 to 40), 64 for user (269 to 333).
    auto put = [&r](size_t at, const char* text) { memcpy(r.data() + at, text, strlen(text)); };
    put(8, "10.0.0.5");
    put(40, "10.0.0.255");
    put(72, "255.255.255.0");
    put(104, "10.0.0.1");
    // Low byte first: 1400 is 0x0578, so 0x78 goes to 136 and 0x05 to 137.
    r[136] = 1400 & 0xFF;
    r[137] = 1400 >> 8;
    put(140, "10.0.0.1");
    put(172, "10.0.0.2");
    put(204, "pool.ntp.org");
    r[268] = 1;
    put(269, "vpnuser");
    put(333, "secret");
    put(397, "vpn.example.com");
    r[461] = 1;
    return r;
}

TEST_F(NetworkSettingsProgramTest, OldRecordIsConvertedAtStart) {
    std::vector<uint8_t> file = record_fixture::RecordFile(0xB, Layout0B());
    // Has to be in place before StartProgram(), since records are converted at start. The stream
    // is a temporary, closed and flushed at the end of this statement.
    std::ofstream(root_.Root().Make("/storage0/NetworkSettings.cfg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    StartProgram();
    EXPECT_TRUE(program_.WaitLog(
        "[C] Successfully migrated 'NetworkSettings.cfg' from v0000000B to v30240416"))
        << program_.Log();
    // The LCP, firewall and list members have no counterpart in what Layout0B() fills in and come
    // out as zero, off and empty.
    EXPECT_EQ(
        "{\"dhcpEnabled\":false,\"ip\":\"10.0.0.5\",\"broadcast\":\"10.0.0.255\","
        "\"netmask\":\"255.255.255.0\",\"mtu\":1400,\"gateway\":\"10.0.0.1\","
        "\"primaryDNS\":\"10.0.0.1\",\"secondaryDNS\":\"10.0.0.2\",\"vpnEnabled\":true,"
        "\"user\":\"vpnuser\",\"password\":\"secret\",\"serverAddress\":\"vpn.example.com\","
        "\"mppeEnabled\":true,\"lcpEchoInterval\":0,\"lcpEchoFailure\":0,"
        "\"firewallEnabled\":false,\"ipList\":[]}",
        RetainedLan());
    NetworkSettingsRecord stored{};
    // Readable under the current version, so the converted record was written back and not just
    // published.
    ASSERT_TRUE(ReadNetworkRecord(stored));
    EXPECT_STREQ("vpn.example.com", stored.serverAddress);

    // The time server left the network record for the first time record.
    TestSubscriber time(broker_.Port(), {"settings/time/get"});
    ASSERT_TRUE(time.Start());
    ASSERT_TRUE(time.WaitFor(1));
    EXPECT_NE(std::string::npos, time.Messages()[0].payload.find("\"ntpPool\":\"pool.ntp.org\""))
        << time.Messages()[0].payload;
    EXPECT_EQ(1, CountOf(program_.Log(), "[I] success Correction_TimeSettings_Initial"));
}

TEST_F(NetworkSettingsProgramTest, BrokerRestartRepublishes) {
    StartProgram();
    ASSERT_TRUE(broker_.Publish("settings/lan/set", SetEnvelope(Lan({{"mtu", "1300"}}))));
    // Shows that the change was taken before the broker stops; otherwise the set message could be
    // lost with it.
    ASSERT_TRUE(program_.WaitLog("Network, field: mtu, old value:1500, new value:1300"));
    // A broker without persistence forgets retained messages: only the program brings them back.
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    TestSubscriber again(broker_.Port(), {"settings/lan/get"});
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(again.WaitFor(1, 60000)) << program_.Log();
    // The whole payload must match: the defaults with 1500 replaced by 1300.
    EXPECT_EQ(Lan({{"mtu", "1300"}}), again.Messages()[0].payload);
}

}  // namespace
