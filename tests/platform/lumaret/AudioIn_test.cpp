// The audio-in stand-in and the relay's lists: a subscriber fed from its file at the stream's
// pace and from the start again on each resume, frames handed to every listed subscriber and
// recorded, publisher files that make a list out of date, and the unpaced audio-out publish.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/lumaret/Lumaret.h"
#include "platform/lumaret/LumaretAudio.h"
#include "tests/support/ScratchRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

class AudioInTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_FRAMES", root_.Path().c_str(), 1);
        unsetenv("PANEL_FRAMES_FAULTS");
    }
    void TearDown() override {
        unsetenv("PANEL_FRAMES");
        EXPECT_EQ(CountAudioInSubscribers(), 0);
    }
    void WriteSamples(const std::string& name, size_t count, int16_t first) {
        std::vector<int16_t> samples(count);
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
        std::ofstream out(root_.Path() + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * 2));
    }
    // Takes one frame within a second; its first sample, or -1.
    static int TakeFirstSample(AudioInSubscriber* s) {
        if (HasAudioInEvent(s, 1000000) == 0)
            return -1;
        LumaretAudioHeader* header = nullptr;
        uint8_t* data = nullptr;
        if (PopAudioInFrame(s, &header, &data) == 0 || header->size != 640)
            return -1;
        int16_t sample;
        std::memcpy(&sample, data, 2);
        ReleaseAudioInEvent(s);
        return sample;
    }

    ScratchRoot root_;
};

TEST_F(AudioInTest, FileSourceIsPacedAndStartsAgainOnResume) {
    // Two and a half frames: the last one is padded.
    WriteSamples("Mic.in", 800, 100);
    const uint32_t rate = 16000;
    EXPECT_EQ(AddAudioInSubscriber("", &rate, 1, 0), nullptr);
    EXPECT_EQ(AddAudioInSubscriber("Mic", nullptr, 1, 0), nullptr);
    AudioInSubscriber* s = AddAudioInSubscriber("Mic", &rate, 1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(AddAudioInSubscriber("Mic", &rate, 1, 0), nullptr);
    // Suspended: nothing.
    EXPECT_EQ(HasAudioInEvent(s, 30000), 0);

    ResumeAudioIn(s);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TakeFirstSample(s), 100);
    EXPECT_EQ(TakeFirstSample(s), 420);
    EXPECT_EQ(TakeFirstSample(s), 740);
    // 20 ms per frame of 320 samples at 16000 per second.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(38));
    EXPECT_EQ(HasAudioInEvent(s, 50000), 0);

    SuspendAudioIn(s);
    ResumeAudioIn(s);
    EXPECT_EQ(TakeFirstSample(s), 100);
    EXPECT_EQ(RemoveAudioInSubscriber(s), 1);
    EXPECT_EQ(RemoveAudioInSubscriber(s), 0);
}

TEST_F(AudioInTest, RelayFramesReachTheListedSubscribersAndTheRecord) {
    const uint32_t rate = 16000;
    AudioInSubscriber* a = AddAudioInSubscriber("A", &rate, 1, 0);
    ASSERT_NE(a, nullptr);
    ResumeAudioIn(a);
    AudioInSubscribersList list;
    ASSERT_EQ(ObtainListOfAudioInSubscribers(&list), 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(AudioInSubscribersListIsActual(&list), 1);

    AudioInSubscriber* b = AddAudioInSubscriber("B", &rate, 1, 0);
    ASSERT_NE(b, nullptr);
    ResumeAudioIn(b);
    EXPECT_EQ(AudioInSubscribersListIsActual(&list), 0);

    uint8_t samples[640];
    std::memset(samples, 0x11, sizeof samples);
    const LumaretAudioHeader header = {640, 0, 77, 0, 0};
    ASSERT_EQ(PublishNewlyAudioInPacketEvent(&list, 65500, &header, samples), 1);
    EXPECT_EQ(TakeFirstSample(a), 0x1111);
    // B was not on the list yet.
    EXPECT_EQ(HasAudioInEvent(b, 0), 0);
    ASSERT_EQ(TryLockAllAudioInSubscribers(&list, 65500), 1);
    CloseAudioInSubscribers(&list);
    ASSERT_EQ(ObtainListOfAudioInSubscribers(&list), 1);
    ASSERT_EQ(PublishNewlyAudioInPacketEvent(&list, 65500, &header, samples), 1);
    EXPECT_EQ(TakeFirstSample(b), 0x1111);

    // A frame for a removed subscriber goes nowhere.
    RemoveAudioInSubscriber(a);
    EXPECT_EQ(PublishNewlyAudioInPacketEvent(&list, 65500, &header, samples), 1);
    RemoveAudioInSubscriber(b);
    CloseAudioInSubscribers(&list);

    std::ifstream in(root_.Path() + "/AudioIn.rec", std::ios::binary);
    const std::string record{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(record.size(), 3u * (4 + 20 + 640));
    uint32_t id;
    uint32_t stamp;
    std::memcpy(&id, record.data(), 4);
    std::memcpy(&stamp, record.data() + 12, 4);
    EXPECT_EQ(id, 65500u);
    EXPECT_EQ(stamp, 77u);

    setenv("PANEL_FRAMES_FAULTS", "failin,nolock", 1);
    EXPECT_EQ(ObtainListOfAudioInSubscribers(&list), 0);
    EXPECT_EQ(TryLockAllAudioInSubscribers(&list, 65500), 0);
    unsetenv("PANEL_FRAMES_FAULTS");
}

TEST_F(AudioInTest, PublisherFilesAreTheOtherProcessesOutputs) {
    WriteSamples("AudioOut.65500.pcm", 640, 5);
    WriteSamples("AudioOut.x.pcm", 320, 9);  // not a publisher: no identifier
    AudioOutPublishersList list;
    // The files are opened from here on: the second frame is due 20 ms after this at the earliest.
    const Clock::time_point opened = Clock::now();
    ASSERT_EQ(ObtainListOfAudioOutPublishers(&list), 1);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.entries[0].id, 65500u);
    EXPECT_EQ(AudioOutPublishersListIsActual(&list), 1);

    AudioFrameQueue* queue = list.entries[0].queue;
    ASSERT_EQ(HasAudioOutEvent(queue), 1);
    LumaretAudioHeader* header = nullptr;
    uint8_t* data = nullptr;
    ASSERT_EQ(PopAudioOutFrame(queue, &header, &data), 1);
    EXPECT_EQ(header->size, 640u);
    EXPECT_EQ(header->volume, 15u);
    int16_t sample;
    std::memcpy(&sample, data, 2);
    EXPECT_EQ(sample, 5);
    ReleaseAudioOutEvent(queue);
    // The second frame is due one frame time later; a machine that took longer than that to get
    // here cannot tell early from due.
    const int second = HasAudioOutEvent(queue);
    if (Clock::now() - opened < std::chrono::milliseconds(20)) {
        EXPECT_EQ(second, 0);
    }

    WriteSamples("AudioOut.7.pcm", 320, 1);
    EXPECT_EQ(AudioOutPublishersListIsActual(&list), 0);
    CloseAudioOutPublishers(&list);
    ASSERT_EQ(ObtainListOfAudioOutPublishers(&list), 1);
    EXPECT_EQ(list.count, 2);
    CloseAudioOutPublishers(&list);
}

TEST_F(AudioInTest, UnpacedPublishGoesToTheSinkOnlyWhileResumed) {
    const uint32_t rate = 16000;
    AudioOutPublisher* publisher = AddAudioOutPublisher("Line", &rate, 1);
    ASSERT_NE(publisher, nullptr);
    uint8_t samples[640];
    std::memset(samples, 0x22, sizeof samples);
    const LumaretAudioHeader header = {640, 0, 5, 0, 9};
    EXPECT_EQ(PublishNewlyAudioOutPacket(publisher, &header, samples, 0), 0);
    ResumeAudioOut(publisher);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(PublishNewlyAudioOutPacket(publisher, &header, samples, 0), 1);
    // Not paced: the serial receive thread never waits here.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(60));
    const LumaretAudioHeader tooLong = {644, 0, 5, 0, 9};
    EXPECT_EQ(PublishNewlyAudioOutPacket(publisher, &tooLong, samples, 0), 0);
    RemoveAudioOutPublisher(publisher);

    std::ifstream in(root_.Path() + "/Line.out", std::ios::binary);
    const std::string sink{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(sink.size(), 5 * sizeof(AudioOutPacket));
    AudioOutPacket packet;
    std::memcpy(&packet, sink.data(), sizeof packet);
    EXPECT_EQ(packet.length, 640u);
    EXPECT_EQ(packet.volume, 9u);
    EXPECT_EQ(packet.timestamp, 5u);
    EXPECT_EQ(std::memcmp(packet.output, samples, 640), 0);
}

}  // namespace
