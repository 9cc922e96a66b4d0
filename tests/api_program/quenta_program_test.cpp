// The REST API program run whole: the ready wait, its exits, the Basic credentials against the
// broker accounts and the audit lines on a loopback syslog receiver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/system/SystemReady.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/FactoryDefaults.h"
#include "storage/SettingsStorage.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quenta_test::CountOf;
using quenta_test::CurlReply;
using quenta_test::WaitUntil;

// Repeated in the log as long as the marker is missing, so the tests count it to time the polling.
const char kWaitingLine[] = "[I] waiting for system ready";
// Compared byte for byte with the reply: the two literals join into one JSON text without a line
// break between them.
const char kUnauthorizedBody[] =
    R"({"error":{"message":"Authentication required. Please authenticate using your )"
    R"(credentials via HTTP Basic Auth.","code":5}})";
const char kForbiddenBody[] = R"({"error":{"message":"Access is forbidden","code":6}})";

// The status stays 0 when the connection fails or no complete head arrives, so a failed request
// never passes for an HTTP answer.
struct HttpReply {
    int status = 0;
    std::string head;
    std::string body;
    // Header names in any case.
    bool Has(const std::string& header) const {
        // The whole head is lowered, but only the name of the argument, so pass the value in lower
        // case, as in "Content-Type: application/json".
        std::string name = header.substr(0, header.find(':'));
        std::string lower = head;
        for (char& c : lower) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        for (char& c : name) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        // The line breaks on both sides make this match a whole header line, not a part of one.
        // Get leaves the last line break on the head so that the final header can match too.
        return lower.find("\r\n" + name + header.substr(name.size()) + "\r\n") != std::string::npos;
    }
};

// One request on its own connection, read to the peer's close.
HttpReply Get(int port, const std::string& path, const std::string& user = "",
              const std::string& password = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    HttpReply reply;
    // A refused connection gives the default reply with status 0, which lets the polling helpers
    // simply try again.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    // The path goes out exactly as given. One such as "/v1/../x" reaches the server with its dots,
    // where curl would by default resolve them first.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!user.empty()) {
        std::string pair = user + ":" + password;
        std::string encoded;
        static const char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Base64: each three bytes become four characters of six bits. "api:pw" has six bytes and
        // gives "YXBpOnB3" with no padding.
        for (size_t i = 0; i < pair.size(); i += 3) {
            // The cast to an unsigned byte comes before the shift, or a character above 0x7F could
            // be sign-extended and spoil the neighbouring bits.
            uint32_t n = static_cast<uint8_t>(pair[i]) << 16;
            n |= i + 1 < pair.size() ? static_cast<uint8_t>(pair[i + 1]) << 8 : 0;
            n |= i + 2 < pair.size() ? static_cast<uint8_t>(pair[i + 2]) : 0;
            encoded += kAlphabet[(n >> 18) & 63];
            encoded += kAlphabet[(n >> 12) & 63];
            // One '=' stands for each byte missing from the last group. "api:pw1" has seven bytes,
            // so its last group holds just "1" and the text ends in "MQ==".
            encoded += i + 1 < pair.size() ? kAlphabet[(n >> 6) & 63] : '=';
            encoded += i + 2 < pair.size() ? kAlphabet[n & 63] : '=';
        }
        request += "Authorization: Basic " + encoded + "\r\n";
    }
    // Asking for the close is what ends the read loop below; on a connection kept open it would
    // run to its deadline.
    request += "Connection: close\r\n\r\n";
    // Without MSG_NOSIGNAL, a peer that has already closed could end the whole test process with
    // SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    // Longer than any wait of the program on a silent service.
    auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
        pollfd watch{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at its deadline again. A plain recv would
        // block for as long as the server stays silent.
        if (poll(&watch, 1, 100) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // Zero is the peer's close and a negative value an error. Either ends the reading, and
        // what came so far is still parsed.
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = text.find("\r\n\r\n");
    // The status starts at offset 9, behind "HTTP/1.1 ", and the length check keeps that offset
    // inside the text. The head keeps the line break of its last header, which Has needs; the body
    // is everything behind the blank line, as received.
    if (text.size() > 12 && end != std::string::npos) {
        reply.status = std::atoi(text.c_str() + 9);
        reply.head = text.substr(0, end + 2);
        reply.body = text.substr(end + 4);
    }
    return reply;
}

// Gives each test a scratch root, a broker and a free port, but leaves starting the program to the
// test: passwords and stored settings are written before Start, and the marker is set before or
// after it, depending on what is tested. Tests then steer the program through the broker, signals
// and HTTP, and read its log back.
class QuentaProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The marker segment of this test only, as the program will look it up.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        // The settings record and the program both work under this root, so the factory defaults
        // are put there before either is used.
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        ASSERT_TRUE(broker_.Start());
        // Picked once per test and not held open: a test can see the port closed until the program
        // serves, and a second run gets the same one.
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
    }
    // The shared-memory prefix is per process, not per test. A marker left set would make the next
    // test in this process start as ready.
    void TearDown() override { SetSystemReady(false); }

    // The name chooses the log file, so a test that runs the program twice can count the lines of
    // the second run alone.
    void Start(const std::string& name = "quenta") {
        program_.Start(root_.Path() + "/" + name + ".log",
                       {{"PANEL_ROOT", root_.Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_HTTP_PORT", std::to_string(httpPort_)},
                        {"PANEL_COMMANDS", "record:" + root_.Path() + "/commands.log"},
                        // The tests wait for the account list with logins it refuses until then.
                        {"PANEL_LOGIN_FREE_REFUSALS", "1000"}});
    }
    // An accepted connection is enough here. It says nothing about accounts: logins may still be
    // refused until a user list has come.
    bool WaitServing(std::chrono::milliseconds within = quenta_test::kServingWithin) {
        return WaitUntil([&] { return AcceptsConnections(httpPort_); }, within);
    }
    void WritePasswords(const std::string& lines) {
        // One "name:password" to a line, replacing the earlier file. The temporary stream closes
        // at the end of the statement, so the file is complete when the caller goes on to start
        // the program.
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << lines;
    }
    // The list is logged before the token lists are rebuilt from it: wait for the answer.
    bool WaitStatus(const std::string& user, const std::string& password, int status) {
        // Each try is a real login. Waiting for 500 means waiting for the credentials to be
        // accepted: the request then gets past them and fails because nobody answers for the
        // doors.
        return WaitUntil(
            [&] { return Get(httpPort_, "/v1/doors", user, password).status == status; }, 60s);
    }
    // Serving, with "api" the one account and no intercom behind it.
    void ServeApiAlone() {
        // The password file and the marker come before Start, the account list after the port
        // opens. An account needs both a line in the file and an entry in the list before it can
        // log in.
        WritePasswords("api:pw\n");
        ASSERT_EQ(1, SetSystemReady(true));
        Start();
        ASSERT_TRUE(WaitServing()) << program_.Output();
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        ASSERT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();
    }
    // The stored main record names the syslog receiver.
    void StoreSyslogServer(const std::string& server) {
        SettingsStorage store(false, MainSettingsMigrations, 0);
        // Load comes first so that the fields not touched here keep their values when the whole
        // record is stored.
        store.Load();
        SyslogBlock& syslog = store.Record().syslog;
        // Clearing the field and copying one byte less than its size keeps the name terminated; a
        // longer one is cut.
        std::memset(syslog.server, 0, sizeof syslog.server);
        std::strncpy(syslog.server, server.c_str(), sizeof syslog.server - 1);
        // Four bytes: the three letters and their terminator.
        std::memcpy(syslog.protocol, "udp", 4);
        syslog.level = 7;
        ASSERT_EQ(1, store.Store());
    }

    ScratchRoot root_;
    // The process id keeps test processes that run side by side from seeing each other's marker.
    const std::string shm_ = "qpt" + std::to_string(getpid()) + "_";
    TestBroker broker_;
    int httpPort_ = 0;
    // Declared last and therefore destroyed first, while the broker and the scratch root it uses
    // still exist.
    ProgramUnderTest program_{QUENTA_PROGRAM};
};

TEST_F(QuentaProgramTest, WaitsForTheMarkerWithThePortClosedThenServes) {
    const auto started = Clock::now();
    Start();
    // The marker is not set yet, so these two lines come from the wait itself, and the gap between
    // them measures one round of polls.
    ASSERT_TRUE(program_.WaitLog(kWaitingLine, 1)) << program_.Output();
    const auto first = Clock::now();
    ASSERT_TRUE(program_.WaitLog(kWaitingLine, 2)) << program_.Output();
    const auto second = Clock::now();
    // One line per 21 polls of 200 ms.
    EXPECT_GT(first - started, 3500ms);
    EXPECT_GT(second - first, 3500ms);
    // 21 polls of 200 ms make 4200 ms, which the limits of 3500 and 6000 ms enclose with some
    // slack. The upper limit is put on the second gap only, because the first also contains the
    // program's start.
    EXPECT_LT(second - first, 6000ms);
    EXPECT_FALSE(AcceptsConnections(httpPort_));

    ASSERT_EQ(1, SetSystemReady(true));
    const auto marked = Clock::now();
    ASSERT_TRUE(WaitServing()) << program_.Output();
    // Noticed at the next poll, not at the next waiting line; the controller's account list
    // request waits out its 1000 ms before the server starts.
    EXPECT_LT(Clock::now() - marked, 15000ms);

    // No credentials are sent, so the complete 401 answer can be checked before any account list
    // exists.
    HttpReply reply = Get(httpPort_, "/v1/doors");
    EXPECT_EQ(401, reply.status);
    EXPECT_TRUE(reply.Has("Content-Type: application/json")) << reply.head;
    EXPECT_EQ(kUnauthorizedBody, reply.body);
}

// An interrupt during the ready wait must end the program before it connects to the broker, serves
// or writes its files.
TEST_F(QuentaProgramTest, SigintWhileWaitingEndsWith255AndBuildsNothing) {
    Start();
    // The start line comes before the interrupt is taken over; the waiting line comes from the
    // wait itself.
    ASSERT_TRUE(program_.WaitLog(kWaitingLine)) << program_.Output();
    program_.Signal(SIGINT);
    // 255 tells this exit from the 0 of a stop while serving and the 1 of a taken port, and from
    // the 128 plus signal number that marks a program the signal killed.
    EXPECT_EQ(255, program_.WaitExit(60s)) << program_.Output();
    const std::string output = program_.Output();
    EXPECT_EQ(0, CountOf(output, "[I] OnConnect")) << output;
    EXPECT_EQ(0, CountOf(output, "[I] shutdown...")) << output;
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/storage0/Saffrel.key"));
}

TEST_F(QuentaProgramTest, TakenPortEndsWith1) {
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is taken on every local address, so the program's own bind must fail whichever
    // address it picks.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(httpPort_));
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(taken, 1));
    // The marker is set before the start, so that the program gets past its wait and the port is
    // what stops it.
    ASSERT_EQ(1, SetSystemReady(true));
    Start();
    EXPECT_EQ(1, program_.WaitExit(60s)) << program_.Output();
    // Held until the program has exited; let go earlier, the port could become free in time for
    // it.
    close(taken);
    const std::string output = program_.Output();
    EXPECT_EQ(1, CountOf(output, "[E] can't start HTTP server")) << output;
    EXPECT_EQ(0, CountOf(output, "[I] shutdown...")) << output;
}

TEST_F(QuentaProgramTest, SigintWhileServingShutsDownAndSigtermIsNotHandled) {
    ASSERT_EQ(1, SetSystemReady(true));
    Start("first");
    ASSERT_TRUE(WaitServing()) << program_.Output();
    // The broker connection is awaited too, so the interrupt meets a program that is fully up and
    // not one still starting.
    ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Output();
    // An idle server: only the interrupt itself can end the service step.
    std::this_thread::sleep_for(500ms);
    program_.Signal(SIGINT);
    EXPECT_EQ(0, program_.WaitExit(60s)) << program_.Output();
    EXPECT_EQ(1, CountOf(program_.Output(), "[I] shutdown...")) << program_.Output();
    EXPECT_FALSE(AcceptsConnections(httpPort_));

    // A log of its own: the shutdown line of the first run must not be counted for the second.
    Start("second");
    ASSERT_TRUE(WaitServing()) << program_.Output();
    program_.Signal(SIGTERM);
    // 128 + 15 = 143 stands for a program ended by the signal itself, which is why no shutdown
    // line is written.
    EXPECT_EQ(128 + SIGTERM, program_.WaitExit(60s)) << program_.Output();
    EXPECT_EQ(0, CountOf(program_.Output(), "[I] shutdown...")) << program_.Output();
}

// A stop does not wait out the requests in hand: each one waiting for the intercom's answer is
// answered busy at once, and the program leaves long before that wait's own limit (15 s).
TEST_F(QuentaProgramTest, SigintEndsTheWaitsOfTheRequestsInHand) {
    ASSERT_NO_FATAL_FAILURE(ServeApiAlone());
    // Nobody answers an account change: it waits for its verdict.
    TestSubscriber requests(broker_.Port(), {"users/add"});
    // Subscribed before the request goes out, so its publication cannot be missed.
    ASSERT_TRUE(requests.Start());
    CurlReply added;
    // The request blocks until it is answered, so it needs a thread of its own while the test
    // sends the interrupt.
    std::thread add([&] {
        added = quenta_test::Curl(root_.Path(), httpPort_, "POST", "/v1/settings/account",
                                  R"({"account":"guest","password":"Guest1_ok","role":"viewer"})");
    });
    // The message on the broker shows that the request is already waiting. The result is kept and
    // asserted after the join, because an ASSERT returning here would destroy a joinable thread
    // and terminate the test process.
    const bool sent = WaitUntil([&] { return !requests.Messages().empty(); }, 60s);
    program_.Signal(SIGINT);
    add.join();
    ASSERT_TRUE(sent) << program_.Output();
    // Read after the join, since the thread writes it without a lock.
    EXPECT_EQ(503, added.status) << program_.Output();
    EXPECT_EQ(0, program_.WaitExit(60s)) << program_.Output();
}

TEST_F(QuentaProgramTest, BrokerAccountsDecideAndAuditLinesReachTheSyslogReceiver) {
    // The receiver comes first because its address goes into the stored record, which is written
    // before the program starts.
    SyslogReceiver syslog;
    StoreSyslogServer(syslog.Server());
    WritePasswords("api:pw\nop:pw1\n");
    ASSERT_EQ(1, SetSystemReady(true));
    Start();
    ASSERT_TRUE(WaitServing()) << program_.Output();

    // No account list yet: even good credentials are refused.
    HttpReply early = Get(httpPort_, "/v1/doors", "api", "pw");
    EXPECT_EQ(401, early.status);
    EXPECT_EQ(kUnauthorizedBody, early.body);
    EXPECT_EQ(1, CountOf(program_.Output(), "[I] All auth tokens list is empty"))
        << program_.Output();

    // Three cases in one list: api may use the route, op has a role that may not, and ghost has no
    // line in the password file. The list's own "password" values are just asterisks; the ones
    // that count are in the file.
    ASSERT_TRUE(broker_.Publish("users/list",
                                R"([{"name":"api","role":40,"rights":0,"password":"****"},)"
                                R"({"name":"op","role":100,"rights":0,"password":"****"},)"
                                R"({"name":"ghost","role":40,"rights":0,"password":"****"}])",
                                true));
    ASSERT_TRUE(program_.WaitLog("[I] received user list: [{\"name\":\"api\""))
        << program_.Output();
    ASSERT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();

    HttpReply forbidden = Get(httpPort_, "/v1/doors", "op", "pw1");
    // Right password, wrong role: 403 instead of 401. The log shows both steps, authentication
    // with 200 and then authorization with 403.
    EXPECT_EQ(403, forbidden.status) << program_.Output();
    EXPECT_TRUE(forbidden.Has("Content-Type: application/json")) << forbidden.head;
    EXPECT_EQ(kForbiddenBody, forbidden.body);
    ASSERT_TRUE(program_.WaitLog("[N] Authentication, interface: Api, username: op, status: 200"));
    ASSERT_TRUE(program_.WaitLog("[N] Authorization, interface: Api, username: op, status: 403"));

    HttpReply wrong = Get(httpPort_, "/v1/doors", "api", "pw1");
    EXPECT_EQ(401, wrong.status);
    EXPECT_EQ(kUnauthorizedBody, wrong.body);
    ASSERT_TRUE(program_.WaitLog("[N] Authentication, interface: Api, username: api, status: 401"));
    // A wrong password also leaves two lines, 401 and 403, although the client gets just the 401.
    ASSERT_TRUE(program_.WaitLog("[N] Authorization, interface: Api, username: api, status: 403"));

    // Being on the broker's list is not enough: without a stored password the login is refused.
    EXPECT_EQ(401, Get(httpPort_, "/v1/doors", "ghost", "pw").status);
    ASSERT_TRUE(
        program_.WaitLog("[N] Authentication, interface: Api, username: ghost, status: 401"));

    // Taken as the base for the count below, which must grow by the lines of one refused login and
    // no more.
    const int auditLines = CountOf(program_.Output(), "[N] ");
    // A route whose service never answers: 500 after its wait, empty, and no audit line.
    HttpReply found = Get(httpPort_, "/v1/log/calling", "api", "pw");
    EXPECT_EQ(500, found.status);
    EXPECT_TRUE(found.Has("Content-Type: application/json")) << found.head;
    EXPECT_EQ("", found.body);
    // The same account through another route: still no audit line for a route not found.
    EXPECT_EQ(404, Get(httpPort_, "/v1/doors/2/open", "api", "pw").status);
    // A refused login after them: its lines come behind whatever they wrote.
    const std::string refused = "[N] Authentication, interface: Api, username: api, status: 401";
    EXPECT_EQ(401, Get(httpPort_, "/v1/doors", "api", "pw1").status);
    ASSERT_TRUE(program_.WaitLog(refused, 2)) << program_.Output();
    // The two are the Authentication and Authorization lines of that refused login. The 500 and
    // the 404 before it added nothing.
    EXPECT_EQ(auditLines + 2, CountOf(program_.Output(), "[N] ")) << program_.Output();

    // Outside "/v1": the server's own 404, whatever the credentials.
    HttpReply outside = Get(httpPort_, "/v1/../x", "api", "pw");
    EXPECT_EQ(404, outside.status);
    // The content type tells the web server's own page from the API's answers, which are JSON.
    EXPECT_TRUE(outside.Has("Content-Type: text/html")) << outside.head;

    // Every line goes to the syslog receiver without its level tag, under the program's tag.
    for (const char* line :
         {"[Quenta]: Authentication, interface: Api, username: op, status: 200",
          "[Quenta]: Authorization, interface: Api, username: op, status: 403",
          "[Quenta]: Authorization, interface: Api, username: api, status: 403"}) {
        EXPECT_FALSE(syslog.WaitFor(line).empty()) << line;
    }
    for (const std::string& line : syslog.Lines()) {
        if (line.find("Authentication,") != std::string::npos) {
            // A match sought from position 0 means that the line starts with it. 69 is 8 * 8 + 5,
            // where 5 is the severity of a notice.
            EXPECT_EQ(0u, line.rfind("<69>", 0)) << line;  // user facility bit, notice
        }
    }

    // No password nor credential text in any log.
    const std::string output = program_.Output();
    // Encoded forms are searched for as well: "cHcx" is "pw1" in Base64 and "YXBpOnB3" is
    // "api:pw", just as Get sends them. "Basic " would give away a logged header.
    for (const char* secret : {"pw1", "cHcx", "YXBpOnB3", "Basic "}) {
        EXPECT_EQ(std::string::npos, output.find(secret)) << secret;
        for (const std::string& line : syslog.Lines()) {
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
    }
}

TEST_F(QuentaProgramTest, GarbageAccountListsAreRefusedAndTheTokensKept) {
    WritePasswords("api:pw\n");
    ASSERT_EQ(1, SetSystemReady(true));
    Start();
    ASSERT_TRUE(WaitServing()) << program_.Output();
    const std::string good = R"([{"name":"api","role":40,"rights":0}])";
    ASSERT_TRUE(broker_.Publish("users/list", good, true));
    ASSERT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();

    // From text that is no JSON at all to JSON of the wrong shape: nothing, cut short, bytes that
    // are not UTF-8, very deep nesting, an object where an array is due, and an entry without
    // "rights".
    const std::vector<std::string> garbage = {
        "",
        "{",
        "[[[[[[[[",
        "\xff\xfe\xfd",
        std::string(20000, '['),
        R"({"name":"api"})",
        R"([{"name":"api","role":40}])",
    };
    for (const std::string& payload : garbage) {
        ASSERT_TRUE(broker_.Publish("users/list", payload));
    }
    // Seven payloads, seven refusals: each is turned down by itself and none is passed over
    // silently.
    ASSERT_TRUE(program_.WaitLog("[E] user list refused: not an account list",
                                 static_cast<int>(garbage.size())))
        << program_.Output();
    // 500 and not 401: the login still works, so the tokens of the good list were kept.
    EXPECT_EQ(500, Get(httpPort_, "/v1/doors", "api", "pw").status);
    // -1 with no time to wait means the program is still running, after the deeply nested payload
    // as well.
    EXPECT_EQ(-1, program_.WaitExit(0ms));

    // A real list still replaces them.
    ASSERT_TRUE(broker_.Publish("users/list", "[]"));
    EXPECT_TRUE(WaitStatus("api", "pw", 401)) << program_.Output();
    ASSERT_TRUE(broker_.Publish("users/list", good));
    EXPECT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();
}

// An account a restore created is locked: its stored password opens no REST login, nor does an
// empty one.
TEST_F(QuentaProgramTest, LockedAndEmptyPasswordsOpenNoLogin) {
    // The login below uses exactly this stored text, so a plain comparison would match. It has to
    // be refused for what it is, not for being different.
    const std::string locked = "#" + std::string(43, 'L');
    WritePasswords("api:pw\nlocked:" + locked + "\nempty:\n");
    ASSERT_EQ(1, SetSystemReady(true));
    Start();
    ASSERT_TRUE(WaitServing()) << program_.Output();
    ASSERT_TRUE(broker_.Publish("users/list",
                                R"([{"name":"api","role":40,"rights":0},)"
                                R"({"name":"locked","role":40,"rights":0},)"
                                R"({"name":"empty","role":40,"rights":0}])",
                                true));
    // api is in the same list, so its login shows that the list has been applied and that the
    // refusals below are not just early ones.
    ASSERT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();
    EXPECT_EQ(401, Get(httpPort_, "/v1/doors", "locked", locked).status);
    // Get still sends a header here, holding "empty:", because it leaves the credentials out only
    // when the user is empty.
    EXPECT_EQ(401, Get(httpPort_, "/v1/doors", "empty", "").status);
}

// Received texts reach the log with every secret masked by its parsed key, whatever its case or
// escapes, and cut to a bounded length.
TEST_F(QuentaProgramTest, ReceivedTextsAreLoggedMaskedAndBounded) {
    WritePasswords("api:pw\n");
    ASSERT_EQ(1, SetSystemReady(true));
    // The program asks for the user list once it has subscribed: the texts below go after that.
    TestSubscriber asked(broker_.Port(), {"users/list/retrieve"});
    ASSERT_TRUE(asked.Start());
    Start();
    ASSERT_TRUE(WaitServing()) << program_.Output();
    ASSERT_TRUE(asked.WaitFor(1)) << program_.Output();

    // The secret stands behind 2000 other accounts, so this one message tries both the masking and
    // the cutting of a long text.
    std::string longList = "[";
    for (int i = 0; i < 2000; ++i) {
        longList += R"({"name":"user)" + std::to_string(i) + R"(","role":0,"rights":0},)";
    }
    longList += R"({"name":"last","role":0,"rights":0,"password":"Leak0x"}])";
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"users/list", R"([{"name":"a","pass\u0077ord":"Leak1x")"},
        {"users/list", R"([{"name":"a","role":40,"rights":0,"PASS\u0057ORD":"Leak2x"}])"},
        {"users/list", R"([{"name":"a","role":40,"rights":0,"Password":12345678}])"},
        {"users/list", longList},
        {"updater/camera/status", std::string(100000, 'E')},
        {"settings/sip/get",
         R"({"account0":"<sip:100:Leak3x@h;transport=udp>;auth_pass=Leak4x;AUTH_PASS=Leak5x;)"
         R"(StunPass=Leak6x;Auth_Pass = Leak7x","account1":"","regTimeout":5,)"
         R"("regCycleInterval":60,)"
         R"("regAttemptsInCycle":5})"},
    };
    for (const auto& [topic, payload] : messages) {
        ASSERT_TRUE(broker_.Publish(topic, payload));
    }
    ASSERT_TRUE(program_.WaitLog("[E] error while updating:  EEEE")) << program_.Output();
    // Auth_Pass is the last parameter of the last message, so its warning shows that the SIP text
    // has been worked through.
    ASSERT_TRUE(program_.WaitLog("[W] unknown parameter Auth_Pass")) << program_.Output();
    // A harmless list sent at the end marks the point where the earlier lists have been logged;
    // the output is read after that.
    ASSERT_TRUE(broker_.Publish("users/list", R"([{"name":"marker","role":40,"rights":0}])"));
    ASSERT_TRUE(program_.WaitLog(R"([I] received user list: [{"name":"marker")"))
        << program_.Output();

    const std::string output = program_.Output();
    // Unknown parameters are named alone, also under a spelling no masking takes for a password.
    EXPECT_EQ(1, CountOf(output, "[W] unknown parameter AUTH_PASS")) << output;
    EXPECT_EQ(1, CountOf(output, "[W] unknown parameter StunPass")) << output;
    // The key appears decoded, and its value is replaced by asterisks.
    EXPECT_EQ(1, CountOf(output, R"("PASSWORD":"****")")) << output;
    // The value was the bare number 12345678: masking goes by the key and covers more than
    // strings.
    EXPECT_EQ(1, CountOf(output, R"("Password":"****")")) << output;
    for (const char* secret : {"Leak0x", "Leak1x", "Leak2x", "Leak3x", "Leak4x", "Leak5x", "Leak6x",
                               "Leak7x", "12345678"}) {
        EXPECT_EQ(std::string::npos, output.find(secret)) << secret;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The camera status alone had 100000 characters, so without a cut its line would be far
        // over this limit.
        EXPECT_LE(line.size(), 1200u) << line.substr(0, 200);
    }
}

// No credentials unless a user is given; at most 10 s a request.
CurlReply Curl(const std::string& folder, int port, const std::string& method,
               const std::string& path, const std::string& body, const std::string& user = "",
               const std::string& password = "") {
    // The final 60 is the time limit in seconds that the harness takes as its last argument.
    return quenta_test::Curl(folder, port, method, path, body, user, password, 60);
}

TEST_F(QuentaProgramTest, BrokenSectionsWarnAndTheCachedPolicyStaysUnset) {
    ASSERT_NO_FATAL_FAILURE(ServeApiAlone());

    // Each topic is paired with the warning its broken payload must cause. "{" is JSON cut short,
    // so it fails whatever fields the section has.
    const std::vector<std::pair<std::string, std::string>> sections = {
        {"settings/common/get", "[W] error while parsing common settings"},
        {"settings/lan/get", "[W] error while parsing lan settings"},
        {"settings/security/get", "[W] error while parsing password policy settings"},
        {"settings/sip/get", "[W] error while parsing sip settings"},
        {"settings/display/get", "[W] error while parsing display settings"},
        {"settings/syslog/get", "[W] syslog settings parse failed"},
        {"settings/updates/ftp/get", "[W] ftp update settings parse failed"},
        {"settings/backup/get", "[W] ftp backup settings parse failed"},
        {"settings/photoevents/ftp/get", "[W] ftp image server settings parse failed"},
        {"settings/photoevents/get", "[W] ftp image event settings parsing failed"},
        {"settings/wiegandreader/get", "[W] wiegand settings parse failed"},
        {"settings/nfcreader/get", "[W] nfc reader settings parse failed"},
        {"settings/facedetection/get", "[W] face detection settings parse failed"},
        {"settings/motiondetection/get", "[W] motion detection settings parse failed"},
        {"settings/audio/get", "[W] system audio settings parse failed"},
        {"settings/audioapp/get", "[W] app audio settings parse failed"},
        {"settings/audionotify/get", "[W] notify speaker settings parse failed"},
        {"settings/audiortsp/get", "[W] rtsp audio settings parse failed"},
        {"settings/video/get", "[W] error while parsing video settings"},
        {"settings/qvnevents204/get", "[W] door left open timeout parse failed"},
        {"settings/incoming/get", "[W] incoming call settings parse failed"},
        {"settings/time/get", "[W] error while parsing time settings"},
        {"settings/webrtc/get", "[W] webrtc settings parse failed"},
        {"settings/osd/get", "[W] error while parsing osd settings"},
        {"settings/ukd/get", "[W] error while parsing ukd settings"},
        {"settings/ports/get", "[W] ports settings parse failed"},
        {"settings/ble/get", "[W] ble settings parse failed"},
        {"settings/mode/freepassage/get", "[W] free passage mode settings parse failed"},
    };
    // The totals further down rest on this number: a section added to the table changes them too.
    ASSERT_EQ(28u, sections.size());
    for (const auto& [topic, warning] : sections) {
        ASSERT_TRUE(broker_.Publish(topic, "{"));
    }
    ASSERT_TRUE(broker_.Publish("device/info", "{"));
    ASSERT_TRUE(
        broker_.Publish("settings/webrtc/get", R"({"stunAddress":"a","stunPassword":"b"})"));
    // The second webrtc text is valid JSON but lacks fields, and is refused in the same way. As
    // the last message sent, its warning also tells that the others have been handled.
    ASSERT_TRUE(program_.WaitLog("[W] webrtc settings parse failed", 2)) << program_.Output();
    // The event manager reads the two photo sections too, with warnings of its own.
    for (const auto& [topic, warning] : sections) {
        EXPECT_EQ(topic == "settings/webrtc/get" || topic == "settings/photoevents/get" ? 2 : 1,
                  CountOf(program_.Output(), warning))
            << topic;
    }
    EXPECT_EQ(1, CountOf(program_.Output(),
                         "[W] ftp image server settings received, but can't parse address"));
    // 28 sections, one more each for webrtc and photoevents, and the address warning: 28 + 2 + 1 =
    // 31. The broken "device/info" therefore adds no warning.
    EXPECT_EQ(31, CountOf(program_.Output(), "[W] ")) << program_.Output();

    CurlReply policy = Curl(root_.Path(), httpPort_, "GET", "/v1/settings/security/password_policy",
                            "", "api", "pw");
    // With its only policy text refused, the program has nothing to show and answers an empty 500,
    // not a made-up default.
    EXPECT_EQ(500, policy.status);
    EXPECT_EQ("", policy.body);
}

TEST_F(QuentaProgramTest, AccountRoutesRefuseStrangersAndBadBodiesAndKeepServing) {
    WritePasswords("api:pw\nop:pw1\n");
    ASSERT_EQ(1, SetSystemReady(true));
    Start();
    ASSERT_TRUE(WaitServing()) << program_.Output();
    ASSERT_TRUE(broker_.Publish("users/list",
                                R"([{"name":"api","role":40,"rights":0},)"
                                R"({"name":"op","role":100,"rights":0}])",
                                true));
    ASSERT_TRUE(WaitStatus("api", "pw", 500)) << program_.Output();
    const std::string folder = root_.Path();

    // Every route here must turn away both a stranger and an operator before it looks at the body.
    const std::pair<const char*, const char*> accountRoutes[] = {
        {"GET", "/v1/settings/account"},
        {"POST", "/v1/settings/account"},
        {"DELETE", "/v1/settings/account"},
        {"PATCH", "/v1/settings/account/password"},
        {"PATCH", "/v1/settings/account/rights"},
        {"GET", "/v1/settings/security/password_policy"},
        {"PATCH", "/v1/settings/security/password_policy"},
    };
    for (const auto& [method, path] : accountRoutes) {
        SCOPED_TRACE(std::string(method) + " " + path);
        // The body "{}" lacks every parameter, so a 401 or 403 instead of a 400 shows that the
        // credentials are checked first.
        CurlReply stranger = Curl(folder, httpPort_, method, path, "{}");
        EXPECT_EQ(401, stranger.status);
        EXPECT_EQ(kUnauthorizedBody, stranger.body);
        CurlReply operatorReply = Curl(folder, httpPort_, method, path, "{}", "op", "pw1");
        EXPECT_EQ(403, operatorReply.status);
        EXPECT_EQ(kForbiddenBody, operatorReply.body);
        // A GET is left out because it takes nothing from a body.
        if (std::string(method) != "GET") {
            CurlReply garbage = Curl(folder, httpPort_, method, path, "{not json", "api", "pw");
            EXPECT_EQ(400, garbage.status);
            // A broken body is a 400 everywhere, but POST answers it with an empty body and the
            // other routes with code 26.
            EXPECT_EQ(std::string(method) == "POST"
                          ? ""
                          : R"({"error":{"message":"Wrong JSON format","code":26}})",
                      garbage.body);
        }
    }
    // The list that came before the request is no answer to it: nobody answers, so no list.
    const char kNoList[] = R"({"error":{"message":"Internal error","code":8}})";
    CurlReply silent = Curl(folder, httpPort_, "GET", "/v1/settings/account", "", "api", "pw");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ(kNoList, silent.body);
    // The intercom's part: the request is answered with the list.
    CurlReply listed;
    {
        // Lives in this block only: once it is gone, nobody answers again, and the requests below
        // count on that.
        AnsweringPeer intercom({"users/list/retrieve"});
        intercom.Answer("users/list/retrieve", {{"users/list", R"([{"name":"api","role":40,)"
                                                               R"("rights":0},{"name":"op",)"
                                                               R"("role":100,"rights":0}])"}});
        ASSERT_TRUE(intercom.Start(broker_.Port()));
        listed = Curl(folder, httpPort_, "GET", "/v1/settings/account", "", "api", "pw");
    }
    EXPECT_EQ(200, listed.status);
    // Role numbers come back as names, 40 as "api_user" and 100 as "operator", and the rights are
    // not shown.
    EXPECT_EQ(R"([{"account":"api","role":"api_user"},{"account":"op","role":"operator"}])",
              listed.body);

    // Nobody answers: a read fails, and a change sent is not confirmed.
    const std::tuple<const char*, const char*, int> unbuilt[] = {
        {"GET", "/v1/doors", 500},
        {"GET", "/v1/log/calling", 500},
        {"GET", "/v1/image", 500},
        {"DELETE", "/v1/settings/sound_notify/ringing", 504},
    };
    for (const auto& [method, path, status] : unbuilt) {
        // A failed read gives 500, but the DELETE gives 504: the change went out and its result is
        // unknown.
        EXPECT_EQ(status, Curl(folder, httpPort_, method, path, "", "api", "pw").status) << path;
    }
    EXPECT_EQ(404, Curl(folder, httpPort_, "GET", "/v1/doors/2/open", "", "api", "pw").status);
    EXPECT_EQ(500, Curl(folder, httpPort_, "GET", "/v1/doors", "", "api", "pw").status);

    // A list the intercom sent on its own (op is an api_user now), then the broker goes down: the
    // request reaches nobody, and the list from before is no answer.
    ASSERT_TRUE(broker_.Publish("users/list",
                                R"([{"name":"api","role":40,"rights":0},)"
                                R"({"name":"op","role":40,"rights":0}])",
                                true));
    // op was refused with 403 under its old role, so any other status shows that the new list is
    // in use. The program then holds a fresh list when the broker stops, and must still not offer
    // it as an answer.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Curl(folder, httpPort_, "GET", "/v1/settings/security/password_policy", "", "op",
                        "pw1")
                       .status != 403;
        },
        std::chrono::seconds(60)));
    broker_.Stop();
    CurlReply down = Curl(folder, httpPort_, "GET", "/v1/settings/account", "", "api", "pw");
    EXPECT_EQ(500, down.status);
    // The bare internal error, or with why once the broker was seen away.
    EXPECT_TRUE(down.body == kNoList ||
                down.body.find("Internal error, no broker connection") != std::string::npos)
        << down.body;
    // Losing the broker fails the request, not the program.
    EXPECT_TRUE(program_.Running());
}

}  // namespace
