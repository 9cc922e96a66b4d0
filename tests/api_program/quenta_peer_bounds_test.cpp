// The REST API program against outside servers that misbehave (trickle, flood, hang after the
// connect, cut an answer short, answer a status nobody asked for): the firmware update from its
// FTP server and the emergency sound from a web address answer within their bounds with a status
// of their own, keep nothing past their size limits, and leave the program serving a cached read
// to another client meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system/SystemReady.h"
#include "platform/lumaret/Lumaret.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/support/ProcessMemory.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;
using test_support::MisbehavingPeer;

// The bounds the program is started with: long enough for a loaded machine to serve a read
// meanwhile, short enough for a trickle to reach them.
constexpr int kFirmwareBoundMs = 8000;
constexpr int kSoundBoundMs = 8000;
// What a loaded machine may add to a bound before the answer is out.
constexpr auto kLateness = 15s;
// How far the program may grow over its size at start while a peer floods it: far less than any
// flood sends, and more than the one sound or block it holds.
constexpr long kRssGrowthKiB = 64 * 1024;

// The largest resident size of a process while it lives.
class RssWatch {
public:
    explicit RssWatch(pid_t pid) : pid_(pid) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const long now = test_support::ResidentKiB(pid_);
                long seen = most_.load();
                while (now > seen && !most_.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~RssWatch() { Stop(); }
    RssWatch(const RssWatch&) = delete;
    RssWatch& operator=(const RssWatch&) = delete;
    long Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return most_;
    }

private:
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<long> most_{0};
    std::thread thread_;
};

// One request on a thread of its own, with when its answer came.
class Pending {
public:
    explicit Pending(const std::function<CurlReply()>& request) : started_(Clock::now()) {
        thread_ = std::thread([this, request] {
            reply_ = request();
            took_ = Clock::now() - started_;
            done_ = true;
        });
    }
    ~Pending() { Wait(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    bool Done() const { return done_; }
    const CurlReply& Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return reply_;
    }
    Clock::duration Took() {
        Wait();
        return took_;
    }
    Clock::time_point Started() const { return started_; }

private:
    Clock::time_point started_;
    std::atomic<bool> done_{false};
    CurlReply reply_;
    Clock::duration took_{};
    std::thread thread_;
};

class QuentaPeerBoundsTest : public QuentaOnBrokerTest {
protected:
    QuentaPeerBoundsTest() : QuentaOnBrokerTest("qpb") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\nop:pw1\n"));
        std::filesystem::create_directories(frames_);
        std::filesystem::create_directories(peerFolder_);
        ASSERT_NE(0, peer_.HttpPort());
        // The camera updater acknowledges each block but the last at once, and gives the verdict
        // of the moment after the last.
        ASSERT_TRUE(updater_.Start("Updater"));
        updater_.SetScript([this](BrokerPeer& peer, const std::string&, const std::string& bytes) {
            if (bytes.size() < 8) {
                return;
            }
            if (bytes[0] == 2) {
                std::lock_guard<std::mutex> guard(verdictLock_);
                if (!verdict_.empty()) {
                    peer.Publish(TOPIC_UPDATER_CAMERA_STATUS, verdict_);
                }
                return;
            }
            peer.Publish(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE, std::string(4, '\0'));
        });
        ASSERT_TRUE(broker_.Publish("settings/audionotify/get",
                                    R"({"volume":7,"enableEndConversationSound":false})", true));
        ASSERT_TRUE(
            broker_.Publish("settings/updates/ftp/get",
                            R"({"address":"127.0.0.1:)" + std::to_string(peer_.FtpPort()) +
                                R"(","user":"cam","password":"pw9","dir":"/","file":"cam.bin"})",
                            true));
        ASSERT_EQ(1, SetSystemReady(true));
        // A small quarantine, so that what the program frees shows as freed in its size.
        std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
        quenta_test::StartQuenta(
            program_, root_.Path(), shm_, broker_.Port(), httpPort_,
            {{"PANEL_FRAMES", frames_},
             // A block's acknowledgement may be slow on a loaded machine; the bound cuts it.
             {"PANEL_UPDATE_WAITS", "20000,5000"},
             {"PANEL_PEER_BOUNDS",
              std::to_string(kFirmwareBoundMs) + "," + std::to_string(kSoundBoundMs)},
             {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=16"}});
        ASSERT_NO_FATAL_FAILURE(ServeApiAndOperator(program_, broker_, httpPort_));
        ASSERT_TRUE(
            WaitUntil([&] { return Post("/v1/emergency/stop_playback", "").status == 204; }, 60s))
            << program_.Output();
        startRss_ = test_support::ResidentKiB(program_.Pid());
        ASSERT_GT(startRss_, 0);
    }
    void TearDown() override {
        updater_.SetScript(nullptr);
        EndQuenta();
        QuentaOnBrokerTest::TearDown();
    }

    CurlReply Post(const std::string& path, const std::string& body, int maxSeconds = 60) {
        return Curl(root_.Path(), httpPort_, "POST", path, body, "api", "pw", maxSeconds);
    }
    // A read the server answers from its cache, by another client.
    void ExpectCachedReadServed() {
        CurlReply read =
            Curl(root_.Path(), httpPort_, "GET", "/v1/settings/audio/notify_speaker_volume", "");
        EXPECT_EQ(200, read.status) << read.body;
        EXPECT_NE(std::string::npos, read.body.find('7')) << read.body;
    }
    bool Noted(const std::string& line, int count = 1) {
        return WaitUntil([&] { return CountOf(peer_.Notes(), line + "\n") >= count; }, 60s);
    }
    size_t Packets() const {
        std::ifstream in(frames_ + "/QuentaEmergency.out", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return bytes.size() / sizeof(AudioOutPacket);
    }
    void SetVerdict(const std::string& verdict) {
        std::lock_guard<std::mutex> guard(verdictLock_);
        verdict_ = verdict;
    }

    const std::string frames_ = root_.Path() + "/frames";
    const std::string peerFolder_ = root_.Path() + "/peer";
    MisbehavingPeer peer_{(std::filesystem::create_directories(peerFolder_), peerFolder_)};
    BrokerPeer updater_{{TOPIC_UPDATER_CAMERA_CHUNK_PUT}};
    std::mutex verdictLock_;
    std::string verdict_ = "Success";
    long startRss_ = 0;
};

TEST_F(QuentaPeerBoundsTest, AnEmergencySoundIsOnlyAWhole200) {
    const std::string upstream = "upstream http://127.0.0.1:" + std::to_string(peer_.HttpPort());
    const struct {
        const char* path;
        int status;
        // The peer holds its answer (or trickles, or hangs) until told: the program serves
        // another client meanwhile.
        bool holds;
        const char* detail;
    } rows[] = {
        {"/status/204", 502, true, "answered 204"},
        {"/status/202", 502, true, "answered 202"},
        {"/status/401", 502, true, "answered 401"},
        {"/status/302", 502, true, "answered 302"},
        {"/cut", 502, true, "sent an answer cut short"},
        {"/chunked-cut", 502, true, "sent an answer cut short"},
        {"/flood", 502, false, "sends more than the 1048576 bytes of the largest sound"},
        {"/flood-length", 502, false, "sends more than the 1048576 bytes of the largest sound"},
        {"/trickle", 502, true, "did not answer whole within 8 s"},
        {"/hang", 502, true, "did not answer whole within 8 s"},
        {"/whole", 204, true, ""},
        {"/chunked", 204, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        peer_.Hold();
        const size_t played = Packets();
        const std::string url = "http://127.0.0.1:" + std::to_string(peer_.HttpPort()) + row.path;
        RssWatch rss(program_.Pid());
        Pending post([&] {
            return Post("/v1/emergency/start_playback",
                        R"({"mode":"once","url":")" + url + R"("})");
        });
        ASSERT_TRUE(Noted(std::string("http ") + row.path, 1)) << peer_.Notes();
        ExpectCachedReadServed();
        if (row.holds) {
            EXPECT_FALSE(post.Done());
        }
        peer_.Release();
        const CurlReply& reply = post.Wait();
        EXPECT_EQ(row.status, reply.status) << reply.body << program_.Output();
        EXPECT_LT(post.Took(), std::chrono::milliseconds(kSoundBoundMs) + kLateness);
        EXPECT_LT(rss.Stop(), startRss_ + kRssGrowthKiB);
        if (row.status == 204) {
            EXPECT_TRUE(WaitUntil([&] { return Packets() > played; }, 60s));
            EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
            continue;
        }
        EXPECT_NE(std::string::npos, reply.body.find(upstream + " " + row.detail)) << reply.body;
        // The peer's connection was let go, and nothing of the answer reached the speaker.
        EXPECT_TRUE(Noted(std::string("gone http ") + row.path));
        EXPECT_EQ(played, Packets());
    }
}

TEST_F(QuentaPeerBoundsTest, AFirmwareServerHoldsTheUpdateNoLongerThanItsBound) {
    const std::string upstream = "upstream ftp://127.0.0.1:" + std::to_string(peer_.FtpPort());
    // Three blocks and a bit: the last block goes out only on the server's word that the file is
    // whole.
    peer_.PutImage(std::string(3 * 65536 + 100, '\x5A'));
    const struct {
        const char* mode;
        const char* verdict;
        int status;
        bool holds;
        // Whether the file is asked for: not when its announced size is past the limit.
        bool retrieves;
        const char* detail;
    } rows[] = {
        {"trickle", "Success", 502, true, true, "did not finish within 8 s"},
        {"hang", "Success", 502, true, false, "did not finish within 8 s"},
        {"nofinal", "Success", 502, true, true, "did not finish within 8 s"},
        {"flood", "Success", 502, false, true, "sends more than the 1000 bytes it announced"},
        {"big", "Success", 502, false, false,
         "offers 1000000000 bytes, more than the 14876672 the camera holds"},
        // Sent whole, and the camera's word does not come: not known to be installed.
        {"whole", "", 504, false, true, ""},
        {"whole", "Success", 204, false, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        peer_.SetFtpMode(row.mode);
        SetVerdict(row.verdict);
        const int connects = CountOf(peer_.Notes(), "ftp connect\n");
        const int leaves = CountOf(peer_.Notes(), "gone ftp\n");
        const int retrievals = CountOf(peer_.Notes(), "ftp RETR");
        RssWatch rss(program_.Pid());
        Pending post([&] { return Post("/v1/firmware/update", ""); });
        ASSERT_TRUE(
            WaitUntil([&] { return CountOf(peer_.Notes(), "ftp connect\n") > connects; }, 60s));
        ExpectCachedReadServed();
        if (row.holds) {
            // Another update meanwhile is told when to come back: by the end of the bound.
            CurlReply busy = Post("/v1/firmware/update", "");
            EXPECT_EQ(503, busy.status);
            EXPECT_NE(std::string::npos, busy.headers.find("Retry-After: ")) << busy.headers;
            EXPECT_FALSE(post.Done());
        }
        const CurlReply& reply = post.Wait();
        EXPECT_EQ(row.status, reply.status) << reply.body << program_.Output();
        EXPECT_LT(post.Took(), std::chrono::milliseconds(kFirmwareBoundMs) + kLateness);
        EXPECT_LT(rss.Stop(), startRss_ + kRssGrowthKiB);
        if (row.status == 502) {
            EXPECT_NE(std::string::npos, reply.body.find(upstream + " " + row.detail))
                << reply.body;
        }
        // The server's connection is let go with the answer.
        EXPECT_TRUE(Noted("gone ftp", leaves + 1));
        EXPECT_EQ(retrievals + (row.retrieves ? 1 : 0), CountOf(peer_.Notes(), "ftp RETR"));
    }
}

TEST_F(QuentaPeerBoundsTest, AFirmwareUpdateWhoseClientLeftLetsTheNextOneIn) {
    peer_.PutImage(std::string(1000, '\x5A'));
    peer_.SetFtpMode("trickle");
    const auto before = Clock::now();
    // The client gives up after two seconds, long before the bound.
    CurlReply left = Post("/v1/firmware/update", "", 2);
    EXPECT_EQ(0, left.status);
    ASSERT_TRUE(Noted("gone ftp-data"));
    ASSERT_TRUE(Noted("gone ftp"));
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(kFirmwareBoundMs));

    peer_.SetFtpMode("whole");
    CurlReply next = Post("/v1/firmware/update", "");
    EXPECT_EQ(204, next.status) << next.body << program_.Output();

    // The same for a sound whose client left while the server hangs: the server is held for less
    // than the bound from its connection on (a loaded machine may take seconds to set the
    // download up, and the client may leave meanwhile).
    const std::string url = "http://127.0.0.1:" + std::to_string(peer_.HttpPort()) + "/hang";
    Pending leaving([&] {
        return Post("/v1/emergency/start_playback", R"({"mode":"once","url":")" + url + R"("})", 2);
    });
    ASSERT_TRUE(Noted("http /hang"));
    const auto connected = Clock::now();
    ASSERT_TRUE(Noted("gone http /hang"));
    EXPECT_LT(Clock::now() - connected, std::chrono::milliseconds(kSoundBoundMs));
    EXPECT_EQ(0, leaving.Wait().status);
}

}  // namespace
