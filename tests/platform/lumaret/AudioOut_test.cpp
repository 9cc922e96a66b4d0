// The audio-out stand-in: publisher life, the recording sink with whole packet records, pacing at
// the stream's rate and the faults tests switch on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/lumaret/Lumaret.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Takes publishers through creation, resume, publishing, suspension and removal, and reads back
// the packets they recorded. PANEL_FRAMES names the scratch folder where each publisher's packets
// end up in a file called after it, and SetAudioOutFaults makes chosen calls fail or block. The
// environment, the faults and the count of publishers are shared by the whole process. Each test
// therefore starts with no faults and must remove the publishers it created.
const uint32_t kRate = 16000;

class AudioOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_FRAMES", root_.Path().c_str(), 1);
        // An empty text means no faults, whatever the environment says, while null hands the
        // choice back to PANEL_FRAMES_FAULTS.
        SetAudioOutFaults("");
    }
    void TearDown() override {
        SetAudioOutFaults(nullptr);
        unsetenv("PANEL_FRAMES");
        // Catches a test that leaves a publisher behind, whose name would stay taken for later
        // tests.
        EXPECT_EQ(CountAudioOutPublishers(), 0);
    }
    // A file that does not exist reads as an empty string, which the test without a folder relies
    // on.
    std::string Sink(const std::string& name) {
        std::ifstream in(root_.Path() + "/" + name + ".out", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The two sample blocks get different marks, mark and mark + 1, so that mixing them up would
    // show in the record.
    static AudioOutPacket Packet(uint8_t mark) {
        AudioOutPacket packet{};
        packet.length = 640;
        packet.timestamp = 0x1122334455667788ull;
        packet.volume = 15;
        memset(packet.input, mark, sizeof packet.input);
        memset(packet.output, mark + 1, sizeof packet.output);
        return packet;
    }

    ScratchRoot root_;
};

TEST_F(AudioOutTest, CreationRefusesBadArgumentsAndTakenNames) {
    uint32_t zero = 0;
    EXPECT_EQ(AddAudioOutPublisher(nullptr, &kRate, 1), nullptr);
    EXPECT_EQ(AddAudioOutPublisher("", &kRate, 1), nullptr);
    EXPECT_EQ(AddAudioOutPublisher("A", nullptr, 1), nullptr);
    EXPECT_EQ(AddAudioOutPublisher("A", &zero, 1), nullptr);
    AudioOutPublisher* a = AddAudioOutPublisher("A", &kRate, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(AddAudioOutPublisher("A", &kRate, 1), nullptr);
    EXPECT_EQ(CountAudioOutPublishers(), 1);
    EXPECT_NE(RemoveAudioOutPublisher(a), 0);
    // Removing the same handle again reports 0 and does no harm to the count.
    EXPECT_EQ(RemoveAudioOutPublisher(a), 0);
    // The name is free again.
    a = AddAudioOutPublisher("A", &kRate, 1);
    ASSERT_NE(a, nullptr);
    RemoveAudioOutPublisher(a);
}

TEST_F(AudioOutTest, OnlyAResumedPublisherTakesPacketsAndTheSinkKeepsWholeRecords) {
    AudioOutPublisher* a = AddAudioOutPublisher("Out_a", &kRate, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(IsAudioOutPublisherSuspended(a), 0);
    AudioOutPacket first = Packet(1);
    AudioOutPacket second = Packet(7);
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, &first), 0);
    EXPECT_NE(ResumeAudioOut(a), 0);
    EXPECT_EQ(IsAudioOutPublisherSuspended(a), 0);
    EXPECT_NE(PublishNewlyAudioOutPacket(a, &first), 0);
    EXPECT_NE(PublishNewlyAudioOutPacket(a, &second), 0);
    AudioOutPacket tooLong = Packet(2);
    // One more than the 640 that is accepted.
    tooLong.length = 641;
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, &tooLong), 0);
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, nullptr), 0);
    EXPECT_NE(SuspendAudioOut(a), 0);
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, &first), 0);

    std::string sink = Sink("Out_a");
    // Six publishes were tried and two were taken. The refused ones must not leave even part of a
    // record.
    ASSERT_EQ(sink.size(), 2 * sizeof(AudioOutPacket));
    EXPECT_EQ(memcmp(sink.data(), &first, sizeof first), 0);
    EXPECT_EQ(memcmp(sink.data() + sizeof first, &second, sizeof second), 0);
    // Offsets as the record lays them out.
    uint32_t length;
    uint64_t stamp;
    memcpy(&length, sink.data(), 4);
    memcpy(&stamp, sink.data() + 8, 8);
    EXPECT_EQ(length, 640u);
    EXPECT_EQ(stamp, 0x1122334455667788ull);
    // Packet(1) marks input with 1 and output with 2, so byte 24 lies in input and byte 344 in
    // output.
    EXPECT_EQ(static_cast<uint8_t>(sink[24]), 1);
    EXPECT_EQ(static_cast<uint8_t>(sink[344]), 2);
    RemoveAudioOutPublisher(a);
    // A removed handle is refused cleanly.
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, &first), 0);
    EXPECT_EQ(ResumeAudioOut(a), 0);
}

TEST_F(AudioOutTest, PacketsAreTakenAtTheStreamRate) {
    AudioOutPublisher* a = AddAudioOutPublisher("Paced", &kRate, 1);
    ASSERT_NE(a, nullptr);
    ResumeAudioOut(a);
    AudioOutPacket packet = Packet(3);
    // Taken before the first publish, so the measured time can only be longer than the spacing of
    // the packets. With no upper limit, a slow machine cannot fail the test.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(PublishNewlyAudioOutPacket(a, &packet), 0);
    }
    // Six 20 ms packets: the sixth is taken 100 ms after the first at the earliest.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    RemoveAudioOutPublisher(a);
}

TEST_F(AudioOutTest, WithoutAFramesFolderPacketsAreDropped) {
    unsetenv("PANEL_FRAMES");
    AudioOutPublisher* a = AddAudioOutPublisher("Dropped", &kRate, 1);
    ASSERT_NE(a, nullptr);
    ResumeAudioOut(a);
    AudioOutPacket packet = Packet(3);
    // The publish still reports success, so a caller cannot tell a dropped packet from a recorded
    // one.
    EXPECT_NE(PublishNewlyAudioOutPacket(a, &packet), 0);
    RemoveAudioOutPublisher(a);
    EXPECT_TRUE(Sink("Dropped").empty());
}

TEST_F(AudioOutTest, FaultsRefuseFailAndHold) {
    // Faults are separated by commas. "fail=B" stops only the creation of B, so A is created, and
    // "refuse" then turns down its packets although it is resumed.
    SetAudioOutFaults("fail=B,refuse");
    EXPECT_EQ(AddAudioOutPublisher("B", &kRate, 1), nullptr);
    AudioOutPublisher* a = AddAudioOutPublisher("A", &kRate, 1);
    ASSERT_NE(a, nullptr);
    ResumeAudioOut(a);
    AudioOutPacket packet = Packet(4);
    EXPECT_EQ(PublishNewlyAudioOutPacket(a, &packet), 0);

    // A held publish returns refused once released.
    SetAudioOutFaults("hold");
    // The publish blocks, so it needs a thread of its own. The future's destructor would wait for
    // that thread, so the publish must be let go before the test ends.
    auto held =
        std::async(std::launch::async, [&] { return PublishNewlyAudioOutPacket(a, &packet); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(CountHeldAudioOutPublishes(), 1);
    ReleaseHeldAudioOut();
    EXPECT_EQ(held.get(), 0);
    // The release also ends the holding itself: this publish goes through with no new call to
    // SetAudioOutFaults.
    EXPECT_NE(PublishNewlyAudioOutPacket(a, &packet), 0);

    // Removal ends a held publish too.
    SetAudioOutFaults("hold");
    held = std::async(std::launch::async, [&] { return PublishNewlyAudioOutPacket(a, &packet); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    RemoveAudioOutPublisher(a);
    EXPECT_EQ(held.get(), 0);
    // The refused and the two held publishes wrote nothing, so only the one made after the release
    // is in the file.
    EXPECT_EQ(Sink("A").size(), sizeof packet);
}

TEST_F(AudioOutTest, FaultsComeFromTheEnvironmentUnlessSet) {
    // Undoes the empty setting from SetUp, which would otherwise hide the variable.
    SetAudioOutFaults(nullptr);
    setenv("PANEL_FRAMES_FAULTS", "fail=Env", 1);
    EXPECT_EQ(AddAudioOutPublisher("Env", &kRate, 1), nullptr);
    // The variable still names Env, but an explicit setting wins over it, even an empty one.
    SetAudioOutFaults("");
    AudioOutPublisher* a = AddAudioOutPublisher("Env", &kRate, 1);
    EXPECT_NE(a, nullptr);
    RemoveAudioOutPublisher(a);
    unsetenv("PANEL_FRAMES_FAULTS");
}

}  // namespace
