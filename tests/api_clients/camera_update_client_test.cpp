// The camera firmware client against a scripted updater on a real broker: the chunk messages as
// the updater reads them, the block numbering across updates, the waits for acknowledgements and
// for the verdict, and the hard-reset command.
#include "api/clients/CameraUpdateClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace client_test;
using namespace std::chrono_literals;

// A message starts with eight header bytes: one for the kind, three for the number, four for the
// length. The data follows.
struct Chunk {
    int kind;
    uint32_t number;
    uint32_t length;
    std::string data;
};

// The header fields read back byte by byte, low byte first.
Chunk Decode(const std::string& bytes) {
    // The step through uint8_t matters where char is signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the fields it is combined into.
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
    Chunk chunk{};
    chunk.kind = static_cast<int>(byte(0));
    chunk.number = byte(1) | byte(2) << 8 | byte(3) << 16;
    // A length of 65536 arrives as the bytes 00 00 01 00, so the third byte, shifted by 16, gives
    // the whole value.
    chunk.length = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    // With exactly eight bytes this gives empty data; with fewer, substr throws and the test
    // fails.
    chunk.data = bytes.substr(8);
    return chunk;
}

// Bytes rise by 7 from the seed and wrap at 256: seed 1 gives 1, 8, 15 and so on. Different seeds
// give different blocks, so a mixed-up block shows in a comparison.
std::vector<uint8_t> Block(size_t size, uint8_t seed) {
    std::vector<uint8_t> block(size);
    for (size_t i = 0; i < size; ++i) {
        block[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return block;
}

class CameraUpdateClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        client_ = std::make_unique<CameraUpdateClient>(connection_, 2000, 300);
        connection_->Start("Quenta");
        ASSERT_TRUE(WaitConnected(*connection_));
        // The updater acknowledges every block but a last one with four bytes, unless told not to.
        peer_.SetScript([this](BrokerPeer& peer, const std::string& topic, const std::string&) {
            if (topic == Topic(TOPIC_UPDATER_CAMERA_CHUNK_PUT) && acknowledge_) {
                peer.Publish(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE, std::string("\x01\x02\x03\x04"));
            }
        });
        ASSERT_TRUE(peer_.Start());
    }
    // The client goes first, while the connection and the peer still exist.
    void TearDown() override { client_.reset(); }

    // Waits for at least the given number of blocks, then decodes all that have arrived. More may
    // come back than asked for, so callers check the size before they index.
    std::vector<Chunk> Sent(size_t count) {
        EXPECT_TRUE(peer_.WaitFor(TOPIC_UPDATER_CAMERA_CHUNK_PUT, count));
        std::vector<Chunk> chunks;
        for (const std::string& bytes : peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT)) {
            chunks.push_back(Decode(bytes));
        }
        return chunks;
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<CameraUpdateClient> client_;
    // Atomic because the test switches it while the peer's script reads it.
    std::atomic<bool> acknowledge_{true};
    BrokerPeer peer_{{TOPIC_UPDATER_CAMERA_CHUNK_PUT, TOPIC_DEVICE_HARDRESET}};
};

TEST_F(CameraUpdateClientTest, BlocksCarryKindNumberAndLengthAndTheLastIsFilledWithFF) {
    const std::vector<uint8_t> first = Block(65536, 1);
    const std::vector<uint8_t> second = Block(65536, 2);
    const std::vector<uint8_t> last = Block(1000, 3);
    client_->BeginUpdate();
    EXPECT_TRUE(client_->SendChunk(CameraUpdateClient::kFirstBlock, first));
    EXPECT_TRUE(client_->SendChunk(CameraUpdateClient::kFollowingBlock, second));
    // With no answer to come, a SendChunk that waited for one would return false and take longer
    // than the limit checked below.
    acknowledge_ = false;
    // The last block is not waited for.
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(client_->SendChunk(CameraUpdateClient::kLastBlock, last));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);

    std::vector<Chunk> chunks = Sent(3);
    ASSERT_EQ(3u, chunks.size());
    // The kinds on the wire are 1 for the first block, 0 for a following one and 2 for the last,
    // while the numbers simply count up from 0.
    const struct {
        int kind;
        uint32_t number;
    } expected[] = {{1, 0}, {0, 1}, {2, 2}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].kind, chunks[i].kind);
        EXPECT_EQ(expected[i].number, chunks[i].number);
        // The header of the last block gives the filled size too, not the 1000 bytes that were
        // passed in.
        EXPECT_EQ(65536u, chunks[i].length);
        // Must stop the test on a mismatch, since substr(1000) below would throw on shorter data.
        ASSERT_EQ(65536u, chunks[i].data.size());
    }
    EXPECT_EQ(std::string(first.begin(), first.end()), chunks[0].data);
    EXPECT_EQ(std::string(last.begin(), last.end()), chunks[2].data.substr(0, 1000));
    // 65536 - 1000 leaves 64536 bytes of fill.
    EXPECT_EQ(std::string(64536, '\xFF'), chunks[2].data.substr(1000));
}

TEST_F(CameraUpdateClientTest, EveryUpdateStartsAtBlockZeroAndAnUnansweredBlockKeepsItsNumber) {
    client_->BeginUpdate();
    ASSERT_TRUE(client_->SendChunk(CameraUpdateClient::kFirstBlock, Block(65536, 1)));
    ASSERT_TRUE(client_->SendChunk(CameraUpdateClient::kFollowingBlock, Block(65536, 2)));
    // The next block is sent but never acknowledged, so the number must stay at 2 for the repeat.
    // Over the whole test the numbers sent are 0, 1, 2, 2, 0.
    acknowledge_ = false;
    LogCapture log;
    EXPECT_FALSE(client_->SendChunk(CameraUpdateClient::kFollowingBlock, Block(65536, 3)));
    EXPECT_TRUE(log.Contains("[W] wait chunk response timeout"));
    acknowledge_ = true;
    // The same data again, now answered; it must go out under the number of the failed attempt so
    // that the updater sees no gap.
    EXPECT_TRUE(client_->SendChunk(CameraUpdateClient::kFollowingBlock, Block(65536, 3)));

    // A one-block image: its only block is the last one and still goes out as block 0.
    client_->BeginUpdate();
    EXPECT_TRUE(client_->SendChunk(CameraUpdateClient::kLastBlock, Block(10, 4)));

    // The unanswered block counts as well: it was published, and only its answer was missing.
    std::vector<Chunk> chunks = Sent(5);
    ASSERT_EQ(5u, chunks.size());
    EXPECT_EQ(2u, chunks[2].number);
    EXPECT_EQ(2u, chunks[3].number);
    EXPECT_EQ(2, chunks[4].kind);
    EXPECT_EQ(0u, chunks[4].number);
}

TEST_F(CameraUpdateClientTest, AnAnswerLeftFromAnEarlierUpdateDoesNotAcknowledgeTheNextOne) {
    acknowledge_ = false;
    client_->BeginUpdate();
    EXPECT_FALSE(client_->SendChunk(CameraUpdateClient::kFirstBlock, Block(65536, 1)));
    // The late answer of that block.
    peer_.Publish(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE, "late");
    // Lets the late answer reach the client while no block is waiting for it. BeginUpdate then has
    // to drop it, or the next SendChunk would take it for its own and return true.
    std::this_thread::sleep_for(200ms);
    client_->BeginUpdate();
    EXPECT_FALSE(client_->SendChunk(CameraUpdateClient::kFirstBlock, Block(65536, 1)));
}

TEST_F(CameraUpdateClientTest, OnlySuccessOrRestartWinsAndOtherTextsAreLoggedAsErrors) {
    const struct {
        const char* status;  // nullptr: silence
        CameraUpdateClient::Verdict result;
        const char* line;
    } cases[] = {
        {"Success", CameraUpdateClient::Verdict::kDone, nullptr},
        {"Restart", CameraUpdateClient::Verdict::kDone, nullptr},
        {"Block is invalid!", CameraUpdateClient::Verdict::kRefused,
         "[E] error while updating:  Block is invalid!"},
        {"Error: Bad firmware crc!", CameraUpdateClient::Verdict::kRefused,
         "[E] error while updating:  Error: Bad firmware crc!"},
        {nullptr, CameraUpdateClient::Verdict::kSilent, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status != nullptr ? c.status : "silence");
        LogCapture log;
        // The update is begun before the status is published. The status may then reach the client
        // before WaitUpdateResult is called, and it must count all the same.
        client_->BeginUpdate();
        if (c.status != nullptr) {
            peer_.Publish(TOPIC_UPDATER_CAMERA_STATUS, c.status);
        }
        EXPECT_EQ(c.result, client_->WaitUpdateResult());
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line));
        }
        // For a refused update every captured line must be an error line; for success and silence
        // none may be, so a timeout is not logged as an error.
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(c.line != nullptr ? 1u : 0u, line.rfind("[E] ", 0) == 0 ? 1u : 0u) << line;
        }
    }
}

TEST_F(CameraUpdateClientTest, HardResetNamesTheInterfaceAndTheUser) {
    // The flag picks the interface number, 2 for true and 9 for false; the quote in the second
    // user name must come out escaped.
    client_->SendHardReset(true, "api");
    client_->SendHardReset(false, "a\"b");
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_HARDRESET, 2));
    std::vector<std::string> sent = peer_.On(TOPIC_DEVICE_HARDRESET);
    EXPECT_EQ(R"({"deviceId":385908865,"whichIsInterface":2,"whoIsUser":"api"})", sent[0]);
    EXPECT_EQ(R"({"deviceId":385908865,"whichIsInterface":9,"whoIsUser":"a\"b"})", sent[1]);
}

}  // namespace
