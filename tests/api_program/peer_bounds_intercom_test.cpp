// Quenta beside the real intercom program and its board, against FTP servers that misbehave as a
// LAN peer may: one that trickles, floods, says nothing after the connection, announces a file too
// large, or confirms an upload late; and a broker client that sends alias chunks out of order or
// without end. Each request gets its verdict within its bound, the intercom's memory stays
// bounded, and a settings change and a door command of another client are taken meanwhile.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/common/FtpTestServers.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/support/ProcessMemory.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using ftp_test::ScriptedFtpServer;
using Session = ScriptedFtpServer::Session;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Quenta waits this long for a restore's verdict here (the intercom's transfer gets three quarters
// of it); a backup's wait stays the real one.
constexpr int kRestoreWaitMs = 20000;
constexpr int kBackupWaitMs = 25000;
// What the intercom logs as it sends door 2's open command to the board.
constexpr char kDoorTwoCommand[] = "[I] PeriphBoard tx ScriptCommand c:42, a:1";
// How much the intercom may grow while a peer floods it.
constexpr long kGrowthLimitKb = 40 * 1024;

// For other clients served where no misbehaving peer is waited for.
bool NoPeer() {
    return true;
}

// The login, the size answer and a transfer begun; then the script's data phase. started is
// raised once the server misbehaves.
std::function<void(Session&)> Retrieve(const std::string& sizeReply,
                                       const std::function<void(Session&)>& data,
                                       std::atomic<bool>& started) {
    return [sizeReply, data, &started](Session& s) {
        s.GreetAndLogin();
        s.ReadLine();  // SIZE
        s.Send(sizeReply);
        if (sizeReply.rfind("213 ", 0) != 0) {
            return;
        }
        s.ReadLine();  // PASV
        if (!s.StartTransfer()) {
            return;
        }
        started = true;
        data(s);
    };
}

// Sends bytes until the client stops reading or the bound passes.
void SendUntilRefused(Session& s, const std::string& piece, std::chrono::milliseconds pause,
                      std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until && send(s.DataFd(), piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
        std::this_thread::sleep_for(pause);
    }
}

class PeerBoundsIntercomTest : public IntercomQuentaTest {
protected:
    PeerBoundsIntercomTest() : IntercomQuentaTest("pbi", 60) {}

    void SetUp() override {
        setenv("PANEL_BACKUP_WAITS",
               (std::to_string(kBackupWaitMs) + "," + std::to_string(kRestoreWaitMs)).c_str(), 1);
        // Under the address sanitizer freed memory is held back for a while: the intercom's
        // growth is then what it keeps, not what it let go.
        const char* asan = getenv("ASAN_OPTIONS");
        asanOptions_ = asan != nullptr ? asan : "";
        setenv("ASAN_OPTIONS",
               (asanOptions_ + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
               1);
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        // A board whose relays move on an open command and say so.
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        board_.Send("relays on");
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_TRUE(intercom_.WaitLog("[I] PeriphBoard rx SettingsReceived", 1, 60000))
            << intercom_.Log();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/doors/1/param"));
        ASSERT_TRUE(WaitUntil([&] { return Curl("GET", "/v1/doors", "").status == 200; }, 60000))
            << quenta_.Output();
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_BACKUP_WAITS");
        setenv("ASAN_OPTIONS", asanOptions_.c_str(), 1);
    }

    // A settings change and a door command of another client, each taken by the intercom while
    // peerHeld() still says the misbehaving peer is waited for: an intercom that the peer held
    // would take them only once it gave the peer up. Quenta's own wait for the intercom may end
    // first on a busy machine (a 504); what the intercom did is looked at all the same.
    void OtherClientsAreServed(int round, const std::function<bool()>& peerHeld) {
        const std::string dialOut = R"("dial_out_time":)" + std::to_string(40 + round);
        const Reply patched =
            Curl("PATCH", "/v1/settings/call", "{" + dialOut + R"(,"max_call_time":1700})");
        EXPECT_TRUE(patched.status == 204 || patched.status == 504)
            << patched.status << " " << patched.body << intercom_.Log();
        EXPECT_TRUE(WaitUntil(
            [&] { return Has(Curl("GET", "/v1/configuration", "").body, dialOut + ","); }, 60000))
            << intercom_.Log();
        EXPECT_TRUE(peerHeld()) << "the change was taken only once the peer was given up";
        const int sent = CountOf(intercom_.Log(), kDoorTwoCommand);
        const Reply opened = Curl("POST", "/v1/doors/2/open", "");
        EXPECT_TRUE(opened.status == 204 || opened.status == 504)
            << opened.status << " " << opened.body << intercom_.Log();
        EXPECT_TRUE(intercom_.WaitLog(kDoorTwoCommand, sent + 1, 60000)) << intercom_.Log();
        EXPECT_TRUE(peerHeld()) << "the door was opened only once the peer was given up";
    }

    // A chunk far larger than a command line takes goes to the broker from a file.
    bool PublishFile(const std::string& payload) {
        const std::string path = root_.Root().Path() + "/chunk.json";
        ftp_test::WriteFile(path, payload);
        std::string output;
        const int status = child_process::RunToEnd(
            {child_process::FindProgram("mosquitto_pub"), "-h", "127.0.0.1", "-p",
             std::to_string(broker_.Port()), "-t", "device/backup/callaliase/set", "-f", path},
            output);
        return status == 0;
    }

    ControlledBoard board_;
    std::string asanOptions_;
};

TEST_F(PeerBoundsIntercomTest, ARestoreFromAMisbehavingServerEndsInTimeAndHoldsNothing) {
    const std::string kRestoreBody =
        R"({"filename":"b.json","address":"127.0.0.1:%PORT%","user":"u","password":"p"})";
    const struct Row {
        const char* name;
        const char* sizeReply;
        std::function<void(Session&)> data;
        int status;
        const char* body;  // a part of the body
        bool misbehaves;   // other clients ask while the server misbehaves
        bool holds;        // the intercom waits for it until the transfer's bound
    } rows[] = {
        {"trickle", "213 100000\r\n", [](Session& s) { SendUntilRefused(s, "{", 500ms, 40s); }, 502,
         "did not send the whole file within 15 s", true, true},
        {"flood", "213 1000\r\n",
         [](Session& s) { SendUntilRefused(s, std::string(65536, ' '), 0ms, 40s); }, 502,
         "sent more than the 1000 bytes it announced", true, false},
        {"hang after connect", "", nullptr, 502, "did not send the whole file within 15 s", true,
         true},
        {"size too large", "213 5000000\r\n", nullptr, 400,
         "Document size 5000000 bytes, more than the 4194304 a restore takes", false, false},
    };
    const long baseline = test_support::ResidentKiB(intercom_.Pid());
    ASSERT_GT(baseline, 0);
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> started{false};
        std::function<void(Session&)> script;
        if (row.data == nullptr && row.sizeReply[0] == '\0') {
            script = [&started](Session& s) {
                started = true;
                s.Silence();
            };
        } else if (row.data == nullptr) {
            script = [&](Session& s) {
                s.GreetAndLogin();
                s.ReadLine();
                s.Send(row.sizeReply);
            };
        } else {
            script = Retrieve(row.sizeReply, row.data, started);
        }
        ScriptedFtpServer server(script);
        std::string body = kRestoreBody;
        body.replace(body.find("%PORT%"), 6, std::to_string(server.Port()));
        const auto asked = Clock::now();
        auto restore = std::async(std::launch::async,
                                  [&] { return Curl("POST", "/v1/settings/restore", body); });
        if (row.misbehaves) {
            ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 60000));
            OtherClientsAreServed(++round, [&] {
                return !row.holds || restore.wait_for(0s) != std::future_status::ready;
            });
        }
        const Reply reply = restore.get();
        EXPECT_EQ(row.status, reply.status) << reply.body << intercom_.Log();
        EXPECT_TRUE(Has(reply.body, row.body)) << reply.body;
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kRestoreWaitMs));
        EXPECT_LT(test_support::ResidentKiB(intercom_.Pid()) - baseline, kGrowthLimitKb);
        server.Finish();
    }
    EXPECT_TRUE(intercom_.Running());
}

// The server confirms the whole file only after more than a receive's time-out: the backup is
// made, and answered as made.
TEST_F(PeerBoundsIntercomTest, ABackupConfirmedLateWithinItsBoundIsMade) {
    std::atomic<bool> started{false};
    ScriptedFtpServer server([&started](Session& s) {
        s.GreetAndLogin();
        s.ReadLine();  // PASV
        if (!s.StartTransfer()) {
            return;
        }
        started = true;
        s.ReadDataToEnd();
        std::this_thread::sleep_for(12s);
        s.Send("226 Transfer complete.\r\n");
    });
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const Reply set =
        Curl("PATCH", "/v1/settings/ftp/backup", intercom_quenta_test::BackupServerBody(address));
    ASSERT_EQ(204, set.status) << set.body;
    ASSERT_TRUE(
        WaitUntil([&] { return Has(Curl("GET", "/v1/configuration", "").body, address); }, 60000));
    const auto asked = Clock::now();
    auto backup = std::async(std::launch::async, [&] {
        return Curl("POST", "/v1/settings/backup", R"({"backup_aliases":false})");
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, 60000));
    OtherClientsAreServed(1, [&] { return backup.wait_for(0s) != std::future_status::ready; });
    const Reply reply = backup.get();
    EXPECT_EQ(204, reply.status) << reply.body << intercom_.Log();
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kBackupWaitMs));
    EXPECT_TRUE(intercom_.WaitLog("[N] The configuration was successfully saved"));
}

// Alias chunks that do not follow each other, or that announce more than the panel can keep, are
// refused and what was collected is dropped: a flood of them leaves the intercom's memory as it
// was.
TEST_F(PeerBoundsIntercomTest, AliasChunksOutOfOrderOrPastTheLimitAreRefused) {
    const std::string piece(900 * 1024, 'A');
    auto chunk = [&](unsigned number, unsigned total) {
        return R"({"data":")" + piece + R"(","numberChunk":)" + std::to_string(number) +
               R"(,"totalChunk":)" + std::to_string(total) + R"(,"backupManipulation":2})";
    };
    const long baseline = test_support::ResidentKiB(intercom_.Pid());
    const struct Row {
        const char* name;
        unsigned first;
        unsigned total;
        const char* line;
    } rows[] = {
        {"out of order", 2, 100, "[E] BackupService:: alias chunk 2 of 100 refused"},
        {"past the limit", 1, 4000000, "[E] BackupService:: alias chunk 1 of 4000000 refused"},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned n = row.first; n < row.first + 60; ++n) {
            ASSERT_TRUE(PublishFile(chunk(n, row.total)));
        }
        // The last of them too: each was refused.
        EXPECT_TRUE(intercom_.WaitLog(row.line, 1, 60000)) << intercom_.Log();
        const std::string last = "[E] BackupService:: alias chunk " +
                                 std::to_string(row.first + 59) + " of " +
                                 std::to_string(row.total) + " refused";
        EXPECT_TRUE(intercom_.WaitLog(last, 1, 60000)) << intercom_.Log();
        OtherClientsAreServed(++round, NoPeer);
        EXPECT_LT(test_support::ResidentKiB(intercom_.Pid()) - baseline, kGrowthLimitKb);
    }
    // Chunks in order within the limit are still taken.
    const int before = CountOf(intercom_.Log(), "alias chunk");
    ASSERT_TRUE(PublishFile(chunk(1, 2)));
    ASSERT_TRUE(PublishFile(chunk(2, 2)));
    OtherClientsAreServed(++round, NoPeer);
    EXPECT_EQ(before, CountOf(intercom_.Log(), "alias chunk"));
}

}  // namespace

namespace {

// A registration with the cloud whose server accepts the connection and then says nothing: the
// intercom takes the changes and commands of its other clients while it waits for the server,
// before it gives the server up. Judged by the order of the intercom's own lines, not by a clock:
// an intercom that the server held would take them only after giving it up.
TEST_F(PeerBoundsIntercomTest, ASilentRegistrationServerHoldsNoOtherClient) {
    constexpr char kChanged[] = "[I] Settings changed. Username:api_user";
    constexpr char kGivenUp[] = "[E] HttpClient::PostRequest. CLIENT_CONNECTION_ERROR";
    int port = 0;
    const int listener = ftp_test::Listen(port);
    ASSERT_GE(listener, 0);
    const int changes = CountOf(intercom_.Log(), kChanged);
    const int commands = CountOf(intercom_.Log(), kDoorTwoCommand);
    // Confirmed by the broker before the other clients ask: the intercom has the registration
    // request in hand first.
    ASSERT_TRUE(broker_.Publish(
        "settings/iot/certs/renew",
        R"({"username":"admin","interface":1,"settings":{"host":"127.0.0.1","port":)" +
            std::to_string(port) +
            R"(,"cert_path":"/certs","product_path":"/flash","device_name":"panel",)"
            R"("username":"u","password":"p"}})",
        false, 1));
    auto patched = std::async(std::launch::async, [&] {
        return Curl("PATCH", "/v1/settings/call", R"({"dial_out_time":41,"max_call_time":1700})");
    });
    auto opened =
        std::async(std::launch::async, [&] { return Curl("POST", "/v1/doors/2/open", ""); });
    ASSERT_TRUE(ftp_test::Readable(listener, 60000)) << intercom_.Log();
    const int held = accept(listener, nullptr, nullptr);
    ASSERT_GE(held, 0);
    // Quenta's own wait for the intercom may end first on a busy machine (a 504).
    for (auto* reply : {&patched, &opened}) {
        const Reply answer = reply->get();
        EXPECT_TRUE(answer.status == 204 || answer.status == 504)
            << answer.status << " " << answer.body << intercom_.Log();
    }
    EXPECT_TRUE(intercom_.WaitLog(kChanged, changes + 1, 60000)) << intercom_.Log();
    EXPECT_TRUE(intercom_.WaitLog(kDoorTwoCommand, commands + 1, 60000)) << intercom_.Log();
    ASSERT_TRUE(intercom_.WaitLog(kGivenUp, 1, 60000)) << intercom_.Log();
    const std::string log = intercom_.Log();
    // Where the nth line with the text starts.
    const auto nth = [&log](const std::string& text, int n) {
        size_t at = log.find(text);
        while (at != std::string::npos && --n > 0) {
            at = log.find(text, at + 1);
        }
        return at;
    };
    const size_t givenUp = log.find(kGivenUp);
    EXPECT_LT(nth(kChanged, changes + 1), givenUp) << log;
    EXPECT_LT(nth(kDoorTwoCommand, commands + 1), givenUp) << log;
    close(held);
    close(listener);
}

}  // namespace
