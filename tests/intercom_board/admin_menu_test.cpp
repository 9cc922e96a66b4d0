// The keypad's administration menu in the board service against a real broker: the block of
// network data and versions, its repeats until confirmed, the stored network record that is shown
// but never touched, and the menu's port reset and soft reset commands.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorProtocol.h"
#include "storage/NetworkSettingsStorage.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Bytes = std::vector<uint8_t>;

// Records frames; result frames can be held, as a slow link would hold the sending thread.
class HoldingUart : public UartModule {
public:
    // A frame is recorded before the wait, so a test can already see a held 0x38 frame through
    // Frames while its sender is still blocked here. Waiting gives up the mutex, which lets Frames
    // and Hold run meanwhile.
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        frames_.push_back({command, Bytes(payload, payload + length)});
        // Only 0x38 frames wait; a 0x36 block goes through even while the hold is on.
        if (command == 0x38)
            released_.wait(lock, [this] { return !hold_; });
    }
    // Returns copies in sending order, so back() is the latest frame of that command, and the
    // result stays valid while other threads go on sending.
    std::vector<Bytes> Frames(uint8_t command) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Bytes> found;
        for (const auto& f : frames_) {
            if (f.first == command)
                found.push_back(f.second);
        }
        return found;
    }
    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = hold;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    std::vector<std::pair<uint8_t, Bytes>> frames_;
};

// Reads up to the first zero byte, at most 32 bytes. The offset is not checked against the block's
// size, so callers assert the size first.
std::string TextAt(const Bytes& block, size_t offset) {
    return std::string(reinterpret_cast<const char*>(block.data() + offset),
                       strnlen(reinterpret_cast<const char*>(block.data() + offset), 32));
}

// A record every rule accepts.
void ValidBase(NetworkSettingsRecord& r) {
    // Clears the fields not set below, vpnEnabled among them, so nothing from an earlier stored
    // record survives.
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.ip, "10.9.9.9");
    std::strcpy(r.broadcast, "10.9.9.255");
    std::strcpy(r.netmask, "255.255.255.0");
    std::strcpy(r.gateway, "10.9.9.1");
    std::strcpy(r.primaryDNS, "10.9.9.2");
    std::strcpy(r.secondaryDNS, "10.9.9.3");
    r.mtu = 1500;
}

// Builds a menu block with its type in byte 4, where the service's own blocks carry theirs.
// Everything else is zero, so a confirmation or choice byte counts as not given until the test
// sets it.
Bytes MenuCommand(uint8_t type) {
    Bytes payload(1436, 0);
    payload[4] = type;
    return payload;
}

class AdminMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        // Subscribed before any service exists, so its publications arrive live. The settle topic
        // is there for the mark that SettleThrough sends.
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/ports/set", "settings/lan/set",
                                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(out_->Start());
    }
    void TearDown() override {
        // The hold must go first: destroying the service joins its workers, and one still blocked
        // in SendFrame would never finish. The service then goes before the settings service it
        // was given.
        board_.Hold(false);
        service_.reset();
        settings_.reset();
    }
    // The default retry of a minute keeps repeats out of tests that count frames; a test about
    // repeats passes a short one.
    void Create(uint32_t retryMs = 60000) {
        MakeService(retryMs);
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    void MakeService(uint32_t retryMs = 60000) {
        PeriphBoardTimings timings;
        timings.identityRequestMs = 60000;
        timings.statusMs = 60000;
        timings.adminRetryMs = retryMs;
        // The assignment builds the new service before it destroys an old one, so a test that
        // wants only one alive at a time resets service_ first.
        service_ = std::make_unique<PeriphBoardManagementService>(*settings_, connection_, board_,
                                                                  nullptr, nullptr, timings);
    }
    // Stores a network record through the storage library, as the network service does.
    void StoreNetwork(void (*change)(NetworkSettingsRecord&)) {
        // The stored record is loaded before the change is applied, so successive calls build on
        // each other.
        NetworkSettingsStorage storage(false);
        storage.Load();
        {
            std::lock_guard<std::recursive_mutex> lock(storage.Lock());
            change(storage.Record());
        }
        // A failed assertion here leaves only this helper; the test body goes on.
        ASSERT_EQ(storage.Store(), 1);
    }
    // Returns the raw bytes, so a comparison notices a change anywhere in the file and not just in
    // the fields a test knows.
    std::string StoredFile() {
        std::ifstream in(root_.Root().Path() + "/storage0/NetworkSettings.cfg", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> Published(const std::string& topic) { return out_->Payloads(topic); }
    Bytes BlockAfterRequest() {
        // Counted before the request, so that a block already recorded cannot pass for the answer.
        const size_t before = board_.Frames(0x36).size();
        service_->OnAdminSettingsRequest();
        EXPECT_TRUE(WaitUntil([&] { return board_.Frames(0x36).size() > before; }, 60000));
        return board_.Frames(0x36).back();
    }

    // Members are destroyed in reverse order, which keeps the connection, the board and the
    // settings service alive for as long as service_ uses them.
    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    HoldingUart board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<PeriphBoardManagementService> service_;
    std::unique_ptr<TestSubscriber> out_;
};

TEST_F(AdminMenuTest, BlockCarriesVersionsAndTheNetworkRecordUntilConfirmed) {
    StoreNetwork([](NetworkSettingsRecord& r) {
        ValidBase(r);
        std::strcpy(r.ip, "10.1.2.3");
        r.mtu = 1400;
    });
    Create(100);
    const Bytes block = BlockAfterRequest();
    ASSERT_EQ(block.size(), 1436u);
    EXPECT_EQ(block[4], 7);
    EXPECT_EQ(TextAt(block, 101), "QX-5050");
    EXPECT_FALSE(TextAt(block, 5).empty());
    NetworkSettingsRecord shown;
    std::memcpy(&shown, block.data() + 360, sizeof shown);
    EXPECT_STREQ(shown.ip, "10.1.2.3");
    EXPECT_EQ(shown.mtu, 1400);
    // The network status block: some MAC text or its placeholder.
    EXPECT_FALSE(TextAt(block, 133).empty());
    // Logged once the frame has gone, which the board sees first.
    EXPECT_TRUE(
        WaitUntil([&] { return log_.Contains("[I] PeriphBoard tx RequestAdminSettings"); }, 60000));
    EXPECT_FALSE(log_.Contains("[E] NetworkSettingsStorage load defaults"));

    // Repeated with a fresh stamp until an acknowledgement of length 1436 names it.
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x36).size() >= 3; }, 60000));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A repeat with a newer stamp may go out between reading the last frame and
            // acknowledging it. Each attempt therefore reads the latest frame again, until the
            // service accepts the acknowledgement.
            const Bytes last = board_.Frames(0x36).back();
            uint8_t ack[kZorAckFrameSize];
            ZorProtocolEncodeAck(ack, last.data(), 1436, 1436);
            return service_->OnShortFrame(ack);
        },
        60000));
    const Bytes last = board_.Frames(0x36).back();
    // The first four bytes are the stamp, which changes with each repeat; from the type in byte 4
    // on, the repeat must equal the first block.
    EXPECT_EQ(Bytes(last.begin() + 4, last.end()), Bytes(block.begin() + 4, block.end()));
    const size_t confirmed = board_.Frames(0x36).size();
    // With a retry of 100 ms, 350 ms spans three periods, so repeats that had not stopped would
    // show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(board_.Frames(0x36).size(), confirmed);
}

TEST_F(AdminMenuTest, AnInvalidStoredRecordShowsTheDefaultsAndStaysStored) {
    struct Case {
        const char* name;
        void (*change)(NetworkSettingsRecord&);
    };
    // Each case breaks one rule of an otherwise valid record. The base MTU of 1500 is accepted, so
    // 1501 is the first value above the limit.
    const Case cases[] = {
        {"mtu 0", [](NetworkSettingsRecord& r) { r.mtu = 0; }},
        {"mtu 1501", [](NetworkSettingsRecord& r) { r.mtu = 1501; }},
        {"vpn without server",
         [](NetworkSettingsRecord& r) {
             r.vpnEnabled = 1;
             r.serverAddress[0] = '\0';
         }},
        {"echo interval",
         [](NetworkSettingsRecord& r) {
             r.vpnEnabled = 1;
             // A server is given so that the echo interval of 31 is the only thing wrong; without
             // it the previous case's rule would reject the record.
             std::strcpy(r.serverAddress, "vpn.example");
             r.lcpEchoInterval = 31;
         }},
        {"gateway", [](NetworkSettingsRecord& r) { std::strcpy(r.gateway, "10.1.2"); }},
        {"netmask", [](NetworkSettingsRecord& r) { std::strcpy(r.netmask, "255.255.255.256"); }},
    };
    Create();
    for (const Case& c : cases) {
        // Without a fresh base the fault of the previous case, such as MTU 0, would stay in the
        // record and hide what this case tests.
        StoreNetwork(&ValidBase);
        StoreNetwork(c.change);
        const std::string stored = StoredFile();
        // Cleared after the storing and just before the request, so a line logged for an earlier
        // case cannot satisfy the wait below.
        log_.Clear();
        const Bytes block = BlockAfterRequest();
        NetworkSettingsRecord shown;
        std::memcpy(&shown, block.data() + 360, sizeof shown);
        // No case changes the address, so its absence shows that the whole record was replaced and
        // not just the faulty field.
        EXPECT_STRNE(shown.ip, "10.9.9.9") << c.name;
        EXPECT_GE(shown.mtu, 1) << c.name;
        EXPECT_TRUE(log_.WaitFor("[E] NetworkSettingsStorage load defaults")) << c.name;
        // Shown only: the stored record is the installer's and stays as it was.
        EXPECT_EQ(StoredFile(), stored) << c.name;
    }
}

TEST_F(AdminMenuTest, PortResetOncePerRunningResultAndSoftResetOnlyForOneChoice) {
    Create();
    Bytes ports = MenuCommand(8);
    service_->OnAdminMenuCommand(ports.data());  // not confirmed
    // Byte 1432 confirms the port reset; the same block with a zero there was ignored above.
    ports[1432] = 1;
    // Holding the result frame keeps the first command running for as long as the test needs.
    board_.Hold(true);
    service_->OnAdminMenuCommand(ports.data());
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x38).size() == 1; }, 60000));
    // The first result is still on its way: a second command changes nothing.
    service_->OnAdminMenuCommand(ports.data());
    board_.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return !Published("settings/ports/set").empty(); }, 60000));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return log_.Contains("[I] PeriphBoardManagementService::HandleAdminMenuPortsReset");
        },
        60000));
    // Both commands published, if at all, on the connection before this mark.
    ASSERT_TRUE(test_support::SettleThrough(connection_, *out_));
    // Three commands were given by now, one unconfirmed and one during the first's run, yet
    // exactly one publication may exist.
    EXPECT_EQ(Published("settings/ports/set"),
              std::vector<std::string>{"{\"username\":\"\",\"interface\":13,\"settings\":{"
                                       "\"rtspPort\":554,\"httpPort\":80,\"httpsPort\":443}}"});
    ASSERT_EQ(board_.Frames(0x38).size(), 1u);
    EXPECT_EQ(board_.Frames(0x38)[0].size(), 5u);
    // The result names the command it answers: type 8 in byte 4, as in the command block.
    EXPECT_EQ(board_.Frames(0x38)[0][4], 8);
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard. AdminMenuCommand, reset ports"));

    // Once done, the next command acts again.
    service_->OnAdminMenuCommand(ports.data());
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x38).size() == 2; }, 60000));

    // Soft reset: both or neither choice does nothing.
    Bytes reset = MenuCommand(9);
    // Bytes 1433 and 1434 are the two choices of the soft reset; 1434 alone is the one that
    // ignores the network settings.
    reset[1433] = 1;
    reset[1434] = 1;
    service_->OnAdminMenuCommand(reset.data());
    reset[1433] = 0;
    reset[1434] = 0;
    service_->OnAdminMenuCommand(reset.data());
    // The service joins its workers as it goes: whatever the ignored commands started is done.
    service_.reset();
    EXPECT_EQ(board_.Frames(0x38).size(), 2u);
    EXPECT_FALSE(log_.Contains("[I] PeriphBoardManagementService::HandleAdminMenuSoftReset"));
    // The connection is already started and subscribed, so only the service is made anew.
    MakeService();
    reset[1434] = 1;
    service_->OnAdminMenuCommand(reset.data());
    // The board outlives both services: two port results are already recorded, and this is the
    // third frame.
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x38).size() == 3; }, 60000));
    EXPECT_EQ(board_.Frames(0x38).back()[4], 9);
    EXPECT_TRUE(
        log_.WaitFor("[I] PeriphBoard. AdminMenuCommand, soft reset ignore network settings"));
    EXPECT_FALSE(log_.Contains("[I] PeriphBoard. AdminMenuCommand, soft reset all settings"));
}

TEST_F(AdminMenuTest, ChangeNetworkPublishesTheBlocksRecord) {
    Create();
    Bytes change = MenuCommand(5);
    // Zeroed so that the fields left unset go into the block as empty text and zeros.
    NetworkSettingsRecord record{};
    std::strcpy(record.ip, "192.168.7.7");
    std::strcpy(record.netmask, "255.255.255.0");
    record.mtu = 1500;
    // The command carries the record at offset 360, the same place where the service's own block
    // shows it.
    std::memcpy(change.data() + 360, &record, sizeof record);
    service_->OnAdminMenuCommand(change.data());
    ASSERT_TRUE(WaitUntil([&] { return !Published("settings/lan/set").empty(); }, 60000));
    const std::string text = Published("settings/lan/set")[0];
    // A search backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(text.rfind("{\"username\":\"\",\"interface\":13,\"settings\":{", 0), 0u) << text;
    EXPECT_NE(text.find("\"ip\":\"192.168.7.7\""), std::string::npos) << text;
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard. AdminMenuCommand, change network"));
    // Unlike the two resets, a network change is expected to send the board no 0x38 result.
    EXPECT_TRUE(board_.Frames(0x38).empty());
}

}  // namespace
