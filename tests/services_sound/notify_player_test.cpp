// The notification player in process: the rate doubling, the sound table, publishers that cannot
// be made, and sounds that end by themselves when the audio-out side refuses, holds or the file
// cannot be read, also with the handler gone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "services/sound/NotifyHandler.h"
#include "services/sound/SampleDoubler.h"
#include "services/sound/SoundFiles.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/SettingsStorage.h"
#include "tests/services_sound/SoundTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace sound_test;

// Tests the player's parts inside the test process, without a broker. The doubling and the sound
// table are plain functions checked against tables of cases. The player tests hand messages
// straight to NotifyHandler::OnMessage, while faults set in the audio-out library before Init make
// publishers fail, refuse or hold packets. Playing runs on threads that may outlive the handler,
// so a sound's end is found by trying to start it again, and TearDown waits until no publisher is
// left.
TEST(SampleDoublerTest, HalfwayPointsTruncateTowardZeroAndTheLastSampleRepeats) {
    struct Case {
        int16_t x0, x1, mid;
    };
    // From 5 to 4 the step is -1, half of it truncates to 0 and the middle stays 5. From -32768 to
    // 32767 the step is 65535, which does not fit in 16 bits; half is 32767 and the middle -1.
    const Case cases[] = {
        {0, 3, 1}, {0, -3, -1},  // toward zero, not down
        {5, 4, 5}, {-5, -4, -5}, {-32768, 32767, -1}, {32767, -32768, 0}, {100, 100, 100},
    };
    for (const Case& c : cases) {
        uint8_t block[320] = {};
        memcpy(block, &c.x0, 2);
        memcpy(block + 2, &c.x1, 2);
        int16_t out[320];
        DoubleSampleRate(block, out);
        EXPECT_EQ(out[0], c.x0) << c.x0 << " " << c.x1;
        EXPECT_EQ(out[1], c.mid) << c.x0 << " " << c.x1;
        EXPECT_EQ(out[2], c.x1);
    }
    // A whole block against the rule worked out on its own; the last sample is held, no sample
    // of another block is used.
    std::string pcm = Pcm(320, 0x85);
    // Low byte first, so the last sample reads 0x1234, a value that stands out from the negative
    // ones before it.
    pcm[318] = 0x34;
    pcm[319] = 0x12;
    int16_t out[320];
    DoubleSampleRate(reinterpret_cast<const uint8_t*>(pcm.data()), out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 320),
              Doubled(reinterpret_cast<const uint8_t*>(pcm.data())));
    EXPECT_EQ(out[318], 0x1234);
    EXPECT_EQ(out[319], 0x1234);
}

TEST(SoundFilesTest, NumbersAreTakenAsEightBitValues) {
    struct Case {
        int id;
        const char* uploaded;
        const char* factory;
    };
    // 258 is 256 + 2 and finds the door sound; -1 becomes 255 and finds nothing. 12 lies just past
    // the last name.
    const Case cases[] = {
        {2, "/storage1/VDoorOpen.pcm", "/usr/sounds/VDoorOpen.pcm"},
        {258, "/storage1/VDoorOpen.pcm", "/usr/sounds/VDoorOpen.pcm"},
        {6, "/storage1/Ringing.pcm", "/usr/sounds/Ringing.pcm"},
        {11, "/storage1/VEndConversation.pcm", "/usr/sounds/VEndConversation.pcm"},
        {3, "", ""},
        {7, "", ""},
        {12, "", ""},
        {1, "", ""},
        {0, "", ""},
        {-1, "", ""},
    };
    for (const Case& c : cases) {
        // Compared as text: a number without a sound gives an empty string and not a null pointer.
        EXPECT_STREQ(UploadedSoundPath(c.id), c.uploaded) << c.id;
        EXPECT_STREQ(FactorySoundPath(c.id), c.factory) << c.id;
    }
}

class NotifyPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        // Asks for a path one level below the folder, then cuts off the last two characters, "/x",
        // to get the folder itself.
        frames_ = root_.Make("/frames/x");
        frames_ = frames_.substr(0, frames_.size() - 2);
        setenv("PANEL_FRAMES", frames_.c_str(), 1);
        // Comes before any handler is made, because the publishers are created in Init and a fault
        // such as fail has to be known by then.
        SetAudioOutFaults("");
        settings_.Record().audio_notify.volume = 15;
    }
    void TearDown() override {
        // The handler goes first, but playing threads can keep the publishers beyond it. The wait
        // at the end keeps them from being counted in the next test.
        handler_.reset();
        SetAudioOutFaults(nullptr);
        unsetenv("PANEL_FRAMES");
        EXPECT_TRUE(WaitUntil([] { return CountAudioOutPublishers() == 0; }, 60000));
    }
    // The timeout can be shortened for a test in which the stop is meant to give up.
    void MakeHandler(uint32_t stopTimeoutMs = NotifyHandler::kStopTimeoutMs) {
        handler_ = std::make_unique<NotifyHandler>(settings_, connection_, stopTimeoutMs);
        ASSERT_TRUE(handler_->Init());
    }
    void Send(const char* topic, const std::string& payload) {
        handler_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // Whether the sound may start again, i.e. its earlier play has ended.
    bool Ended(uint8_t id) {
        // PlaySound gives null while the same sound is playing, and also when no publisher is
        // free. A successful try occupies a publisher itself, so it has to be handed back with
        // FinishPlay or the next try would fail.
        PlayItem* item = handler_->PlaySound(id, false);
        if (item == nullptr) {
            return false;
        }
        handler_->FinishPlay(item);
        return true;
    }

    ScratchRoot root_;
    std::string frames_;
    LogCapture log_;
    // The handler is built on the settings and the connection, so they are declared before it and
    // destroyed after it. The pointer lets a test choose when the handler goes.
    SettingsStorage settings_{true, MainSettingsMigrations};
    MqttConnection connection_;
    std::unique_ptr<NotifyHandler> handler_;
};

TEST_F(NotifyPlayerTest, APublisherThatCannotBeMadeRemovesTheOnesBefore) {
    SetAudioOutFaults("fail=Chimora_1");
    // Made by hand, since MakeHandler insists on an Init that succeeds.
    NotifyHandler handler(settings_, connection_);
    EXPECT_FALSE(handler.Init());
    EXPECT_TRUE(log_.WaitFor("[E] audioOutPublisher[1] == NULL"));
    // Publisher 0 existed when number 1 failed, so zero here means it was removed again.
    EXPECT_EQ(CountAudioOutPublishers(), 0);
    // Nothing to play on.
    EXPECT_EQ(handler.PlaySound(2, false), nullptr);
    EXPECT_TRUE(log_.WaitFor("[W] PlaySound. audio out is busy, message (2)"));
}

TEST_F(NotifyPlayerTest, ARingWhosePacketsAreRefusedEndsInsteadOfStartingAgainForever) {
    WriteBytes(root_.Make("/usr/sounds/Ringing.pcm"), Pcm(3200, 6));
    SetAudioOutFaults("refuse");
    MakeHandler();
    Send("events/call",
         R"({"state":7,"secondNumber":"","number":"12","id":"a","type":0,"reason":0})");
    // A refused packet is not paced by playback, so a ring that kept looping would spin through
    // its file without end.
    EXPECT_TRUE(WaitUntil([&] { return Ended(6); }, 60000));
}

TEST_F(NotifyPlayerTest, AnEmptyRingEnds) {
    // With no bytes there is no block to send, and going back to the beginning would bring the
    // ring no further.
    WriteBytes(root_.Make("/usr/sounds/Ringing.pcm"), "");
    MakeHandler();
    Send("events/call",
         R"({"state":7,"secondNumber":"","number":"12","id":"a","type":0,"reason":0})");
    EXPECT_TRUE(WaitUntil([&] { return Ended(6); }, 60000));
}

TEST_F(NotifyPlayerTest, AnUnreadableSoundLogsTheReadErrorAndEnds) {
    // A folder opens but does not read.
    std::filesystem::create_directories(root_.Make("/usr/sounds/Ringing.pcm"));
    std::filesystem::create_directories(root_.Make("/usr/sounds/VError.pcm"));
    MakeHandler();
    Send("events/call",
         R"({"state":7,"secondNumber":"","number":"12","id":"a","type":0,"reason":0})");
    Send("sound/message", R"({"msg":4})");
    EXPECT_TRUE(WaitUntil([&] { return Ended(6) && Ended(4); }, 60000));
    EXPECT_TRUE(log_.WaitFor("[E] AudioOutProcessTask read file[/usr/sounds/Ringing.pcm] failed!"));
    EXPECT_TRUE(log_.WaitFor("[E] AudioOutProcessTask read file[/usr/sounds/VError.pcm] failed!"));
}

TEST_F(NotifyPlayerTest, StopGivesUpOnHeldSoundsAndTheHandlerGoesWithoutPullingThemUnder) {
    WriteBytes(root_.Make("/usr/sounds/Beep.pcm"), Pcm(3200, 5));
    WriteBytes(root_.Make("/usr/sounds/Ringing.pcm"), Pcm(3200, 6));
    SetAudioOutFaults("hold");
    // 300 ms instead of the default, so the stop gives up soon.
    MakeHandler(300);
    Send("sound/message", R"({"msg":5})");
    Send("events/call",
         R"({"state":7,"secondNumber":"","number":"12","id":"a","type":0,"reason":0})");
    // Both threads must be inside a held publish before the stop is sent; otherwise one might
    // still notice the stop and end normally.
    ASSERT_TRUE(WaitUntil([] { return CountHeldAudioOutPublishes() == 2; }, 60000));
    Send("sound/message", R"({"msg":0})");
    EXPECT_TRUE(log_.WaitFor("[E] NotifyHandler::Stop. not all publishers are stopped"))
        << ::testing::PrintToString(log_.Lines());
    // Gone while both threads still wait in the library: the publishers stay theirs.
    handler_.reset();
    // Three, not two: the idle publisher stays as well, because the set is removed together.
    EXPECT_EQ(CountAudioOutPublishers(), 3);
    ReleaseHeldAudioOut();
    // The last thread to end removes them.
    EXPECT_TRUE(WaitUntil([] { return CountAudioOutPublishers() == 0; }, 60000));
}

TEST_F(NotifyPlayerTest, TheVolumeFollowsTheSettingsCopyAndSettingsOutOfRangeAreRefused) {
    MakeHandler();
    Send("settings/audionotify/get", R"({"volume":16,"enableEndConversationSound":true})");
    // 16 is one above the range, so the 15 from SetUp stays.
    EXPECT_EQ(settings_.Record().audio_notify.volume, 15);
    Send("settings/audionotify/get", R"({"volume":3,"enableEndConversationSound":true})");
    EXPECT_EQ(settings_.Record().audio_notify.volume, 3);
    EXPECT_EQ(settings_.Record().audio_notify.enableEndConversationSound, 1);
    EXPECT_TRUE(log_.WaitFor("[I] NotifyHandler. sound volume updated to 3"));
    Send(
        "settings/wiegandreader/get",
        R"({"typeWiegand":26,"muteNotifications":true,"reverseDataOrder":false,"enableSupply":true,"ledMode":0})");
    EXPECT_EQ(settings_.Record().wiegand_reader.muteNotifications, 1);
    Send(
        "settings/wiegandreader/get",
        R"({"typeWiegand":27,"muteNotifications":false,"reverseDataOrder":false,"enableSupply":true,"ledMode":0})");
    // Type 27 makes the whole message refused, so its false for mute is not taken over and the 1
    // from before stays.
    EXPECT_EQ(settings_.Record().wiegand_reader.muteNotifications, 1);
}

}  // namespace
