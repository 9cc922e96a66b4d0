// Discovery on the fixed UDP port 43720: each case runs in a network namespace of its own (loopback
// up), so that parallel runs never meet and nothing listens on the host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "services/updater/DiscoveryResponder.h"
#include "startup/StartupOperations.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace test_support;

// Checks the answer to the discovery tag, once from the whole updater program and once from the
// responder on a thread of the test. The fixture first moves the test thread into a fresh network
// namespace, and the sockets, threads and programs made afterwards belong to it. Ask repeats the
// tag until a reply arrives, while Reply alone serves to show silence. Device data goes through
// shared memory, whose name prefix the test and the program must share.
constexpr char kReply[] = R"({"model":"QX-5050","serial":"0123456789ABCDEF"})";

// The process id separates parallel test processes, the counter the fixtures within one process.
std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "dc" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before any socket is made, since a socket stays in the namespace it was
        // created in. The call needs the privilege to create namespaces.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &request), 0);
        // Loopback starts down in a new namespace. The flags are read first so that only the up
        // bit is added to them.
        request.ifr_flags |= IFF_UP;
        ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &request), 0);
        close(fd);
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        // Close-on-exec keeps the started program from inheriting the test's socket.
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Each receive gives up after 100 ms, so that the wait around it can look at its own
        // deadline.
        timeval timeout{0, 100000};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    void TearDown() override {
        // The program ends before its device data is withdrawn, and the prefix is unset last
        // because it names the shared memory being cleared.
        program_.Kill();
        close(socket_);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
        ResetStopRunning();
    }
    void WriteDeviceData() {
        uint8_t data[kDeviceDataSize] = {};
        memcpy(data + DeviceDataField::kSerialNumber, "0123456789ABCDEF", 16);
        SystemHelper::WriteDeviceData(data);
    }
    void SendTo(const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(43720);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The first reply within the time; "" when none came.
    std::string Reply(int timeoutMs) {
        std::string reply;
        WaitUntil(
            [&] {
                char buffer[256];
                ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
                if (n >= 0) {
                    reply.assign(buffer, static_cast<size_t>(n));
                    return true;
                }
                return false;
            },
            timeoutMs);
        return reply;
    }
    // The tag sent until a reply comes.
    std::string Ask(int timeoutMs = 60000) {
        std::string reply;
        WaitUntil(
            [&] {
                // Sent again on each round: a datagram that arrives before the port is bound is
                // lost, and UDP does not repeat it.
                SendTo("ZORVAXEN-DETECT");
                reply = Reply(100);
                return !reply.empty();
            },
            timeoutMs);
        return reply;
    }

    std::string shm_ = UniqueShmPrefix();
    ScratchRoot root_;
    int socket_ = -1;
    ProgramUnderTest program_{UPDATER_PROGRAM, 15000};
};

TEST_F(DiscoveryTest, TheProgramAnswersTheTagWithModelAndSerialBeforeTheSystemIsReady) {
    program_.Start(root_.Path() + "/updater.log",
                   {{"PANEL_ROOT", root_.Path()}, {"PANEL_SHM_PREFIX", shm_}});
    ASSERT_TRUE(program_.WaitLog("Updater start")) << program_.Output();
    // Still waiting for the device data: nothing is bound, nothing answers.
    SendTo("ZORVAXEN-DETECT");
    // Half a second of silence shows that the earlier tag was dropped and not kept for later.
    EXPECT_EQ(Reply(500), "");
    WriteDeviceData();
    std::string reply = Ask();
    EXPECT_EQ(reply, kReply);
    EXPECT_EQ(reply.size(), 47u);
    EXPECT_TRUE(program_.WaitLog("res is 0", 1, 0)) << program_.Output();
    // Near misses that differ in length, case or a single byte, so the tag must match exactly. The
    // first is 16 bytes long, the 15 of the tag and a real zero byte.
    for (const std::string& other :
         {std::string("ZORVAXEN-DETECT") + '\0', std::string("xZORVAXEN-DETECT"),
          std::string("zorvaxen-detect"), std::string("ZORVAXEN-DETEC"),
          std::string("ZORVAXEN-DETECT ZORVAXEN-DETECT"), std::string("ZORVAXEN-DETECX")}) {
        SendTo(other);
        EXPECT_EQ(Reply(300), "") << other;
    }
    // Still answering after all that.
    EXPECT_EQ(Ask(), kReply);
    // The system was never marked ready, so the program is still in its ready wait and ends with
    // 255 although discovery already works.
    EXPECT_EQ(program_.Stop(), 255) << program_.Output();
}

// With the stop requested up front, the responder does not wait for a serial and answers with
// sixteen hyphens in its place.
TEST_F(DiscoveryTest, AStopBeforeTheDeviceDataLeavesHyphensAsSerial) {
    StopRunning();
    // The thread inherits the namespace of the thread that starts it, so its port is the one Ask
    // reaches. It is detached, so the test does not wait for its end.
    std::thread(&DiscoveryResponder).detach();
    EXPECT_EQ(Ask(), R"({"model":"QX-5050","serial":"----------------"})");
}

// Needs no namespace, as it only formats text. The returned 47 leaves out the terminating zero.
TEST(DiscoveryReplyTest, IsFortySevenBytesForASixteenCharacterSerial) {
    char reply[100];
    EXPECT_EQ(FormatDiscoveryReply("0123456789ABCDEF", reply, sizeof reply), 47u);
    EXPECT_STREQ(reply, kReply);
}

}  // namespace
