#include "intercom/periph/UartModule.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/intercom_periph/UartTestSupport.h"
#include "tests/support/ManualClock.h"

namespace {

using std::chrono::milliseconds;

std::atomic<bool> g_clockValid{true};
bool ClockValid() {
    return g_clockValid.load();
}

UartTimings Fast() {
    UartTimings t;
    t.openPause = milliseconds(1);
    t.failedOpenWait = milliseconds(5);
    t.silence = milliseconds(60000);
    t.writeStall = milliseconds(2000);
    // Pieces of one frame written with pauses between them still make one frame.
    t.frameGap = milliseconds(1000);
    return t;
}

std::string Starting(const char* path) {
    return std::string("[I] UartModule '") + path + "' starting!";
}

std::string Failed(const char* path) {
    return std::string("[E] UartModule '") + path + "' failed!";
}

// A frame the link takes without acknowledging it: 0x10 with the mode flags.
Bytes ModeFlagsFrame(uint16_t flags) {
    return BoardFrame(0x10,
                      {1, 2, 3, 4, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)});
}

// Splits a byte stream of long frames written by the link into their payloads, checking each CRC.
std::vector<Bytes> SplitFrames(const Bytes& stream, uint8_t command) {
    std::vector<Bytes> payloads;
    size_t at = 0;
    while (at + 5 <= stream.size()) {
        EXPECT_EQ(stream[at], 0x5C) << "at " << at;
        const size_t size = stream[at + 1] | (stream[at + 2] << 8);
        if (stream[at] != 0x5C || at + size > stream.size()) {
            break;
        }
        EXPECT_EQ(stream[at + 3], command);
        Bytes payload(stream.begin() + at + 5, stream.begin() + at + size);
        EXPECT_EQ(BoardFrame(command, payload),
                  Bytes(stream.begin() + at, stream.begin() + at + size))
            << "frame at " << at;
        payloads.push_back(payload);
        at += size;
    }
    EXPECT_EQ(at, stream.size());
    return payloads;
}

std::set<std::string> Tasks() {
    std::set<std::string> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return tasks;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            tasks.insert(entry->d_name);
        }
    }
    closedir(dir);
    return tasks;
}

// Times the given threads were switched out, each wait they slept through counting once.
long Wakeups(const std::set<std::string>& tasks) {
    long total = 0;
    for (const std::string& task : tasks) {
        std::ifstream status("/proc/self/task/" + task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

class UartModuleTest : public ::testing::Test {
protected:
    void SetUp() override { g_clockValid = true; }

    void TearDown() override {
        if (module) {
            module->RemoveListener(&listener);
            module.reset();
        }
    }

    void Start(const UartTimings& timings, bool waitOpen = true,
               TimerClock& time = TimerClock::Steady()) {
        module.reset(new UartModule(timings, &ClockValid, time));
        module->AddListener(&listener);
        module->StartReceiveThread();
        if (waitOpen) {
            ASSERT_TRUE(WaitUntil([&] { return module->IsPortOpen(); }));
        }
    }

    // Writes frame until the listener has seen slot once more (bytes written while the device is
    // being reopened are flushed).
    void DeliverUntilSeen(PtyBoard& board, const Bytes& frame, const std::string& slot) {
        const size_t before = listener.Count(slot);
        ASSERT_TRUE(WaitUntil(
            [&] {
                board.Write(frame);
                return WaitUntil([&] { return listener.Count(slot) > before; }, milliseconds(10));
            },
            milliseconds(60000)));
    }

    ScratchRoot root;
    LogCapture log;
    RecordingListener listener;
    ManualClock clock;
    std::unique_ptr<UartModule> module;
};

TEST_F(UartModuleTest, NoDeviceSweepsEveryPathTwiceAndNeverGivesUp) {
    UartTimings t = Fast();
    // Silence must not count while no device is open.
    t.silence = milliseconds(1);
    Start(t, false);
    const std::string usb0 = Starting("/dev/ttyUSB0");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, usb0) >= 3; }));
    module->StopReceiveThread();

    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 7u);
    const std::vector<std::string> first(lines.begin(), lines.begin() + 7);
    EXPECT_EQ(first, (std::vector<std::string>{usb0, "[E] UartModule open '/dev/ttyUSB0' failed!",
                                               Failed("/dev/ttyUSB0"), usb0,
                                               "[E] UartModule open '/dev/ttyUSB0' failed!",
                                               Failed("/dev/ttyUSB0"), Starting("/dev/ttyACM0")}));

    std::vector<std::string> starts;
    for (const std::string& line : lines) {
        if (line.find("' starting!") != std::string::npos) {
            starts.push_back(line);
        }
    }
    ASSERT_GE(starts.size(), 21u);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(starts[i], Starting(UartModule::kPaths[(i / 2) % UartModule::kPathCount])) << i;
    }
    EXPECT_EQ(listener.Count("OnBoardLost"), 0u);
}

TEST_F(UartModuleTest, FailedOpenIsRetriedAfterFiveSeconds) {
    Start(UartTimings(), false, clock);
    const std::string usb0 = Starting("/dev/ttyUSB0");
    // Each move returns once the receive thread sleeps again, so the counts are exact.
    clock.Advance(milliseconds(99));
    EXPECT_EQ(CountLines(log, usb0), 1u);
    EXPECT_FALSE(log.Contains(Failed("/dev/ttyUSB0"))) << "opened before its pause";
    clock.Advance(milliseconds(1));
    ASSERT_EQ(CountLines(log, Failed("/dev/ttyUSB0")), 1u);
    clock.Advance(milliseconds(4999));
    EXPECT_EQ(CountLines(log, usb0), 1u) << "tried again before five seconds";
    clock.Advance(milliseconds(1));
    EXPECT_EQ(CountLines(log, usb0), 2u);
    // Stopping does not sit out the wait.
    clock.Advance(milliseconds(100));
    ASSERT_EQ(CountLines(log, Failed("/dev/ttyUSB0")), 2u);
    const auto stopAt = std::chrono::steady_clock::now();
    module.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, milliseconds(1000));
}

TEST_F(UartModuleTest, FindsDeviceOnLaterPathAndSweepsFromTheFirstAfterSilence) {
    PtyBoard board(root, "/dev/ttyACM0");
    UartTimings t = Fast();
    t.silence = milliseconds(300);
    Start(t);
    EXPECT_EQ(CountLines(log, Failed("/dev/ttyUSB0")), 2u);
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyACM0")), 1u);
    EXPECT_FALSE(log.Contains(Failed("/dev/ttyACM0")));

    DeliverUntilSeen(board, ModeFlagsFrame(0x0102), "OnModeFlags");
    EXPECT_EQ(listener.Calls().back().data, (Bytes{0x02, 0x01}));

    // After the silent period the sweep starts again at the first path.
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, Starting("/dev/ttyUSB0")) >= 3; }));
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, Starting("/dev/ttyACM0")) >= 2; }));
}

TEST_F(UartModuleTest, FrameSplitAcrossReadsIsDispatchedOnce) {
    PtyBoard board(root);
    Start(Fast());
    const Bytes payload = Pattern(97, 3);
    const Bytes frame = BoardFrame(0x3C, payload);
    // Noise, then the frame in three pieces that the link reads one by one.
    Bytes first = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, frame[0]};
    board.Write(first);
    std::this_thread::sleep_for(milliseconds(30));
    board.Write(Bytes(frame.begin() + 1, frame.begin() + 5));
    std::this_thread::sleep_for(milliseconds(30));
    board.Write(Bytes(frame.begin() + 5, frame.end()));

    const Bytes expected = AckFrame(payload, 97);
    EXPECT_EQ(Hex(board.Read(expected.size())), Hex(expected));
    EXPECT_EQ(Hex(board.Drain()), "");
    ASSERT_EQ(listener.Count("OnDeviceIdDataReceived"), 1u);
    EXPECT_EQ(listener.Calls()[0].data, payload);
    EXPECT_FALSE(log.Contains("[W] ZorProtocolReceive:: undefined data, size: 6"));
}

TEST_F(UartModuleTest, LargeFramesBackToBackWrapTheReceiveRing) {
    PtyBoard board(root);
    Start(Fast());
    Bytes stream;
    Bytes acks;
    std::vector<Bytes> payloads;
    for (uint8_t i = 0; i < 4; ++i) {
        payloads.push_back(Pattern(7980, static_cast<uint8_t>(11 * i + 1)));
        const Bytes frame = BoardFrame(0x21, payloads.back());
        stream.insert(stream.end(), frame.begin(), frame.end());
        const Bytes ack = AckFrame(payloads.back(), 7980);
        acks.insert(acks.end(), ack.begin(), ack.end());
    }
    board.Write(stream);
    EXPECT_EQ(Hex(board.Read(acks.size())), Hex(acks));
    const auto calls = listener.Calls();
    ASSERT_EQ(calls.size(), payloads.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].slot, "OnSettingsReceived");
        EXPECT_TRUE(calls[i].data == payloads[i]) << "frame " << i;
    }
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line.substr(0, 4), "[W] ") << line;
        EXPECT_NE(line.substr(0, 4), "[E] ") << line;
    }
}

// A frame that starts too late to fit the decoder's window is dropped, and the link goes on with
// the frames after it.
TEST_F(UartModuleTest, FrameBeyondTheDecodeWindowIsDroppedAndTheLinkGoesOn) {
    PtyBoard board(root);
    Start(Fast());
    Bytes stream(300, 0x01);
    const Bytes settings = BoardFrame(0x21, Pattern(7980, 5));
    stream.insert(stream.end(), settings.begin(), settings.end());
    const Bytes flags = ModeFlagsFrame(9);
    stream.insert(stream.end(), flags.begin(), flags.end());
    board.Write(stream);
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") == 1; }));
    EXPECT_EQ(listener.Count("OnSettingsReceived"), 0u);
    // Its header could never be whole in the window: dropped at once.
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("[W] ZorProtocolReceive:: bad frame header dropped, total: ", 0) == 0;
    }));
    EXPECT_EQ(Hex(board.Drain()), "");
}

// A header whose length no frame can have (shorter than a header, longer than the largest frame,
// or running past what the link holds) is dropped at once and counted: the frames behind it go
// through without waiting for bytes that never come.
TEST_F(UartModuleTest, ImpossibleHeaderIsDroppedAndTheNextFrameTaken) {
    PtyBoard board(root);
    Start(Fast());
    size_t seen = 0;
    for (const uint16_t length : {3, 0, 0xFFFF, 8188}) {
        SCOPED_TRACE(length);
        Bytes stream = {0x5C, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0x21,
                        0x00};
        const Bytes flags = ModeFlagsFrame(static_cast<uint16_t>(seen + 1));
        stream.insert(stream.end(), flags.begin(), flags.end());
        board.Write(stream);
        ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") == seen + 1; }));
        ++seen;
        EXPECT_TRUE(WaitUntil([&] {
            return log.Contains("[W] ZorProtocolReceive:: bad frame header dropped, total: " +
                                std::to_string(seen));
        }));
    }
    EXPECT_EQ(listener.Count("OnSettingsReceived"), 0u);
}

// A header whose length is never filled holds the frames behind it only until the line has been
// quiet for the frame gap; a frame whose pieces come closer than that is still one frame.
TEST_F(UartModuleTest, HeaderNeverFilledIsDroppedOnceTheLinePauses) {
    PtyBoard board(root);
    UartTimings t = Fast();
    t.frameGap = milliseconds(500);
    Start(t);
    const Bytes damaged = {0x5C, 0x40, 0x1F, 0x21, 0x00};  // says 8000 bytes
    const Bytes flags = ModeFlagsFrame(1);
    const auto start = std::chrono::steady_clock::now();
    board.Write(damaged);
    board.Write(Bytes(flags.begin(), flags.begin() + 4));
    std::this_thread::sleep_for(milliseconds(50));
    board.Write(Bytes(flags.begin() + 4, flags.end()));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") == 1; }));
    // Not before the line had been quiet for the gap after the last piece.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(550));
    // Logged once the decode that found the frame is over.
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains("[W] ZorProtocolReceive:: bad frame header dropped, total: 1");
    }));
    EXPECT_FALSE(log.Contains("[W] ZorProtocolReceive:: undefined data"));
    EXPECT_EQ(listener.Count("OnSettingsReceived"), 0u);

    // A frame cut short is dropped the same way; the next one goes through at once.
    board.Write(Bytes(flags.begin(), flags.end() - 2));
    ASSERT_TRUE(WaitUntil([&] {
        return log.Contains("[W] ZorProtocolReceive:: bad frame header dropped, total: 2");
    }));
    board.Write(ModeFlagsFrame(2));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") == 2; }));
    EXPECT_EQ(listener.Calls().back().data, (Bytes{2, 0}));
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyUSB0")), 1u);
}

// The line keeps talking behind a header whose length is never filled: the frames behind it wait
// for that frame's own time on the line (8000 bytes, 87 ms) and the gap, not for a pause. The noise
// is logged once per interval, every byte of it counted.
TEST_F(UartModuleTest, HeaderNeverFilledIsDroppedAfterItsTimeWhileTheLineTalks) {
    PtyBoard board(root);
    UartTimings t = Fast();
    t.frameGap = milliseconds(50);
    t.undefinedDataLog = milliseconds(1000);
    Start(t, false, clock);
    clock.Advance(t.openPause);
    ASSERT_TRUE(WaitUntil([&] { return module->IsPortOpen(); }));
    board.Write({0x5C, 0x40, 0x1F, 0x21, 0x00});
    board.Write(ModeFlagsFrame(1));
    int noise = 0;
    // A noise byte every 10 ms: the line never pauses for the gap.
    const auto talk = [&] {
        board.Write({0x00});
        ++noise;
        clock.Advance(milliseconds(10));
    };
    for (int step = 0; step < 13; ++step) {
        talk();
    }
    // The header is met no earlier than the first decode: 137 ms have not passed.
    EXPECT_EQ(listener.Count("OnModeFlags"), 0u);
    for (int step = 0; step < 20 && listener.Count("OnModeFlags") == 0; ++step) {
        talk();
    }
    ASSERT_EQ(listener.Count("OnModeFlags"), 1u);
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains("[W] ZorProtocolReceive:: bad frame header dropped, total: 1");
    }));
    for (int step = 0; step < 60; ++step) {
        talk();
    }
    // Past the interval and the gap, with the line quiet: the rest is logged in one line (one more
    // should a last byte be read only after the move).
    const std::string prefix = "[W] ZorProtocolReceive:: undefined data, size: ";
    const auto tally = [&] {
        int lines = 0;
        int bytes = 0;
        for (const std::string& line : log.Lines()) {
            if (line.rfind(prefix, 0) == 0) {
                ++lines;
                bytes += std::stoi(line.substr(prefix.size()));
            }
        }
        return std::make_pair(lines, bytes);
    };
    ASSERT_TRUE(WaitUntil([&] {
        clock.Advance(t.undefinedDataLog);
        return tally().second == noise;
    })) << noise;
    EXPECT_LE(tally().first, 3);
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyUSB0")), 1u);
}

TEST_F(UartModuleTest, SilentDeviceIsReopened) {
    PtyBoard board(root);
    UartTimings t = Fast();
    t.silence = milliseconds(40);
    Start(t);
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, Starting("/dev/ttyUSB0")) >= 4; }));
    EXPECT_TRUE(module->IsRunning());
    EXPECT_EQ(listener.Count("OnBoardLost"), 0u);
    EXPECT_FALSE(log.Contains(Failed("/dev/ttyUSB0")));
    // The reopened device still carries frames.
    DeliverUntilSeen(board, ModeFlagsFrame(7), "OnModeFlags");
}

// With the link up and nothing coming, the receive thread sleeps until its silence deadline
// instead of waking every turn; a byte, a stop or a failed send still wakes it at once.
TEST_F(UartModuleTest, QuietLinkSleepsUntilSomethingIsDue) {
    PtyBoard board(root);
    const std::set<std::string> before = Tasks();
    UartTimings t = Fast();
    t.writeStall = milliseconds(50);
    Start(t);
    std::set<std::string> receiver;
    for (const std::string& task : Tasks()) {
        if (before.count(task) == 0) {
            receiver.insert(task);
        }
    }
    ASSERT_FALSE(receiver.empty());
    DeliverUntilSeen(board, ModeFlagsFrame(1), "OnModeFlags");
    const long atRest = Wakeups(receiver);
    std::this_thread::sleep_for(milliseconds(300));
    // A polling turn of a millisecond would wake it some hundred times here.
    EXPECT_LT(Wakeups(receiver) - atRest, 10);

    board.Write(ModeFlagsFrame(2));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") >= 2; }));

    // A send that fails (the board reads nothing) asks for a reopen, which the sleeping thread
    // makes at once rather than at its silence deadline.
    const Bytes payload = Pattern(8000, 3);
    for (int i = 0; i < 40 && CountLines(log, Starting("/dev/ttyUSB0")) < 2; ++i) {
        module->SendFrame(0x21, payload.data(), payload.size());
    }
    EXPECT_TRUE(WaitUntil([&] { return CountLines(log, Starting("/dev/ttyUSB0")) >= 2; }));
    EXPECT_TRUE(module->IsRunning());
}

TEST_F(UartModuleTest, TwentiethSilentPeriodGivesTheLinkUp) {
    PtyBoard board(root);
    UartTimings t = Fast();
    t.silence = milliseconds(10);
    Start(t, false);
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnBoardLost") > 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !module->IsRunning(); }));
    // The first open and 19 reopens; the 20th silent period ends the link.
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyUSB0")), 20u);
    EXPECT_FALSE(module->IsPortOpen());
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyUSB0")), 20u);
    EXPECT_EQ(listener.Count("OnBoardLost"), 1u);
}

TEST_F(UartModuleTest, FrameDuringSilentPhaseRestartsTheCount) {
    PtyBoard board(root);
    UartTimings t = Fast();
    t.silence = milliseconds(25);
    Start(t);
    const std::string usb0 = Starting("/dev/ttyUSB0");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, usb0) >= 10; }));
    DeliverUntilSeen(board, ModeFlagsFrame(1), "OnModeFlags");
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnBoardLost") > 0; }, milliseconds(60000)));
    // At least 9 reopens before the frame, then 19 more: never given up at the 20th.
    EXPECT_GE(CountLines(log, usb0), 29u);
}

TEST_F(UartModuleTest, BootEventLoggedOnceAtFirstDispatchedFrameWithValidClock) {
    PtyBoard board(root);
    g_clockValid = false;
    Start(Fast());
    const std::string history = "[H] EVENT:302: The panel booted up";
    const std::string critical = "[C] The panel booted up";

    // Written once each: a copy dispatched late would spoil the order of events.
    // An acknowledgement after each step: once it reached the listener, the frames before it are
    // done, boot check included.
    const Bytes ack = AckFrame(Pattern(8, 2), 8);
    Bytes early = ModeFlagsFrame(1);
    early.insert(early.end(), ack.begin(), ack.end());
    board.Write(early);
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnShortFrame") == 1; }));
    EXPECT_EQ(listener.Count("OnModeFlags"), 1u);
    EXPECT_FALSE(log.Contains(history));

    g_clockValid = true;
    // A frame below its minimum and an acknowledgement are not dispatched frames.
    Bytes notDispatched = BoardFrame(0x31, Pattern(26, 1));
    notDispatched.insert(notDispatched.end(), ack.begin(), ack.end());
    board.Write(notDispatched);
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnShortFrame") == 2; }));
    EXPECT_EQ(listener.Count("OnPanelEvents"), 0u);
    EXPECT_FALSE(log.Contains(history));

    board.Write(ModeFlagsFrame(2));
    board.Write(ModeFlagsFrame(3));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count("OnModeFlags") == 3; }));
    EXPECT_EQ(CountLines(log, history), 1u);
    EXPECT_EQ(CountLines(log, critical), 1u);
    const auto lines = log.Lines();
    const auto h = std::find(lines.begin(), lines.end(), history);
    const auto c = std::find(lines.begin(), lines.end(), critical);
    EXPECT_LT(h - lines.begin(), c - lines.begin());
}

TEST_F(UartModuleTest, WritesBeyondTheDriverBufferComplete) {
    PtyBoard board(root);
    Start(Fast());
    constexpr int kFrames = 24;  // about 190 KB, well past what the pseudo-terminal buffers
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kFrames; ++i) {
            const Bytes payload = Pattern(7980, static_cast<uint8_t>(i));
            module->SendFrame(0x21, payload.data(), payload.size());
        }
        done = true;
    });
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(done.load()) << "the sender should be waiting for the board to read";
    const Bytes stream = board.Read(static_cast<size_t>(kFrames) * 7985, milliseconds(10000));
    sender.join();
    const std::vector<Bytes> payloads = SplitFrames(stream, 0x21);
    ASSERT_EQ(payloads.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(payloads[i] == Pattern(7980, static_cast<uint8_t>(i))) << "frame " << i;
    }
    EXPECT_FALSE(log.Contains("[E] UartModule::Transmit failed!"));
    EXPECT_EQ(CountLines(log, Starting("/dev/ttyUSB0")), 1u) << "no reopen";
}

TEST_F(UartModuleTest, SendsFromManyThreadsKeepEachFrameWhole) {
    PtyBoard board(root);
    Start(Fast());
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            const Bytes payload = Pattern(700, static_cast<uint8_t>(t));
            for (int i = 0; i < kEach; ++i) {
                module->SendFrame(0x3B, payload.data(), payload.size());
            }
        });
    }
    const Bytes stream = board.Read(static_cast<size_t>(kThreads) * kEach * 705);
    for (auto& s : senders) {
        s.join();
    }
    const std::vector<Bytes> payloads = SplitFrames(stream, 0x3B);
    ASSERT_EQ(payloads.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> perThread(kThreads, 0);
    for (const Bytes& p : payloads) {
        for (int t = 0; t < kThreads; ++t) {
            perThread[t] += p == Pattern(700, static_cast<uint8_t>(t)) ? 1 : 0;
        }
    }
    EXPECT_EQ(perThread, std::vector<int>(kThreads, kEach));
}

TEST_F(UartModuleTest, PayloadOverTheLimitSendsNothing) {
    PtyBoard board(root);
    Start(Fast());
    const Bytes big(8188, 0x11);
    module->SendFrame(0x21, big.data(), big.size());
    const Bytes largest = Pattern(8187, 4);
    module->SendFrame(0x21, largest.data(), largest.size());
    const std::vector<Bytes> payloads = SplitFrames(board.Read(8192), 0x21);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(payloads[0] == largest);
    EXPECT_EQ(Hex(board.Drain()), "");
}

TEST_F(UartModuleTest, HungUpDeviceIsLookedForAgainInsteadOfFailingEveryTurn) {
    auto board = std::make_unique<PtyBoard>(root);
    Start(Fast());
    board.reset();  // the far end goes away: reads fail from now on
    ASSERT_TRUE(WaitUntil([&] { return CountLines(log, Starting("/dev/ttyUSB0")) >= 2; }));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_GE(CountLines(log, "[E] UartModule::Receive failed!"), 1u);
    EXPECT_LE(CountLines(log, "[E] UartModule::Receive failed!"), 2u);
}

// Every wait of the link ends at once when it is stopped, whatever it waits for.
TEST_F(UartModuleTest, StopEndsEveryWaitAtOnce) {
    const milliseconds kLong(60000);
    struct Case {
        const char* name;
        bool device;
        bool stalledWrite;
    };
    const Case cases[] = {
        {"waiting after a failed open", false, false},
        {"waiting for bytes", true, false},
        {"writing to a board that does not read", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PtyBoard> board;
        if (c.device) {
            board.reset(new PtyBoard(root));
        }
        UartTimings t = Fast();
        t.failedOpenWait = kLong;
        t.silence = kLong;
        t.writeStall = kLong;
        Start(t, c.device);
        if (!c.device) {
            ASSERT_TRUE(WaitUntil([&] { return log.Contains(Failed("/dev/ttyUSB0")); }));
        }
        std::atomic<int> sent{0};
        std::thread sender;
        if (c.stalledWrite) {
            sender = std::thread([&] {
                const Bytes payload = Pattern(8000, 1);
                for (int i = 0; i < 40; ++i) {
                    module->SendFrame(0x21, payload.data(), payload.size());
                    ++sent;
                }
            });
            // Let the pseudo-terminal fill up.
            std::this_thread::sleep_for(milliseconds(200));
            ASSERT_LT(sent.load(), 40);
        }
        const auto stopAt = std::chrono::steady_clock::now();
        module->StopReceiveThread();
        if (sender.joinable()) {
            sender.join();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, milliseconds(2000));
        EXPECT_FALSE(module->IsRunning());
        module->RemoveListener(&listener);
        module.reset();
        log.Clear();
    }
}

}  // namespace
