// The emergency sound player on the frame stand-in, its packets read back from the recording
// sink: the doubled sample rate, the padding of the last piece, once and loop playback, stopping,
// and the publisher's failures.
#include "api/clients/EmergencyHelper.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumaret/Lumaret.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace client_test;
using namespace std::chrono_literals;

// Lays the samples out as raw bytes in the machine's own byte order, two per sample, which is the
// form StartPlayback takes.
std::vector<uint8_t> Pcm(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Each test plays through a real EmergencyHelper and judges it by the packets found in a file
// under its own scratch root. The faults are cleared both before and after a test, because they
// are set by a global call and would otherwise reach the next one.
class EmergencyHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_FRAMES", root_.Path().c_str(), 1);
        SetAudioOutFaults(nullptr);
    }
    void TearDown() override {
        SetAudioOutFaults(nullptr);
        unsetenv("PANEL_FRAMES");
    }
    std::vector<AudioOutPacket> Packets() const {
        std::ifstream in(root_.Path() + "/QuentaEmergency.out", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The division drops a packet that is only partly written, so polling while the player is
        // still appending counts whole packets only. A file that does not exist yet gives an empty
        // list.
        std::vector<AudioOutPacket> packets(bytes.size() / sizeof(AudioOutPacket));
        if (!packets.empty()) {
            memcpy(packets.data(), bytes.data(), packets.size() * sizeof(AudioOutPacket));
        }
        return packets;
    }

    ScratchRoot root_;
};

TEST_F(EmergencyHelperTest, OnceGivesFourPacketsAtTwiceTheRate) {
    EmergencyHelper helper(0);
    ASSERT_TRUE(helper.Init());
    // 500 samples: three whole pieces of 160 and one of 20.
    std::vector<int16_t> samples(500);
    // A ramp gives neighbouring samples different values, so a shifted or repeated piece shows up.
    // The highest is 499 * 3 = 1497, well inside 16 bits.
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(i * 3);
    }
    samples[0] = 0;
    samples[1] = 100;
    samples[2] = 100;
    samples[3] = -1;
    // Samples 159 and 160 sit on either side of the first piece boundary. Their values are far
    // apart, so mixing across the boundary would change the end of the first packet.
    samples[159] = 7;
    samples[160] = -32768;
    samples[161] = 32767;
    ASSERT_TRUE(helper.StartPlayback(false, 55, Pcm(samples)));
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() == 4; }, 60s));
    // Time for a fifth packet to appear if playing once wrongly went round again.
    std::this_thread::sleep_for(100ms);
    std::vector<AudioOutPacket> packets = Packets();
    ASSERT_EQ(4u, packets.size());
    for (const AudioOutPacket& packet : packets) {
        // 160 samples of two bytes are 320 bytes of input, and doubling the rate makes them 640.
        EXPECT_EQ(640u, packet.length);
        EXPECT_EQ(55u, packet.volume);
    }
    const int16_t* first = packets[0].output;
    EXPECT_EQ(0, first[0]);
    // Each sample is followed by a value halfway to the next one, worked out as a + (b - a) / 2
    // with integer division. Here that is 0 + 100 / 2 = 50.
    EXPECT_EQ(50, first[1]);  // 0 and 100
    EXPECT_EQ(100, first[2]);
    EXPECT_EQ(100, first[3]);
    EXPECT_EQ(100, first[4]);
    EXPECT_EQ(50, first[5]);   // 100 and -1: half of -101 toward zero
    EXPECT_EQ(7, first[318]);  // the piece's last sample twice
    EXPECT_EQ(7, first[319]);
    EXPECT_EQ(-32768, packets[1].output[0]);
    // The step from -32768 to 32767 is 65535, which does not fit 16 bits. Half of it is 32767, and
    // -32768 + 32767 = -1.
    EXPECT_EQ(-1, packets[1].output[1]);  // no overflow across the full range
    EXPECT_EQ(0, memcmp(packets[0].input, samples.data(), 320));
    // The fourth: 20 samples (40 bytes), then zeros.
    const int16_t* last = packets[3].output;
    EXPECT_EQ(samples[480], last[0]);
    EXPECT_EQ(samples[499], last[38]);
    // Sample 499 is 1497 and the next value is the zero padding, so the expected result is 1497 -
    // 748 = 749.
    EXPECT_EQ(samples[499] - samples[499] / 2, last[39]);  // toward the padding
    for (int i = 40; i < 320; ++i) {
        ASSERT_EQ(0, last[i]) << i;
    }
}

TEST_F(EmergencyHelperTest, LoopPlaysUntilStoppedAndANewStartReplacesIt) {
    EmergencyHelper helper(0);
    ASSERT_TRUE(helper.Init());
    // 320 bytes are exactly one piece, so every packet after the first proves another round of the
    // loop.
    ASSERT_TRUE(helper.StartPlayback(true, 1, std::vector<uint8_t>(320, 0x11)));
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() >= 6; }, 60s));
    // A new start joins the loop first, then plays its own sound once.
    ASSERT_TRUE(helper.StartPlayback(false, 2, std::vector<uint8_t>(640, 0x22)));
    // 640 bytes make two pieces, so the second sound is complete once two packets carry volume 2.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<AudioOutPacket> all = Packets();
            return std::count_if(all.begin(), all.end(),
                                 [](const AudioOutPacket& p) { return p.volume == 2; }) >= 2;
        },
        60s));
    std::vector<AudioOutPacket> packets = Packets();
    ASSERT_GE(packets.size(), 8u);
    // The last two packets belong to the new sound and the one before them to the loop. A loop
    // still running beside it would have mixed volume 1 into the tail.
    EXPECT_EQ(2u, packets[packets.size() - 1].volume);
    EXPECT_EQ(2u, packets[packets.size() - 2].volume);
    EXPECT_EQ(1u, packets[packets.size() - 3].volume);
    EXPECT_EQ(0x2222, static_cast<uint16_t>(packets.back().output[0]));

    ASSERT_TRUE(helper.StartPlayback(true, 3, std::vector<uint8_t>(320, 0x33)));
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() >= packets.size() + 3; }, 60s));
    auto before = std::chrono::steady_clock::now();
    helper.StopPlayback();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Counted after StopPlayback has returned, so any later growth means that the playing thread
    // outlived the call.
    const size_t stopped = Packets().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stopped, Packets().size());
    helper.StopPlayback();  // nothing playing: returns at once
}

TEST_F(EmergencyHelperTest, AnEmptySoundInALoopEndsAtOnce) {
    EmergencyHelper helper(0);
    ASSERT_TRUE(helper.Init());
    // With no data there is no piece to publish, so a loop that only watched for a stop request
    // would spin without output.
    ASSERT_TRUE(helper.StartPlayback(true, 1, {}));
    auto before = std::chrono::steady_clock::now();
    helper.StopPlayback();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(0u, Packets().size());
}

TEST_F(EmergencyHelperTest, APublisherThatCannotOpenRefusesEveryStart) {
    // The fault is set before Init because opening the publisher is the step that has to fail.
    SetAudioOutFaults("fail=QuentaEmergency");
    LogCapture log;
    EmergencyHelper helper(0);
    EXPECT_FALSE(helper.Init());
    EXPECT_TRUE(log.Contains("[W] QuentaEmergency: can't init audio publisher"));
    EXPECT_FALSE(helper.StartPlayback(false, 1, std::vector<uint8_t>(320, 1)));
}

TEST_F(EmergencyHelperTest, ARefusedPacketEndsTheLoop) {
    EmergencyHelper helper(0);
    ASSERT_TRUE(helper.Init());
    // Set only after Init, so the publisher opens normally and just the publishing is refused.
    SetAudioOutFaults("refuse");
    LogCapture log;
    // 3200 bytes are ten pieces. A player that carried on after the refusal would log the warning
    // again for later pieces, while the test allows one line.
    ASSERT_TRUE(helper.StartPlayback(true, 1, std::vector<uint8_t>(3200, 1)));
    ASSERT_TRUE(
        WaitUntil([&] { return log.Contains("[W] QuentaEmergency: can't publish packet"); }, 60s));
    // The thread ended by itself: stopping finds nothing to wait for.
    auto before = std::chrono::steady_clock::now();
    helper.StopPlayback();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    int lines = 0;
    for (const std::string& line : log.Lines()) {
        lines += line.find("can't publish packet") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, lines);
}

TEST_F(EmergencyHelperTest, StartsAndStopsFromSeveralThreadsLeaveNoPlaybackBehind) {
    EmergencyHelper helper(0);
    ASSERT_TRUE(helper.Init());
    // Requests of several clients at once: each start replaces the playback another started.
    std::vector<std::thread> clients;
    for (uint32_t volume = 1; volume <= 4; ++volume) {
        clients.emplace_back([&helper, volume] {
            for (int i = 0; i < 20; ++i) {
                // A start must succeed even when another client is starting or stopping at the
                // same moment. The four clients make 80 starts between them.
                EXPECT_TRUE(helper.StartPlayback(true, static_cast<int32_t>(volume),
                                                 std::vector<uint8_t>(320, 1)));
                // This may stop a playback that belongs to another client, which is allowed.
                if (i % 3 == 0) {
                    helper.StopPlayback();
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    // All clients have been joined, so one stop has to be enough. A playback that was replaced
    // without being ended would keep adding packets after it.
    helper.StopPlayback();
    const size_t stopped = Packets().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stopped, Packets().size());
}

TEST_F(EmergencyHelperTest, DestroyingWhilePlayingStopsAndRemovesThePublisher) {
    // Compared with the count at the start, not with zero, so publishers that exist for other
    // reasons do not matter.
    const int before = CountAudioOutPublishers();
    {
        EmergencyHelper helper(0);
        ASSERT_TRUE(helper.Init());
        ASSERT_TRUE(helper.StartPlayback(true, 1, std::vector<uint8_t>(320, 1)));
        // Lets the loop get going, so that the destructor meets a running playback.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(before, CountAudioOutPublishers());
}

}  // namespace
