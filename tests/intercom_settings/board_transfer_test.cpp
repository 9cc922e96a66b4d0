// The general settings service and the peripheral board: asking for the board's block, taking it,
// sending the service's block after board-related publications, the acknowledgement and repeats,
// the echo compensation and the NFC secure data. The board link records what it would send.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/Crc.h"
#include "shared/settings/BoardSettingsBlock.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Bytes = std::vector<uint8_t>;

struct SentFrame {
    uint8_t command;
    Bytes payload;
};

// A board link that sends nothing anywhere: it keeps the frames.
class RecordingBoard : public UartModule {
public:
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({command, Bytes(payload, payload + length)});
    }
    void SendAck(const uint8_t*, uint16_t) override {}
    std::vector<SentFrame> Frames(uint8_t command) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<SentFrame> result;
        for (const SentFrame& f : frames_) {
            if (f.command == command) {
                result.push_back(f);
            }
        }
        return result;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<SentFrame> frames_;
};

constexpr uint32_t kStoreMs = 150;
// Repeats far enough apart that the first block is seen before its repeat.
constexpr BoardTransferTimings kTimings = {60, 300, 1500};

std::chrono::milliseconds Ms(uint32_t ms) {
    return std::chrono::milliseconds(ms);
}

Bytes Ack(const Bytes& block) {
    return {0xA4, static_cast<uint8_t>(block.size()), static_cast<uint8_t>(block.size() >> 8),
            CalcCrc8(0xFF, block.data(), static_cast<uint16_t>(block.size())), 0};
}

class BoardTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }
    // The service's delays run on the test's clock: what did not come when it moved never will.
    void Create(bool connect) {
        service_ = std::make_unique<GeneralSettingsService>(connection_, &board_, kStoreMs, 60000,
                                                            kTimings, clock_);
        if (connect) {
            std::vector<std::string> topics = kGetTopics;
            topics.push_back(TestSubscriber::kSettleTopic);
            gets_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
            ASSERT_TRUE(gets_->Start());
            connection_.Start("ZorIntercomeV1");
            ASSERT_TRUE(gets_->WaitFor(kGeneralSettingsSectionCount));
            // The first publication of every section schedules one transfer.
            ASSERT_TRUE(WaitUntil([&] { return service_->IsBoardTransferActive(); }, 60000));
        }
    }
    // The block the board would answer with: the service's own, as the board would keep it.
    Bytes BoardBlock() {
        Bytes block(kBoardSettingsBlockSize);
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        BuildBoardSettingsBlock(service_->Record(), block.data());
        return block;
    }
    int Set(const char* topic, JsonObject* section) {
        const std::string set = Envelope("admin", 2, section);
        return service_->OnMessage(topic, set.c_str(), static_cast<int>(set.size()));
    }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    ManualClock clock_;
    RecordingBoard board_;
    MqttConnection connection_;
    std::unique_ptr<TestSubscriber> gets_;
    std::unique_ptr<GeneralSettingsService> service_;
};

TEST_F(BoardTransferTest, BoardIsAskedForItsBlockUntilItArrives) {
    Create(false);
    for (int i = 0; i < 3; ++i) {
        clock_.Advance(Ms(kTimings.requestMs));
    }
    ASSERT_GE(board_.Frames(0x22).size(), 3u);
    for (const SentFrame& f : board_.Frames(0x22)) {
        EXPECT_EQ(f.payload.size(), 4u);
    }
    // The board's block: a changed value is taken and stored even without the broker.
    Bytes block = BoardBlock();
    block[7933] = 91;  // backlightDayBrightness
    ASSERT_TRUE(board_.DispatchFrame(0x21, block.data(), static_cast<uint16_t>(block.size())));
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard rx SettingsReceived"));
    board_.Clear();
    for (int i = 0; i < 4; ++i) {
        clock_.Advance(Ms(kTimings.requestMs));
    }
    EXPECT_TRUE(board_.Frames(0x22).empty());
    clock_.Advance(Ms(kStoreMs));
    MainSettingsRecord stored;
    ASSERT_TRUE(WaitUntil([&] { return ReadStoredRecord(stored); }, 60000));
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadStoredRecord(stored) && stored.common.backlightDayBrightness == 91; },
        60000));

    // A load (after a restore) asks again.
    service_->ReloadSettings();
    clock_.Advance(Ms(kTimings.requestMs));
    EXPECT_FALSE(board_.Frames(0x22).empty());
}

TEST_F(BoardTransferTest, BoardSectionChangeSendsOneBlockRepeatedUntilAcknowledged) {
    Create(true);
    clock_.Advance(Ms(kTimings.transferMs));
    ASSERT_FALSE(board_.Frames(0x21).empty());
    ASSERT_TRUE(service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data()));
    board_.Clear();
    log_.Clear();

    auto* common = new CommonSettingsModel(&service_->Record().common);
    common->backlightPeriodSecs->value = 33;
    ASSERT_EQ(Set("settings/common/set", common), 1);
    auto* again = new CommonSettingsModel(&service_->Record().common);
    again->backlightDayBrightness->value = 44;
    ASSERT_EQ(Set("settings/common/set", again), 1);
    EXPECT_TRUE(service_->IsBoardTransferActive());
    clock_.Advance(Ms(kTimings.transferMs));
    clock_.Advance(Ms(kTimings.transferMs * 2));
    std::vector<SentFrame> sent = board_.Frames(0x21);
    ASSERT_EQ(sent.size(), 1u);  // the two changes went in one block
    ASSERT_EQ(sent[0].payload.size(), kBoardSettingsBlockSize);
    EXPECT_EQ(sent[0].payload[7931], 33);
    EXPECT_EQ(sent[0].payload[7933], 44);
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard tx Settings"));

    // No acknowledgement: repeated; a stale one is ignored; the right one ends the repeats.
    // An acknowledgement names only a length and a CRC: a repeat whose CRC is the first block's
    // (one in 256) would take the stale one as its own, so the test waits for the next repeat.
    const Bytes stale = Ack(sent[0].payload);
    const auto repeatedAnew = [&] {
        const std::vector<SentFrame> now = board_.Frames(0x21);
        return now.size() >= 2 && Ack(now.back().payload) != stale;
    };
    for (int i = 0; i < 10 && !repeatedAnew(); ++i) {
        clock_.Advance(Ms(kTimings.repeatMs));
    }
    ASSERT_TRUE(repeatedAnew());
    EXPECT_TRUE(log_.WaitFor("[W] Repeat Settings Cb"));
    EXPECT_FALSE(service_->OnShortFrame(stale.data()));
    Bytes wrongLength = Ack(board_.Frames(0x21).back().payload);
    wrongLength[1] ^= 1;
    EXPECT_FALSE(service_->OnShortFrame(wrongLength.data()));
    EXPECT_TRUE(service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data()));
    EXPECT_TRUE(log_.WaitFor("[I] Received setting ack"));
    EXPECT_FALSE(service_->IsBoardTransferActive());
    size_t count = board_.Frames(0x21).size();
    clock_.Advance(Ms(kTimings.repeatMs * 2));
    EXPECT_EQ(board_.Frames(0x21).size(), count);

    // A section the board does not keep sends nothing.
    auto* incoming = new IncomingSettings(&service_->Record().incoming_call);
    incoming->ownNumber->SetValue("42");
    ASSERT_EQ(Set("settings/incoming/set", incoming), 1);
    clock_.Advance(Ms(kTimings.transferMs * 3));
    EXPECT_EQ(board_.Frames(0x21).size(), count);
}

TEST_F(BoardTransferTest, BoardBlockTakesOnlyWhatTheBoardMayChange) {
    Create(true);
    clock_.Advance(Ms(kTimings.transferMs));
    ASSERT_FALSE(board_.Frames(0x21).empty());
    service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data());
    size_t published = gets_->Messages().size();
    board_.Clear();

    // Only ringType, the range and the concierge flag differ: nothing changes, nothing is sent.
    Bytes block = BoardBlock();
    block[7979] ^= 1;
    block[7947] ^= 1;
    block[7949] ^= 1;
    {
        std::lock_guard<std::recursive_mutex> guard(service_->Lock());
        EXPECT_EQ(service_->Record().common.conciergeButtonEnable, 0);
    }
    block[kBoardConciergeOffset] = 1;
    std::vector<uint8_t> before(service_->Data(), service_->Data() + kMainSettingsSize);
    service_->OnSettingsReceived(block.data());
    EXPECT_EQ(std::vector<uint8_t>(service_->Data(), service_->Data() + kMainSettingsSize), before);
    clock_.Advance(Ms(kTimings.transferMs * 3));
    EXPECT_TRUE(board_.Frames(0x21).empty());
    ASSERT_TRUE(test_support::SettleThrough(connection_, *gets_));
    EXPECT_EQ(gets_->Messages().size(), published);

    // The record has the concierge button and the board does not: the block goes back to it.
    auto* common = new CommonSettingsModel(&service_->Record().common);
    common->conciergeButtonEnable->value = true;
    ASSERT_EQ(Set("settings/common/set", common), 1);
    clock_.Advance(Ms(kTimings.transferMs));
    ASSERT_FALSE(board_.Frames(0x21).empty());
    service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data());
    board_.Clear();
    block = BoardBlock();
    block[kBoardConciergeOffset] = 0;
    service_->OnSettingsReceived(block.data());
    clock_.Advance(Ms(kTimings.transferMs));
    EXPECT_FALSE(board_.Frames(0x21).empty());

    // A changed value is published.
    service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data());
    block[7685] = 34;  // typeWiegand
    service_->OnSettingsReceived(block.data());
    ASSERT_TRUE(gets_->WaitFor(published + 2));
    EXPECT_EQ(gets_->Messages().back().topic, "settings/wiegandreader/get");

    // The board asking for the settings gets them after the transfer delay.
    board_.Clear();
    service_->OnReadSettingsRequested(nullptr);
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard rx ReadSettingsRequested"));
    clock_.Advance(Ms(kTimings.transferMs));
    EXPECT_FALSE(board_.Frames(0x21).empty());
}

// A block the board sends while one of the service's waits to go or to be acknowledged was
// built before the change that block carries (the board answered a request of the start, or came
// back from a restart): the change stays in the record, on the broker and in storage, and the
// board gets the service's block again.
TEST_F(BoardTransferTest, OlderBoardBlockDoesNotUndoAChangeTheBoardHasNotAcknowledged) {
    enum Moment { kTransferDue, kBlockSent, kEarlierBlockAcknowledged };
    const struct {
        const char* name;
        Moment when;  // where the service's transfer stands when the board's block arrives
    } cases[] = {
        {"transfer due", kTransferDue},
        {"block sent, no acknowledgement", kBlockSent},
        {"an earlier block acknowledged, a newer change due", kEarlierBlockAcknowledged},
    };
    Create(true);
    clock_.Advance(Ms(kTimings.transferMs));
    ASSERT_FALSE(board_.Frames(0x21).empty());
    ASSERT_TRUE(service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data()));
    // Numbers, not characters, in a failure's text.
    int value = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++value;
        ASSERT_FALSE(service_->IsBoardTransferActive());
        // What the board holds: the block it acknowledged last.
        Bytes boardBlock = BoardBlock();
        auto* common = new CommonSettingsModel(&service_->Record().common);
        common->backlightDayBrightness->value = static_cast<unsigned char>(value);
        ASSERT_EQ(Set("settings/common/set", common), 1);
        if (c.when != kTransferDue) {
            clock_.Advance(Ms(kTimings.transferMs));
            ASSERT_FALSE(board_.Frames(0x21).empty());
            EXPECT_EQ(board_.Frames(0x21).back().payload[7933], value);
        }
        if (c.when == kEarlierBlockAcknowledged) {
            // The board took the block with the brightness; the period changes after it.
            boardBlock = board_.Frames(0x21).back().payload;
            auto* period = new CommonSettingsModel(&service_->Record().common);
            period->backlightPeriodSecs->value = value;
            ASSERT_EQ(Set("settings/common/set", period), 1);
            ASSERT_TRUE(service_->OnShortFrame(Ack(boardBlock).data()));
        }
        board_.Clear();
        ASSERT_TRUE(test_support::SettleThrough(connection_, *gets_));
        const size_t published = gets_->Messages().size();

        ASSERT_TRUE(board_.DispatchFrame(0x21, boardBlock.data(),
                                         static_cast<uint16_t>(boardBlock.size())));
        {
            std::lock_guard<std::recursive_mutex> guard(service_->Lock());
            EXPECT_EQ(service_->Record().common.backlightDayBrightness, value);
            if (c.when == kEarlierBlockAcknowledged) {
                EXPECT_EQ(service_->Record().common.backlightPeriodSecs, value);
            }
        }
        ASSERT_TRUE(test_support::SettleThrough(connection_, *gets_));
        EXPECT_EQ(gets_->Messages().size(), published);
        EXPECT_NE(gets_->Latest("settings/common/get")
                      .find("\"backlightDayBrightness\":" + std::to_string(value)),
                  std::string::npos)
            << gets_->Latest("settings/common/get");

        // The service's block goes again, and again until the board acknowledges it.
        clock_.Advance(Ms(kTimings.transferMs));
        ASSERT_EQ(board_.Frames(0x21).size(), 1u);
        EXPECT_EQ(board_.Frames(0x21).back().payload[7933], value);
        if (c.when == kEarlierBlockAcknowledged) {
            EXPECT_EQ(board_.Frames(0x21).back().payload[7931], value);
        }
        clock_.Advance(Ms(kTimings.repeatMs));
        ASSERT_EQ(board_.Frames(0x21).size(), 2u);
        EXPECT_EQ(board_.Frames(0x21).back().payload[7933], value);
        ASSERT_TRUE(service_->OnShortFrame(Ack(board_.Frames(0x21).back().payload).data()));
        EXPECT_FALSE(service_->IsBoardTransferActive());

        clock_.Advance(Ms(kStoreMs));
        MainSettingsRecord stored;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadStoredRecord(stored) && stored.common.backlightDayBrightness == value;
            },
            60000));
    }
}

TEST_F(BoardTransferTest, EchoCompensationAndNfcSecureData) {
    Create(true);
    auto echo = board_.Frames(0x40);
    ASSERT_EQ(echo.size(), 1u);  // with the first publication
    EXPECT_EQ(echo[0].payload.size(), 5u);

    const char* nfc =
        "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"aesSector\":5,\"aesBlock\":20,"
        "\"keyHex\":\"00112233445566778899AABBCCDDEEFF\"}}";
    EXPECT_EQ(service_->OnMessage("settings/nfcsecure/set", nfc, static_cast<int>(strlen(nfc))), 1);
    auto secure = board_.Frames(0x2D);
    ASSERT_EQ(secure.size(), 1u);
    ASSERT_EQ(secure[0].payload.size(), 23u);
    EXPECT_EQ(Bytes(secure[0].payload.begin() + 4, secure[0].payload.end()),
              (Bytes{0x05, 0x14, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                     0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard SendNfcSecureData"));
    EXPECT_TRUE(log_.WaitFor("[I] SL3 data saved on device. Username:admin, From:Api"));

    // A sector that does not fit the board's byte is refused and nothing is sent.
    const char* wide =
        "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"aesSector\":261,\"aesBlock\":20,"
        "\"keyHex\":\"00112233445566778899AABBCCDDEEFF\"}}";
    EXPECT_EQ(service_->OnMessage("settings/nfcsecure/set", wide, static_cast<int>(strlen(wide))),
              0);
    EXPECT_TRUE(log_.WaitFor("[E] NfcSecureDataModel. data is invalid"));
    EXPECT_EQ(board_.Frames(0x2D).size(), 1u);
}

}  // namespace
