/*
 * Drives FtpClient through login, directory change, store, retrieve and append, and checks its
 * results, the commands it sends and the lines it logs. A scripted server plays one fixed dialogue
 * and records the commands, which makes odd replies, silence and dropped connections possible; a
 * real server shows that files arrive unchanged. With the scripted server, the client usually
 * lives in an inner scope: its destructor sends QUIT, then Finish ends the dialogue, and only then
 * are the recorded lines and the variables filled by the script read.
 */
#include "common/system/FtpClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/FtpTestServers.h"
#include "tests/support/LogCapture.h"

using ftp_test::PyFtpServer;
using ftp_test::ScriptedFtpServer;
using Session = ScriptedFtpServer::Session;

namespace {

// Matches at the start of a line only, so a command or log text quoted further along does not
// count.
bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Bytes a text-mode transfer would damage: line ends of both kinds, NUL and high bytes.
std::string BinaryBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Multiples of 7 become CR and other multiples of 5 LF. The rest take the low byte of i *
        // 31, which is 0 at i = 256 and 0xBA at i = 6.
        bytes[i] = static_cast<char>(i % 7 == 0 ? '\r' : i % 5 == 0 ? '\n' : (i * 31) & 0xFF);
    }
    return bytes;
}

// One call of the retrieve handler. The bytes are copied, so they can be checked after the
// transfer without relying on the handler's pointer.
struct Chunk {
    int status;
    std::string bytes;
};

}  // namespace

TEST(FtpClientTest, PassiveReplyGivesHostAndPort) {
    struct Case {
        const char* reply;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // The last two numbers are the high and low byte of the port: 195 * 256 + 81 = 50001. The
    // refused rows lack a bracket or a number, or hold one outside 0 to 255.
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,20,195,81).\r\n", true, "192.168.1.20", 50001},
        {"227 (127,0,0,1,0,21)", true, "127.0.0.1", 21},
        {"227 Entering Passive Mode 192,168,1,20,195,81\r\n", false, "", 0},
        {"227 (192,168,1,20,195)\r\n", false, "", 0},
        {"227 (192,168,1,20,195,81\r\n", false, "", 0},
        {"227 (192,168,1,256,195,81)\r\n", false, "", 0},
        {"227 (192,168,-1,20,195,81)\r\n", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(FtpClient::ParsePasvReply(c.reply, host, port), c.ok) << c.reply;
        // The outputs are compared only after success; what a refused reply leaves in them is not
        // fixed here.
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpClientTest, EmptyUserLogsInAnonymouslyInBinaryTypeAndQuitsOnDestruction) {
    ScriptedFtpServer server([](Session& s) { s.GreetAndLogin(); });
    {
        // The password given here has no "@" while the PASS line must contain one, so an anonymous
        // login does not simply send the caller's password.
        FtpClient client("", "ignored");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_TRUE(client.Login());
        EXPECT_TRUE(client.LoggedIn());
    }
    // Comes after the client's scope, otherwise the QUIT from its destructor could be missing from
    // the recorded lines.
    server.Finish();
    std::vector<std::string> lines = server.Lines();
    // Stops the test on a wrong count, as the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "USER anonymous");
    EXPECT_EQ(lines[1].rfind("PASS ", 0), 0u);
    EXPECT_NE(lines[1].find('@'), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "TYPE I");
    // The space after QUIT is part of the line the client sends.
    EXPECT_EQ(lines[3], "QUIT ");
}

TEST(FtpClientTest, OnlyAOneLine230ReplyIsALogin) {
    struct Case {
        std::vector<std::string> parts;  // the PASS reply, in separate sends
        bool loggedIn;
    };
    // The client judges the first piece it receives: "230-" opens a multi-line reply and "23" is
    // incomplete, so neither is a login, even though a good 230 line follows.
    const Case cases[] = {
        {{"230 Login successful.\r\n"}, true},
        {{"230-Welcome\r\n230 Login successful.\r\n"}, false},
        {{"23", "0 Login successful.\r\n"}, false},
        {{"530 Login incorrect.\r\n"}, false},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server([&](Session& s) {
            s.Send("220 ready\r\n");
            s.ReadLine();
            s.Send("331 password\r\n");
            s.ReadLine();
            for (const std::string& part : c.parts) {
                s.Send(part);
                // The pause keeps two sends from reaching the client in a single receive, which
                // would turn the split reply into a whole one.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        FtpClient::Options options;
        // The script sends nothing after the PASS reply, so a short time-out bounds any further
        // receive.
        options.receiveTimeoutMs = 500;
        {
            FtpClient client("user", "secret", options);
            ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
            EXPECT_EQ(client.Login(), c.loggedIn) << c.parts[0];
            EXPECT_EQ(client.LoggedIn(), c.loggedIn);
        }
        server.Finish();
        EXPECT_EQ(server.Lines()[1], "PASS secret");
        // Without a login there is no QUIT.
        EXPECT_EQ(Has(server.Lines(), "QUIT"), c.loggedIn);
    }
}

TEST(FtpClientTest, ChangesDirectoryOnceAndRefusesLineBreaksInArguments) {
    // Answers a single directory change. A second command sent by mistake would show up in the
    // recorded lines.
    ScriptedFtpServer server([](Session& s) {
        s.GreetAndLogin();
        s.ReadLine();
        s.Send("250 ok\r\n");
    });
    {
        FtpClient client("user", "secret");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        EXPECT_FALSE(client.ChangeDirectory("x\r\nDELE y"));
        // The length is given because the literal alone would end at the NUL and pass just "x".
        EXPECT_FALSE(client.ChangeDirectory(std::string("x\0DELE y", 8)));
        // An empty name means staying where the session is: it succeeds without a CWD.
        EXPECT_TRUE(client.ChangeDirectory(""));
        EXPECT_TRUE(client.ChangeDirectory("a"));
        EXPECT_EQ(client.CurrentDirectory(), "a");
        // Asking for the current directory again succeeds without a command, while another
        // directory is refused once one has been entered.
        EXPECT_TRUE(client.ChangeDirectory("a"));
        EXPECT_FALSE(client.ChangeDirectory("b"));
        EXPECT_FALSE(client.SendFile("f\nDELE y", std::string("data")));
        EXPECT_FALSE(
            client.RetrieveFile("f\rDELE y", 16, [](int, const uint8_t*, size_t) { return true; }));
    }
    server.Finish();
    // The complete list proves that the refused names never reached the server, not even as a
    // harmless first half.
    EXPECT_EQ(server.Lines(),
              (std::vector<std::string>{"USER user", "PASS secret", "TYPE I", "CWD a", "QUIT "}));
}

TEST(FtpClientTest, RetrieveFailsBeforeAnyDataConnectionWithoutAUsableSize) {
    // A size of zero, a refusal, a number with a letter behind it, no number at all and one too
    // large for 64 bits all have to end the retrieve.
    for (const char* sizeReply : {"213 0\r\n", "550 No such file.\r\n", "213 12a\r\n", "213\r\n",
                                  "213 99999999999999999999999\r\n"}) {
        ScriptedFtpServer server([&](Session& s) {
            s.GreetAndLogin();
            s.ReadLine();
            s.Send(sizeReply);
        });
        int calls = 0;
        {
            FtpClient client("user", "secret");
            ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
            ASSERT_TRUE(client.Login());
            EXPECT_FALSE(client.RetrieveFile("backup.dat", 64, [&](int, const uint8_t*, size_t) {
                ++calls;
                return true;
            })) << sizeReply;
        }
        server.Finish();
        // The handler must not run at all, so a caller never sees an empty or partial file in
        // these cases.
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(Has(server.Lines(), "PASV")) << sizeReply;
        EXPECT_EQ(server.DataConnections(), 0);
    }
}

TEST(FtpClientTest, DataGoesToTheControlPeerWhateverHostThePassiveReplyNames) {
    // Filled by the script and read only after Finish, when the dialogue is over.
    std::string received;
    ScriptedFtpServer server([&](Session& s) {
        s.GreetAndLogin();
        s.ReadLine();
        // A host that is not this server: the data must not go there.
        s.OfferPassive("10,255,255,1");
        // If the client goes to the named host instead, no data connection arrives here; the
        // script gives up and the checks below fail.
        if (!s.AcceptData()) {
            return;
        }
        s.ReadLine();
        s.Send("150 go\r\n");
        received = s.ReadDataToEnd();
        s.Send("226 done\r\n");
    });
    {
        FtpClient client("user", "secret");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        EXPECT_TRUE(client.SendFile("b.dat", std::vector<uint8_t>{1, 2, 3, 0, 13, 10}));
    }
    server.Finish();
    // The length is needed because the fourth byte is NUL and would end the literal.
    EXPECT_EQ(received, std::string("\1\2\3\0\r\n", 6));
    EXPECT_TRUE(Has(server.Lines(), "STOR b.dat"));
}

TEST(FtpClientTest, TransfersWithNothingMoreToReadDoNotWaitForAFinalReply) {
    // Each script leaves the control connection silent after its transfer reply: a client that
    // waited for another reply would sit out its receive time-out.
    struct Case {
        const char* name;
        bool store;
        const char* transferReply;
        bool result;
    };
    // The third row puts both replies into one send, so the client has to find the 226 in what it
    // already received instead of asking for more.
    const Case cases[] = {
        {"refused store", true, "553 Not allowed.\r\n", false},
        {"refused retrieve", false, "550 Not allowed.\r\n", false},
        {"start and end in one receive", false, "150 go\r\n226 done\r\n", true},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server([&](Session& s) {
            s.GreetAndLogin();
            // Only a retrieve asks for the size first; a store goes straight to the passive
            // request.
            if (!c.store) {
                s.ReadLine();
                s.Send("213 4\r\n");
            }
            s.ReadLine();
            s.OfferPassive();
            if (!s.AcceptData()) {
                return;
            }
            s.ReadLine();
            s.Send(c.transferReply);
            s.SendData("abcd");
            s.CloseData();
        });
        FtpClient::Options options;
        // Twice the two seconds allowed below, so one needless wait for a reply is certain to
        // break the limit.
        options.receiveTimeoutMs = 4000;
        FtpClient client("user", "secret", options);
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        // Started after the login, so the limit covers the transfer alone.
        auto start = std::chrono::steady_clock::now();
        std::string bytes;
        bool result = c.store ? client.SendFile("f", std::string("data"))
                              : client.RetrieveFile("f", 16, [&](int, const uint8_t* d, size_t n) {
                                    bytes.append(reinterpret_cast<const char*>(d), n);
                                    return true;
                                });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        if (c.result) {
            EXPECT_EQ(bytes, "abcd");
        }
    }
}

// The data connection closes as well when the server gives up half-way: only its final 226 or
// 250 makes a transfer whole, and a retrieve hands over its last piece only then.
TEST(FtpClientTest, ATransferCountsOnlyOnTheServersFinalWord) {
    struct Case {
        const char* name;
        const char* finalReply;  // nullptr: the control connection drops instead
        bool result;
    };
    // A multi-line reply is judged by its code like a single line. The last row has no reply at
    // all, and a lost control connection must count as a failure even though the data arrived
    // whole.
    const Case cases[] = {
        {"226", "226 Transfer complete.\r\n", true},
        {"250", "250 Requested file action okay.\r\n", true},
        {"451", "451 Local error in processing.\r\n", false},
        {"426", "426 Connection closed; transfer aborted.\r\n", false},
        {"multi-line 451", "451-Disk full\r\n451 Aborted.\r\n", false},
        {"dropped", nullptr, false},
    };
    // Both directions run through the same endings, since a closed data connection looks the same
    // for a complete file and for a broken one.
    for (bool store : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store ? "store " : "retrieve ") + c.name);
            std::string received;
            ScriptedFtpServer server([&](Session& s) {
                s.GreetAndLogin();
                // The announced size of 4 matches "abcd", so in the failing rows nothing but the
                // final reply is wrong.
                if (!store) {
                    s.ReadLine();
                    s.Send("213 4\r\n");
                }
                s.ReadLine();
                if (!s.StartTransfer()) {
                    return;
                }
                if (store) {
                    received = s.ReadDataToEnd();
                } else {
                    s.SendData("abcd");
                    s.CloseData();
                }
                if (c.finalReply != nullptr) {
                    s.Send(c.finalReply);
                } else {
                    s.Reset();
                }
            });
            LogCapture log;
            std::vector<Chunk> chunks;
            bool result = false;
            {
                FtpClient::Options options;
                options.receiveTimeoutMs = 4000;
                FtpClient client("user", "secret", options);
                ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
                ASSERT_TRUE(client.Login());
                result =
                    store
                        ? client.SendFile("f", std::string("data"))
                        : client.RetrieveFile("f", 16, [&](int status, const uint8_t* d, size_t n) {
                              chunks.push_back(
                                  {status, std::string(reinterpret_cast<const char*>(d), n)});
                              return true;
                          });
            }
            // The client has quit: the dialogue is over.
            server.Finish();
            EXPECT_EQ(result, c.result);
            if (store) {
                EXPECT_EQ(received, "data");
            } else {
                // The piece that ends the file is the caller's only when the file is whole.
                EXPECT_EQ(chunks.size(), c.result ? 1u : 0u);
                // EXPECT_EQ does not stop the test, so the first chunk is touched only if there is
                // one.
                if (!chunks.empty()) {
                    EXPECT_EQ(chunks[0].status, FtpClient::kLastChunk);
                    EXPECT_EQ(chunks[0].bytes, "abcd");
                }
            }
            // Checked in both directions: the error line must appear for a failed transfer and
            // must be absent for a good one.
            EXPECT_EQ(
                Has(log.Lines(), store ? "[E] FtpClient::SendFile: transfer of f not completed"
                                       : "[E] FtpClient::RetrieveFile: transfer of f not "
                                         "completed"),
                !c.result);
        }
    }
}

TEST(FtpClientTest, SilentServerFailsAfterTheReceiveTimeOut) {
    // Runs with a short time-out and with the client's default, so the default is shown to take
    // effect as well.
    for (int timeoutMs : {300, FtpClient::Options().receiveTimeoutMs}) {
        ScriptedFtpServer server([](Session& s) {
            s.Send("220 ready\r\n");
            s.Silence();
        });
        FtpClient::Options options;
        options.receiveTimeoutMs = timeoutMs;
        FtpClient client("user", "secret", options);
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.Login());
        auto waited = std::chrono::steady_clock::now() - start;
        // Two receives (after USER and after PASS) each wait out the time-out.
        EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs * 2 - 100));
    }
}

TEST(FtpClientTest, FailedSendIsLoggedOnTheProgramsSinksOnly) {
    for (bool brokerLog : {true, false}) {
        ScriptedFtpServer server([](Session& s) {
            s.Send("220 ready\r\n");
            s.Reset();
        });
        LogCapture log;
        FtpClient::Options options;
        options.brokerLog = brokerLog;
        options.receiveTimeoutMs = 500;
        FtpClient client("user", "secret", options);
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        // Waits until the server has dropped the connection. Without this, the client's first send
        // could still succeed and the logged error would depend on timing.
        server.Finish();
        EXPECT_FALSE(client.Login());
        bool logged = false;
        for (const std::string& line : log.Lines()) {
            // Only the fixed start is compared, because the text after the comma depends on the
            // error.
            logged |= line.rfind("[E] FtpClient::SendData: Can't send data, ", 0) == 0;
        }
        // The API program's client keeps its errors off the log hook that feeds the broker.
        EXPECT_EQ(logged, brokerLog);
    }
}

TEST(FtpClientTest, StoresAndRetrievesBinaryFilesOnARealServer) {
    PyFtpServer server("backup", "pass1");
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(mkdir(server.Path("a").c_str(), 0755), 0);
    // Exactly 2 * 65536 bytes, so that one of the chunk sizes below divides the file evenly.
    const std::string bytes = BinaryBytes(131072);
    {
        FtpClient client("backup", "pass1");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        ASSERT_TRUE(client.ChangeDirectory("a"));
        ASSERT_TRUE(client.StoreFile("big.dat", bytes.data(), bytes.size()));
    }
    ASSERT_EQ(ftp_test::ReadFile(server.Path("a/big.dat")), bytes);
    // Written straight to the server's directory, so this retrieve does not depend on the client's
    // own store.
    ftp_test::WriteFile(server.Path("a/small.dat"), "small\r\nfile");

    struct Case {
        const char* name;
        size_t chunkSize;
        std::vector<int> statuses;
    };
    // Status 1 marks the first piece, 2 a middle one and 3 the last; a file that fits in one piece
    // gives just 3. With 50000 the pieces are 50000, 50000 and 31072 bytes. With 65536 the file is
    // used up after two full pieces, and the last one comes empty. Chunk size 0 gives a single
    // empty last piece and still succeeds.
    const Case cases[] = {
        {"big.dat", 65536, {1, 2, 3}},
        {"big.dat", 50000, {1, 2, 3}},
        {"small.dat", 65536, {3}},
        {"small.dat", 0, {3}},
    };
    for (const Case& c : cases) {
        FtpClient client("backup", "pass1");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        ASSERT_TRUE(client.ChangeDirectory("a"));
        std::vector<Chunk> chunks;
        EXPECT_TRUE(client.RetrieveFile(
            c.name, c.chunkSize,
            [&](int status, const uint8_t* data, size_t length) {
                chunks.push_back(
                    {status, std::string(reinterpret_cast<const char*>(data), length)});
                return true;
            }))
            << c.name << " " << c.chunkSize;
        std::vector<int> statuses;
        std::string all;
        for (const Chunk& chunk : chunks) {
            statuses.push_back(chunk.status);
            all += chunk.bytes;
            // Pieces before the last must be full; only the last may be shorter or empty.
            if (chunk.status != FtpClient::kLastChunk) {
                EXPECT_EQ(chunk.bytes.size(), c.chunkSize);
            }
        }
        EXPECT_EQ(statuses, c.statuses) << c.name << " " << c.chunkSize;
        if (c.chunkSize != 0) {
            EXPECT_EQ(all, ftp_test::ReadFile(server.Path(std::string("a/") + c.name)));
        } else {
            EXPECT_TRUE(all.empty());
        }
        // The count picks out big.dat, as small.dat has the same chunk size but a single piece,
        // and it guards the index.
        if (c.chunkSize == 65536 && statuses.size() == 3) {
            EXPECT_TRUE(chunks[2].bytes.empty());
        }
    }
}

TEST(FtpClientTest, HandlerRefusalAndMissingFilesFailOnARealServer) {
    PyFtpServer server("backup", "pass1");
    ASSERT_TRUE(server.Running());
    // 200000 bytes make four pieces of up to 65536, so a handler that refuses the first leaves
    // three that must not be delivered.
    ftp_test::WriteFile(server.Path("big.dat"), BinaryBytes(200000));

    FtpClient client("backup", "pass1");
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Login());
    int calls = 0;
    EXPECT_FALSE(client.RetrieveFile("big.dat", 65536, [&](int, const uint8_t*, size_t) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
    // The connection stays usable after a stopped transfer and a missing file.
    EXPECT_FALSE(client.RetrieveFile("missing.dat", 65536,
                                     [](int, const uint8_t*, size_t) { return true; }));
    // The store works only if the client has not mistaken a leftover reply from the stopped
    // transfer for the answer to a new command.
    EXPECT_TRUE(client.SendFile("after.dat", std::string("after")));
    EXPECT_EQ(ftp_test::ReadFile(server.Path("after.dat")), "after");
}

TEST(FtpClientTest, LoginAndAppendOnARealServer) {
    PyFtpServer server("backup", "pass1");
    ASSERT_TRUE(server.Running());
    {
        FtpClient client("backup", "wrong");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_FALSE(client.Login());
        // Appending needs a login.
        EXPECT_FALSE(client.AppendToFile("log.txt", "x"));
    }
    {
        FtpClient::Options options;
        // With this option off, appending is refused even though the login succeeded.
        options.append = false;
        FtpClient client("backup", "pass1", options);
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        EXPECT_FALSE(client.AppendToFile("log.txt", "x"));
    }
    // Starts after the two refused appends, so the lines checked below come from the successful
    // session alone.
    LogCapture log;
    {
        FtpClient client("backup", "pass1");
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(client.Login());
        EXPECT_TRUE(client.SendFile("log.txt", std::string("{\"a\":1")));
        // Adds to the file stored just before over the same login; the two parts together make one
        // complete JSON text.
        EXPECT_TRUE(client.AppendToFile("log.txt", ",\"b\":[]}"));
        // Appending nothing succeeds and leaves the file as it is.
        EXPECT_TRUE(client.AppendToFile("log.txt", ""));
    }
    EXPECT_EQ(ftp_test::ReadFile(server.Path("log.txt")), "{\"a\":1,\"b\":[]}");
    EXPECT_TRUE(log.Contains("[W] FtpClient::SendFile: append text successfully"));
    bool pasvLine = false;
    bool finalLine = false;
    for (const std::string& line : log.Lines()) {
        // Matched by prefix up to the reply code, since the rest of a 227 reply carries a port
        // that changes from run to run.
        pasvLine |= line.rfind("[W] FtpClient::AppendToFile: Receive data after PASV: 227", 0) == 0;
        finalLine |=
            line.rfind("[W] FtpClient::SendFile: Receive data after transfer: 226", 0) == 0;
    }
    EXPECT_TRUE(pasvLine);
    EXPECT_TRUE(finalLine);
}

TEST(FtpClientTest, AnonymousUploadOnARealServer) {
    // Created without a user name or password, so it takes the anonymous login that an empty user
    // leads to.
    PyFtpServer server;
    ASSERT_TRUE(server.Running());
    FtpClient client("", "");
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Login());
    EXPECT_TRUE(client.SendFile("anon.dat", std::string("line\r\nend\n")));
    // A CRLF and a bare LF both survive, which a text-mode transfer would not guarantee.
    EXPECT_EQ(ftp_test::ReadFile(server.Path("anon.dat")), "line\r\nend\n");
    FtpClient nowhere("", "");
    // A port picked as free has no listener, so Connect itself has to report the failure.
    EXPECT_FALSE(nowhere.Connect("127.0.0.1", PickFreePort()));
}
