#include "common/runtime/RemoteSyslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime/LogSinks.h"
#include "log/Log.h"

namespace {

using namespace std::chrono_literals;

const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};

// A loopback socket on an ephemeral port that collects what the sender writes: one datagram per
// line with UDP, line by line from the accepted connection(s) with TCP. A TCP port made to refuse
// is bound but takes connections only from Listen() on.
class Listener {
public:
    enum class Start { Listening, Refusing };
    Listener(const std::string& protocol, int backlog = 8, Start start = Start::Listening)
        : udp_(protocol == "udp"), backlog_(backlog) {
        fd_ = socket(AF_INET, (udp_ ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (!udp_ && start == Start::Listening) {
            Listen();
        }
    }
    ~Listener() {
        if (peer_ >= 0) {
            close(peer_);
        }
        close(fd_);
    }

    int Port() const { return port_; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // From now on connections are taken.
    bool Listen() { return listen(fd_, backlog_) == 0; }

    // The next line, or nothing within the time.
    std::optional<std::string> Next(std::chrono::milliseconds within = 60000ms) {
        auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            size_t end = buffered_.find('\n');
            if (!udp_ && end != std::string::npos) {
                std::string line = buffered_.substr(0, end + 1);
                buffered_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd watch = {udp_ || peer_ < 0 ? fd_ : peer_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            if (!udp_ && peer_ < 0) {
                peer_ = accept(fd_, nullptr, nullptr);
                continue;
            }
            char chunk[2048];
            ssize_t n = recv(watch.fd, chunk, sizeof chunk, 0);
            if (udp_ && n >= 0) {
                return std::string(chunk, static_cast<size_t>(n));
            }
            if (n <= 0) {
                // The sender closed the connection; a later line comes on a new one.
                close(peer_);
                peer_ = -1;
                ++closedConnections_;
                continue;
            }
            buffered_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Whether a line holding the text arrives within the time.
    bool Received(const std::string& text, std::chrono::milliseconds within = 60000ms) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const std::optional<std::string> line = Next(std::max(left, 0ms));
            if (!line) {
                return false;
            }
            if (line->find(text) != std::string::npos) {
                return true;
            }
        }
    }

    int ClosedConnections() const { return closedConnections_; }

    // Closes the accepted connection from this side.
    void DropPeer() {
        close(peer_);
        peer_ = -1;
    }
    int Fd() const { return fd_; }

private:
    bool udp_;
    int backlog_;
    int fd_ = -1;
    int peer_ = -1;
    int port_ = 0;
    int closedConnections_ = 0;
    std::string buffered_;
};

// Checks "<PRI>time address tag: text" with the time and the address by pattern.
void ExpectLine(const std::optional<std::string>& line, int pri, const std::string& rest) {
    ASSERT_TRUE(line.has_value()) << "no line, expected: " << rest;
    static const std::regex head(
        R"(^<(\d+)>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (\d{1,3}(\.\d{1,3}){3})? )");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*line, match, head)) << *line;
    EXPECT_EQ(std::to_string(pri), match[1].str()) << *line;
    EXPECT_EQ(rest, line->substr(match.length(0)));
}

// Connects once to a listener with a backlog of 0, so that its backlog is full and the next
// handshake hangs until the listener accepts. Returns the connected socket.
int FillBacklog(const Listener& listener) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WaitUntilSenderTookAll() {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (RemoteSyslog::QueuedLines() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The next line that does not contain the text (copies of a probe still on their way).
std::optional<std::string> NextNot(Listener& listener, const std::string& text,
                                   std::chrono::milliseconds within = 60000ms) {
    for (;;) {
        auto line = listener.Next(within);
        if (!line || line->find(text) == std::string::npos) {
            return line;
        }
    }
}

std::string Tagged(const std::string& text) {
    return "QX-5050_Entrance_0011223344AA [Intercom]: " + text;
}

class RemoteSyslogTest : public ::testing::Test {
protected:
    void SetUp() override { RemoteSyslog::SetIdent("Intercom"); }
    void TearDown() override { RemoteSyslog::Destroy(); }

    // Logs the probe text until the listener sees it (the sender restarts in the background;
    // lines from before the change may still arrive and are skipped).
    std::optional<std::string> Probe(Listener& listener, const char* text) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            LogToRemoteSyslog(3, "%s", text);
            while (auto line = listener.Next(20ms)) {
                if (line->find(text) != std::string::npos) {
                    return line;
                }
            }
        }
        return std::nullopt;
    }
};

TEST_F(RemoteSyslogTest, SendsFilteredLinesInSyslogFormatOverUdpAndTcp) {
    for (const char* protocol : {"udp", "tcp"}) {
        SCOPED_TRACE(protocol);
        Listener listener(protocol);
        RemoteSyslog::Create(listener.Server().c_str(), protocol, 3);
        // Nothing is queued before the host tag is known.
        LogToRemoteSyslog(2, "before the tag");
        RemoteSyslog::SetHostTag("Entrance", kMac);

        // Lines above the level (and negative priorities) never reach the queue; as the sender
        // keeps the order, the next line received shows that they were dropped.
        LogToRemoteSyslog(6, "information %d", 1);
        LogToRemoteSyslog(4, "warning");
        LogToRemoteSyslog(-1, "negative");
        LogToRemoteSyslog(3, "error %s", "text");
        LogToRemoteSyslog(2, "ends with a line feed\n");
        ForwardLogLineToRemoteSyslog(3, "[E] tagged line");
        ForwardLogLineToRemoteSyslog(2, "no tag");
        LogToRemoteSyslog(2, "%s", std::string(600, 'x').c_str());

        ExpectLine(listener.Next(), 67, Tagged("error text\n"));
        ExpectLine(listener.Next(), 66, Tagged("ends with a line feed\n"));
        ExpectLine(listener.Next(), 67, Tagged("tagged line\n"));
        ExpectLine(listener.Next(), 66, Tagged("no tag\n"));
        auto cut = listener.Next();
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(511u, cut->size());
        EXPECT_EQ('\n', cut->back());
        EXPECT_EQ(Tagged("xxx"), cut->substr(cut->find("QX-5050"), Tagged("xxx").size()));
        RemoteSyslog::Destroy();
    }
}

// A line feed in a logged argument must not give the stream peer a second, forged line; a long
// line still arrives cut to the sender's own limit.
TEST_F(RemoteSyslogTest, LoggedLinesArriveAsOneLineEach) {
    Listener listener("tcp");
    RemoteSyslog::Create(listener.Server().c_str(), "tcp", 6);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    SetSystemLogEnabled(false);
    StartLogSinks("Intercom", false);
    Log("[I] Settings changed. Username:%s, From:%s", "bob\n<67>forged", "web");
    Log("[E] %s\n", std::string(5000, 'y').c_str());
    Log("[I] last");
    SetLogHook(nullptr);
    SetSystemLogEnabled(true);

    ExpectLine(listener.Next(), 70,
               Tagged("Settings changed. Username:bob\\n<67>forged, From:web\n"));
    auto cut = listener.Next();
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(511u, cut->size());
    EXPECT_EQ(Tagged("yyy"), cut->substr(cut->find("QX-5050"), Tagged("yyy").size()));
    ExpectLine(listener.Next(), 70, Tagged("last\n"));
}

TEST_F(RemoteSyslogTest, SettingsFollowUpdatesAndSecondCreateDoesNothing) {
    Listener first("udp");
    Listener second("tcp");
    RemoteSyslog::Create(first.Server().c_str(), "udp", 7);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    RemoteSyslog::Create(second.Server().c_str(), "tcp", 7);
    LogToRemoteSyslog(7, "one");
    ExpectLine(first.Next(), 71, Tagged("one\n"));

    RemoteSyslog::UpdateSettings(second.Server().c_str(), "tcp", 7);
    ExpectLine(Probe(second, "two"), 67, Tagged("two\n"));

    // A tag of 256 characters or more is refused; the old one stays.
    RemoteSyslog::SetHostTag(std::string(300, 'r').c_str(), kMac);
    uint8_t level = 5;
    RemoteSyslog::UpdateSettings(first.Server().c_str(), "udp", &level);
    ExpectLine(Probe(first, "three"), 67, Tagged("three\n"));
    LogToRemoteSyslog(6, "above five");
    LogToRemoteSyslog(5, "notice");
    ExpectLine(NextNot(first, "three"), 69, Tagged("notice\n"));

    // Switched off: log sites stop queuing at once.
    RemoteSyslog::UpdateSettings(first.Server().c_str(), "icmp", 7);
    LogToRemoteSyslog(3, "off");
    EXPECT_EQ(0, RemoteSyslog::QueuedLines());
    EXPECT_FALSE(NextNot(first, "three", 200ms).has_value());
}

TEST_F(RemoteSyslogTest, KeepsAtMostHundredLinesWhileTheSenderIsBlocked) {
    // A listener whose one-place backlog is taken: the sender's connect hangs in the handshake.
    Listener listener("tcp", 0);
    int blocker = FillBacklog(listener);
    ASSERT_GE(blocker, 0);

    RemoteSyslog::Create(listener.Server().c_str(), "tcp", 7);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    LogToRemoteSyslog(6, "first");
    ASSERT_TRUE(WaitUntilSenderTookAll()) << "the sender did not take the first line";

    for (int i = 0; i < 150; ++i) {
        LogToRemoteSyslog(6, "line %d", i);
    }
    EXPECT_EQ(100, RemoteSyslog::QueuedLines());

    // Stopping must not wait for the hanging connect.
    auto start = std::chrono::steady_clock::now();
    RemoteSyslog::Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(0, RemoteSyslog::QueuedLines());
    close(blocker);
}

TEST_F(RemoteSyslogTest, QueuedLinesGoOutOldestFirstOnceTheServerAccepts) {
    Listener listener("tcp", 0);
    int blocker = FillBacklog(listener);
    ASSERT_GE(blocker, 0);

    RemoteSyslog::Create(listener.Server().c_str(), "tcp", 7);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    LogToRemoteSyslog(6, "first");
    ASSERT_TRUE(WaitUntilSenderTookAll()) << "the sender did not take the first line";
    for (int i = 0; i < 120; ++i) {
        LogToRemoteSyslog(6, "line %d", i);
    }
    // Free the backlog: the sender's handshake completes on its next SYN.
    close(accept(listener.Fd(), nullptr, nullptr));
    ExpectLine(listener.Next(3000ms), 70, Tagged("first\n"));
    for (int i = 0; i < 100; ++i) {
        ExpectLine(listener.Next(), 70, Tagged("line " + std::to_string(i) + "\n"));
    }
    LogToRemoteSyslog(6, "after");
    ExpectLine(listener.Next(), 70, Tagged("after\n"));
    close(blocker);
}

TEST_F(RemoteSyslogTest, ClosesIdleSocketAndReconnectsForTheNextLine) {
    Listener listener("tcp");
    RemoteSyslogTimings timings;
    timings.idleClose = 100ms;
    RemoteSyslog::Create(listener.Server().c_str(), "tcp", 7, timings);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    LogToRemoteSyslog(6, "before idle");
    ExpectLine(listener.Next(), 70, Tagged("before idle\n"));
    EXPECT_FALSE(listener.Next(400ms).has_value());
    EXPECT_EQ(1, listener.ClosedConnections());
    LogToRemoteSyslog(6, "after idle");
    ExpectLine(listener.Next(), 70, Tagged("after idle\n"));
}

TEST_F(RemoteSyslogTest, ReconnectsAfterTheServerDroppedTheConnection) {
    Listener listener("tcp");
    RemoteSyslog::Create(listener.Server().c_str(), "tcp", 7);
    RemoteSyslog::SetHostTag("Entrance", kMac);
    LogToRemoteSyslog(6, "before");
    ExpectLine(listener.Next(), 70, Tagged("before\n"));
    listener.DropPeer();
    // Lines written into the dead connection are lost until a send fails; then a new one opens.
    ExpectLine(Probe(listener, "after"), 67, Tagged("after\n"));
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
        ++count;
    }
    return count;
}

// Each line costs one attempt, but a failing server is reported once, not once a line, until the
// report interval has passed; its return is reported (in the system log, here its standard error
// copy).
TEST_F(RemoteSyslogTest, UnreachableServerIsReportedOnceAnIntervalAndItsReturnToo) {
    const std::string refused = "2.connect to 127.0.0.1 failed: Connection refused\n";
    openlog("remote_syslog_test", LOG_PERROR, LOG_USER);
    for (const auto interval : {std::chrono::milliseconds(3600000), std::chrono::milliseconds(0)}) {
        SCOPED_TRACE(interval.count());
        Listener port("tcp", 8, Listener::Start::Refusing);
        RemoteSyslogTimings timings;
        timings.reportInterval = interval;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RemoteSyslog::Create(port.Server().c_str(), "tcp", 7, timings);
        RemoteSyslog::SetHostTag("Entrance", kMac);
        for (const char* text : {"a", "b", "c", "d"}) {
            LogToRemoteSyslog(6, "%s", text);
            EXPECT_TRUE(WaitUntilSenderTookAll());
        }
        ASSERT_TRUE(port.Listen());
        LogToRemoteSyslog(6, "%s", "back");
        // Stopping the sender abandons a line it has taken but not yet sent, so the test waits
        // for the line itself; the return is reported before the sender looks for the stop.
        EXPECT_TRUE(port.Received(Tagged("back\n")));
        RemoteSyslog::Destroy();
        const std::string output = testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();

        // "a" to "c" have certainly failed before "d" was taken; "back" arrived.
        const size_t reports = CountOf(output, refused);
        if (interval.count() == 0) {
            EXPECT_GE(reports, 3u) << output;
        } else {
            EXPECT_EQ(reports, 1u) << output;
        }
        EXPECT_EQ(reports * refused.size(), output.size()) << output;
        EXPECT_EQ(CountOf(errors, "[N] RemoteSyslog: server 127.0.0.1:"), 1u) << errors;
        EXPECT_EQ(CountOf(errors, "is reachable again"), 1u) << errors;
    }
    closelog();
}

TEST_F(RemoteSyslogTest, ReconfigureAndDestroyWhileOtherThreadsLog) {
    Listener udp("udp");
    Listener tcp("tcp");
    Listener stuck("tcp", 0);  // never accepts: connects to it hang once its backlog is full
    std::atomic<bool> running{true};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&running, t] {
            for (int i = 0; running.load(); ++i) {
                if (i % 2 == 0) {
                    LogToRemoteSyslog(i % 8, "thread %d line %d", t, i);
                } else {
                    ForwardLogLineToRemoteSyslog(3, "[E] forwarded");
                }
                std::this_thread::sleep_for(20us);
            }
        });
    }
    const std::string servers[] = {udp.Server(), tcp.Server(), stuck.Server(), "127.0.0.1",
                                   "127.0.0.1:x"};
    const char* protocols[] = {"udp", "tcp", "tcp", "udp", "tcp"};
    for (int round = 0; round < 3; ++round) {
        RemoteSyslog::Create(udp.Server().c_str(), "udp", 7);
        for (int i = 0; i < 40; ++i) {
            RemoteSyslog::UpdateSettings(servers[i % 5].c_str(), protocols[i % 5], i % 9);
            RemoteSyslog::SetHostTag(i % 3 == 0 ? "Entrance" : "Lobby", kMac);
            // Now and then long enough for the sender to connect and send.
            std::this_thread::sleep_for(i % 4 == 0 ? 3ms : 100us);
        }
        RemoteSyslog::Destroy();
    }
    running.store(false);
    for (auto& logger : loggers) {
        logger.join();
    }
    EXPECT_EQ(0, RemoteSyslog::QueuedLines());
}

TEST(RemoteSyslogSettingsTest, ServerTextAndCompleteness) {
    struct Case {
        const char* server;
        const char* protocol;
        int level;
        const char* host;
        int port;
        bool complete;
    };
    const Case cases[] = {
        {"10.0.0.5:514", "udp", 6, "10.0.0.5", 514, true},
        {"10.0.0.5:514", "tcp", 7, "10.0.0.5", 514, true},
        {"10.0.0.5", "udp", 6, "10.0.0.5", -1, false},
        {"10.0.0.5:abc", "udp", 6, "10.0.0.5:abc", -1, false},
        {"10.0.0.5:", "udp", 6, "10.0.0.5:", -1, false},
        {"10.0.0.5: +514x", "udp", 6, "10.0.0.5", 514, true},
        {"log.example:99999999999", "udp", 6, "log.example:99999999999", -1, false},
        {"a:b:514", "udp", 6, "a:b:514", -1, false},
        {":514", "udp", 6, "", 514, false},
        {"10.0.0.5:514", "UDP", 6, "10.0.0.5", 514, false},
        {"10.0.0.5:514", "", 6, "10.0.0.5", 514, false},
        {"10.0.0.5:514", "udp", 8, "10.0.0.5", 514, false},
        {nullptr, nullptr, 6, "", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server != nullptr ? c.server : "(none)");
        RemoteSyslogSettings settings =
            RemoteSyslogSettings::FromConfig(c.server, c.protocol, c.level);
        EXPECT_EQ(c.host, settings.server);
        EXPECT_EQ(c.port, settings.port);
        EXPECT_FALSE(settings.Complete()) << "complete without a host tag";
        settings.hostTag = "tag";
        EXPECT_EQ(c.complete, settings.Complete());
    }
}

TEST(RemoteSyslogFormatTest, HostTagIsRefusedFromTwoHundredFiftySixCharacters) {
    const uint8_t mac[6] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x0a};
    std::string tag = "unchanged";
    EXPECT_TRUE(FormatRemoteSyslogHostTag("Entrance", mac, "Intercom", tag));
    EXPECT_EQ("QX-5050_Entrance_DEADBEEF010A [Intercom]", tag);

    // "QX-5050_" + revision + "_" + 12 digits + " [Sound]" is 29 characters besides the revision.
    EXPECT_TRUE(FormatRemoteSyslogHostTag(std::string(226, 'r').c_str(), mac, "Sound", tag));
    EXPECT_EQ(255u, tag.size());
    std::string kept = tag;
    EXPECT_FALSE(FormatRemoteSyslogHostTag(std::string(227, 'r').c_str(), mac, "Sound", tag));
    EXPECT_EQ(kept, tag);
    EXPECT_FALSE(FormatRemoteSyslogHostTag(nullptr, mac, "Sound", tag));
    EXPECT_FALSE(FormatRemoteSyslogHostTag("Entrance", nullptr, "Sound", tag));
    EXPECT_EQ(kept, tag);
}

TEST(RemoteSyslogFormatTest, TimeCarriesTheZoneWithAColon) {
    struct Case {
        const char* zone;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", "1970-01-02T00:00:00+00:00"},
        {"EAT-3", "1970-01-02T03:00:00+03:00"},
        {"NST+3:30", "1970-01-01T20:30:00-03:30"},
    };
    const char* previous = getenv("TZ");
    std::string saved = previous != nullptr ? previous : "";
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        char text[64];
        FormatRemoteSyslogTime(86400, text, sizeof text);
        EXPECT_STREQ(c.text, text) << c.zone;
    }
    if (previous != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(RemoteSyslogFormatTest, LineEndsWithOneLineFeedAndIsCutAt511) {
    struct Case {
        int priority;
        std::string text;
        std::string expected;
    };
    const std::string head = "<70>T 10.0.0.9 tag: ";
    const Case cases[] = {
        {6, "plain", head + "plain\n"},
        {6, "own line feed\n", head + "own line feed\n"},
        {6, "", head + "\n"},
        {0, "x", "<64>T 10.0.0.9 tag: x\n"},
        {7, "x", "<71>T 10.0.0.9 tag: x\n"},
        {6, std::string(600, 'y'), head + std::string(511 - head.size() - 1, 'y') + "\n"},
        {6, std::string(511 - head.size() - 1, 'z'), head + std::string(490, 'z') + "\n"},
    };
    for (const Case& c : cases) {
        char line[kRemoteSyslogLineMax + 1];
        size_t length =
            BuildRemoteSyslogLine(line, c.priority, "T", "10.0.0.9", "tag", c.text.c_str());
        EXPECT_EQ(c.expected, std::string(line)) << c.text.substr(0, 20);
        EXPECT_EQ(c.expected.size(), length);
    }
}

}  // namespace
