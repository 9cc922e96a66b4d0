// The board simulator on its own pty, driven through the device link it makes, as the intercom and
// the local run meet it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "shared/boardlink/ZorProtocol.h"
#include "tests/support/ScratchRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A decoded frame, copied so that it outlives the bytes erased from pending_. For kinds other than
// kZorFrameStart command is 0, so the predicates that look for a non-zero command code cannot
// match them.
struct Frame {
    uint8_t kind;
    uint8_t command;
    Bytes bytes;    // the whole frame
    Bytes payload;  // long frames
};

// Each test runs the simulator as a child process and reaches it over three channels: frames
// through tty_, control lines through its stdin, its log through its stdout. Start must come
// first, since the other helpers use the descriptors it opens.
class BoardSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (tty_ >= 0) {
            close(tty_);
        }
        // pid_ stays -1 if Start failed before the fork, and kill with -1 would signal every
        // process this user may signal. The expected status 0 means SIGTERM has to end the
        // simulator by a normal exit.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        if (control_ >= 0) {
            close(control_);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    // Starts the simulator with a link at <root>/dev/ttyUSB0 and opens the link as the program
    // does.
    void Start(std::vector<std::string> args) {
        link_ = root_.Make("/dev/ttyUSB0");
        args.insert(args.begin(), {BOARD_SIMULATOR, "--link", link_});
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // The child drops the parent's pipe ends. If it kept in[1], it would hold its own
            // stdin open for writing and would not see the end when the parent closes control_.
            close(in[1]);
            close(out[0]);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers
            // that fork copied from the parent.
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        output_ = out[0];
        fcntl(output_, F_SETFL, O_NONBLOCK);
        // The simulator prints this line after it has made the link, so the open below cannot come
        // too early.
        ASSERT_TRUE(WaitOutput("ready /dev/pts/")) << printed_;

        tty_ = open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(tty_, 0) << strerror(errno);
        struct termios tio;
        ASSERT_EQ(tcgetattr(tty_, &tio), 0);
        // Without raw mode the terminal layer could echo, translate or hold back bytes of the
        // binary frames.
        cfmakeraw(&tio);
        ASSERT_EQ(tcsetattr(tty_, TCSANOW, &tio), 0);
    }

    void Control(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void Send(uint8_t command, const Bytes& payload) {
        Bytes frame(payload.size() + kZorHeaderSize);
        ASSERT_TRUE(ZorProtocolEncodeFrame(command, frame.data(), payload.data(),
                                           static_cast<uint32_t>(payload.size())));
        size_t done = 0;
        // A pty may take a long frame in pieces, so the loop goes on from the last byte taken and
        // waits up to 10 ms for room when a write takes nothing.
        while (done < frame.size()) {
            const ssize_t n = write(tty_, frame.data() + done, frame.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                struct pollfd p = {tty_, POLLOUT, 0};
                poll(&p, 1, 10);
            }
        }
    }

    // Reads frames from the line until one passes want or the time is up.
    bool WaitFrame(bool (*want)(const Frame&), Frame& found, int timeoutMs = 60000) {
        // Frames already decoded are looked at before more is read. A match is removed together
        // with those before it, and a queue without a match is dropped: from flags, ack, flags a
        // wait for the ack leaves the last flags. Tests must therefore wait for frames in the
        // order of arrival.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            for (size_t i = 0; i < frames_.size(); ++i) {
                if (want(frames_[i])) {
                    found = frames_[i];
                    frames_.erase(frames_.begin(), frames_.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            }
            frames_.clear();
            struct pollfd p = {tty_, POLLIN, 0};
            poll(&p, 1, 20);
            uint8_t chunk[kZorMaxFrame];
            const ssize_t n =
                read(tty_, chunk, static_cast<size_t>(kZorMaxFrameLength) - pending_.size());
            if (n > 0) {
                pending_.insert(pending_.end(), chunk, chunk + n);
                // A positive result is the number of bytes used up; the rest may be the start of
                // the next frame. Zero keeps the bytes until more arrive, and a negative result
                // drops them.
                const int used = ZorProtocolDecodeFrames(
                    pending_.data(), static_cast<int>(pending_.size()), &OnFrame, this);
                if (used > 0) {
                    pending_.erase(pending_.begin(), pending_.begin() + used);
                } else if (used < 0) {
                    pending_.clear();
                }
            }
        }
        return false;
    }

    // Searches everything printed since the start and consumes nothing, so a text printed earlier
    // in the test matches at once. Waiting for a new event needs a text that has not appeared yet.
    bool WaitOutput(const std::string& text, int timeoutMs = 60000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (printed_.find(text) != std::string::npos) {
                return true;
            }
            struct pollfd p = {output_, POLLIN, 0};
            poll(&p, 1, 20);
            char chunk[4096];
            const ssize_t n = read(output_, chunk, sizeof(chunk));
            if (n > 0) {
                printed_.append(chunk, static_cast<size_t>(n));
            }
        }
        return false;
    }

    // Static because the decoder takes a plain function pointer; the fixture comes back through
    // context.
    static int OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload, uint16_t length,
                       void* context) {
        auto* self = static_cast<BoardSimulatorTest*>(context);
        Frame f;
        f.kind = kind;
        f.command = kind == kZorFrameStart ? frame[3] : 0;
        // length counts the payload, so a long frame spans length plus the header, while the two
        // acknowledgement kinds have fixed sizes.
        f.bytes.assign(frame, frame + (kind == kZorFrameStart         ? length + kZorHeaderSize
                                       : kind == kZorFirmwareAckFrame ? kZorFirmwareAckFrameSize
                                                                      : kZorAckFrameSize));
        if (payload != nullptr) {
            f.payload.assign(payload, payload + length);
        }
        self->frames_.push_back(f);
        return 0;
    }

    // A pattern that shows shifted or cut data: the factor 7 is odd, so the values repeat only
    // after 256 bytes. Byte 37 is 259, stored as 3.
    static Bytes Block() {
        Bytes block(7980);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<uint8_t>(i * 7);
        }
        return block;
    }

    ScratchRoot root_;
    std::string link_;
    pid_t pid_ = -1;
    int control_ = -1;
    int output_ = -1;
    int tty_ = -1;
    Bytes pending_;
    std::vector<Frame> frames_;
    std::string printed_;
};

bool IsBlockAck(const Frame& f) {
    return f.kind == kZorFirmwareAckFrame;
}
bool IsIdentity(const Frame& f) {
    return f.command == 0x3C;
}
bool IsAck(const Frame& f) {
    return f.kind == kZorAckFrame;
}
bool IsSettings(const Frame& f) {
    return f.command == 0x21;
}
bool IsModeFlags(const Frame& f) {
    return f.command == 0x10;
}
bool IsPanelEvents(const Frame& f) {
    return f.command == 0x31;
}

TEST_F(BoardSimulatorTest, AnswersIdentityAcknowledgesAndReturnsTheSettingsBlock) {
    Start({"--model", "0A0B0C0D", "--fw", "0304", "--hw", "5", "--rev", "PB-7", "--mac",
           "A1B2C3D4E5F6", "--mode-flags-interval", "0"});
    // All bytes after the stamp are zero, which the simulator takes as a question. One non-zero
    // byte there would make it store the payload as a new identity.
    Bytes request(97, 0);
    PutMilisecondsStamp(request.data());
    Send(0x3C, request);
    Frame identity;
    ASSERT_TRUE(WaitFrame(IsIdentity, identity)) << printed_;
    ASSERT_EQ(identity.payload.size(), 97u);
    const Bytes& p = identity.payload;
    // Numbers travel low byte first: model 0A0B0C0D becomes 0D 0C 0B 0A, hardware 5 becomes 05 00
    // and firmware 0304 becomes 04 03.
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 12),
              (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0x05, 0x00, 0x04, 0x03}));
    EXPECT_STREQ(reinterpret_cast<const char*>(&p[12]), "PB-7");
    EXPECT_EQ(p[42], 0);
    EXPECT_EQ(Bytes(p.begin() + 43, p.begin() + 49), (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
    EXPECT_NE(Bytes(p.begin() + 65, p.begin() + 81), Bytes(16, 0));
    EXPECT_TRUE(WaitOutput("rx 0x3C len 97"));

    const Bytes block = Block();
    Send(0x21, block);
    Frame ack;
    ASSERT_TRUE(WaitFrame(IsAck, ack)) << printed_;
    // Bytes 1 and 2 hold the confirmed length: 7980 is 0x1F2C, so 0x2C comes first and then 0x1F.
    EXPECT_EQ(ack.bytes[1] | (ack.bytes[2] << 8), 7980);
    EXPECT_EQ(ack.bytes[3], ZorProtocolCrc(block.data(), 7980));

    // Asked for its block, the board returns the last one it was given under its own stamp.
    Send(0x22, Bytes{1, 2, 3, 4});
    Frame settings;
    ASSERT_TRUE(WaitFrame(IsSettings, settings)) << printed_;
    ASSERT_EQ(settings.payload.size(), 7980u);
    EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), settings.payload.begin() + 4));
}

TEST_F(BoardSimulatorTest, WithholdsStalesAndCorruptsTheSettingsAck) {
    Start({"--settings-ack", "none", "--mode-flags-interval", "0"});
    const Bytes block = Block();
    Send(0x21, block);
    // The log line proves that the block was received, so the silence in the next 300 ms is a
    // withheld ack and not a slow one.
    ASSERT_TRUE(WaitOutput("tx ack withheld")) << printed_;
    Frame frame;
    EXPECT_FALSE(WaitFrame(IsAck, frame, 300));

    Control("ack stale");
    Send(0x21, block);
    ASSERT_TRUE(WaitFrame(IsAck, frame)) << printed_;
    EXPECT_EQ(frame.bytes[1] | (frame.bytes[2] << 8), 7980);
    EXPECT_NE(frame.bytes[3], ZorProtocolCrc(block.data(), 7980));

    Control("ack corrupt");
    Send(0x21, block);
    // The simulator did send this ack, but with a wrong check byte, so the decoder must not hand
    // it to OnFrame and the wait below has to run out.
    ASSERT_TRUE(WaitOutput("tx ack len 7980 corrupt")) << printed_;
    EXPECT_FALSE(WaitFrame(IsAck, frame, 300));

    Control("ack ok");
    Send(0x21, block);
    ASSERT_TRUE(WaitFrame(IsAck, frame)) << printed_;
    EXPECT_EQ(frame.bytes[3], ZorProtocolCrc(block.data(), 7980));
}

TEST_F(BoardSimulatorTest, SendsModeFlagsAndEventsOnRequest) {
    Start({"--mode-flags", "0203", "--mode-flags-interval", "100"});
    Frame flags;
    ASSERT_TRUE(WaitFrame(IsModeFlags, flags)) << printed_;
    ASSERT_EQ(flags.payload.size(), 6u);
    EXPECT_EQ(flags.payload[4], 0x03);
    EXPECT_EQ(flags.payload[5], 0x02);

    Bytes keys(23, 0);
    // The one non-zero byte shows that the event's own data starts right after the four-byte
    // stamp; 4 + 23 gives the 27 bytes expected below.
    keys[0] = 0x31;
    std::string hex;
    for (uint8_t b : keys) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02X", b);
        hex += pair;
    }
    Control("event 31 " + hex);
    Frame event;
    ASSERT_TRUE(WaitFrame(IsPanelEvents, event)) << printed_;
    ASSERT_EQ(event.payload.size(), 27u);
    EXPECT_EQ(Bytes(event.payload.begin() + 4, event.payload.end()), keys);
}

TEST_F(BoardSimulatorTest, ConfirmsVersionsLikeFirmwareBlocksAndTheImageRequestWithAnAck) {
    Start({"--mode-flags-interval", "0"});
    Bytes versions(28);
    for (size_t i = 0; i < versions.size(); ++i) {
        versions[i] = static_cast<uint8_t>(i + 1);
    }
    Send(0x3F, versions);
    Frame frame;
    ASSERT_TRUE(WaitFrame(IsBlockAck, frame)) << printed_;
    EXPECT_EQ(frame.bytes[1] | (frame.bytes[2] << 8), 28);
    EXPECT_EQ(frame.bytes[3], ZorProtocolCrc(versions.data(), 28));

    const Bytes request = {9, 8, 7, 6};
    Send(0x3A, request);
    ASSERT_TRUE(WaitFrame(IsAck, frame)) << printed_;
    EXPECT_EQ(frame.bytes[1] | (frame.bytes[2] << 8), 4);
    EXPECT_EQ(frame.bytes[3], ZorProtocolCrc(request.data(), 4));

    // Switched off, and on again.
    Control("hold 3F");
    usleep(200 * 1000);  // control lines and frames come on separate channels
    Send(0x3F, versions);
    ASSERT_TRUE(WaitOutput("tx ack 0x3F withheld")) << printed_;
    EXPECT_FALSE(WaitFrame(IsBlockAck, frame, 300));
    Control("release 3F");
    usleep(200 * 1000);
    Send(0x3F, versions);
    EXPECT_TRUE(WaitFrame(IsBlockAck, frame)) << printed_;
}

// A header whose length the program's bytes never fill holds the frames behind it only until the
// line pauses.
TEST_F(BoardSimulatorTest, FrameBehindADamagedHeaderIsTakenOnceTheLinePauses) {
    Start({"--mode-flags-interval", "0"});
    const Bytes damaged = {0x5C, 0x40, 0x1F, 0x21, 0x00};  // says 8000 bytes
    ASSERT_EQ(write(tty_, damaged.data(), damaged.size()), static_cast<ssize_t>(damaged.size()));
    const Bytes request = {9, 8, 7, 6};
    Send(0x3A, request);
    Frame frame;
    // The request lies inside the 8000 bytes the damaged header claims, so its ack can come only
    // after the simulator has seen 50 ms without a byte and dropped that header.
    ASSERT_TRUE(WaitFrame(IsAck, frame)) << printed_;
    EXPECT_EQ(frame.bytes[1] | (frame.bytes[2] << 8), 4);
    EXPECT_TRUE(WaitOutput("rx bad frame header dropped: 1")) << printed_;
    EXPECT_EQ(printed_.find("rx undefined data"), std::string::npos) << printed_;
}

}  // namespace
