/*
 * Tests how frames from a board end travel through UartModule to its listeners, and what the link
 * writes back. The tests write frames with PtyBoard, the module's receive thread dispatches them,
 * and the listeners record the calls for the test thread to inspect. Because frames are handled in
 * order, the fixture follows a tested frame with a marker frame: once the marker is acknowledged,
 * the tested frame is done, so even a missing call or acknowledgement can be checked without
 * guessing a delay. The later tests cover listeners that join, leave or block during a call, and
 * the loss of the board.
 */
#include "intercom/periph/PeriphBoardListener.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "intercom/periph/UartModule.h"
#include "tests/intercom_periph/UartTestSupport.h"

namespace {

using std::chrono::milliseconds;

bool ClockValid() {
    return true;
}

// A listener that overrides nothing.
class QuietListener : public PeriphBoardListener {};

// Every command the board sends: the shortest payload taken, the acknowledged length (0: none)
// and the operation called; written out here, not taken from the command table.
struct Command {
    uint8_t code;
    size_t minPayload;
    uint16_t ackLength;
    const char* slot;
};
const Command kCommands[] = {
    {0x10, 6, 0, "OnModeFlags"},
    {0x21, 7980, 7980, "OnSettingsReceived"},
    {0x22, 4, 0, "OnReadSettingsRequested"},
    {0x23, 14, 0, "OnFirmwareUpdateRequest"},
    {0x29, 87, 0, "OnCommand29"},
    {0x2A, 6, 6, "OnUkdEvents"},
    {0x2B, 5, 5, "OnSoundMessage"},
    {0x2C, 4, 29, "OnNfcData"},
    {0x31, 27, 27, "OnPanelEvents"},
    {0x34, 12, 12, "OnScriptSignal"},
    {0x35, 4, 0, "OnAdminSettingsRequest"},
    {0x37, 1436, 1436, "OnAdminMenuCommand"},
    {0x39, 4102, 4102, "OnDisplayImageChunk"},
    {0x3B, 644, 0, "OnAudioFrame"},
    {0x3C, 97, 97, "OnDeviceIdDataReceived"},
    {0x3D, 21, 0, "OnLineStatus"},
    {0x3E, 1368, 1368, "OnBoardLog"},
    {0x41, 64, 0, "OnBoardLogV2"},
};

// Shortens the two waits around opening the device so that tests start quickly; the other timings
// keep their defaults.
UartTimings Fast() {
    UartTimings t;
    t.openPause = milliseconds(1);
    t.failedOpenWait = milliseconds(5);
    return t;
}

class PeriphBoardListenerTest : public ::testing::Test {
protected:
    // Creating the module opens nothing yet: the receive thread starts in Start(), by which time
    // the board's device is in place.
    void SetUp() override {
        module.reset(new UartModule(Fast(), &ClockValid));
        board.reset(new PtyBoard(root));
    }
    // Ends the module while the board and the log capture, which are fixture members, still exist.
    void TearDown() override { module.reset(); }

    void Start() {
        // Listeners are added before this call in these tests, so no early frame can pass them by.
        module->StartReceiveThread();
        ASSERT_TRUE(WaitUntil([&] { return module->IsPortOpen(); }));
    }

    // Writes frame followed by a 0x2B frame that is always acknowledged, and returns everything
    // acknowledged before that frame's acknowledgement.
    Bytes AcksOf(const Bytes& frame) {
        // A new seed for each call gives each marker its own bytes, so a late acknowledgement of
        // an earlier marker is not mistaken for this one.
        const Bytes marker = Pattern(5, ++markerSeed);
        Bytes stream = frame;
        const Bytes markerFrame = BoardFrame(0x2B, marker);
        stream.insert(stream.end(), markerFrame.begin(), markerFrame.end());
        board->Write(stream);
        const Bytes markerAck = AckFrame(marker, 5);
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
        // The size test comes first because stepping back from the end by the marker's length is
        // valid only once that many bytes have arrived. The marker's acknowledgement must be the
        // last thing received.
        while (got.size() < markerAck.size() ||
               !std::equal(markerAck.begin(), markerAck.end(), got.end() - markerAck.size())) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no acknowledgement of the marker; got " << Hex(got);
                return got;
            }
            // Short reads let the loop get back to its five second deadline even when nothing
            // arrives.
            const Bytes more = board->Read(1, milliseconds(100));
            got.insert(got.end(), more.begin(), more.end());
        }
        // Cuts the marker's acknowledgement off the end. For an unacknowledged frame this leaves
        // nothing, which the tests compare as an empty hex string.
        got.resize(got.size() - markerAck.size());
        return got;
    }

    ScratchRoot root;
    LogCapture log;
    std::unique_ptr<PtyBoard> board;
    std::unique_ptr<UartModule> module;
    uint8_t markerSeed = 0;
};

TEST_F(PeriphBoardListenerTest, EachCommandReachesItsOperationAndIsAcknowledgedByItsLength) {
    RecordingListener listener;
    module->AddListener(&listener);
    Start();
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.slot);
        const Bytes payload = Pattern(c.minPayload, c.code);
        listener.Clear();
        const Bytes acks = AcksOf(BoardFrame(c.code, payload));
        EXPECT_EQ(Hex(acks), c.ackLength != 0 ? Hex(AckFrame(payload, c.ackLength)) : "");
        const auto calls = listener.Calls();
        // One call for the frame under test and one OnSoundMessage for the marker behind it.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].slot, c.slot);
        // Here the listener gets a number, not the payload: the flags are payload bytes 4 and 5,
        // after the first four bytes, and are recorded as those two bytes.
        if (c.code == 0x10) {
            EXPECT_EQ(calls[0].data, Bytes(payload.begin() + 4, payload.begin() + 6));
        } else {
            EXPECT_TRUE(calls[0].data ==
                        Bytes(payload.begin(), payload.begin() + calls[0].data.size()));
        }

        // One byte short: consumed, neither called nor acknowledged.
        listener.Clear();
        const Bytes shortPayload(payload.begin(), payload.end() - 1);
        EXPECT_EQ(Hex(AcksOf(BoardFrame(c.code, shortPayload))), "");
        // The single call left is the marker's. This holds for 0x2B too, whose shortened payload
        // has 4 bytes instead of 5.
        ASSERT_EQ(listener.Calls().size(), 1u);
        EXPECT_EQ(listener.Calls()[0].slot, "OnSoundMessage");
    }
    // The listener is local to the test and is destroyed before TearDown ends the module, so it
    // has to be removed here.
    module->RemoveListener(&listener);
}

TEST_F(PeriphBoardListenerTest, LongerPayloadsAreAcknowledgedOverTheFixedLengthOnly) {
    RecordingListener listener;
    module->AddListener(&listener);
    Start();
    const Bytes card = Pattern(40, 9);
    // All 40 bytes arrive, but the acknowledgement is computed over the first 29.
    EXPECT_EQ(Hex(AcksOf(BoardFrame(0x2C, card))), Hex(AckFrame(card, 29)));
    const Bytes events = Pattern(60, 2);
    EXPECT_EQ(Hex(AcksOf(BoardFrame(0x31, events))), Hex(AckFrame(events, 27)));
    // Codes outside the table are dropped quietly.
    for (uint8_t code : {0x01, 0x24, 0x36, 0x42}) {
        listener.Clear();
        EXPECT_EQ(Hex(AcksOf(BoardFrame(code, Pattern(100, code)))), "") << int(code);
        EXPECT_EQ(listener.Calls().size(), 1u) << int(code);
    }
    module->RemoveListener(&listener);
}

TEST_F(PeriphBoardListenerTest, ListenerThatOverridesNothingStillGetsFramesAcknowledged) {
    QuietListener quiet;
    module->AddListener(&quiet);
    Start();
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.slot);
        const Bytes payload = Pattern(c.minPayload, c.code);
        EXPECT_EQ(Hex(AcksOf(BoardFrame(c.code, payload))),
                  c.ackLength != 0 ? Hex(AckFrame(payload, c.ackLength)) : "");
    }
    module->RemoveListener(&quiet);
}

TEST_F(PeriphBoardListenerTest, ShortFramesReachEveryListener) {
    RecordingListener first;
    RecordingListener second;
    QuietListener quiet;
    module->AddListener(&first);
    module->AddListener(&quiet);
    module->AddListener(&second);
    Start();

    const Bytes ack = AckFrame(Pattern(20, 1), 20);
    board->Write(ack);
    ASSERT_TRUE(WaitUntil([&] { return first.Count("OnShortFrame") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return second.Count("OnShortFrame") == 1; }));
    EXPECT_EQ(first.Calls()[0].data, ack);
    EXPECT_EQ(second.Calls()[0].data, ack);

    // An 0xA3 nobody waits for is noise; one that a listener takes is a frame.
    const Bytes firmwareAck = {0xA3, 0x06, 0x02, 0x33};
    // Both listeners are asked although neither takes the frame, and the warning about 4 undefined
    // bytes follows.
    board->Write(firmwareAck);
    ASSERT_TRUE(WaitUntil([&] { return first.Count("OnFirmwareBlockAck") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return second.Count("OnFirmwareBlockAck") == 1; }));
    EXPECT_EQ(first.Calls().back().data, firmwareAck);
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Contains("[W] ZorProtocolReceive:: undefined data, size: 4"); }));

    log.Clear();
    // One taker among the listeners is enough to make the frame known; the first listener is still
    // called, so its count also goes to 2.
    second.takeFirmwareAck = true;
    board->Write(firmwareAck);
    ASSERT_TRUE(WaitUntil([&] { return first.Count("OnFirmwareBlockAck") == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return second.Count("OnFirmwareBlockAck") == 2; }));
    // The absence of a warning cannot be waited for, so this gives a wrong one time to appear.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(log.Contains("[W] ZorProtocolReceive:: undefined data, size: 4"));

    module->RemoveListener(&first);
    module->RemoveListener(&second);
    module->RemoveListener(&quiet);
}

// A listener that leaves (and lets another in) from inside its own call.
class LeavingListener : public RecordingListener {
public:
    LeavingListener(UartModule& module, PeriphBoardListener* other, PeriphBoardListener* newcomer)
        : module_(module), other_(other), newcomer_(newcomer) {}
    // Runs inside the module's dispatch on the receive thread. Removing itself here must not wait
    // for the current call to end, as a removal from another thread does, or it would wait for
    // itself.
    void OnModeFlags(uint16_t flags) override {
        RecordingListener::OnModeFlags(flags);
        module_.RemoveListener(this);
        module_.RemoveListener(other_);
        module_.AddListener(newcomer_);
    }

private:
    UartModule& module_;
    PeriphBoardListener* other_;
    PeriphBoardListener* newcomer_;
};

TEST_F(PeriphBoardListenerTest, ListenersMayLeaveAndJoinFromInsideACall) {
    RecordingListener other;
    RecordingListener newcomer;
    LeavingListener leaving(*module, &other, &newcomer);
    module->AddListener(&leaving);
    module->AddListener(&other);
    Start();
    // Four leading bytes, then 1, 0 with the low byte first: flags value 1.
    const Bytes flags = BoardFrame(0x10, {0, 0, 0, 0, 1, 0});
    AcksOf(flags);
    EXPECT_EQ(leaving.Count("OnModeFlags"), 1u);
    EXPECT_LE(other.Count("OnModeFlags"), 1u);  // called only if it came before the leaver
    AcksOf(flags);
    EXPECT_EQ(leaving.Count("OnModeFlags"), 1u);
    EXPECT_LE(other.Count("OnModeFlags"), 1u);
    // Exactly one call after two frames: a listener added during a dispatch is first called for
    // the next frame.
    EXPECT_EQ(newcomer.Count("OnModeFlags"), 1u);
    module->RemoveListener(&newcomer);
}

// Blocks in its call until released.
class SlowListener : public PeriphBoardListener {
public:
    void OnModeFlags(uint16_t) override {
        entered = true;
        // The time limit keeps a failed test from blocking the receive thread forever.
        WaitUntil([&] { return released.load(); }, milliseconds(5000));
        finished = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
};

TEST_F(PeriphBoardListenerTest, LeavingWaitsForTheCallInProgress) {
    auto slow = std::make_unique<SlowListener>();
    module->AddListener(slow.get());
    Start();
    board->Write(BoardFrame(0x10, {0, 0, 0, 0, 1, 0}));
    ASSERT_TRUE(WaitUntil([&] { return slow->entered.load(); }));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        module->RemoveListener(slow.get());
        removed = true;
    });
    // Gives the remover time to return too early; with the call still blocked, removed must stay
    // false.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(removed.load());
    slow->released = true;
    remover.join();
    // Removal has returned, so the call must have run to its end; that is what lets the owner
    // destroy the listener next.
    EXPECT_TRUE(slow->finished.load());
    slow.reset();
}

TEST_F(PeriphBoardListenerTest, BoardLostReachesEveryListener) {
    // Timings are passed at construction, so the module from SetUp is replaced to get a shorter
    // silence.
    module.reset();
    UartTimings t = Fast();
    t.silence = milliseconds(5);
    module.reset(new UartModule(t, &ClockValid));
    RecordingListener first;
    RecordingListener second;
    module->AddListener(&first);
    module->AddListener(&second);
    // Start() is not used because the port is closed and reopened after each short silence, and
    // waiting to see it open could miss it.
    module->StartReceiveThread();
    ASSERT_TRUE(WaitUntil([&] { return !module->IsRunning(); }));
    // Read as soon as the module stops running, so the loss must be reported before IsRunning()
    // turns false, and once per listener.
    EXPECT_EQ(first.Count("OnBoardLost"), 1u);
    EXPECT_EQ(second.Count("OnBoardLost"), 1u);
    module->RemoveListener(&first);
    module->RemoveListener(&second);
}

}  // namespace
