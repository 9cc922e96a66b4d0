// The camera frame subscriber: one frame per request from the frame files, nothing without frames
// or a subscription, and several callers served one after the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/ImageReceiver.h"
#include "platform/lumaret/LumaretImage.h"
#include "tests/support/ScratchRoot.h"

namespace {

class ImageReceiverTest : public ::testing::Test {
protected:
    // Runs before the test body, so the folder is known by the time a receiver is created.
    void SetUp() override { setenv("PANEL_FRAMES", (root_.Path() + "/frames").c_str(), 1); }
    void TearDown() override {
        unsetenv("PANEL_FRAMES");
        unsetenv("PANEL_FRAMES_FAULTS");
    }
    // Wraps the fill in the JPEG start and end markers (FF D8 and FF D9), so the file is four
    // bytes longer than size: 70000 gives 70004. The stream is a temporary and closes within its
    // statement, so the file is complete before the bytes are returned for comparison.
    std::string AddFrame(const std::string& name, size_t size, char fill) {
        std::string bytes = "\xFF\xD8" + std::string(size, fill) + "\xFF\xD9";
        std::ofstream(root_.Make("/frames/ImageReceiver/" + name), std::ios::binary) << bytes;
        return bytes;
    }
    static std::string Text(const std::vector<uint8_t>& frame) {
        return std::string(frame.begin(), frame.end());
    }

    ScratchRoot root_;
};

TEST_F(ImageReceiverTest, EachRequestTakesTheNextFrame) {
    const std::string first = AddFrame("1.jpg", 70000, 'a');
    const std::string second = AddFrame("2.jpg", 10, 'b');
    ImageReceiver receiver;
    // A request before Start gives nothing and uses up no frame: the first one after it still gets
    // 1.jpg.
    EXPECT_TRUE(Text(receiver.GetJpegFrame()).empty());
    ASSERT_TRUE(receiver.Start());
    EXPECT_EQ(first, Text(receiver.GetJpegFrame()));
    EXPECT_EQ(second, Text(receiver.GetJpegFrame()));
    // After the last file the sequence begins again with the first.
    EXPECT_EQ(first, Text(receiver.GetJpegFrame()));
}

TEST_F(ImageReceiverTest, CallersOnSeveralThreadsEachGetAWholeFrame) {
    const std::string frame = AddFrame("1.jpg", 200000, 'c');
    ImageReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    // Sized before the threads start, so each writes its own element and needs no lock.
    std::vector<std::string> got(4);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < got.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        callers.emplace_back([&, i] { got[i] = Text(receiver.GetJpegFrame()); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const std::string& one : got) {
        EXPECT_EQ(frame, one);
    }
}

TEST_F(ImageReceiverTest, NoFrameOrNoSubscriptionGivesAnEmptyFrame) {
    {
        // The inner scope ends the subscription: the count falls from 1 to 0 when the receiver is
        // destroyed.
        ImageReceiver receiver;
        ASSERT_TRUE(receiver.Start());
        EXPECT_TRUE(receiver.GetJpegFrame().empty());
        EXPECT_EQ(1, CountImageSubscribers());
    }
    EXPECT_EQ(0, CountImageSubscribers());
    AddFrame("1.jpg", 10, 'd');
    // A frame exists by now, so the empty result below comes from the refused subscription.
    setenv("PANEL_FRAMES_FAULTS", "fail=ImageReceiver", 1);
    ImageReceiver refused;
    EXPECT_FALSE(refused.Start());
    EXPECT_TRUE(refused.GetJpegFrame().empty());
}

}  // namespace
