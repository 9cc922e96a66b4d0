// The FTP client's own bounds against a server that misbehaves: a deadline for the whole exchange,
// a size limit checked against the announced size and against what arrives, and a stop asked
// while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/system/FtpClient.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace std::chrono_literals;
using Bound = FtpClient::Failure;
using Clock = std::chrono::steady_clock;

class FtpClientBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(0, peer_.FtpPort()); }

    // Connects, logs in and retrieves "f.bin" whole; the bytes the handler was given.
    bool Retrieve(FtpClient& ftp, size_t& received) {
        received = 0;
        return ftp.Connect("127.0.0.1", static_cast<uint16_t>(peer_.FtpPort())) && ftp.Login() &&
               ftp.RetrieveFile("f.bin", 4096, [&](int, const uint8_t*, size_t length) {
                   received += length;
                   return true;
               });
    }

    ScratchRoot root_;
    test_support::MisbehavingPeer peer_{root_.Path()};
};

TEST_F(FtpClientBoundsTest, EachBoundEndsTheExchangeAndSaysSo) {
    peer_.PutImage(std::string(10000, 'x'));
    const struct {
        const char* mode;
        uint64_t maxBytes;
        bool whole;
        Bound bound;
        bool retrieves;
        std::chrono::milliseconds deadline;
    } cases[] = {
        {"whole", 10000, true, Bound::kNone, true, 60s},
        {"whole", 9999, false, Bound::kTooLarge, false, 60s},
        {"big", 1 << 20, false, Bound::kTooLarge, false, 60s},
        // More than announced (1000) is not the file announced, well before the limit.
        {"flood", 1 << 20, false, Bound::kOverrun, true, 60s},
        // A trickle never lets a receive time out: only the deadline ends these.
        {"trickle", 1 << 20, false, Bound::kTimedOut, true, 1500ms},
        {"nofinal", 1 << 20, false, Bound::kTimedOut, true, 1500ms},
        {"hang", 1 << 20, false, Bound::kTimedOut, false, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.maxBytes));
        peer_.SetFtpMode(c.mode);
        const int retrievals = test_support::CountOf(peer_.Notes(), "ftp RETR");
        const int leaves = test_support::CountOf(peer_.Notes(), "gone ftp\n");
        size_t received = 0;
        {
            FtpClient::Options options;
            options.brokerLog = false;
            options.deadline = Clock::now() + c.deadline;
            options.retrieveLimit = c.maxBytes;
            FtpClient ftp("u", "p", options);
            EXPECT_EQ(c.whole, Retrieve(ftp, received));
            EXPECT_EQ(c.bound, ftp.LastFailure());
        }
        EXPECT_LE(received, c.maxBytes);
        if (std::string(c.mode) == "flood") {
            EXPECT_LE(received, 1000u);
        }
        EXPECT_EQ(retrievals + (c.retrieves ? 1 : 0),
                  test_support::CountOf(peer_.Notes(), "ftp RETR"));
        EXPECT_TRUE(test_support::WaitUntil(
            [&] { return test_support::CountOf(peer_.Notes(), "gone ftp\n") > leaves; }, 60s));
    }
}

TEST_F(FtpClientBoundsTest, AnExchangeNoLongerWantedEndsAtOnce) {
    peer_.SetFtpMode("trickle");
    std::atomic<bool> wanted{true};
    std::thread leave([&] {
        EXPECT_TRUE(test_support::WaitUntil(
            [&] { return peer_.Notes().find("ftp RETR") != std::string::npos; }, 60s));
        wanted = false;
    });
    FtpClient::Options options;
    options.brokerLog = false;
    options.stopped = [&] { return !wanted; };
    // Far off: a stop that is not heard fails the test, never hangs it.
    options.deadline = Clock::now() + 60s;
    size_t received = 0;
    {
        FtpClient ftp("u", "p", options);
        EXPECT_FALSE(Retrieve(ftp, received));
        EXPECT_EQ(Bound::kStopped, ftp.LastFailure());
    }
    leave.join();
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return peer_.Notes().find("gone ftp-data") != std::string::npos; }, 60s));
}

}  // namespace
