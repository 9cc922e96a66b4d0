// The display picture transfer over a recording serial link: sixteen chunks after the start
// delay, each confirmed; refusals; repeats and the cancel of an unconfirmed chunk; no chunk while
// the settings block is exchanged; downloads completed, cancelled by the board or never
// confirmed; and what the waiting calls return in each case.
#include "intercom/board/DisplayImageTransfer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shared/settings/BitmapModel.h"
#include "tests/intercom/LifecycleTestSupport.h"
#include "tests/support/ManualClock.h"

namespace {

using namespace lifecycle_test;
using settings_test::WaitUntil;

uint8_t Value(size_t i) {
    return static_cast<uint8_t>((i * 13 + 5) & 0xFF);
}

std::string Picture(size_t count) {
    std::string text = "{\"bitmap\":[";
    for (size_t i = 0; i < count; ++i) {
        text += (i ? "," : "") + std::to_string(Value(i));
    }
    return text + "]}";
}

constexpr uint32_t kChunkMs = 80;

class DisplayImageTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        BoardTransferTimings boardTimings;
        boardTimings.requestMs = 60000;
        boardTimings.transferMs = 60000;
        boardTimings.repeatMs = 60000;
        settings_ = std::make_unique<GeneralSettingsService>(connection_, &board_, 60000, 60000,
                                                             boardTimings);
        Create(TimerClock::Steady());
    }
    // The transfer with its delays counted on clock.
    void Create(TimerClock& clock) {
        DisplayImageTimings timings;
        timings.chunkMs = kChunkMs;
        timings.requestMs = 80;
        timings.uploadWaitMs = 10000;
        timings.downloadWaitMs = 10000;
        transfer_.reset();
        transfer_ =
            std::make_unique<DisplayImageTransfer>(board_, *settings_, nullptr, timings, clock);
    }
    void TearDown() override {
        transfer_.reset();
        settings_.reset();
    }
    std::vector<Frame> Chunks() { return board_.Frames(0x39); }
    bool AckLastChunk() {
        const auto chunks = Chunks();
        return !chunks.empty() && transfer_->OnShortFrame(ShortAck(chunks.back().payload).data());
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    RecordingUart board_;
    ManualClock clock_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<DisplayImageTransfer> transfer_;
};

TEST_F(DisplayImageTransferTest, SixteenConfirmedChunksUploadTheWholePicture) {
    // The repeat period runs only when the test moves the clock: however slow the machine, each
    // chunk goes once.
    Create(clock_);
    const std::string picture = Picture(BitmapModel::kPictureSize);
    auto result = std::async(std::launch::async, [&] {
        return transfer_->UploadAndWait(picture.c_str(), static_cast<int>(picture.size()));
    });
    // The first chunk leaves on the chunk timer, once the upload has started it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            clock_.Advance(std::chrono::milliseconds(kChunkMs));
            return Chunks().size() == 1;
        },
        60000));
    for (size_t n = 1; n < 16; ++n) {
        ASSERT_TRUE(AckLastChunk());
        ASSERT_EQ(Chunks().size(), n + 1);
    }
    ASSERT_TRUE(AckLastChunk());
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(log_.WaitFor("[C] Display image uploaded"));

    const auto chunks = Chunks();
    ASSERT_EQ(chunks.size(), 16u);
    for (size_t n = 0; n < 16; ++n) {
        const Bytes& p = chunks[n].payload;
        ASSERT_EQ(p.size(), 4102u);
        EXPECT_EQ(p[4], n == 0 ? 0 : 1) << n;
        EXPECT_EQ(p[5], 15 - n) << n;
        const size_t valid = n == 15 ? 3638 : 4096;
        for (size_t i = 0; i < 4096; ++i) {
            ASSERT_EQ(p[6 + i], i < valid ? Value(n * 4096 + i) : 0) << n << " " << i;
        }
    }
    // Nothing is pending any more.
    EXPECT_FALSE(transfer_->OnShortFrame(ShortAck(chunks.back().payload).data()));
}

TEST_F(DisplayImageTransferTest, PicturesThatAreNotWholeAreRefusedAndNothingIsSent) {
    const std::vector<std::string> refused = {
        Picture(BitmapModel::kPictureSize - 1),
        Picture(BitmapModel::kPictureSize + 1),
        "",
        "{",
        "null",
        "{\"bitmap\":\"x\"}",
        "[[[[[[[[[[[[[[[[[[[[",
        std::string(5000, 'a'),
    };
    Create(clock_);
    for (const std::string& text : refused) {
        EXPECT_FALSE(transfer_->StartUpload(text.c_str(), static_cast<int>(text.size())));
        EXPECT_EQ(transfer_->UploadAndWait(text.c_str(), static_cast<int>(text.size())), -1);
        EXPECT_EQ(transfer_->OnMessage("image/upload", text.c_str(), static_cast<int>(text.size())),
                  1);
    }
    EXPECT_EQ(transfer_->OnMessage("image/uploaded", "", 0), 0);
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(std::chrono::milliseconds(kChunkMs));
    }
    EXPECT_TRUE(Chunks().empty());
}

TEST_F(DisplayImageTransferTest, AnUnconfirmedChunkGoesFourTimesThenTheUploadIsCancelled) {
    const std::string picture = Picture(BitmapModel::kPictureSize);
    auto result = std::async(std::launch::async, [&] {
        return transfer_->UploadAndWait(picture.c_str(), static_cast<int>(picture.size()));
    });
    ASSERT_TRUE(WaitUntil([&] { return Chunks().size() == 1; }, 60000));
    ASSERT_TRUE(AckLastChunk());
    EXPECT_EQ(result.get(), -1);
    EXPECT_TRUE(log_.WaitFor("[E] Cancel upload image"));
    const auto chunks = Chunks();
    ASSERT_EQ(chunks.size(), 5u);
    for (size_t n = 1; n < 5; ++n) {
        EXPECT_EQ(chunks[n].payload[4], 1);
        EXPECT_EQ(chunks[n].payload[5], 14);
    }

    // The start delay counts as one try: an unconfirmed first chunk goes three times.
    board_.Clear();
    log_.Clear();
    ASSERT_EQ(transfer_->UploadAndWait(picture.c_str(), static_cast<int>(picture.size())), -1);
    EXPECT_EQ(Chunks().size(), 3u);
    for (const Frame& f : Chunks()) {
        EXPECT_EQ(f.payload[4], 0);
    }
}

TEST_F(DisplayImageTransferTest, NoChunkLeavesWhileTheSettingsBlockIsExchanged) {
    Create(clock_);
    settings_->SendSettingsToBoard();
    ASSERT_TRUE(settings_->IsBoardTransferActive());
    const std::string picture = Picture(BitmapModel::kPictureSize);
    ASSERT_TRUE(transfer_->StartUpload(picture.c_str(), static_cast<int>(picture.size())));
    // Far longer than the tries of an unconfirmed chunk take: the held chunk is neither sent
    // nor given up.
    for (int i = 0; i < 100; ++i) {
        clock_.Advance(std::chrono::milliseconds(kChunkMs / 4));
    }
    EXPECT_TRUE(Chunks().empty());
    EXPECT_FALSE(log_.Contains("[E] Cancel upload image"));
    const auto blocks = board_.Frames(0x21);
    ASSERT_FALSE(blocks.empty());
    ASSERT_TRUE(settings_->OnShortFrame(ShortAck(blocks.back().payload).data()));
    clock_.Advance(std::chrono::milliseconds(kChunkMs / 4));
    ASSERT_EQ(Chunks().size(), 1u);
    EXPECT_EQ(Chunks()[0].payload[4], 0);

    // Once sent, the chunk waits its whole delay before its next try.
    clock_.Advance(std::chrono::milliseconds(kChunkMs - 1));
    EXPECT_EQ(Chunks().size(), 1u);
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(Chunks().size(), 2u);
}

TEST_F(DisplayImageTransferTest, DownloadsEndCompleteCancelledOrUnconfirmed) {
    // Complete: the request is confirmed, then sixteen chunks arrive.
    BitmapModel target;
    auto result = std::async(std::launch::async, [&] { return transfer_->Download(&target); });
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x3A).size() == 1; }, 60000));
    ASSERT_EQ(board_.Frames(0x3A)[0].payload.size(), 4u);
    ASSERT_TRUE(transfer_->OnShortFrame(ShortAck(board_.Frames(0x3A)[0].payload).data()));
    for (size_t n = 0; n < 16; ++n) {
        Bytes chunk(4102, 0);
        chunk[4] = 1;
        for (size_t i = 0; i < 4096; ++i) {
            chunk[6 + i] = Value(n * 4096 + i);
        }
        transfer_->OnDisplayImageChunk(chunk.data());
    }
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(target.IsComplete());
    EXPECT_TRUE(log_.WaitFor("[C] Display image downloaded"));
    EXPECT_EQ(board_.Frames(0x3A).size(), 1u);

    // Cancelled by the board.
    BitmapModel cancelled;
    result = std::async(std::launch::async, [&] { return transfer_->Download(&cancelled); });
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x3A).size() == 2; }, 60000));
    transfer_->OnShortFrame(ShortAck(board_.Frames(0x3A)[1].payload).data());
    Bytes cancel(4102, 0);
    cancel[4] = 3;
    transfer_->OnDisplayImageChunk(cancel.data());
    EXPECT_EQ(result.get(), -1);
    EXPECT_TRUE(log_.WaitFor("[E] Cancel download image"));

    // Never confirmed: the request goes four times.
    board_.Clear();
    log_.Clear();
    BitmapModel unanswered;
    EXPECT_EQ(transfer_->Download(&unanswered), -1);
    EXPECT_EQ(board_.Frames(0x3A).size(), 4u);
    EXPECT_TRUE(log_.WaitFor("[E] Cancel download image"));
    // A chunk after the end goes nowhere.
    Bytes late(4102, 1);
    transfer_->OnDisplayImageChunk(late.data());
    EXPECT_FALSE(unanswered.IsComplete());
}

}  // namespace
