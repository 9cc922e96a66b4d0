// The image side of the frame-exchange stand-in: frame files delivered to resumed subscribers.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/lumaret/LumaretImage.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Times this thread was switched out waiting: each sleep it woke from counts once.
long OwnWakeups() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

class ImageSubscriberTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("PANEL_FRAMES", root_.Path().c_str(), 1); }
    void TearDown() override {
        for (ImageSubscriber* s : made_) {
            RemoveImageSubscriber(s);
        }
        unsetenv("PANEL_FRAMES");
        unsetenv("PANEL_FRAMES_FAULTS");
    }
    void Frame(const std::string& subscriber, const std::string& file, const std::string& bytes) {
        std::filesystem::create_directories(root_.Path() + "/" + subscriber);
        std::ofstream(root_.Path() + "/" + subscriber + "/" + file, std::ios::binary) << bytes;
    }
    ImageSubscriber* Add(const char* name) {
        const uint32_t type = 3;
        ImageSubscriber* s = AddImageSubscriber(name, &type, 1);
        if (s != nullptr) {
            made_.push_back(s);
        }
        return s;
    }
    // The next frame's bytes; "<none>" when none came within the time-out.
    std::string Next(ImageSubscriber* s, uint32_t timeoutUs = 500000) {
        if (HasImageEvent(s, timeoutUs) == 0) {
            return "<none>";
        }
        ImageFrameInfo* info = nullptr;
        uint8_t* data = nullptr;
        EXPECT_NE(PopImageFrame(ImageFrameQueue(s), &info, &data, s), 0);
        std::string bytes(reinterpret_cast<const char*>(data), info->length);
        EXPECT_NE(ReleaseImageEvent(s), 0);
        return bytes;
    }

    ScratchRoot root_;
    std::vector<ImageSubscriber*> made_;
};

TEST_F(ImageSubscriberTest, FilesComeInNameOrderRepeatingAndAreReadAtDelivery) {
    Frame("cam", "b.jpg", "second");
    Frame("cam", "a.jpg", "first");
    Frame("cam", "c.jpg", "");
    ImageSubscriber* s = Add("cam");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(ResumeImage(s), 0);
    EXPECT_EQ(Next(s), "first");
    EXPECT_EQ(Next(s), "second");
    EXPECT_EQ(Next(s), "");
    Frame("cam", "a.jpg", "swapped");
    EXPECT_EQ(Next(s), "swapped");
}

TEST_F(ImageSubscriberTest, NothingWhileSuspendedOrWithoutTheFolder) {
    Frame("cam", "a.jpg", "frame");
    ImageSubscriber* s = Add("cam");
    ImageSubscriber* bare = Add("bare");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Next(s, 100000), "<none>");
    ResumeImage(bare);
    EXPECT_EQ(Next(bare, 100000), "<none>");
    ResumeImage(s);
    EXPECT_EQ(Next(s), "frame");
    SuspendImage(s);
    EXPECT_EQ(Next(s, 100000), "<none>");
    // A frame taken but not released stays the ready one.
    ResumeImage(s);
    ASSERT_NE(HasImageEvent(s, 500000), 0);
    SuspendImage(s);
    EXPECT_NE(HasImageEvent(s, 0), 0);
}

TEST_F(ImageSubscriberTest, TheQueueWordLiesAtOffsetFortyAndOnlyItTakesTheFrame) {
    Frame("cam", "a.jpg", "frame");
    ImageSubscriber* s = Add("cam");
    ImageSubscriber* other = Add("other");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(other, nullptr);
    uint32_t word = 0;
    memcpy(&word, reinterpret_cast<const char*>(s) + 40, sizeof word);
    EXPECT_EQ(word, ImageFrameQueue(s));
    EXPECT_NE(ImageFrameQueue(s), ImageFrameQueue(other));
    ResumeImage(s);
    ASSERT_NE(HasImageEvent(s, 500000), 0);
    ImageFrameInfo* info = nullptr;
    uint8_t* data = nullptr;
    EXPECT_EQ(PopImageFrame(ImageFrameQueue(other), &info, &data, s), 0);
    EXPECT_NE(PopImageFrame(word, &info, &data, s), 0);
    EXPECT_EQ(info->length, 5u);
}

TEST_F(ImageSubscriberTest, NamesAreUniqueAndAFaultRefusesOne) {
    const uint32_t type = 2;
    ASSERT_NE(Add("cam"), nullptr);
    EXPECT_EQ(Add("cam"), nullptr);
    EXPECT_EQ(Add(""), nullptr);
    EXPECT_EQ(AddImageSubscriber("typeless", nullptr, 1), nullptr);
    setenv("PANEL_FRAMES_FAULTS", "hold,fail=broken", 1);
    EXPECT_EQ(Add("broken"), nullptr);
    int before = CountImageSubscribers();
    ImageSubscriber* s = AddImageSubscriber("again", &type, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CountImageSubscribers(), before + 1);
    EXPECT_NE(RemoveImageSubscriber(s), 0);
    EXPECT_EQ(RemoveImageSubscriber(s), 0);
    EXPECT_EQ(CountImageSubscribers(), before);
}

// A wait with nothing to deliver sleeps through instead of looking for files in a loop, whether
// the folder is missing, empty or the subscriber suspended; what comes during the wait (the folder,
// a frame, the resume) still ends it.
TEST_F(ImageSubscriberTest, WaitsSleepUntilAFrameComes) {
    ImageSubscriber* s = Add("cam");
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* name;
        bool folder;
        bool resumed;
    };
    const Case cases[] = {{"no folder", false, true},
                          {"empty folder", true, true},
                          {"suspended with a frame", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) {
            std::filesystem::create_directories(root_.Path() + "/cam");
            if (!c.resumed) {
                Frame("cam", "a.jpg", "frame");
            }
        }
        c.resumed ? ResumeImage(s) : SuspendImage(s);
        const long before = OwnWakeups();
        EXPECT_EQ(Next(s, 300000), "<none>");
        // A look every few milliseconds would wake it some sixty times.
        EXPECT_LT(OwnWakeups() - before, 10);
    }

    std::filesystem::remove_all(root_.Path() + "/cam");
    ResumeImage(s);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Written aside and moved in whole, as a frame source does.
        std::ofstream(root_.Path() + "/late.tmp", std::ios::binary) << "late";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::filesystem::create_directories(root_.Path() + "/cam");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::filesystem::rename(root_.Path() + "/late.tmp", root_.Path() + "/cam/a.jpg");
    });
    EXPECT_EQ(Next(s, 30000000), "late");
    writer.join();

    SuspendImage(s);
    std::thread resumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ResumeImage(s);
    });
    EXPECT_EQ(Next(s, 30000000), "late");
    resumer.join();
}

// Waits one after another with nothing coming, as a drain loop makes them, read the empty folder
// once: after that only a change the watch reports (or a resume) sends them looking again.
TEST_F(ImageSubscriberTest, RepeatedWaitsDoNotReadAFolderThatDidNotChange) {
    std::filesystem::create_directories(root_.Path() + "/cam");
    ImageSubscriber* s = Add("cam");
    ASSERT_NE(s, nullptr);
    ResumeImage(s);
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(inotify_add_watch(opens, (root_.Path() + "/cam").c_str(), IN_OPEN), 0);
    auto countOpens = [opens] {
        alignas(struct inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t got; (got = read(opens, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return count;
    };
    // Read after each wait: the kernel folds repeated events that wait unread into one.
    int looks = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Next(s, 2000), "<none>");
        looks += countOpens();
    }
    EXPECT_LE(looks, 1);

    // A resume looks once more; a frame written ends the next wait.
    ResumeImage(s);
    EXPECT_EQ(Next(s, 2000), "<none>");
    EXPECT_EQ(countOpens(), 1);
    Frame("cam", "a.jpg", "frame");
    EXPECT_EQ(Next(s, 30000000), "frame");
    close(opens);
}

}  // namespace
