// The intercom program's ping and traceroute over a real broker, inside network namespaces of the
// test's own: loopback, a chain of two forwarding hops to a target, and a peer that never answers
// (for the busy answer and the stop).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

constexpr char kIp[] = "/usr/sbin/ip";

// Runs a program with its arguments (no shell), output discarded; its exit status.
int Run(const std::vector<std::string>& argv) {
    std::string output;
    const int status = child_process::RunToEnd(argv, output);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test's namespaces, named after its process so that parallel tests never meet. The test
// process itself (and so the broker and every peer it starts) moves into "self":
//   self 10.77.1.1 -- 10.77.1.2 r1 10.77.2.1 -- 10.77.2.2 r2 10.77.3.1 -- 10.77.3.2 target
//   self 10.77.4.1 -- quiet (link up, no address: 10.77.4.2 never answers)
// r1 and r2 forward. Programs run with "ip netns exec self" get /etc/netns/<self>/ files: a
// resolver that answers nothing at once and a hosts file that names the target.
class Namespaces {
public:
    Namespaces() : base_("nu" + std::to_string(getpid())) {}
    ~Namespaces() { Remove(); }

    ::testing::AssertionResult Build() {
        original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        for (const char* n : {"s", "r1", "r2", "t", "q"}) {
            if (Run({kIp, "netns", "add", Name(n)}) != 0) {
                return ::testing::AssertionFailure() << "ip netns add " << Name(n);
            }
            made_.push_back(Name(n));
        }
        std::filesystem::create_directories(EtcFolder());
        std::ofstream(EtcFolder() + "/resolv.conf")
            << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        std::ofstream(EtcFolder() + "/hosts") << "127.0.0.1 localhost\n10.77.3.2 target.test\n";

        const std::string s = Name("s"), r1 = Name("r1"), r2 = Name("r2"), t = Name("t"),
                          q = Name("q");
        const std::vector<std::vector<std::string>> steps = {
            {kIp, "-n", s, "link", "set", "lo", "up"},
            {kIp, "-n", s, "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", r1},
            {kIp, "-n", r1, "link", "add", "v2", "type", "veth", "peer", "name", "v3", "netns", r2},
            {kIp, "-n", r2, "link", "add", "v4", "type", "veth", "peer", "name", "v5", "netns", t},
            {kIp, "-n", s, "link", "add", "v6", "type", "veth", "peer", "name", "v7", "netns", q},
            {kIp, "-n", s, "addr", "add", "10.77.1.1/24", "dev", "v0"},
            {kIp, "-n", r1, "addr", "add", "10.77.1.2/24", "dev", "v1"},
            {kIp, "-n", r1, "addr", "add", "10.77.2.1/24", "dev", "v2"},
            {kIp, "-n", r2, "addr", "add", "10.77.2.2/24", "dev", "v3"},
            {kIp, "-n", r2, "addr", "add", "10.77.3.1/24", "dev", "v4"},
            {kIp, "-n", t, "addr", "add", "10.77.3.2/24", "dev", "v5"},
            {kIp, "-n", s, "addr", "add", "10.77.4.1/24", "dev", "v6"},
            {kIp, "-n", s, "link", "set", "v0", "up"},
            {kIp, "-n", s, "link", "set", "v6", "up"},
            {kIp, "-n", r1, "link", "set", "v1", "up"},
            {kIp, "-n", r1, "link", "set", "v2", "up"},
            {kIp, "-n", r2, "link", "set", "v3", "up"},
            {kIp, "-n", r2, "link", "set", "v4", "up"},
            {kIp, "-n", t, "link", "set", "v5", "up"},
            {kIp, "-n", q, "link", "set", "v7", "up"},
            {kIp, "-n", s, "route", "add", "default", "via", "10.77.1.2"},
            {kIp, "-n", r1, "route", "add", "10.77.3.0/24", "via", "10.77.2.2"},
            {kIp, "-n", r2, "route", "add", "default", "via", "10.77.2.1"},
            {kIp, "-n", t, "route", "add", "default", "via", "10.77.3.1"},
            {kIp, "netns", "exec", r1, "/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"},
            {kIp, "netns", "exec", r2, "/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"},
            // No neighbour lookup that fails and reports the peer unreachable: it just stays quiet.
            {kIp, "-n", s, "neigh", "add", "10.77.4.2", "lladdr", "02:00:00:00:77:02", "dev", "v6",
             "nud", "permanent"},
        };
        for (const auto& step : steps) {
            if (Run(step) != 0) {
                std::string line;
                for (const std::string& a : step) {
                    line += a + " ";
                }
                return ::testing::AssertionFailure() << "failed: " << line;
            }
        }
        int self = open(("/var/run/netns/" + s).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = self >= 0 && setns(self, CLONE_NEWNET) == 0;
        if (self >= 0) {
            close(self);
        }
        if (!entered) {
            return ::testing::AssertionFailure() << "cannot enter " << s;
        }
        return ::testing::AssertionSuccess();
    }

    std::string Name(const char* suffix) const { return base_ + suffix; }

private:
    std::string EtcFolder() const { return "/etc/netns/" + Name("s"); }

    void Remove() {
        if (original_ >= 0) {
            setns(original_, CLONE_NEWNET);
            close(original_);
            original_ = -1;
        }
        for (const std::string& name : made_) {
            Run({kIp, "netns", "del", name});
        }
        made_.clear();
        std::error_code ignored;
        std::filesystem::remove_all(EtcFolder(), ignored);
        std::filesystem::remove("/etc/netns", ignored);  // only when no other test uses it
    }

    std::string base_;
    int original_ = -1;
    std::vector<std::string> made_;
};

struct Response {
    std::string message;
    int utility = -99;
    bool isStoped = false;
    bool retained = true;
};

Response Parse(const TestMessage& m) {
    Response r;
    rapidjson::Document d;
    d.Parse(m.payload.c_str());
    if (d.IsObject() && d.MemberCount() == 3 && d.HasMember("message") && d["message"].IsString() &&
        d.HasMember("utility") && d["utility"].IsInt() && d.HasMember("isStoped") &&
        d["isStoped"].IsBool()) {
        r.message = d["message"].GetString();
        r.utility = d["utility"].GetInt();
        r.isStoped = d["isStoped"].GetBool();
    }
    r.retained = m.retained;
    return r;
}

std::string Request(const std::string& target, int utility, bool stop = false) {
    return "{\"username\":\"admin\",\"interface\":1,\"settings\":{\"message\":\"" + target +
           "\",\"utility\":" + std::to_string(utility) +
           ",\"isStoped\":" + (stop ? "true" : "false") + "}}";
}

class NetworkUtilitiesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "raw sockets and namespaces need root";
        }
        ASSERT_TRUE(namespaces_.Build());
        ASSERT_TRUE(broker_.Start());
        responses_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"tools/networkutilities/response"});
        ASSERT_TRUE(responses_->Start());
        TestSubscriber lan(broker_.Port(), {"settings/lan/get"});
        ASSERT_TRUE(lan.Start());
        // The program comes onto the broker once the board has reported its identity.
        board_.StartCommand(root_.Root().Path() + "/board.log",
                            {BOARD_SIMULATOR, "--link", root_.Root().Path() + "/dev/ttyUSB0",
                             "--no-settings-reply", "--mode-flags-interval", "0"});
        ASSERT_TRUE(board_.WaitLog("ready")) << board_.Output();
        program_.Start(root_.Root().Path() + "/program.log",
                       {{"PANEL_ROOT", root_.Root().Path()},
                        {"PANEL_SHM_PREFIX", "nut" + std::to_string(getpid()) + "_"},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_COMMANDS", "record:" + root_.Commands()}},
                       {kIp, "netns", "exec", namespaces_.Name("s")});
        // Subscribed by the time it publishes its settings.
        ASSERT_TRUE(lan.WaitFor(1, 60000)) << program_.Output();
    }
    void TearDown() override {
        program_.Stop();
        responses_.reset();
        broker_.Stop();
    }

    void Send(const std::string& payload) {
        ASSERT_TRUE(broker_.Publish("tools/networkutilities/request", payload));
    }
    // The responses from the index on, once there are at least count of them.
    std::vector<Response> WaitResponses(size_t count, int timeoutMs = 60000) {
        EXPECT_TRUE(responses_->WaitFor(count, timeoutMs)) << program_.Output();
        std::vector<Response> all;
        for (const TestMessage& m : responses_->Messages()) {
            all.push_back(Parse(m));
        }
        return all;
    }

    // Pings 127.0.0.1 until a ping runs; returns all responses then. A ping runs once the slot
    // is free, so whatever an earlier run published came before its answer. Answered busy while
    // a run still holds the slot.
    std::vector<Response> PingOnceFree() {
        constexpr int kTries = 100;
        std::vector<Response> r;
        for (int i = 0; i < kTries; ++i) {
            const size_t before = responses_->Messages().size();
            Send(Request("127.0.0.1", 0));
            if (!responses_->WaitFor(before + 1, 60000)) {
                break;
            }
            r = WaitResponses(before + 1);
            if (r.back().message.find("Process is busy") == std::string::npos) {
                break;
            }
        }
        return r;
    }

    Namespaces namespaces_;  // first made, last gone
    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> responses_;
    ProgramUnderTest board_;
    ProgramUnderTest program_{INTERCOM_PROGRAM};
};

TEST_F(NetworkUtilitiesProgramTest, PingAnswersOnceAndBadTargetsAreTold) {
    Send(Request("127.0.0.1", 0));
    std::vector<Response> r = WaitResponses(1);
    ASSERT_EQ(1u, r.size());
    EXPECT_TRUE(std::regex_match(r[0].message,
                                 std::regex("22 bytes from 127\\.0\\.0\\.1: ttl=64 rtt=[0-9]+ ms")))
        << r[0].message;
    EXPECT_EQ(0, r[0].utility);
    EXPECT_TRUE(r[0].isStoped);
    EXPECT_FALSE(r[0].retained);

    // An unknown utility answers nothing: the next answer is that of the request after it.
    Send(Request("127.0.0.1", 2));
    Send(Request("no-such-host.invalid", 0));
    const std::string unresolved = "Not valid address or DNS server unavailable.";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> all =
                responses_->Payloads("tools/networkutilities/response");
            return std::any_of(all.begin(), all.end(), [&](const std::string& p) {
                return p.find(unresolved) != std::string::npos;
            });
        },
        60000))
        << program_.Output();
    r = WaitResponses(2);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("Not valid address or DNS server unavailable.", r[1].message);
    EXPECT_EQ(0, r[1].utility);
    EXPECT_TRUE(r[1].isStoped);

    // The output never came from a program started for it.
    EXPECT_EQ(std::string::npos, ReadFile(root_.Commands()).find("ping"));
}

TEST_F(NetworkUtilitiesProgramTest, TracerouteListsEveryHopAndEndsAtTheTarget) {
    Send(Request("10.77.3.2", 1));
    std::vector<Response> r = WaitResponses(4);
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ("\ntraceroute to target.test (10.77.3.2), 30 hops max", r[0].message);
    EXPECT_EQ("1\t 10.77.1.2", r[1].message);
    EXPECT_EQ("2\t 10.77.2.2", r[2].message);
    EXPECT_TRUE(std::regex_match(
        r[3].message,
        std::regex("3\t target\\.test \\(10\\.77\\.3\\.2\\),\t[0-9]+ ms,\t[0-9]+ us")))
        << r[3].message;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(1, r[i].utility) << i;
        EXPECT_EQ(i == 3, r[i].isStoped) << i;
    }

    // A target without a name, two hops away.
    Send(Request("10.77.2.2", 1));
    r = WaitResponses(7);
    ASSERT_GE(r.size(), 7u);
    EXPECT_EQ("\ntraceroute to 10.77.2.2, 30 hops max", r[4].message);
    EXPECT_EQ("1\t 10.77.1.2", r[5].message);
    EXPECT_FALSE(r[5].isStoped);
    EXPECT_EQ("2\t 10.77.2.2", r[6].message);
    EXPECT_TRUE(r[6].isStoped);
    // Nothing more from the run: the next ping's answer comes after all it published.
    r = PingOnceFree();
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(0u, r.back().message.find("22 bytes from 127.0.0.1")) << r.back().message;
    for (size_t i = 7; i < r.size(); ++i) {
        EXPECT_EQ(0, r[i].utility) << r[i].message;
    }
}

TEST_F(NetworkUtilitiesProgramTest, BusyWhileRunningAndSilentAfterAStop) {
    Send(Request("10.77.4.2", 1));
    std::vector<Response> r = WaitResponses(1);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("\ntraceroute to 10.77.4.2, 30 hops max", r[0].message);

    // The run waits for a peer that never answers: another request is turned away.
    Send(Request("127.0.0.1", 0));
    r = WaitResponses(2);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("\nProcess is busy with the last request.\n", r[1].message);
    EXPECT_EQ(0, r[1].utility);
    EXPECT_TRUE(r[1].isStoped);

    Send(Request("", 1, true));
    // The stopped worker ends and the next request runs; nothing more came from the stopped run
    // before its answer (a run that went on past the stop would hold the slot and answer the
    // hop's time-out).
    r = PingOnceFree();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(0u, r.back().message.find("22 bytes from 127.0.0.1: ttl=64 rtt="))
        << r.back().message;
    for (size_t i = 2; i < r.size(); ++i) {
        EXPECT_EQ(0, r[i].utility) << r[i].message;
    }
}

TEST_F(NetworkUtilitiesProgramTest, StopEndsTheRunAtOnce) {
    Send(Request("10.77.4.2", 0));  // a ping waits 4 s for its answer
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Send(Request("", 0, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken at once: the stopped socket no longer holds the worker in its receive.
    Send(Request("127.0.0.1", 0));
    std::vector<Response> r = WaitResponses(1);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(0u, r[0].message.find("22 bytes from 127.0.0.1")) << r[0].message;
}

}  // namespace
