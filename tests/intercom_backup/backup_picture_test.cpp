// The display picture in a backup: fetched from the board over a recording serial link only while
// the display shows the custom picture, and carried as Base64 of the picture model's text.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/text/Base64.h"
#include "intercom/backup/BackupConfiguration.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "rapidjson/document.h"
#include "tests/intercom/LifecycleTestSupport.h"

namespace {

using namespace lifecycle_test;
using settings_test::WaitUntil;

// A byte pattern that can be computed from the position alone: Value(0) is 5 and Value(65077) is
// 182, so the ends of the picture can be checked without keeping a copy.
uint8_t Value(size_t i) {
    return static_cast<uint8_t>((i * 13 + 5) & 0xFF);
}

class BackupPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        BoardTransferTimings boardTimings;
        // The settings service's board times are a minute, far beyond the exchanges tested here;
        // the picture transfer below has its own short request time.
        boardTimings.requestMs = 60000;
        boardTimings.transferMs = 60000;
        boardTimings.repeatMs = 60000;
        settings_ = std::make_unique<GeneralSettingsService>(connection_, &board_, 60000, 60000,
                                                             boardTimings);
        DisplayImageTimings timings;
        timings.requestMs = 80;
        timings.downloadWaitMs = 10000;
        transfer_ = std::make_unique<DisplayImageTransfer>(board_, *settings_, nullptr, timings);
    }
    void TearDown() override {
        // The transfer was built on *settings_, so it has to go first.
        transfer_.reset();
        settings_.reset();
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    RecordingUart board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<DisplayImageTransfer> transfer_;
};

}  // namespace

TEST_F(BackupPictureTest, OnlyTheCustomPictureIsFetchedAndCarriedAsBase64) {
    // With 2 no frame is sent at all; 3 stands for the custom picture and starts a request.
    EXPECT_EQ(BackupConfiguration::GetCustomImage(2, transfer_.get()), "");
    EXPECT_TRUE(board_.Frames(0x3A).empty());

    // The call waits for the picture, so it runs on a second thread while the test plays the
    // board.
    auto result = std::async(std::launch::async, [&] {
        return BackupConfiguration::GetCustomImage(3, transfer_.get());
    });
    ASSERT_TRUE(WaitUntil([&] { return board_.Frames(0x3A).size() == 1; }, 60000));
    ASSERT_TRUE(transfer_->OnShortFrame(ShortAck(board_.Frames(0x3A)[0].payload).data()));
    for (size_t n = 0; n < 16; ++n) {
        // Each chunk has 6 leading bytes and 4096 bytes of data, 4102 together. Sixteen of them
        // carry 65536 bytes; the picture takes the first 65078, so the last 458 are left out.
        Bytes chunk(4102, 0);
        chunk[4] = 1;
        for (size_t i = 0; i < 4096; ++i) {
            chunk[6 + i] = Value(n * 4096 + i);
        }
        transfer_->OnDisplayImageChunk(chunk.data());
    }
    const std::string text = b64decode(result.get());
    rapidjson::Document picture;
    ASSERT_FALSE(picture.Parse(text.c_str()).HasParseError()) << text.substr(0, 80);
    const auto& bitmap = picture["bitmap"];
    ASSERT_EQ(bitmap.Size(), 65078u);
    EXPECT_EQ(bitmap[0].GetUint(), Value(0));
    EXPECT_EQ(bitmap[65077].GetUint(), Value(65077));
}

TEST_F(BackupPictureTest, AnUnansweredRequestGivesNoPicture) {
    DisplayImageTimings timings;
    timings.requestMs = 50;
    timings.downloadWaitMs = 300;
    // The new transfer, with 300 ms in place of 10000 ms to wait, is built before the one from
    // SetUp is destroyed.
    transfer_ = std::make_unique<DisplayImageTransfer>(board_, *settings_, nullptr, timings);
    EXPECT_EQ(BackupConfiguration::GetCustomImage(3, transfer_.get()), "");
    EXPECT_TRUE(log_.WaitFor("[E] BackupConfiguration::GetCustomImage error!"));
}
