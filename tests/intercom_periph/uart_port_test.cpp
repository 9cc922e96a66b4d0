#include "intercom/periph/UartPort.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/intercom_periph/UartTestSupport.h"

namespace {

using std::chrono::milliseconds;

TEST(UartPortTest, OnlyATerminalOpens) {
    ScratchRoot root;
    LogCapture log;
    UartPort port;
    EXPECT_FALSE(port.Open("/dev/ttyUSB0"));
    std::ofstream(root.Make("/dev/ttyACM0")) << "not a terminal";
    EXPECT_FALSE(port.Open("/dev/ttyACM0"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[E] UartModule open '/dev/ttyUSB0' failed!",
                                        "[E] UartModule open '/dev/ttyACM0' failed!"}));
    PtyBoard board(root, "/dev/ttyUSB1");
    EXPECT_TRUE(port.Open("/dev/ttyUSB1"));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Transmit(reinterpret_cast<const uint8_t*>("abc"), 3), 3);
    EXPECT_EQ(board.Read(3), (Bytes{'a', 'b', 'c'}));
}

// Bytes come out in order across the end of the ring, are kept until consumed, and never more
// than the decoder scans at once are pending.
TEST(UartPortTest, RingKeepsUnconsumedBytesAcrossTheWrap) {
    ScratchRoot root;
    PtyBoard board(root);
    UartPort port;
    ASSERT_TRUE(port.Open("/dev/ttyUSB0"));
    Bytes sent;
    for (int i = 0; i < 6; ++i) {
        const Bytes chunk = Pattern(5000, static_cast<uint8_t>(i));
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    // Written from a thread: the pseudo-terminal takes only a few kilobytes ahead of the reader.
    std::thread writer([&] { board.Write(sent); });

    static uint8_t buffer[UartPort::kRingSize];
    Bytes received;
    int consumeStep = 3000;
    while (received.size() < sent.size()) {
        int count = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                count = port.Receive(buffer);
                return count > 0;
            },
            milliseconds(60000)))
            << "after " << received.size();
        ASSERT_LE(count, UartPort::kPendingLimit);
        // What is pending starts where the consumed bytes end.
        ASSERT_TRUE(std::equal(buffer, buffer + count, sent.begin() + received.size()))
            << "after " << received.size();
        const int take = count < consumeStep ? count : consumeStep;
        port.Consume(take);
        received.insert(received.end(), buffer, buffer + take);
        consumeStep = consumeStep == 3000 ? 7001 : 3000;
    }
    writer.join();
    EXPECT_TRUE(received == sent);
}

}  // namespace
