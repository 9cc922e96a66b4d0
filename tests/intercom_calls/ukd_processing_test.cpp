// The handset line's audio workers: the gain on the way to the line, the line audio between the
// frame layer and the board, the relayed call's proxy, and the tenant notifier calling line after
// line and playing the announcement.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intercom/calls/UkdProcessing.h"
#include "platform/lumaret/Lumaret.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

using namespace calls_test;

TEST(PcmGainBufferTest, ScalesByVolumeOverFifteenTruncatingTowardZero) {
    struct Case {
        int volume;
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {
        {15, -32768, -32768}, {15, 32767, 32767}, {20, -32768, -32768}, {20, 1234, 1234},
        {0, 32767, 0},        {-3, 500, 0},       {7, 15, 7},           {7, -15, -7},
        {7, -2, 0},           {1, 14, 0},         {1, -29, -1},
    };
    for (const Case& c : cases) {
        PcmGainBuffer gain(320);
        std::vector<int16_t> samples(320, c.in);
        samples[319] = 0;
        gain.Apply(samples.data(), c.volume);
        const int16_t* out = gain.ToPcm16();
        EXPECT_EQ(out[0], c.out) << "volume " << c.volume << " sample " << c.in;
        EXPECT_EQ(out[318], c.out) << "volume " << c.volume << " sample " << c.in;
        EXPECT_EQ(out[319], 0);
    }
}

TEST(UkdNotifyProcessingTest, DoublesTheRateByLinearInterpolationWithinABlock) {
    const int16_t in[] = {0, 10, -10, -15, 32767, -32768};
    int16_t out[12];
    UkdNotifyProcessing::Upsample(in, 6, out);
    // Halves truncate toward zero; the last sample of a block repeats itself.
    const int16_t expected[] = {0, 5, 10, 0, -10, -12, -15, 16376, 32767, 0, -32768, -32768};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(UkdNotifyProcessingTest, HighestLineNumberFollowsTheSwitchModelInAnalogModeOnly) {
    const unsigned analog[] = {800, 100, 300, 500, 100, 800, 100, 500, 100, 100};
    for (unsigned type = 0; type < 10; ++type)
        EXPECT_EQ(UkdNotifyProcessing::HighestNumber(1, type), analog[type]) << type;
    EXPECT_EQ(UkdNotifyProcessing::HighestNumber(2, 2), 255u);
    EXPECT_EQ(UkdNotifyProcessing::HighestNumber(0, 0), 255u);
}

// How long the line proxy keeps its subscriber list before it looks whether it is out of date.
constexpr auto kListCheck = std::chrono::milliseconds(199);

std::string ReadFile(const std::string& path) {
    return test_support::ReadBytes(path);
}

void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& payload) {
    std::vector<int16_t> result((payload.size() - 4) / 2);
    std::memcpy(result.data(), payload.data() + 4, result.size() * 2);
    return result;
}

class UkdWorkersTest : public CallServicesTest {
protected:
    void SetUp() override {
        frames_ = root_.Root().Path() + "/frames";
        std::filesystem::create_directories(frames_);
        setenv("PANEL_FRAMES", frames_.c_str(), 1);
        CallServicesTest::SetUp();
        settingsOut_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/mode/ukdnotify/set"});
        ASSERT_TRUE(settingsOut_->Start());
    }
    void TearDown() override {
        CallServicesTest::TearDown();
        unsetenv("PANEL_FRAMES");
        unsetenv("PANEL_FRAMES_FAULTS");
    }
    std::vector<SentFrame> FramesOf(uint8_t command) {
        std::vector<SentFrame> result;
        for (const SentFrame& f : uart_.Frames()) {
            if (f.command == command)
                result.push_back(f);
        }
        return result;
    }
    // The line field of every 0x2A frame, with its command byte; the line frame's own repeats
    // until acknowledged are left out.
    std::vector<std::string> LineCalls() {
        std::vector<std::string> result;
        std::vector<uint8_t> last;
        for (const SentFrame& f : FramesOf(0x2A)) {
            std::vector<uint8_t> body(f.payload.begin() + 4, f.payload.end());
            if (body == last)
                continue;
            last = body;
            result.push_back(
                std::string(reinterpret_cast<const char*>(f.payload.data() + 4),
                            strnlen(reinterpret_cast<const char*>(f.payload.data() + 4), 7)) +
                "/" + std::to_string(f.payload[31]));
        }
        return result;
    }
    std::string Device(const std::string& path) { return root_.Root().Make(path); }
    bool Logged(const std::string& prefix) {
        for (const std::string& line : log_.Lines()) {
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    std::string frames_;
    std::unique_ptr<TestSubscriber> settingsOut_;
};

TEST_F(UkdWorkersTest, LineAudioCarriesBothWaysAndReportsItselfStoppedOnceStopped) {
    // The panel's input: 320 samples of a ramp, then a frame of extremes.
    std::vector<int16_t> input(640);
    for (int i = 0; i < 320; ++i)
        input[i] = static_cast<int16_t>(i * 100 - 16000);
    for (int i = 320; i < 640; ++i)
        input[i] = i % 2 ? 32767 : -32768;
    WriteSamples(frames_ + "/Intercom.in", input);
    EditSettings([](MainSettingsRecord& r) {
        r.app_audio.ignoreCustomUkdAudioSettings = 0;
        r.app_audio.ukdVolume = 3;
        r.app_audio.ukdMic = 4;
    });

    UkdAudioProcessing audio(*settings_, *calls_);
    EXPECT_TRUE(audio.IsStopped());
    audio.SetVolumes(15, 9);
    audio.Resume();
    EXPECT_FALSE(audio.IsStopped());
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(0x3B).size() >= 2; }, 60000));
    std::vector<SentFrame> sent = FramesOf(0x3B);
    ASSERT_EQ(sent[0].payload.size(), 644u);
    EXPECT_EQ(Samples(sent[0].payload), std::vector<int16_t>(input.begin(), input.begin() + 320));
    EXPECT_EQ(Samples(sent[1].payload), std::vector<int16_t>(input.begin() + 320, input.end()));

    // The line's audio reaches the panel's output with the call's volume towards the panel.
    std::vector<uint8_t> line(640);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<uint8_t>(i * 7);
    audio.OnLineAudio(line.data());
    std::string record = ReadFile(frames_ + "/Intercom.out");
    ASSERT_EQ(record.size(), sizeof(AudioOutPacket));
    AudioOutPacket packet;
    std::memcpy(&packet, record.data(), sizeof packet);
    EXPECT_EQ(packet.length, 640u);
    EXPECT_EQ(packet.volume, 9u);
    EXPECT_EQ(std::memcmp(packet.output, line.data(), 640), 0);

    // With the custom settings ignored, the system's volumes count both ways.
    EditSettings([](MainSettingsRecord& r) { r.app_audio.ignoreCustomUkdAudioSettings = 1; });
    audio.OnLineAudio(line.data());
    record = ReadFile(frames_ + "/Intercom.out");
    ASSERT_EQ(record.size(), 2 * sizeof(AudioOutPacket));
    std::memcpy(&packet, record.data() + sizeof packet, sizeof packet);
    EXPECT_EQ(packet.volume, 3u);

    audio.Stop();
    // A stopped line audio must not pass for a running one: the keypad's cancel reasons hang on it.
    EXPECT_TRUE(audio.IsStopped());
    audio.OnLineAudio(line.data());
    EXPECT_EQ(ReadFile(frames_ + "/Intercom.out").size(), 2 * sizeof(AudioOutPacket));
    EXPECT_TRUE(Logged("[W] UkdAudioProcessing::can't publish audio frame "));

    // A new call starts the input again from its beginning, now with the system's microphone gain.
    const size_t before = FramesOf(0x3B).size();
    audio.Resume();
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(0x3B).size() >= before + 1; }, 60000));
    audio.Stop();
    sent = FramesOf(0x3B);
    std::vector<int16_t> scaled(input.begin(), input.begin() + 320);
    for (int16_t& s : scaled)
        s = static_cast<int16_t>(s * 4 * 1024 / 15360);
    EXPECT_EQ(Samples(sent[before].payload), scaled);
}

TEST_F(UkdWorkersTest, ProxyRelaysTheOtherSidesOutputAndFeedsEveryAudioInSubscriber) {
    std::vector<int16_t> relayed(640);
    for (int i = 0; i < 640; ++i)
        relayed[i] = static_cast<int16_t>(i * 37 - 9000);
    WriteSamples(frames_ + "/AudioOut.65500.pcm", relayed);
    // Another process's output that is not meant for the line.
    WriteSamples(frames_ + "/AudioOut.7.pcm", std::vector<int16_t>(320, 1111));

    const uint32_t rate = 16000;
    AudioInSubscriber* early = AddAudioInSubscriber("Sip", &rate, 1, 0);
    ASSERT_NE(early, nullptr);
    ResumeAudioIn(early);
    ManualClock clock;
    UkdAudioProxyProcessing proxy(*settings_, *calls_, clock);
    EXPECT_TRUE(proxy.IsStopped());
    proxy.Resume();
    EXPECT_FALSE(proxy.IsStopped());
    ASSERT_TRUE(WaitUntil([&] { return FramesOf(0x3B).size() >= 2; }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<SentFrame> sent = FramesOf(0x3B);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Samples(sent[0].payload),
              std::vector<int16_t>(relayed.begin(), relayed.begin() + 320));
    EXPECT_EQ(Samples(sent[1].payload), std::vector<int16_t>(relayed.begin() + 320, relayed.end()));

    // The line's audio goes to the subscribers under the relay's identifier; one that came after
    // the proxy's list is reached once the list is found out of date.
    std::vector<uint8_t> line(640, 0x5A);
    proxy.OnLineAudio(line.data());
    ASSERT_EQ(HasAudioInEvent(early, 0), 1);
    LumaretAudioHeader* header = nullptr;
    uint8_t* data = nullptr;
    ASSERT_EQ(PopAudioInFrame(early, &header, &data), 1);
    EXPECT_EQ(header->size, 640u);
    EXPECT_EQ(std::memcmp(data, line.data(), 640), 0);
    ReleaseAudioInEvent(early);

    AudioInSubscriber* late = AddAudioInSubscriber("Rtsp", &rate, 1, 0);
    ASSERT_NE(late, nullptr);
    ResumeAudioIn(late);
    clock.Advance(kListCheck + std::chrono::milliseconds(1));
    proxy.OnLineAudio(line.data());
    EXPECT_EQ(HasAudioInEvent(late, 0), 1);
    const std::string record = ReadFile(frames_ + "/AudioIn.rec");
    ASSERT_EQ(record.size(), 2u * (4 + 20 + 640));
    uint32_t id = 0;
    std::memcpy(&id, record.data(), 4);
    EXPECT_EQ(id, 65500u);

    proxy.Stop();
    EXPECT_TRUE(proxy.IsStopped());
    RemoveAudioInSubscriber(early);
    RemoveAudioInSubscriber(late);
}

TEST_F(UkdWorkersTest, FrameLayerFailuresAreLoggedAndCostTheFrame) {
    setenv("PANEL_FRAMES_FAULTS", "fail=Intercom", 1);
    {
        UkdAudioProcessing audio(*settings_, *calls_);
        EXPECT_TRUE(log_.WaitFor("[E] UkdAudioProcessing::StartAudioIn subscribe error"));
        EXPECT_EQ(CountAudioOutPublishers(), 0);
        audio.Resume();
        std::vector<uint8_t> line(640, 1);
        audio.OnLineAudio(line.data());
        EXPECT_TRUE(Logged("[W] UkdAudioProcessing::can't publish audio frame "));
        audio.Stop();
        EXPECT_TRUE(audio.IsStopped());
    }

    const uint32_t rate = 16000;
    AudioInSubscriber* subscriber = AddAudioInSubscriber("Sip", &rate, 1, 0);
    ASSERT_NE(subscriber, nullptr);
    ResumeAudioIn(subscriber);
    setenv("PANEL_FRAMES_FAULTS", "failin,failout", 1);
    ManualClock clock;
    UkdAudioProxyProcessing proxy(*settings_, *calls_, clock);
    EXPECT_TRUE(log_.WaitFor("[E] UkdAudioProxyProcessing. ObtainListOfAudioInSubscribers error"));
    EXPECT_FALSE(
        log_.Contains("[E] UkdAudioProxyProcessing. ObtainListOfAudioOutPublishers error"));
    std::vector<uint8_t> line(640, 2);
    proxy.OnLineAudio(line.data());
    EXPECT_TRUE(log_.WaitFor("[E] RefreshAudioInSubscribersList failed!"));
    EXPECT_EQ(HasAudioInEvent(subscriber, 0), 0);
    // The output side cannot be read either: the worker gives up.
    proxy.Resume();
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[E] RefreshAudioOutPublishersList failed!"); }, 60000));
    EXPECT_TRUE(FramesOf(0x3B).empty());
    // Once the layer answers again, the next frame after the check interval gets through.
    unsetenv("PANEL_FRAMES_FAULTS");
    clock.Advance(kListCheck + std::chrono::milliseconds(1));
    proxy.OnLineAudio(line.data());
    EXPECT_EQ(HasAudioInEvent(subscriber, 0), 1);
    proxy.Stop();
    RemoveAudioInSubscriber(subscriber);
}

class UkdNotifyTest : public UkdWorkersTest {
protected:
    // The notifier's steps and retries, and the call services', wait for the test's clock.
    UkdNotifyTest() { callsClock_ = &clock_; }

    static UkdNotifyTimings Fast() {
        UkdNotifyTimings t;
        t.analogStepMs = 100;
        t.digitalStepMs = 100;
        t.retryMs = 300;
        t.silenceMs = 40;
        t.frameMs = 2;
        return t;
    }
    void Configure(int repeats, int cycles, bool withDial) {
        EditSettings([&](MainSettingsRecord& r) {
            r.ukd_device.mode = 2;
            r.ukd_notify_mode.active = 1;
            r.ukd_notify_mode.repeats = static_cast<uint8_t>(repeats);
            r.ukd_notify_mode.cycles = static_cast<uint8_t>(cycles);
            r.ukd_notify_mode.withDial = withDial ? 1 : 0;
        });
    }
    void WriteProgress(uint16_t number) {
        std::ofstream out(Device("/storage0/NotifyNumber.dat"), std::ios::binary | std::ios::trunc);
        const char bytes[2] = {static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
        out.write(bytes, 2);
    }
    bool DisabledPublished() {
        for (const TestMessage& m : settingsOut_->Messages()) {
            if (m.payload.rfind("{\"username\":\"root\",\"interface\":3,\"settings\":{", 0) == 0 &&
                m.payload.find("\"active\":false") != std::string::npos)
                return true;
        }
        return false;
    }

    ManualClock clock_;
};

TEST_F(UkdNotifyTest, WithoutTheAnnouncementTheModeIsSwitchedOff) {
    Configure(1, 1, false);
    UkdNotifyProcessing notifier(*settings_, *calls_, connection_, Fast());
    notifier.Start();
    EXPECT_TRUE(log_.WaitFor("[E] UkdNotifyProcessing. audio file '" + root_.Root().Path() +
                             "/storage1/VNotifyTenants.pcm' not exists"));
    ASSERT_TRUE(WaitUntil([&] { return DisabledPublished(); }, 60000));
    EXPECT_FALSE(notifier.IsPlaying());
    EXPECT_TRUE(LineCalls().empty() || LineCalls().back() == "/0");
    // Retained, so the settings service takes it even when it connects later.
    TestSubscriber later(broker_.Port(), {"settings/mode/ukdnotify/set"});
    ASSERT_TRUE(later.Start());
    ASSERT_TRUE(later.WaitFor(1, 60000));
    EXPECT_TRUE(later.Messages()[0].retained);
    EXPECT_EQ(later.Messages()[0].payload,
              "{\"username\":\"root\",\"interface\":3,\"settings\":{\"active\":false,"
              "\"repeats\":1,\"cycles\":1,\"withDial\":false}}");
}

TEST_F(UkdNotifyTest, CallsLineAfterLinePlaysTheAnnouncementAndKeepsItsPlace) {
    Configure(1, 1, true);
    std::vector<int16_t> announcement(200);
    for (int i = 0; i < 200; ++i)
        announcement[i] = static_cast<int16_t>(i * 101 - 10000);
    WriteSamples(Device("/storage1/VNotifyTenants.pcm"), announcement);

    const auto step = std::chrono::milliseconds(Fast().digitalStepMs);
    {
        UkdNotifyProcessing notifier(*settings_, *calls_, connection_, Fast(), clock_);
        notifier.Start();
        ASSERT_EQ(LineCalls(), std::vector<std::string>{"1/3"});
        EXPECT_EQ(ReadFile(Device("/storage0/NotifyNumber.dat")), std::string("\x01\x00", 2));

        notifier.Resume();
        ASSERT_TRUE(WaitUntil([&] { return LineCalls().size() >= 2; }, 60000));
        EXPECT_EQ(LineCalls()[1], "/0");
        const std::vector<SentFrame> audio = FramesOf(0x3B);
        // 40 ms of silence in 2 ms frames, then 160 samples and the padded rest, doubled.
        ASSERT_EQ(audio.size(), 22u);
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(Samples(audio[i].payload), std::vector<int16_t>(320, 0)) << i;
        std::vector<int16_t> first(320);
        UkdNotifyProcessing::Upsample(announcement.data(), 160, first.data());
        EXPECT_EQ(Samples(audio[20].payload), first);
        std::vector<int16_t> rest(160, 0);
        std::copy(announcement.begin() + 160, announcement.end(), rest.begin());
        std::vector<int16_t> second(320);
        UkdNotifyProcessing::Upsample(rest.data(), 160, second.data());
        EXPECT_EQ(Samples(audio[21].payload), second);

        // The next line after the step interval, which starts once the announcement has ended.
        ASSERT_TRUE(MoveUntil(
            clock_, [&] { return LineCalls().size() >= 3; }, step));
        EXPECT_EQ(LineCalls()[2], "2/3");
        EXPECT_EQ(ReadFile(Device("/storage0/NotifyNumber.dat")), std::string("\x02\x00", 2));
        // The line hangs up: the notifier goes on with the next line once.
        notifier.StopLeg(false);
        notifier.ScheduleNext();
        clock_.Advance(step);
        ASSERT_EQ(LineCalls().size(), 4u);
        clock_.Advance(step * 5);
        EXPECT_EQ(LineCalls().size(), 4u);
        EXPECT_EQ(LineCalls()[3], "3/3");
    }

    // A restart goes on where the progress file says.
    WriteProgress(57);
    {
        UkdNotifyProcessing notifier(*settings_, *calls_, connection_, Fast());
        const size_t before = LineCalls().size();
        notifier.Start();
        ASSERT_EQ(LineCalls().size(), before + 1);
        EXPECT_EQ(LineCalls().back(), "57/3");
        EXPECT_TRUE(log_.WaitFor("[I] UkdNotifyProcessing: after restart"));
        notifier.Stop();
        EXPECT_FALSE(std::filesystem::exists(Device("/storage0/NotifyNumber.dat")));
        EXPECT_EQ(LineCalls().back(), "/0");
    }
}

TEST_F(UkdNotifyTest, TheLastCycleEndsWithTheModeOffAndTheProgressGone) {
    Configure(0, 2, false);
    WriteSamples(Device("/storage1/VNotifyTenants.pcm"), std::vector<int16_t>(10, 5));
    WriteProgress(255);
    UkdNotifyProcessing notifier(*settings_, *calls_, connection_, Fast());
    notifier.Start();
    EXPECT_EQ(LineCalls().back(), "255/2");
    // The last line of the first pass answers; one play, then the second pass begins at 1.
    notifier.Resume();
    ASSERT_TRUE(WaitUntil([&] { return LineCalls().size() >= 3; }, 60000));
    EXPECT_EQ(LineCalls()[1], "/0");
    EXPECT_EQ(LineCalls()[2], "1/2");
    EXPECT_TRUE(log_.WaitFor("[I] UkdNotifyProcessing: start cycle: 2"));
    EXPECT_FALSE(DisabledPublished());

    WriteProgress(255);
    UkdNotifyProcessing restarted(*settings_, *calls_, connection_, Fast());
    EditSettings([](MainSettingsRecord& r) { r.ukd_notify_mode.cycles = 1; });
    restarted.Start();
    restarted.ScheduleNext();
    ASSERT_TRUE(WaitUntil([&] { return DisabledPublished(); }, 60000));
    EXPECT_FALSE(restarted.IsPlaying());
    EXPECT_FALSE(std::filesystem::exists(Device("/storage0/NotifyNumber.dat")));
}

TEST_F(UkdNotifyTest, CallProcessingDrivesTheNotifierByModeFlagAndLineEvents) {
    Configure(1, 1, false);
    WriteSamples(Device("/storage1/VNotifyTenants.pcm"), std::vector<int16_t>(160, 5));
    calls_->OnModeFlags(0x100);
    ASSERT_EQ(LineCalls(), std::vector<std::string>{"1/2"});
    // The line answers: 1500 ms of silence in 20 ms frames, then the one block.
    calls_->OnUkdEvents(std::vector<uint8_t>{0, 0, 0, 0, 0x20, 2}.data());
    ASSERT_TRUE(WaitUntil([&] { return LineCalls().size() >= 2; }, 60000));
    EXPECT_EQ(LineCalls()[1], "/0");
    const std::vector<SentFrame> audio = FramesOf(0x3B);
    ASSERT_EQ(audio.size(), 76u);
    EXPECT_EQ(Samples(audio[74].payload), std::vector<int16_t>(320, 0));
    EXPECT_EQ(Samples(audio[75].payload), std::vector<int16_t>(320, 5));
    const auto step = std::chrono::milliseconds(UkdNotifyTimings().digitalStepMs);
    ASSERT_TRUE(MoveUntil(
        clock_, [&] { return LineCalls().size() >= 3; }, step));
    EXPECT_EQ(LineCalls()[2], "2/2");
    // A failed leg moves on as well.
    calls_->OnUkdEvents(std::vector<uint8_t>{0, 0, 0, 0, 0x01, 2}.data());
    clock_.Advance(step);
    ASSERT_EQ(LineCalls().size(), 4u);
    EXPECT_EQ(LineCalls()[3], "3/2");
    EXPECT_TRUE(Logged("[I] UkdNotifyProcessing::Failed, number:"));
    // A visitor's number takes the panel: the notifier hangs up and waits.
    calls_->Dialler().DialText("99", false, false);
    EXPECT_EQ(LineCalls().back(), "/0");
    // No step calls the next line while it waits (the dial's own delay passes too).
    clock_.Advance(step * 2);
    EXPECT_EQ(LineCalls().back(), "/0");
    // The mode flag goes: the line call ends and the progress is forgotten.
    calls_->OnModeFlags(0);
    EXPECT_EQ(LineCalls().back(), "/0");
    EXPECT_FALSE(std::filesystem::exists(Device("/storage0/NotifyNumber.dat")));
    EXPECT_TRUE(log_.WaitFor("[I] UkdNotifyProcessing::Stop"));
}

TEST_F(UkdNotifyTest, ABusyPanelMakesItWaitAndTryAgain) {
    Configure(1, 1, false);
    WriteSamples(Device("/storage1/VNotifyTenants.pcm"), std::vector<int16_t>(10, 5));
    calls_->SetPanelState(3);
    UkdNotifyProcessing notifier(*settings_, *calls_, connection_, Fast(), clock_);
    notifier.Start();
    EXPECT_TRUE(LineCalls().empty());
    // An answer while waiting starts no player.
    notifier.Resume();
    EXPECT_TRUE(notifier.IsStopped());
    EXPECT_TRUE(FramesOf(0x3B).empty());
    calls_->SetPanelState(0);
    // The next try comes with the retry interval, not before.
    clock_.Advance(std::chrono::milliseconds(Fast().retryMs - 1));
    EXPECT_TRUE(LineCalls().empty());
    clock_.Advance(std::chrono::milliseconds(1));
    ASSERT_FALSE(LineCalls().empty());
    EXPECT_EQ(LineCalls()[0], "1/2");
}

}  // namespace
