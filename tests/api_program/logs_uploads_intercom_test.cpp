// Quenta beside the real intercom program and a board simulator: the calling, passing and system
// logs read from the files the intercom's log services keep, an alias table imported through the
// intercom's directory and exported back, and the display picture carried to the board. curl is
// the client, multipart uploads included.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/api_program/TestBitmap.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kAliasHeader[] = "k;v;ct;uc;akc;os;dtuc";

// Rows of a table: the text after each "\r\n" split off, the header left out.
std::vector<std::string> TableRows(const std::string& table) {
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end = table.find("\r\n"); end != std::string::npos;
         end = table.find("\r\n", start)) {
        rows.push_back(table.substr(start, end - start));
        start = end + 2;
    }
    if (start < table.size()) {
        rows.push_back(table.substr(start));
    }
    if (!rows.empty() && rows[0] == kAliasHeader) {
        rows.erase(rows.begin());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The pictures the board received, rebuilt from its recorded chunk frames (a 4-byte stamp, a
// flag, the number of chunks still to come, 4096 bytes). A chunk sent again replaces its copy.
std::vector<std::string> BoardPictures(const std::string& frames, size_t pictureBytes) {
    constexpr size_t kFrame = 4102, kData = 4096;
    const size_t chunks = (pictureBytes + kData - 1) / kData;
    std::vector<std::string> pictures;
    std::vector<std::string> current(chunks);
    size_t filled = 0;
    for (size_t at = 0; at + kFrame <= frames.size(); at += kFrame) {
        const size_t left = static_cast<uint8_t>(frames[at + 5]);
        if (left >= chunks) {
            continue;
        }
        const size_t index = chunks - 1 - left;
        if (index == 0 && filled == chunks) {
            std::string picture;
            for (const std::string& c : current) {
                picture += c;
            }
            pictures.push_back(picture.substr(0, pictureBytes));
            current.assign(chunks, std::string());
            filled = 0;
        }
        filled += current[index].empty() ? 1 : 0;
        current[index] = frames.substr(at + 6, kData);
    }
    if (filled == chunks) {
        std::string picture;
        for (const std::string& c : current) {
            picture += c;
        }
        pictures.push_back(picture.substr(0, pictureBytes));
    }
    return pictures;
}

class LogsUploadsIntercomTest : public IntercomQuentaTest {
protected:
    LogsUploadsIntercomTest() : IntercomQuentaTest("lut", 90) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        board_.Send("record 39 " + ImageFrames());
        added_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                  std::vector<std::string>{"aliases/add"});
        ASSERT_TRUE(added_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_TRUE(intercom_.WaitLog("[I] PeriphBoard rx SettingsReceived", 1, 60000))
            << intercom_.Log();
        // The intercom reads a whole log before its first chunk.
        LengthenFirstAnswerWaits();
        // A section the intercom publishes is cached: Quenta is on the broker.
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd", 30000));
    }
    void TearDown() override {
        EXPECT_EQ(std::string::npos, quenta_.Output().find("runtime error")) << quenta_.Output();
        EXPECT_EQ(std::string::npos, intercom_.Log().find("runtime error")) << intercom_.Log();
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    void WriteDeviceFile(const std::string& devicePath, const std::string& text) {
        std::ofstream(root_.Root().Make(devicePath), std::ios::binary) << text;
    }
    std::string ImageFrames() const { return root_.Root().Path() + "/image-frames.bin"; }
    // The content type of a GET's reply.
    std::string ContentType(const std::string& path) {
        const std::string command =
            "curl -s -m 60 -o /dev/null -w '%{content_type}' -u 'api_user:" +
            std::string(kApiPassword) + "' 'http://127.0.0.1:" + std::to_string(httpPort_) + path +
            "'";
        std::string type;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n = 0;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                type.append(buffer, n);
            }
            pclose(pipe);
        }
        return type;
    }
    std::vector<std::string> Added() const {
        std::vector<std::string> found;
        for (const TestMessage& m : added_->Messages()) {
            found.push_back(m.payload);
        }
        return found;
    }

    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> added_;
};

TEST_F(LogsUploadsIntercomTest, CallingAndPassingLogsComeFromTheIntercomsFiles) {
    const struct {
        const char* file;  // nullptr: no file
        const char* reply;
    } calling[] = {
        {R"([{"tm":"14-12-2026 10:00:00","k":"12","v":"1012","ct":100,"cs":1,"d":30},)"
         R"({"tm":"14-12-2026 10:02:00","k":"7","v":"","ct":50,"cs":3,"d":0},)"
         R"({"tm":"14-12-2026 10:03:00","k":"9","v":"109","ct":251,"cs":2,"d":0},)"
         R"({"tm":"14-12-2026 10:04:00","k":"5","v":"105","ct":1,"cs":0,"d":2}])",
         R"([{"datetime":"14-12-2026 10:00:00","room":"12","number":"1012","status":"Answered",)"
         R"("duration":30,"type":"sip_p2p"},)"
         R"({"datetime":"14-12-2026 10:02:00","room":"7","number":"","status":"",)"
         R"("duration":0,"type":"incoming to analog"},)"
         R"({"datetime":"14-12-2026 10:03:00","room":"9","number":"109","status":"Missed",)"
         R"("duration":0,"type":"incoming to analog"},)"
         R"({"datetime":"14-12-2026 10:04:00","room":"5","number":"105","status":"",)"
         R"("duration":2,"type":"analog"}])"},
        // The intercom takes a damaged file for an empty log.
        {R"([{"tm":"14-12-2026 10:00:00","k":"12","v":"1012","ct":100,"cs":1}])", "[]"},
        {"not a log", "[]"},
        {nullptr, "[]"},
    };
    for (const auto& c : calling) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "no file");
        const std::string path = root_.Root().Make("/storage0/CallingLog.dat");
        std::remove(path.c_str());
        if (c.file != nullptr) {
            WriteDeviceFile("/storage0/CallingLog.dat", c.file);
        }
        Reply reply = Curl("GET", "/v1/log/calling", "");
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ(c.reply, reply.body);
    }

    const std::string passing =
        R"([{"datetime":"14-12-2026 10:05:00","access":"Panel web API","room":"",)"
        R"("message":"api_user","outputs":1,"status":"denied"},)"
        R"({"datetime":"14-12-2026 10:06:00","access":"","room":"31","message":"iot",)"
        R"("outputs":2,"status":""})";
    WriteDeviceFile("/storage0/PassingLog.dat",
                    R"([{"tm":"14-12-2026 10:05:00","at":6,"k":"","m":"api_user","o":1,"d":true},)"
                    R"({"tm":"14-12-2026 10:06:00","at":8,"k":"31","m":"iot","o":2,"d":false}])");
    Reply read = Curl("GET", "/v1/log/passing", "");
    EXPECT_EQ(200, read.status);
    EXPECT_EQ(passing + "]", read.body);

    // A refused code: the intercom adds its own record to the file it keeps, after its store delay.
    ASSERT_TRUE(
        broker_.Publish("events/access", R"({"state":4,"message":"code: 5555","id":"","outs":0})"));
    std::string grown;
    ASSERT_TRUE(WaitUntil(
        [&] {
            grown = Curl("GET", "/v1/log/passing", "").body;
            return grown.size() > passing.size() + 1;
        },
        60000))
        << grown << intercom_.Log();
    EXPECT_EQ(0u, grown.find(passing + ",{\"datetime\":\"")) << grown;
    EXPECT_NE(std::string::npos,
              grown.find(R"("access":"Unlock code","room":"","message":"code: 5555",)"
                         R"("outputs":0,"status":"denied"}])"))
        << grown;

    // Without the intercom the log is not known: 500 after the wait, never an empty list.
    intercom_.Stop();
    const auto before = Clock::now();
    Reply silent = Curl("GET", "/v1/log/calling", "");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ("", silent.body);
    EXPECT_GE(Clock::now() - before, milliseconds(4900));
}

TEST_F(LogsUploadsIntercomTest, SystemLogComesInOrderFromTheIntercomsReader) {
    // The rotated file is read before the current one; "beta" lines come one message each, back
    // to back.
    std::string rotated, current, beta, betaAfterMarker;
    bool marked = false;
    for (int i = 0; i < 160; ++i) {
        std::string line = "Dec 14 09:" + std::to_string(10 + i / 60) + ":" +
                           std::to_string(10 + i % 60) + " panel intercom: line " +
                           std::to_string(i) + (i % 3 == 0 ? " alpha" : " beta") +
                           (i == 70 ? " marker" : "") + "\n";
        (i < 100 ? rotated : current) += line;
        if (i % 3 != 0) {
            beta += line;
            betaAfterMarker += marked ? line : "";
        }
        marked = marked || i == 70;
    }
    // Blocks of whole lines without a filter: well past one block of the reader.
    std::string filler;
    for (int i = 0; filler.size() < 1200000; ++i) {
        filler += "Dec 14 10:00:00 panel sysd: filler line " + std::to_string(i) + " gamma\n";
    }
    WriteDeviceFile("/storage0/log/messages.1", rotated);
    WriteDeviceFile("/storage0/log/messages", current + filler);

    const std::string kDone = "Log transfer complete";
    const struct {
        const char* method;
        const char* body;
        std::string reply;
    } cases[] = {
        {"POST", R"({"filter":"beta"})", beta + kDone},
        {"GET", R"({"filter":"beta"})", beta + kDone},
        {"POST", R"({"filter":"beta","from":"marker"})", betaAfterMarker + kDone},
        {"POST", R"({"filter":"no such text"})", "Text not found" + kDone},
        {"GET", R"({"filter":""})", rotated + current + filler + kDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body);
        Reply reply = Curl(c.method, "/v1/log/system", c.body);
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ(c.reply.size(), reply.body.size());
        EXPECT_TRUE(c.reply == reply.body) << reply.body.substr(0, 400);
    }

    intercom_.Stop();
    const auto before = Clock::now();
    Reply silent = Curl("POST", "/v1/log/system", R"({"filter":"beta"})");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ("", silent.body);
    EXPECT_GE(Clock::now() - before, milliseconds(4900));
}

// Another reader asking for the log before and while a transfer runs gets its own chunks; the
// transfer's answer holds only the lines its own filter found.
TEST_F(LogsUploadsIntercomTest, SystemLogTakesOnlyItsOwnTransfersChunks) {
    std::string text;
    std::string own;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "Dec 14 10:00:00 panel sysd: line " + std::to_string(i) +
                                 (i % 2 == 0 ? " OWN" : " FOO") + "\n";
        text += line;
        own += i % 2 == 0 ? line : "";
    }
    WriteDeviceFile("/storage0/log/messages", text);
    TestSubscriber chunks(broker_.Port(), {"logs/message"});
    ASSERT_TRUE(chunks.Start());

    std::atomic<bool> reading{true};
    std::atomic<int> asked{0};
    std::thread other([&] {
        while (reading && asked < 5) {
            broker_.Publish("logs/message/retrieve", R"({"from":"","filter":"FOO","clientId":""})");
            ++asked;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return asked > 0; }, 60000));
    Reply reply = Curl("POST", "/v1/log/system", R"({"filter":"OWN"})");
    reading = false;
    other.join();
    EXPECT_EQ(200, reply.status) << quenta_.Output();
    EXPECT_EQ(reply.body.find("FOO"), std::string::npos) << reply.body.substr(0, 400);
    EXPECT_TRUE(reply.body == own + "Log transfer complete") << reply.body.substr(0, 400);
    // The other reader's transfers did run beside it.
    const std::vector<std::string> seen = chunks.Payloads("logs/message");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& chunk) {
        return chunk.find(" FOO\n") != std::string::npos;
    }));
}

// Past its 16 MB the answer keeps the newest records, whole lines from the first on, and its
// first line says how much of the oldest was left out.
TEST_F(LogsUploadsIntercomTest, SystemLogPastItsLimitKeepsTheNewestRecordsAndSaysSo) {
    std::string all;
    int record = 0;
    for (const char* file :
         {"/storage0/log/messages.2", "/storage0/log/messages.1", "/storage0/log/messages"}) {
        std::string text;
        while (text.size() < 6u << 20) {
            text += "Dec 14 10:00:00 panel sysd: record " + std::to_string(record++) + " gamma\n";
        }
        WriteDeviceFile(file, text);
        all += text;
    }
    all += "Log transfer complete";
    const size_t limit = 16u << 20;
    ASSERT_GT(all.size(), limit + (1u << 20));

    // A gap of a second between two chunks ends a transfer, and 18 MB through the broker may
    // have one on a machine busy under the sanitizers: that answer is an honest 500, so ask again.
    Reply reply;
    for (int attempt = 0; attempt < 3 && reply.status != 200; ++attempt) {
        reply = Curl("POST", "/v1/log/system", R"({"filter":""})");
    }
    ASSERT_EQ(200, reply.status) << quenta_.Output();
    const size_t lineEnd = reply.body.find('\n');
    ASSERT_NE(std::string::npos, lineEnd);
    const std::string notice = reply.body.substr(0, lineEnd + 1);
    const std::string kept = reply.body.substr(lineEnd + 1);
    // Whole chunks of whole lines go: at most one of the reader's blocks below the limit.
    EXPECT_LE(kept.size(), limit);
    EXPECT_GT(kept.size(), limit - (300u << 10));
    EXPECT_TRUE(kept == all.substr(all.size() - kept.size())) << kept.substr(0, 200);
    EXPECT_EQ("Dec 14", kept.substr(0, 6));
    EXPECT_EQ("Log shortened to its newest 16777216 bytes: the oldest " +
                  std::to_string(all.size() - kept.size()) + " bytes are left out\n",
              notice);
    EXPECT_TRUE(quenta_.WaitLog("[W] LogsClient::RetrieveMessageLog. the oldest"))
        << quenta_.Output();
}

// An intercom that stops for a while in the middle of a transfer leaves the log without its
// closing text: that is no log, however much of it came.
TEST_F(LogsUploadsIntercomTest, SystemLogWithoutItsClosingTextIsAnError) {
    // One message per matching line: a transfer long enough to be stopped in.
    std::string text;
    for (int i = 0; i < 60000; ++i) {
        text += "Dec 14 10:00:00 panel sysd: line " + std::to_string(i) + " beta\n";
    }
    WriteDeviceFile("/storage0/log/messages", text);
    TestSubscriber chunks(broker_.Port(), {"logs/message"});
    ASSERT_TRUE(chunks.Start());

    // Until the intercom has ended its transfer and Quenta has every chunk of it: the intercom
    // takes its requests one after another, so its answer to a calling log request comes behind
    // the last chunk, and a chunk still on its way would join the next request's answer.
    const auto transferOver = [&] {
        ASSERT_TRUE(WaitUntil(
            [&] { return chunks.Latest("logs/message") == "Log transfer complete"; }, 60000));
        ASSERT_EQ(200, Curl("GET", "/v1/log/calling", "").status) << quenta_.Output();
    };
    // The intercom is stopped once its transfer has begun; Quenta answers at the silence that
    // ends a transfer, while the intercom is still stopped. A pause that the transfer had
    // outrun (the whole log sent before it) or that came before Quenta's first chunk (a busy
    // machine may read the log for longer than Quenta waits for the first chunk, an honest 500
    // without the line) proves nothing, and is tried again.
    const std::string cutLine =
        "[E] LogsClient::RetrieveMessageLog. transfer ended without \"Log transfer complete\"";
    Reply reply;
    for (int attempt = 1;; ++attempt) {
        const size_t before = chunks.Messages().size();
        const int cutBefore = CountOf(quenta_.Output(), cutLine);
        std::thread request(
            [&] { reply = Curl("POST", "/v1/log/system", R"({"filter":"beta"})"); });
        const bool started = WaitUntil([&] { return chunks.Messages().size() > before; }, 60000);
        intercom_.Signal(SIGSTOP);
        request.join();
        intercom_.Signal(SIGCONT);
        ASSERT_TRUE(started);
        if (reply.status == 500 && quenta_.WaitLog(cutLine, cutBefore + 1, 60000)) {
            break;
        }
        ASSERT_LT(attempt, 5) << "the pause never came inside a transfer Quenta had begun: "
                              << reply.status << quenta_.Output();
        ASSERT_NO_FATAL_FAILURE(transferOver());
    }
    EXPECT_EQ(500, reply.status);
    EXPECT_EQ("", reply.body);

    // Once the intercom is back, the next request is whole again. Its one line is the last: the
    // intercom reads the whole log before the first chunk, which a busy machine may take longer
    // than Quenta's first wait for, an honest 500, so it is asked again then.
    ASSERT_NO_FATAL_FAILURE(transferOver());
    const std::string whole = "Dec 14 10:00:00 panel sysd: line 59999 beta\nLog transfer complete";
    Reply again;
    for (int attempt = 0; attempt < 5 && again.body != whole; ++attempt) {
        again = Curl("POST", "/v1/log/system", R"({"filter":"line 59999 beta"})");
    }
    EXPECT_EQ(200, again.status);
    EXPECT_EQ(whole, again.body);
}

TEST_F(LogsUploadsIntercomTest, AliasTableGoesThroughTheDirectoryAndComesBack) {
    Reply none = Curl("GET", "/v1/aliases/export", "");
    EXPECT_EQ(404, none.status);
    EXPECT_EQ("", none.body);
    EXPECT_EQ("text/plain", ContentType("/v1/aliases/export"));

    std::string table = std::string(kAliasHeader) + "\r\n";
    std::string kept;
    // Little more than one batch: the export reads the directory back ten records a request.
    for (int i = 0; i < 5100; ++i) {
        std::string row = std::to_string(1 + i) + ";" + std::to_string(100000 + i) + ";" +
                          std::to_string(i % 2) + ";" +
                          (i % 1000 == 0 ? std::to_string(500000 + i) : std::string()) + ";;" +
                          std::to_string(1 + i % 3) + ";0";
        table += row + "\r\n";
        kept += row + "\r\n";
        // Quotes keep a separator inside a text; the texts travel JSON-escaped.
        if (i == 4000) {
            table += "\"q\"\"1\\\";\"a;b\";0;;;1;0\r\n";
            kept += "q\"1\\;a;b;0;;;1;0\r\n";
        }
    }
    // The last line has no line end.
    table += "9999;777;0;;;2;0";
    kept += "9999;777;0;;;2;0\r\n";

    Reply imported = Curl("POST", "/v1/aliases/import", table, "api_user", kApiPassword, true);
    EXPECT_EQ(200, imported.status) << quenta_.Output() << intercom_.Log();
    EXPECT_EQ("", imported.body);
    ASSERT_TRUE(added_->WaitFor(2, 60000));
    const std::vector<std::string> batches = Added();
    ASSERT_EQ(2u, batches.size());
    EXPECT_GE(CountOf(batches[0], R"({"k":)"), 5000);
    EXPECT_EQ(5102, CountOf(batches[0], R"({"k":)") + CountOf(batches[1], R"({"k":)"));
    EXPECT_NE(
        std::string::npos,
        batches[0].find(R"({"k":"q\"1\\","v":"a;b","ct":0,"uc":"","akc":"","os":1,"dtuc":0})"));
    EXPECT_NE(
        std::string::npos,
        batches[1].find(R"({"k":"9999","v":"777","ct":0,"uc":"","akc":"","os":2,"dtuc":0}])"));
    for (const std::string& batch : batches) {
        EXPECT_EQ(0u, batch.find(R"({"username":"","interface":2,"settings":[)"));
        EXPECT_EQ(std::string::npos, batch.find(R"("8001")"));
        EXPECT_EQ(std::string::npos, batch.find(R"("8002")"));
    }

    Reply exported = Curl("GET", "/v1/aliases/export", "");
    EXPECT_EQ(200, exported.status);
    EXPECT_EQ(0u, exported.body.find(std::string(kAliasHeader) + "\r\n"));
    // The export quotes every text field, a quote inside doubled.
    std::string unquoted;
    bool quoted = false;
    for (size_t i = 0; i < exported.body.size(); ++i) {
        const char c = exported.body[i];
        if (c != '"') {
            unquoted += c;
        } else if (quoted && i + 1 < exported.body.size() && exported.body[i + 1] == '"') {
            unquoted += c;
            ++i;
        } else {
            quoted = !quoted;
        }
    }
    const std::vector<std::string> expected = TableRows(kept);
    const std::vector<std::string> rows = TableRows(unquoted);
    EXPECT_EQ(expected.size(), rows.size());
    EXPECT_TRUE(expected == rows) << exported.body.substr(0, 400);
}

// Rows at the directory's bounds fill the intercom's message limit long before 5000 of them: the
// import sends them in batches that each fit, and every row arrives.
TEST_F(LogsUploadsIntercomTest, LongRowsGoInBatchesThatFitTheMessageLimit) {
    constexpr int kRows = 3000;
    // A whole number field of control characters, each travelling as \u00XX: about 420 bytes of
    // JSON a row.
    const std::string value(64, '\x01');
    std::string table = std::string(kAliasHeader) + "\r\n";
    for (int i = 0; i < kRows; ++i) {
        table += std::to_string(10000000 + i) + ";" + value + ";0;;;1;0\r\n";
    }
    Reply imported = Curl("POST", "/v1/aliases/import", table, "api_user", kApiPassword, true);
    EXPECT_EQ(200, imported.status) << quenta_.Output() << intercom_.Log();
    ASSERT_TRUE(added_->WaitFor(2, 60000)) << intercom_.Log();
    int rows = 0;
    for (const std::string& batch : Added()) {
        EXPECT_LE(batch.size(), 1024u * 1024u);
        rows += CountOf(batch, R"({"k":)");
    }
    EXPECT_EQ(kRows, rows);
    EXPECT_EQ(0, CountOf(intercom_.Log(), "Message too large")) << intercom_.Log();
}

TEST_F(LogsUploadsIntercomTest, TableImportedAgainKeepsEachAliasOnce) {
    const std::string first = std::string(kAliasHeader) +
                              "\r\n21;5021;0;;;1;0\r\n22;5022;1;7788;;2;0\r\n23;5023;0;;;3;0\r\n";
    ASSERT_EQ(200, Curl("POST", "/v1/aliases/import", first, "api_user", kApiPassword, true).status)
        << intercom_.Log();
    // The same rows again, without the header, and one more: the directory drops what it holds
    // already (its non-unique warning), which still counts as imported.
    const std::string again = first.substr(first.find("\r\n") + 2) + "24;5024;0;;;1;0";
    Reply reply = Curl("POST", "/v1/aliases/import", again, "api_user", kApiPassword, true);
    EXPECT_EQ(200, reply.status) << intercom_.Log();
    ASSERT_TRUE(intercom_.WaitLog("Remove non-unique recs: 3", 1, 60000)) << intercom_.Log();
    Reply exported = Curl("GET", "/v1/aliases/export", "");
    EXPECT_EQ(200, exported.status);
    EXPECT_EQ(std::string(kAliasHeader) +
                  "\r\n\"21\";\"5021\";0;\"\";\"\";1;0\r\n\"22\";\"5022\";1;\"7788\";\"\";2;0\r\n"
                  "\"23\";\"5023\";0;\"\";\"\";3;0\r\n\"24\";\"5024\";0;\"\";\"\";1;0\r\n",
              exported.body);
}

TEST_F(LogsUploadsIntercomTest, DisplayPictureReachesTheBoardRowsReversed) {
    const std::string bitmap = Bitmap();
    std::string flipped = bitmap.substr(0, 1078);
    for (size_t row = 200; row-- > 0;) {
        flipped += bitmap.substr(1078 + row * 320, 320);
    }
    Reply uploaded = Curl("POST", "/v1/settings/image", bitmap, "api_user", kApiPassword, true);
    EXPECT_EQ(200, uploaded.status) << quenta_.Output() << intercom_.Log();
    EXPECT_EQ("", uploaded.body);
    ASSERT_TRUE(intercom_.WaitLog("[C] Display image uploaded", 1, 60000)) << intercom_.Log();
    // A POST without a picture of its own sends nothing; the next upload sends its own.
    EXPECT_EQ(400, Curl("POST", "/v1/settings/image", "").status) << intercom_.Log();
    EXPECT_EQ(200,
              Curl("POST", "/v1/settings/image", bitmap, "api_user", kApiPassword, true).status);
    ASSERT_TRUE(intercom_.WaitLog("[C] Display image uploaded", 2, 60000)) << intercom_.Log();

    for (size_t size : {65077u, 65079u}) {
        SCOPED_TRACE(size);
        const std::string file = size < bitmap.size() ? bitmap.substr(0, size) : bitmap + "x";
        EXPECT_EQ(400,
                  Curl("POST", "/v1/settings/image", file, "api_user", kApiPassword, true).status);
    }
    const std::vector<std::string> pictures = BoardPictures(ReadFile(ImageFrames()), 65078);
    ASSERT_EQ(2u, pictures.size());
    EXPECT_TRUE(pictures[0] == flipped);
    EXPECT_TRUE(pictures[1] == flipped);
}

}  // namespace
