// The sound program run whole against a real broker: the test plays the intercom (requests,
// access and call events, the settings gets), writes the ready marker and reads the packets the
// recording audio-out sink keeps per publisher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "tests/services_sound/SoundTestSupport.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace sound_test;

// Drives the sound program from outside: messages go in through the test's own broker, and results
// come back as packet files, log lines, syslog events and the exit code. The fixture gives a test
// its own folders, shared memory prefix and broker; StartRunning then sets the ready marker,
// starts the program and waits for its first answer. Files made by Factory carry a mark, so
// CountMarked can tell a sound's packets whichever publisher took them. The program runs at its
// own pace, so tests poll with WaitUntil and compare against counts taken earlier, since the
// records grow through a test.
constexpr size_t kBlock = 320;
// At two bytes a sample a block is 160 samples, so 50 blocks make 16000 bytes or 8000 samples, and
// one block lasts 20 ms.
constexpr size_t kSecond = 50 * kBlock;  // bytes of one second of sound

// The process id keeps test processes running side by side apart, the counter keeps the tests of
// one process apart: the second call in process 812 gives "ch812_2_".
std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "ch" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

// Only the state varies. In the tests below 7 starts the ring, 2, 3 and 15 end it silently, 11 and
// 12 end it with the error sound.
std::string CallEvent(int state) {
    return "{\"state\":" + std::to_string(state) +
           ",\"secondNumber\":\"\",\"number\":\"101\",\"id\":\"c1\",\"type\":0,\"reason\":0}";
}

// The message goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string AccessEvent(int state, const std::string& message) {
    return "{\"state\":" + std::to_string(state) + ",\"message\":\"" + message +
           "\",\"id\":\"k1\",\"outs\":0}";
}

std::string WiegandSettings(bool mute) {
    // The first literal has to be a std::string, because two character pointers cannot be joined
    // with +.
    return std::string("{\"typeWiegand\":26,\"muteNotifications\":") + (mute ? "true" : "false") +
           ",\"reverseDataOrder\":false,\"enableSupply\":true,\"ledMode\":0}";
}

std::string Volume(int volume) {
    return "{\"volume\":" + std::to_string(volume) + ",\"enableEndConversationSound\":false}";
}

class ChimoraProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in this process as well as in the program's environment: the ready marker and the
        // device data are written from here and must land in the shared memory the program reads.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        // Made up front because is_empty throws on a missing folder, and the first test asks it
        // about a program that published nothing.
        std::filesystem::create_directories(frames_);
        std::filesystem::create_directories(root_.Path() + "/storage0");
        std::filesystem::create_directories(root_.Path() + "/storage1");
        ASSERT_TRUE(broker_.Start());
        // Listening before the program starts, so that no report of an upload or a deletion is
        // missed and CountSyslog can compare exact numbers.
        syslog_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                   std::vector<std::string>{"events/syslog"});
        ASSERT_TRUE(syslog_->Start());
    }
    void TearDown() override {
        // The program goes first, also after a failed ASSERT left it running, so it does not see
        // the marker and the device data being cleared. The prefix is unset last because both of
        // those calls still need it.
        program_.Kill();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }
    // Does not touch the ready marker: a test that calls this alone gets a program that waits for
    // it. The faults text is handed to the audio-out side through the environment, and an empty
    // one adds no variable.
    void StartProgram(const std::string& faults = "") {
        std::vector<std::pair<std::string, std::string>> env = {
            {"PANEL_ROOT", root_.Path()},
            {"PANEL_SHM_PREFIX", shm_},
            {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
            {"PANEL_FRAMES", frames_}};
        if (!faults.empty()) {
            env.push_back({"PANEL_FRAMES_FAULTS", faults});
        }
        program_.Start(root_.Path() + "/chimora.log", env);
    }
    // Ready marker, program started and subscribed: the volume line answers once it is.
    void StartRunning(int volume = 15, const std::string& faults = "") {
        // Set before the start, so the program finds the marker and goes straight on to its setup.
        SetSystemReady(true);
        StartProgram(faults);
        std::string line = "[I] NotifyHandler. sound volume updated to " + std::to_string(volume);
        // The volume is published again in each round, since a message sent before the program has
        // subscribed brings no answer. A round waits up to 300 ms for the line, and the whole wait
        // up to a minute. A failed ASSERT in a helper leaves only the helper, so the test body
        // still runs on.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // EXPECT rather than ASSERT, because ASSERT returns without a value and this
                // lambda has to return a bool.
                EXPECT_TRUE(broker_.Publish("settings/audionotify/get", Volume(volume)));
                return program_.WaitLog(line, 1, 300);
            },
            60000))
            << program_.Output();
    }
    void Factory(const std::string& name, const std::string& pcm) {
        WriteBytes(root_.Path() + "/usr/sounds/" + name, pcm);
    }
    void Send(const std::string& topic, const std::string& payload) {
        ASSERT_TRUE(broker_.Publish(topic, payload)) << topic;
    }
    // A binary payload through a file; an empty one as a null message.
    void SendBytes(const std::string& topic, const std::string& bytes) {
        // One file serves every call; that works because RunToEnd waits for the publishing process
        // to finish before the next call can overwrite it.
        std::string file = root_.Path() + "/payload.bin";
        WriteBytes(file, bytes);
        std::vector<std::string> argv = {child_process::FindProgram("mosquitto_pub"),
                                         "-h",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(broker_.Port()),
                                         "-t",
                                         topic};
        // With -n mosquitto_pub sends a zero-length message, with -f the whole file as one
        // message, so bytes that are not text and embedded zeros arrive unchanged.
        if (bytes.empty()) {
            argv.push_back("-n");
        } else {
            argv.push_back("-f");
            argv.push_back(file);
        }
        std::string output;
        ASSERT_EQ(child_process::RunToEnd(argv, output), 0) << output;
    }
    std::vector<AudioOutPacket> Out(int publisher) {
        // Reads the file afresh at each call, so the result is a snapshot. A record that is still
        // being written does not count, as Records rounds down to whole packets.
        return Records(frames_ + "/Chimora_" + std::to_string(publisher) + ".out");
    }
    // Packets of a sound (by its mark) on all three publishers.
    size_t CountMarked(uint8_t mark) {
        // Counts from the start of the test, not since the last call: to see what one step added,
        // take the count before it and compare.
        size_t count = 0;
        for (int i = 0; i < 3; ++i) {
            for (const AudioOutPacket& packet : Out(i)) {
                count += MarkOf(packet) == mark ? 1 : 0;
            }
        }
        return count;
    }
    size_t CountAll() { return Out(0).size() + Out(1).size() + Out(2).size(); }
    // Waits until no publisher took a packet for a while.
    bool WaitQuiet(int timeoutMs = 60000) {
        // A change in the packet total restarts the 300 ms, which is 15 blocks of 20 ms, so a
        // sound playing at its normal pace does not look finished. Silence before a sound has
        // started counts as quiet too, so wait for its first packets where that matters.
        size_t last = CountAll();
        auto quietSince = std::chrono::steady_clock::now();
        return WaitUntil(
            [&] {
                size_t now = CountAll();
                if (now != last) {
                    last = now;
                    quietSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quietSince >
                       std::chrono::milliseconds(300);
            },
            timeoutMs);
    }
    bool HasSyslog(const std::string& payload) {
        for (const TestMessage& m : syslog_->Messages()) {
            if (m.payload == payload) {
                return true;
            }
        }
        return false;
    }
    // Compares the whole payload and counts since the subscriber started, so a test checks for the
    // earlier count plus one.
    int CountSyslog(const std::string& payload) {
        int count = 0;
        for (const TestMessage& m : syslog_->Messages()) {
            count += m.payload == payload ? 1 : 0;
        }
        return count;
    }

    // The order of these members matters: frames_ is built from root_, so root_ comes first.
    // Destruction runs backwards, so the program goes before the broker and the folders it uses.
    ScratchRoot root_;
    std::string frames_ = root_.Path() + "/frames";
    std::string shm_ = UniqueShmPrefix();
    TestBroker broker_;
    // Made in SetUp rather than here, because the port is asked for once the broker runs.
    std::unique_ptr<TestSubscriber> syslog_;
    ProgramUnderTest program_{CHIMORA_PROGRAM, 15000};
};

TEST_F(ChimoraProgramTest, SigtermWhileWaitingForTheMarkerEndsWithOneAndNoTeardown) {
    StartProgram();
    // The stop is sent after the start line has appeared, so it reaches the program in its wait
    // for the marker and not while it is still being loaded.
    ASSERT_TRUE(program_.WaitLog("/*************    Chimora start    ***********************/"))
        << program_.Output();
    // One tells this early end apart from the zero of a program that was stopped while running.
    EXPECT_EQ(program_.Stop(), 1) << program_.Output();
    // Nothing was set up: no publisher, no broker client.
    EXPECT_TRUE(std::filesystem::is_empty(frames_));
    // Mosquitto names the user of a connecting client as u'name' in its log, so the missing text
    // shows that no client logged in under such a name.
    EXPECT_EQ(broker_.Output().find("u'Chimora"), std::string::npos) << broker_.Output();
}

TEST_F(ChimoraProgramTest, AKeyBeepPlaysBlockByBlockAtTheNotifyVolumeAndTheProgramEndsCleanly) {
    // 3250 bytes are ten full blocks and 50 bytes more, so eleven packets are due and the last is
    // filled up with 270 zero bytes.
    const std::string beep = Pcm(3250, 5);
    Factory("Beep.pcm", beep);
    StartRunning(15);
    Send("sound/message", R"({"msg":5})");
    ASSERT_TRUE(WaitUntil([&] { return Out(0).size() >= 11; }, 60000));
    // Reaching eleven does not rule out a twelfth; the exact count is checked once the packets
    // have stopped.
    ASSERT_TRUE(WaitQuiet());
    std::vector<AudioOutPacket> packets = Out(0);
    ASSERT_EQ(packets.size(), 11u);
    std::string padded = beep + std::string(11 * kBlock - beep.size(), '\0');
    for (size_t i = 0; i < packets.size(); ++i) {
        const AudioOutPacket& p = packets[i];
        // The length counts output bytes: 160 samples doubled to 320, at two bytes each.
        EXPECT_EQ(p.length, 640u) << i;
        EXPECT_EQ(p.volume, 15u) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.input), kBlock),
                  padded.substr(i * kBlock, kBlock))
            << i;
        EXPECT_EQ(Output(p), Doubled(p.input)) << i;
        EXPECT_EQ(p.timestamp >> 32, 0u);
    }
    // Taken at the stream's rate: a block is made once the one before was taken, so the second
    // is stamped by the time it is taken and the last no earlier than 8 packets after that.
    EXPECT_GE(static_cast<uint32_t>(packets[10].timestamp - packets[1].timestamp), 8 * 20000u);
    // A single sound takes the first publisher and leaves the others idle.
    EXPECT_TRUE(Out(1).empty());
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, ThreeSoundsPlayAtOnceAndTheRestAreRefusedUntilAStopFreesThem) {
    Factory("Ringing.pcm", Pcm(kSecond, 6));
    // Twenty seconds, so that these two still hold their publishers while the refusals are
    // provoked.
    Factory("VCustomSituat.pcm", Pcm(20 * kSecond, 8));
    Factory("VExtremeSituat.pcm", Pcm(20 * kSecond, 9));
    Factory("VNotifyTenants.pcm", Pcm(kSecond, 10));
    Factory("VDoorOpen.pcm", Pcm(10 * kBlock, 2));
    StartRunning();
    Send("events/call", CallEvent(7));
    // Waiting for the first packet before the next request fixes who plays where: the ring on
    // publisher 0, then 8 on 1 and 9 on 2.
    ASSERT_TRUE(WaitUntil([&] { return !Out(0).empty(); }, 60000));
    Send("sound/message", R"({"msg":8})");
    ASSERT_TRUE(WaitUntil([&] { return !Out(1).empty(); }, 60000));
    Send("sound/message", R"({"msg":9})");
    ASSERT_TRUE(WaitUntil([&] { return !Out(2).empty(); }, 60000));
    Send("sound/message", R"({"msg":10})");
    ASSERT_TRUE(program_.WaitLog("[W] PlaySound. audio out is busy, message (10)"))
        << program_.Output();
    // With all publishers taken this could also be called busy; the different line shows that a
    // sound already playing is looked for first.
    Send("sound/message", R"({"msg":9})");
    ASSERT_TRUE(program_.WaitLog("[W] PlaySound. message (9) already played"));
    // The ring loops past the end of its one-second file.
    ASSERT_TRUE(WaitUntil([&] { return Out(0).size() > 55; }, 60000));
    EXPECT_EQ(MarkOf(Out(0).front()), 6);
    EXPECT_EQ(MarkOf(Out(1).front()), 8);
    EXPECT_EQ(MarkOf(Out(2).front()), 9);

    // Message 0 stops what is playing. Without it the looping ring would keep the wait below from
    // ever finding silence.
    Send("sound/message", R"({"msg":0})");
    ASSERT_TRUE(WaitQuiet());
    // All three free again: 258 is the door-open sound, on the first publisher.
    size_t before = Out(0).size();
    // 258 is 256 + 2, and its low eight bits select sound 2.
    Send("sound/message", R"({"msg":258})");
    ASSERT_TRUE(WaitUntil([&] { return Out(0).size() >= before + 10; }, 60000));
    EXPECT_EQ(MarkOf(Out(0).back()), 2);
    // Numbers 3 and 7 have no file name. They are still accepted as plays and fail in the playing
    // thread with an empty path, hence the same line twice.
    for (const char* id : {"3", "7"}) {
        Send("sound/message", std::string("{\"msg\":") + id + "}");
    }
    ASSERT_TRUE(program_.WaitLog("[E] PlayingThread. audio file '' not exists", 2))
        << program_.Output();
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, AnOlderSoundIsDuckedWhileANewerOnePlaysAndTheVolumeFollowsItsSection) {
    Factory("VCustomSituat.pcm", Pcm(30 * kSecond, 8));
    Factory("Beep.pcm", Pcm(15 * kBlock, 5));
    StartRunning(15);
    Send("sound/message", R"({"msg":8})");
    ASSERT_TRUE(WaitUntil([&] { return Out(0).size() >= 5; }, 60000));
    // Lists the volumes a publisher sent with repeats folded together: 15, 15, 6, 6, 15 becomes
    // 15, 6, 15. This checks the order of the changes without depending on how many packets fell
    // between them.
    auto volumes = [&](int publisher) {
        std::vector<uint32_t> v;
        for (const AudioOutPacket& p : Out(publisher)) {
            if (v.empty() || v.back() != p.volume) {
                v.push_back(p.volume);
            }
        }
        return v;
    };
    Send("sound/message", R"({"msg":5})");
    // The beep's 15 blocks last about 300 ms, long enough for several packets of the older sound
    // to go out ducked.
    ASSERT_TRUE(WaitUntil([&] { return Out(1).size() >= 15; }, 60000));
    // Not a packet count: the older sound runs on at its own pace while this test waits.
    ASSERT_TRUE(WaitUntil([&] { return volumes(0).size() >= 3; }, 60000));
    // Full, a third plus one while the beep plays, full again once it ended.
    EXPECT_EQ(volumes(0), (std::vector<uint32_t>{15, 6, 15}));
    EXPECT_EQ(volumes(1), (std::vector<uint32_t>{15}));

    // At volume 0 the ducked packets still carry 1.
    Send("settings/audionotify/get", Volume(0));
    ASSERT_TRUE(program_.WaitLog("[I] NotifyHandler. sound volume updated to 0"));
    // Waits for a packet that carries 0, not just for the log line, so the 0 stands in the list
    // before the ducked 0 / 3 + 1 = 1 follows it.
    ASSERT_TRUE(WaitUntil([&] { return Out(0).back().volume == 0; }, 60000));
    size_t beeps = Out(1).size();
    Send("sound/message", R"({"msg":5})");
    ASSERT_TRUE(WaitUntil([&] { return Out(1).size() >= beeps + 15; }, 60000));
    // The older sound back at full volume once the beep ended, before the volume moves.
    ASSERT_TRUE(WaitUntil([&] { return volumes(0).size() >= 6; }, 60000));
    Send("settings/audionotify/get", Volume(7));
    ASSERT_TRUE(program_.WaitLog("[I] NotifyHandler. sound volume updated to 7"));
    // Five packets more, because a block made before the change may still go out with the old
    // volume.
    size_t at = Out(0).size();
    ASSERT_TRUE(WaitUntil([&] { return Out(0).size() >= at + 5; }, 60000));
    EXPECT_EQ(volumes(0), (std::vector<uint32_t>{15, 6, 15, 0, 1, 0, 7}));
    EXPECT_EQ(Out(0).back().volume, 7u);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, CallEventsRingInALoopAndEndItAtTheNextBlock) {
    Factory("Ringing.pcm", Pcm(10 * kBlock, 6));
    Factory("VError.pcm", Pcm(5 * kBlock, 4));
    StartRunning();
    // The first three states end the ring silently; 11 and 12 also play the error sound, all five
    // blocks of it.
    for (int end : {2, 3, 15, 11, 12}) {
        SCOPED_TRACE(end);
        size_t rings = CountMarked(6);
        size_t errors = CountMarked(4);
        // The log keeps the lines of earlier rounds, so this round's refusal is the earlier number
        // plus one.
        int refusals = CountOf(program_.Output(), "[W] PlaySound. message (6) already played");
        Send("events/call", CallEvent(7));
        // More packets than the file has blocks: it started over.
        ASSERT_TRUE(WaitUntil([&] { return CountMarked(6) > rings + 15; }, 60000));
        // A second ring event must not start a second ring beside the first.
        Send("events/call", CallEvent(7));
        ASSERT_TRUE(program_.WaitLog("[W] PlaySound. message (6) already played", refusals + 1));
        Send("events/call", CallEvent(end));
        // Silence can come only if the ring was really ended, as it loops by itself.
        ASSERT_TRUE(WaitQuiet());
        if (end == 11 || end == 12) {
            EXPECT_EQ(CountMarked(4), errors + 5);
        } else {
            EXPECT_EQ(CountMarked(4), errors);
        }
    }
    // Other states leave a ring alone.
    size_t rings = CountMarked(6);
    Send("events/call", CallEvent(7));
    Send("events/call", CallEvent(5));
    // The file has ten blocks, so more than 25 new packets means a third pass, well after state 5
    // was handled.
    ASSERT_TRUE(WaitUntil([&] { return CountMarked(6) > rings + 25; }, 60000));
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, RefusedAccessPlaysTheErrorSoundUnlessMutedOrWithoutMessage) {
    Factory("VError.pcm", Pcm(5 * kBlock, 4));
    Factory("Beep.pcm", Pcm(2 * kBlock, 5));
    StartRunning();
    struct Case {
        int state;
        const char* message;
        bool mute;
        bool plays;
    };
    // States 2, 4, 6 and 11 play the error sound when there is a message. Mute silences 11 but not
    // 4 or 6, an empty message silences 2, and states 1 and 7 stay silent in any case.
    const Case cases[] = {
        {2, "card: 123", false, true}, {4, "code: 99", true, true},  {6, "x", true, true},
        {11, "card: 5", false, true},  {11, "card: 5", true, false}, {2, "", false, false},
        {1, "card: 1", false, false},  {7, "x", false, false},
    };
    bool muted = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + " '" + c.message + "' mute " +
                     std::to_string(c.mute));
        // The variable mirrors the last setting sent, so the settings message goes out only where
        // the table changes its mute value.
        if (c.mute != muted) {
            Send("settings/wiegandreader/get", WiegandSettings(c.mute));
            muted = c.mute;
        }
        size_t errors = CountMarked(4);
        size_t beeps = CountMarked(5);
        Send("events/access", AccessEvent(c.state, c.message));
        // A beep after it shows that the event was handled.
        Send("sound/message", R"({"msg":5})");
        ASSERT_TRUE(WaitUntil([&] { return CountMarked(5) >= beeps + 2; }, 60000));
        // The error sound has five blocks and the beep two, so the error may still be playing when
        // the beep is over.
        ASSERT_TRUE(WaitQuiet());
        EXPECT_EQ(CountMarked(4), c.plays ? errors + 5 : errors);
    }
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, UploadsAreStoredWithinTheirLimitsReportedAndPlayedUntilDeleted) {
    Factory("Beep.pcm", Pcm(3 * kBlock, 5));
    StartRunning();
    const std::string stored = R"({"p":0,"m":"File successfully uploaded"})";
    const std::string tooLarge = R"({"p":1,"m":"[E] Couldn't save: file is too large"})";
    struct Case {
        const char* topic;
        const char* file;
        size_t size;
        bool saved;
    };
    // The limits are exclusive: 51199 bytes are stored and 51200 refused. An empty upload is
    // refused with the same "too large" report. Refused cases come after a stored one for the same
    // file, so there is content to compare with.
    const Case cases[] = {
        {"sound/upload/endconversation", "VEndConversation.pcm", 51199, true},
        {"sound/upload/endconversation", "VEndConversation.pcm", 51200, false},
        {"sound/upload/endconversation", "VEndConversation.pcm", 0, false},
        {"sound/upload/dopen", "VDoorOpen.pcm", 262143, true},
        {"sound/upload/dopen", "VDoorOpen.pcm", 262144, false},
        {"sound/upload/error", "VError.pcm", 102399, true},
        {"sound/upload/error", "VError.pcm", 102400, false},
    };
    uint8_t mark = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + std::to_string(c.size));
        std::string path = root_.Path() + "/storage1/" + c.file;
        std::string before = ReadBytes(path);
        int saved = CountSyslog(stored);
        int refused = CountSyslog(tooLarge);
        // A new mark for each upload, so a refused file that had replaced the stored one would
        // show in the comparison.
        std::string bytes = Pcm(c.size, ++mark);
        SendBytes(c.topic, bytes);
        if (c.saved) {
            ASSERT_TRUE(WaitUntil([&] { return CountSyslog(stored) == saved + 1; }, 60000));
            EXPECT_EQ(ReadBytes(path), bytes);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return CountSyslog(tooLarge) == refused + 1; }, 60000));
            EXPECT_EQ(ReadBytes(path), before);
        }
    }

    // An uploaded beep plays in place of the factory one from its next start.
    SendBytes("sound/upload/keypressed", Pcm(4 * kBlock, 77));
    // Three uploads of the table were stored, so this one is the fourth.
    ASSERT_TRUE(WaitUntil([&] { return CountSyslog(stored) == 4; }, 60000));
    Send("sound/message", R"({"msg":5})");
    ASSERT_TRUE(WaitUntil([&] { return CountMarked(77) == 4; }, 60000));
    ASSERT_TRUE(WaitQuiet());

    const std::string deleted = R"({"p":0,"m":"File successfully deleted"})";
    Send("sound/delete", R"({"msg":11})");
    ASSERT_TRUE(WaitUntil([&] { return CountSyslog(deleted) == 1; }, 60000));
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/storage1/VEndConversation.pcm"));
    // The file of 11 is already gone and 3 has no file, so neither is reported. The second report
    // therefore belongs to the beep.
    Send("sound/delete", R"({"msg":11})");
    Send("sound/delete", R"({"msg":3})");
    Send("sound/delete", R"({"msg":5})");
    ASSERT_TRUE(WaitUntil([&] { return CountSyslog(deleted) == 2; }, 60000));
    // The factory beep again.
    Send("sound/message", R"({"msg":5})");
    // The beep before came from the upload with mark 77, so these three packets are the first with
    // the factory mark.
    ASSERT_TRUE(WaitUntil([&] { return CountMarked(5) == 3; }, 60000));
    ASSERT_TRUE(WaitQuiet());
    // Counted again after a later message was handled, when a late report from the two fruitless
    // deletions would have arrived.
    EXPECT_EQ(CountSyslog(deleted), 2);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, HeldPacketsMakeTheStopGiveUpAfterFiveSecondsAndStillEndCleanly) {
    Factory("VCustomSituat.pcm", Pcm(kSecond, 8));
    StartRunning(15, "hold");
    Send("sound/message", R"({"msg":8})");
    // The sound holds its publisher: a second start of it is refused.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Send("sound/message", R"({"msg":8})");
            return program_.WaitLog("[W] PlaySound. message (8) already played", 1, 200);
        },
        60000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    // The stop waits five seconds for the held sound; 100 ms are allowed for timing. The exit code
    // is zero all the same.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_EQ(CountOf(program_.Output(), "[E] NotifyHandler::Stop. not all publishers are stopped"),
              1)
        << program_.Output();
}

TEST_F(ChimoraProgramTest, APublisherThatCannotBeMadeEndsTheProgramWithOne) {
    // StartRunning cannot be used here, as it waits for an answer that a program ending during
    // setup does not give.
    SetSystemReady(true);
    StartProgram("fail=Chimora_1");
    EXPECT_EQ(program_.WaitExit(), 1) << program_.Output();
    // No waiting time is needed: the program has ended and its output is complete.
    EXPECT_TRUE(program_.WaitLog("[E] audioOutPublisher[1] == NULL", 1, 0)) << program_.Output();
}

TEST_F(ChimoraProgramTest, SyslogSettingsReachTheRemoteSenderWithTheSoundHostTag) {
    uint8_t data[kDeviceDataSize] = {};
    // Five bytes without a terminator; the zeroed array supplies it. The text and the six address
    // bytes come back in the tag as Lobby_021122334455.
    memcpy(data + DeviceDataField::kBoardRevisionText, "Lobby", 5);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(data + DeviceDataField::kMac, mac, 6);
    // Written before the start, so the data is in place whenever the program builds its tag.
    SystemHelper::WriteDeviceData(data);
    StartRunning();

    SyslogReceiver listener;
    SyslogReceiver other;
    Send("settings/syslog/get",
         "{\"server\":\"" + listener.Server() + "\",\"protocol\":\"udp\",\"level\":7}");
    // Refused for its level: lines keep going to the first server.
    Send("settings/syslog/get",
         "{\"server\":\"" + other.Server() + "\",\"protocol\":\"udp\",\"level\":8}");
    // The settings reach the sender in the background: lines go once it has them.
    int volume = 0;
    // Each try sends another volume from 0 to 15. The counter is increased after use, so after the
    // loop it holds the next number, not the last one sent.
    bool reached = WaitUntil(
        [&] {
            Send("settings/audionotify/get", Volume(volume++ % 16));
            return !listener.WaitFor("sound volume updated to", std::chrono::milliseconds(300))
                        .empty();
        },
        60000);
    ASSERT_TRUE(reached) << program_.Output();
    for (const std::string& line : listener.Lines()) {
        if (line.find("sound volume updated to") != std::string::npos) {
            EXPECT_NE(line.find("QX-5050_Lobby_021122334455 [Sound]"), std::string::npos) << line;
        }
    }
    // A later line reaching the first server is the barrier: any sent to the other came before.
    const size_t linesBefore = listener.Queued().size();
    const std::string later = "sound volume updated to " + std::to_string(volume % 16);
    Send("settings/audionotify/get", Volume(volume % 16));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string>& lines = listener.Queued();
            return std::any_of(
                lines.begin() + static_cast<long>(linesBefore), lines.end(),
                [&](const std::string& line) { return line.find(later) != std::string::npos; });
        },
        60000));
    for (const std::string& line : other.Queued()) {
        EXPECT_EQ(line.find("sound volume updated to"), std::string::npos) << line;
    }
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(ChimoraProgramTest, GarbageOnEveryTopicIsIgnored) {
    Factory("Beep.pcm", Pcm(2 * kBlock, 5));
    StartRunning();
    // Broken JSON, valid JSON of the wrong kind, wrong field types and values out of range.
    // 4294967296 is 2^32, whose low 32 bits are zero, so cutting it short would turn it into the
    // stop message; 5000 open brackets test deep nesting.
    const std::vector<std::string> payloads = {
        "",
        "{",
        "null",
        "[]",
        "12",
        "\"text\"",
        R"({"msg":"5"})",
        R"({"msg":-1})",
        R"({"msg":4294967296})",
        R"({"state":"7"})",
        R"({"state":7})",
        R"({"volume":-1,"enableEndConversationSound":false})",
        R"({"volume":99,"enableEndConversationSound":false})",
        R"({"server":5,"protocol":"udp","level":7})",
        R"({"server":"127.0.0.1:1","protocol":"udp","level":8})",
        std::string(5000, '['),
        std::string(20000, 'x'),
        "{\"message\":\"" + std::string(3000, 'm') + "\",\"state\":2}",
    };
    const char* topics[] = {"sound/message",
                            "events/call",
                            "events/access",
                            "settings/audionotify/get",
                            "settings/wiegandreader/get",
                            "settings/syslog/get",
                            "sound/delete",
                            "sound/upload/dopen",
                            "sound/upload/error",
                            "sound/upload/keypressed",
                            "sound/upload/ringing",
                            "sound/upload/customsituat",
                            "sound/upload/extremesituat",
                            "sound/upload/notifytenants",
                            "sound/upload/endconversation"};
    // 15 topics times 18 payloads make 270 messages, sent one after another by finished processes.
    for (const char* topic : topics) {
        for (const std::string& payload : payloads) {
            SendBytes(topic, payload);
        }
    }
    // Also shows that no garbage event left a ring looping.
    ASSERT_TRUE(WaitQuiet());
    // Still there and still playing (the uploads took the garbage as sounds: the last one).
    Send("sound/delete", R"({"msg":5})");
    Send("sound/message", R"({"msg":5})");
    ASSERT_TRUE(WaitUntil([&] { return CountMarked(5) >= 2; }, 60000)) << program_.Output();
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

}  // namespace
