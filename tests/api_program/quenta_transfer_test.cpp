// Quenta's log, upload and alias table routes run whole against scripted peers on a real broker:
// the intercom's log services, the display, the sound service and the directory answer as the
// script says (chunks back to back, a refused batch, silence). curl is the client, multipart
// uploads included.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/TagScope.h"
#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/api_program/TestBitmap.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;

// The tests compare whole reply bodies with these texts byte for byte, so the order of members and
// the missing spaces are part of what is checked.
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kUnauthorized[] =
    R"({"error":{"message":"Authentication required. Please authenticate using your )"
    R"(credentials via HTTP Basic Auth.","code":5}})";
const char kForbidden[] = R"({"error":{"message":"Access is forbidden","code":6}})";

// The status stays 0 when curl could not be started or got no HTTP reply, so a broken transport
// cannot pass for a status a test expects.
struct Reply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// A file that cannot be opened reads as an empty string. Request relies on this when curl wrote no
// body file: the reply then has an empty body.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The numbers of a JSON array of small integers, as bytes.
std::string BitmapBytes(const std::string& payload) {
    // Digits build up a value, and the first character that is no digit closes it: "[66,77,0]"
    // gives the three bytes 66, 77 and 0. The scan stops at the first closing bracket. Values are
    // taken to be 0 to 255, as the cast keeps one byte.
    std::string bytes;
    const size_t open = payload.find('[');
    if (open == std::string::npos) {
        return bytes;
    }
    int value = 0;
    bool inNumber = false;
    for (size_t i = open + 1; i < payload.size() && payload[i] != ']'; ++i) {
        if (payload[i] >= '0' && payload[i] <= '9') {
            value = value * 10 + (payload[i] - '0');
            // Without the flag, a second separator in a row, such as the space in "66, 77", would
            // add a zero byte that is not in the array.
            inNumber = true;
        } else if (inNumber) {
            bytes += static_cast<char>(value);
            value = 0;
            inNumber = false;
        }
    }
    // The closing bracket ends the loop before the last number has been stored, so it is added
    // here; an empty array adds nothing.
    if (inNumber) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Each test runs a real Quenta against its own broker and uses three tools from here: Request
// plays the HTTP client, AnswerWith scripts the peer's replies, and peer_.On shows what Quenta
// published. A test usually checks both ends, the HTTP reply and the messages behind it.
class QuentaTransferTest : public QuentaOnBrokerTest {
protected:
    QuentaTransferTest() : QuentaOnBrokerTest("qtt") {}
    // The peer is started ahead of Quenta, so it is there before the first request can be
    // published. A fatal assertion inside a helper only leaves that helper;
    // ASSERT_NO_FATAL_FAILURE makes SetUp stop as well.
    void SetUp() override {
        // The "api" account is the default login of Request. The "op" account has a valid password
        // too, but the routes under test refuse it.
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\nop:pw1\n"));
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        ASSERT_EQ(1, SetSystemReady(true));
        StartQuenta();
        ASSERT_NO_FATAL_FAILURE(ServeApiAndOperator(program_, broker_, httpPort_));
        ASSERT_TRUE(
            // Once the accounts are in, a POST without a table is refused for that alone.
            WaitUntil([&] { return Request("POST", "/v1/aliases/import", "").status == 400; }, 60s))
            << program_.Output();
    }
    void TearDown() override {
        // Quenta ends first, while the peer and the broker are still there, and only then are the
        // peer's script and the base class's parts taken down.
        EndQuenta();
        peer_.SetScript(nullptr);
        QuentaOnBrokerTest::TearDown();
    }

    // One request by curl; `file` set: a multipart upload of that file's bytes as part "file".
    Reply Request(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& file = "", const std::string& user = "api",
                  const std::string& password = "pw") {
        // A number of its own for each request keeps one reply from being read out of the files of
        // another. The counter is a plain int, so Request is to be called from the test's thread
        // only.
        const std::string tag = std::to_string(++serial_);
        const std::string in = root_.Path() + "/in-" + tag;
        const std::string out = root_.Path() + "/out-" + tag;
        const std::string headers = root_.Path() + "/headers-" + tag;
        // The limit of 90 seconds must stay above the longest wait a test expects, the 60 seconds
        // of a system log transfer; otherwise curl would give up first and the status would be 0.
        // With the body sent to a file by -o, only the status code is left on standard output.
        std::string command =
            "curl -s -m 90 -o '" + out + "' -D '" + headers + "' -w '%{http_code}' -X " + method;
        if (!file.empty()) {
            std::ofstream(in, std::ios::binary) << file;
            // The part carries a file name with directory steps in it instead of the scratch
            // file's own. The upload tests still expect success, so the name a client gives must
            // not matter to the routes.
            command += " -F 'file=@" + in + ";filename=../../etc/passwd'";
        } else {
            std::ofstream(in, std::ios::binary) << body;
            // The option --data-binary sends the bytes as they are, while plain -d would strip
            // line ends from the file, which an import table needs. The body is sent with GET as
            // well, as the system log route requires.
            command += " -H 'Content-Type: application/json' --data-binary @'" + in + "'";
        }
        // An empty user leaves the login out altogether, which is a different case from a wrong
        // password.
        if (!user.empty()) {
            command += " -u '" + user + ":" + password + "'";
        }
        command += " 'http://127.0.0.1:" + std::to_string(httpPort_) + path + "'";
        Reply reply;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return reply;
        }
        // At most 15 of the 16 bytes are read, so the terminating zero written at index n stays
        // inside the array.
        char code[16] = {};
        size_t n = fread(code, 1, sizeof code - 1, pipe);
        // Closing the pipe waits for curl to exit, so the body and header files are complete
        // before they are read below.
        pclose(pipe);
        code[n] = '\0';
        reply.status = std::atoi(code);
        reply.body = ReadAll(out);
        // The header file can hold more than one header block, for instance an interim 100
        // Continue before the final reply. The loop runs to the end, so the last Content-Type
        // wins.
        std::istringstream lines(ReadAll(headers));
        for (std::string line; std::getline(lines, line);) {
            // Asking rfind for position 0 tests for a prefix. The two spellings are both 13
            // characters long with the colon, which is where the value is cut below.
            if (line.rfind("Content-Type:", 0) == 0 || line.rfind("content-type:", 0) == 0) {
                reply.contentType = line.substr(13);
                reply.contentType.erase(0, reply.contentType.find_first_not_of(' '));
                // The call to getline removes only the line feed, so the carriage return of the
                // HTTP line end is still there: " text/plain\r" becomes "text/plain".
                reply.contentType.erase(reply.contentType.find_last_not_of("\r ") + 1);
            }
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        std::remove(headers.c_str());
        return reply;
    }
    // The peer answers each message of a topic with (topic, payload) pairs.
    using Answers = std::function<std::vector<std::pair<TopicId, std::string>>(
        const std::string& topic, const std::string& payload)>;
    // The script is tied to the returned scope, so the caller has to keep it in a local variable.
    // The function object is copied, but what it captures by reference is not: tests declare those
    // variables before the scope, so that they are destroyed after it.
    [[nodiscard]] BrokerPeer::ScriptScope AnswerWith(Answers answers) {
        return peer_.Run(
            [answers](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
                // The answers go out in the order of the list, so a script decides by that order
                // which chunk or notice comes first.
                for (const auto& [answerTopic, text] : answers(topic, payload)) {
                    peer.Publish(answerTopic, text);
                }
            });
    }
    // Returns the messages of a topic that came after an earlier count of them. The minimum keeps
    // the start inside the list even if the mark is larger than its size.
    std::vector<std::string> Since(TopicId topic, size_t mark) {
        std::vector<std::string> all = peer_.On(topic);
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                        all.end());
    }

    int serial_ = 0;
    // The topics the peer listens to. A topic left out here would look as if Quenta had sent
    // nothing on it, and the checks for an empty list would pass without proving anything;
    // TOPIC_SETTINGS_COMMON_SET is listed for such a check alone, as no script answers it.
    BrokerPeer peer_{{TOPIC_LOGS_CALLING_RETRIEVE, TOPIC_LOGS_PASSING_RETRIEVE,
                      TOPIC_LOGS_MESSAGE_RETRIEVE, TOPIC_IMAGE_UPLOAD, TOPIC_SOUND_UPLOAD_RINGING,
                      TOPIC_SOUND_UPLOAD_NOTIFYTENANTS, TOPIC_SOUND_DELETE, TOPIC_ALIASES_ADD,
                      TOPIC_ALIASES_FILTER_ALIAS, TOPIC_SETTINGS_COMMON_SET}};
};

TEST_F(QuentaTransferTest, CallingAndPassingLogsBecomeReadableEntries) {
    std::atomic<int> mode{0};  // 0 entries, 1 "[]", 2 an object, 3 no JSON, 4 silence
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        const bool calling = topic == Topic(TOPIC_LOGS_CALLING_RETRIEVE);
        const TopicId answer = calling ? TOPIC_LOGS_CALLING : TOPIC_LOGS_PASSING;
        // Some entries are there to be dropped. Of the calls, the one with cs 2 and ct 0 and the
        // bare 7 do not show up in the reply; of the passings, the one without "o" does not. One
        // odd entry must not spoil its neighbours.
        const char* texts[] = {
            calling ? R"([{"tm":"01.02.2026 10:00","k":"12","v":"1012","ct":100,"cs":1,"d":30},)"
                      R"({"tm":"x","k":"13","v":"1013","ct":0,"cs":2},)"
                      R"(7,{"tm":"02.02.2026 11:00","k":"14","v":"1014","ct":50,"cs":3,"d":0}])"
                    : R"([{"tm":"t1","at":6,"k":"5","m":"open","o":1,"d":true},)"
                      R"({"tm":"t2","at":8,"k":"","m":"m\"q","o":3,"d":false},)"
                      R"({"tm":"t3","at":1,"k":"6","m":"no outputs","d":false}])",
            "[]", R"({"tm":"t"})", "not json"};
        // Mode 4 has no text in the array, so the test both produces the silence and keeps the
        // index in range.
        if (mode < 4) {
            answers.emplace_back(answer, texts[mode]);
        }
        return answers;
    });
    Reply calling = Request("GET", "/v1/log/calling", "");
    EXPECT_EQ(200, calling.status);
    // The codes come back as words: cs 1 reads "Answered" and cs 3 gives an empty status, while ct
    // 100 reads "sip_p2p" and ct 50 "incoming to analog".
    EXPECT_EQ(R"([{"datetime":"01.02.2026 10:00","room":"12","number":"1012","status":"Answered",)"
              R"("duration":30,"type":"sip_p2p"},{"datetime":"02.02.2026 11:00","room":"14",)"
              R"("number":"1014","status":"","duration":0,"type":"incoming to analog"}])",
              calling.body);
    ASSERT_FALSE(peer_.On(TOPIC_LOGS_CALLING_RETRIEVE).empty());
    // The request is the time as decimal seconds, no JSON.
    const std::string time = peer_.On(TOPIC_LOGS_CALLING_RETRIEVE)[0];
    EXPECT_EQ(std::string::npos, time.find_first_not_of("0123456789")) << time;

    Reply passing = Request("GET", "/v1/log/passing", "");
    EXPECT_EQ(200, passing.status);
    // Here "at" 6 reads "Panel web API" and 8 gives an empty access, and "d" true reads "denied"
    // while false leaves the status empty. The quote inside the second message must come out
    // escaped again.
    EXPECT_EQ(R"([{"datetime":"t1","access":"Panel web API","room":"5","message":"open",)"
              R"("outputs":1,"status":"denied"},{"datetime":"t2","access":"","room":"",)"
              R"("message":"m\"q","outputs":3,"status":""}])",
              passing.body);

    // An empty array and an object in place of the array both count as a log without entries,
    // status 200. Only text that is no JSON at all is an error, as mode 3 shows.
    for (int m : {1, 2}) {
        mode = m;
        for (const char* path : {"/v1/log/calling", "/v1/log/passing"}) {
            Reply empty = Request("GET", path, "");
            EXPECT_EQ(200, empty.status) << path << m;
            EXPECT_EQ("[]", empty.body) << path << m;
        }
    }
    mode = 3;
    Reply garbage = Request("GET", "/v1/log/passing", "");
    EXPECT_EQ(500, garbage.status);
    EXPECT_EQ("", garbage.body);
    mode = 4;
    const auto before = Clock::now();
    Reply silent = Request("GET", "/v1/log/calling", "");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ("", silent.body);
    // The lower bound proves that the route waited for an answer before it failed, and did not
    // give up at once.
    EXPECT_GE(Clock::now() - before, 4900ms);
}

TEST_F(QuentaTransferTest, SystemLogCollectsEveryChunkInOrder) {
    // With 0 chunks the script leaves out the closing line too, so the same variable also produces
    // a silent log service.
    std::atomic<int> chunks{50};
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_LOGS_MESSAGE_RETRIEVE)) {
            for (int i = 0; i < chunks; ++i) {
                answers.emplace_back(TOPIC_LOGS_MESSAGE, "line " + std::to_string(i) + " beta\n");
            }
            if (chunks > 0) {
                // This line marks the end of the transfer. It is also part of the expected reply,
                // so the route must pass it on and not swallow it.
                answers.emplace_back(TOPIC_LOGS_MESSAGE, "Log transfer complete");
            }
        }
        return answers;
    });
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        expected += "line " + std::to_string(i) + " beta\n";
    }
    expected += "Log transfer complete";
    // Both methods take the request in the body.
    for (const char* method : {"GET", "POST"}) {
        // Both rounds publish on the same topic, so the mark separates the request of this round
        // from the one before.
        const size_t mark = peer_.On(TOPIC_LOGS_MESSAGE_RETRIEVE).size();
        Reply log = Request(method, "/v1/log/system", R"({"filter":"beta"})");
        EXPECT_EQ(200, log.status) << method;
        EXPECT_EQ(expected, log.body) << method;
        const std::vector<std::string> asked = Since(TOPIC_LOGS_MESSAGE_RETRIEVE, mark);
        ASSERT_EQ(1u, asked.size()) << method;
        // A "from" that the client did not give goes out as an empty string, not as a missing
        // member.
        EXPECT_EQ(R"({"from":"","filter":"beta","clientId":""})", asked[0]);
    }

    // The three requests that follow must be refused before anything is published. The count taken
    // here is compared again after them.
    const size_t mark = peer_.On(TOPIC_LOGS_MESSAGE_RETRIEVE).size();
    Reply missing = Request("POST", "/v1/log/system", "{}");
    EXPECT_EQ(400, missing.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong parameters, 'filter'","code":1}})", missing.body);
    // A filter of the wrong type is refused with 400 just like a missing one, and is not turned
    // into text.
    Reply wrongType = Request("GET", "/v1/log/system", R"({"filter":5})");
    EXPECT_EQ(400, wrongType.status);
    Reply garbage = Request("POST", "/v1/log/system", "filter=beta");
    EXPECT_EQ(400, garbage.status);
    EXPECT_EQ(kWrongJson, garbage.body);
    EXPECT_EQ(mark, peer_.On(TOPIC_LOGS_MESSAGE_RETRIEVE).size());

    chunks = 0;
    const auto before = Clock::now();
    Reply silent = Request("POST", "/v1/log/system", R"({"filter":"beta","from":"x"})");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ("", silent.body);
    EXPECT_GE(Clock::now() - before, 4900ms);
    EXPECT_EQ(R"({"from":"x","filter":"beta","clientId":""})",
              peer_.On(TOPIC_LOGS_MESSAGE_RETRIEVE).back());
}

TEST_F(QuentaTransferTest, SystemLogThatNeverEndsIsStoppedAtItsTimeLimit) {
    // A log service that keeps publishing chunks of the transfer asked for, never falling silent
    // for a second.
    std::atomic<MqttTag> asked{0};
    // The tag of the request is read inside the handler, while the request's message is being
    // handled, and kept for the flood thread. A value of 0 means that nothing has been asked yet.
    auto asking = peer_.Run([&](BrokerPeer&, const std::string& topic, const std::string&) {
        if (topic == Topic(TOPIC_LOGS_MESSAGE_RETRIEVE)) {
            asked = MqttCurrentTag();
        }
    });
    std::atomic<bool> publishing{true};
    std::thread flood([&] {
        // The loop also watches `publishing`, so the thread can still be ended if the request
        // never reaches the peer.
        while (publishing && asked == 0) {
            std::this_thread::sleep_for(10ms);
        }
        // The thread publishes under the tag of the request, so that its chunks belong to the
        // transfer Quenta is waiting for.
        const TagScope tag(asked);
        for (int i = 0; publishing; ++i) {
            peer_.Publish(TOPIC_LOGS_MESSAGE, "line " + std::to_string(i) + " beta\n");
            // One chunk every 100 ms keeps the pauses far below a second, so that a lull cannot
            // end the transfer and only the overall time limit can.
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto before = Clock::now();
    Reply log = Request("POST", "/v1/log/system", R"({"filter":"beta"})");
    const auto took = Clock::now() - before;
    // The route's error reply, not a part of the log as if it were all of it.
    EXPECT_EQ(500, log.status);
    EXPECT_EQ("", log.body);
    // The limit is 60000 ms, and one second of slack is left for the measurement. The reply must
    // still come before curl's own 90 seconds are over, or the status above would be 0.
    EXPECT_GE(took, 59s);
    // The program's output may be seen later than the HTTP reply, so the line is waited for and
    // not looked up once.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return program_.Output().find(
                       "[E] LogsClient::RetrieveMessageLog. transfer stopped "
                       "at its time limit, 60000 ms") != std::string::npos;
        },
        60s))
        << program_.Output();
    // The API answers again while the flood goes on.
    EXPECT_EQ(400, Request("POST", "/v1/aliases/import", "").status);
    // The flag must be cleared before the join, or the join would never return. Between the start
    // of the thread and this point only EXPECT checks are used: a failed ASSERT would leave the
    // test with the thread still joinable, and its destructor would end the whole process.
    publishing = false;
    flood.join();
}

TEST_F(QuentaTransferTest, DisplayImageGoesTopDownAndEveryPostSendsTheSamePicture) {
    std::atomic<bool> answer{true};
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_IMAGE_UPLOAD) && answer) {
            answers.emplace_back(TOPIC_DEVICE_ANSWERS, R"({"p":0,"m":"Display image uploaded"})");
        }
        return answers;
    });
    const std::string bitmap = Bitmap();
    // The picture is 65078 bytes: 1078 ahead of the pixels, which stay in place, then 200 rows of
    // 320 bytes.
    std::string flipped = bitmap.substr(0, 1078);
    // The rows are copied from last to first: row 199 at offset 64758 comes first, row 0 at offset
    // 1078 last. The index is unsigned, so it is tested before it is lowered and the loop ends
    // after row 0.
    for (size_t row = 200; row-- > 0;) {
        flipped += bitmap.substr(1078 + row * 320, 320);
    }
    Reply uploaded = Request("POST", "/v1/settings/image", "", bitmap);
    EXPECT_EQ(200, uploaded.status) << program_.Output();
    EXPECT_EQ("text/plain", uploaded.contentType);
    EXPECT_EQ("", uploaded.body);
    // A POST without a picture of its own sends nothing: the last one is not sent again.
    Reply again = Request("POST", "/v1/settings/image", "");
    EXPECT_EQ(400, again.status);
    const std::vector<std::string> sent = peer_.On(TOPIC_IMAGE_UPLOAD);
    ASSERT_EQ(1u, sent.size());
    // The picture travels as a JSON array of decimal numbers, not as raw bytes; 66 and 77 are the
    // letters "BM" that open a bitmap file.
    EXPECT_EQ(0u, sent[0].find(R"({"bitmap":[66,77,)"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both pictures in full.
    EXPECT_TRUE(BitmapBytes(sent[0]) == flipped);
    // Each upload sends its own picture the same way up.
    EXPECT_EQ(200, Request("POST", "/v1/settings/image", "", bitmap).status);
    ASSERT_EQ(2u, peer_.On(TOPIC_IMAGE_UPLOAD).size());
    EXPECT_EQ(sent[0], peer_.On(TOPIC_IMAGE_UPLOAD)[1]);

    // One byte short, one byte over and far over the exact size of 65078. The longer files are the
    // valid picture with filler behind it, one 'x' for 65079 and 4922 for 70000, so the size alone
    // is what is refused.
    for (size_t size : {65077u, 65079u, 70000u}) {
        const std::string file =
            size < bitmap.size() ? bitmap.substr(0, size) : bitmap + std::string(size - 65078, 'x');
        Reply refused = Request("POST", "/v1/settings/image", "", file);
        EXPECT_EQ(400, refused.status) << size;
        EXPECT_EQ("text/plain", refused.contentType) << size;
    }
    EXPECT_EQ(2u, peer_.On(TOPIC_IMAGE_UPLOAD).size());
}

TEST_F(QuentaTransferTest, SoundsAreSentRawWithinTheirLimitsAndDeletedOnConfirmation) {
    std::atomic<bool> answer{true};
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        // Without an answer the peer still records the message, which gives the case of a delete
        // that nobody confirms.
        if (!answer) {
            return answers;
        }
        if (topic == Topic(TOPIC_SOUND_UPLOAD_RINGING) ||
            topic == Topic(TOPIC_SOUND_UPLOAD_NOTIFYTENANTS)) {
            answers.emplace_back(TOPIC_SOUND_ANSWERS,
                                 R"({"p":0,"m":"File successfully uploaded"})");
        } else if (topic == Topic(TOPIC_SOUND_DELETE)) {
            answers.emplace_back(TOPIC_SOUND_ANSWERS, R"({"p":0,"m":"File successfully deleted"})");
        }
        return answers;
    });
    // The largest ringing sound the sound program stores.
    std::string sound(262143, '\0');
    for (size_t i = 0; i < sound.size(); ++i) {
        // The pattern starts 0, 16, 32, 49 and so holds zero bytes and values that are not text. A
        // sound handled as a zero-terminated string would arrive cut short.
        sound[i] = static_cast<char>((i * 131) >> 3);
    }
    Reply uploaded = Request("POST", "/v1/settings/sound_notify/ringing", "", sound);
    EXPECT_EQ(200, uploaded.status) << program_.Output();
    ASSERT_EQ(1u, peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size());
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_UPLOAD_RINGING)[0] == sound);

    // One byte more makes 262144, the first size that is refused. Together with the upload above,
    // this fixes the limit from both sides.
    Reply tooLong = Request("POST", "/v1/settings/sound_notify/ringing", "", sound + "x");
    EXPECT_EQ(400, tooLong.status);
    Reply unknown = Request("POST", "/v1/settings/sound_notify/ring", "", "abc");
    EXPECT_EQ(400, unknown.status);
    EXPECT_EQ(400, Request("DELETE", "/v1/settings/sound_notify/ring", "").status);
    // The sound that was too long and the one with an unknown name were turned away before the
    // broker: only the first upload reached the peer.
    EXPECT_EQ(1u, peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size());

    // The tenant notification over the handset line holds its own sound.
    ASSERT_TRUE(broker_.Publish("events/device", R"({"state":256})"));
    const char kNotifyMode[] =
        R"({"error":{"message":"Notify tenants mode is enabled","code":44}})";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Request("DELETE", "/v1/settings/sound_notify/notifyTenants", "").body ==
                   kNotifyMode;
        },
        60s));
    // While the state holds the sound, an upload is refused with the same message as a delete.
    Reply held = Request("POST", "/v1/settings/sound_notify/notifyTenants", "", "abc");
    EXPECT_EQ(400, held.status);
    EXPECT_EQ(kNotifyMode, held.body);
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_UPLOAD_NOTIFYTENANTS).empty());
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_DELETE).empty());
    ASSERT_TRUE(broker_.Publish("events/device", R"({"state":0})"));
    // The changed state reaches Quenta at its own pace, so the upload is repeated until it is
    // taken.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Request("POST", "/v1/settings/sound_notify/notifyTenants", "", "abc").status ==
                   200;
        },
        60s));

    Reply deleted = Request("DELETE", "/v1/settings/sound_notify/ringing", "");
    EXPECT_EQ(204, deleted.status);
    ASSERT_EQ(1u, peer_.On(TOPIC_SOUND_DELETE).size());
    // The removal names the sound by a number: "ringing" goes out as 6.
    EXPECT_EQ(R"({"msg":6})", peer_.On(TOPIC_SOUND_DELETE)[0]);
    answer = false;
    const auto before = Clock::now();
    // An unconfirmed delete ends with 504, unlike a silent log service, which gives 500. The time
    // bound shows that the confirmation was waited for.
    EXPECT_EQ(504, Request("DELETE", "/v1/settings/sound_notify/ringing", "").status);
    EXPECT_GE(Clock::now() - before, 2900ms);
}

// The picture and the sound removal are one-off commands: a receiver that subscribes later (a
// display or sound program started again) is not handed them once more.
TEST_F(QuentaTransferTest, CommandsAreNotKeptForReceiversThatSubscribeLater) {
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_IMAGE_UPLOAD)) {
            answers.emplace_back(TOPIC_DEVICE_ANSWERS, R"({"p":0,"m":"Display image uploaded"})");
        } else if (topic == Topic(TOPIC_SOUND_DELETE)) {
            answers.emplace_back(TOPIC_SOUND_ANSWERS, R"({"p":0,"m":"File successfully deleted"})");
        }
        return answers;
    });
    // Both commands have to succeed and reach the peer first; otherwise the later subscriber would
    // see nothing simply because nothing had been published.
    EXPECT_EQ(200, Request("POST", "/v1/settings/image", "", Bitmap()).status) << program_.Output();
    EXPECT_EQ(204, Request("DELETE", "/v1/settings/sound_notify/ringing", "").status);
    ASSERT_EQ(1u, peer_.On(TOPIC_IMAGE_UPLOAD).size());
    ASSERT_EQ(1u, peer_.On(TOPIC_SOUND_DELETE).size());

    // The broker hands a new subscriber what it keeps before anything published later: once the
    // mark arrives, a kept command would have come first.
    TestSubscriber later(broker_.Port(), {"image/upload", "sound/delete", "test/mark"});
    ASSERT_TRUE(later.Start());
    ASSERT_TRUE(broker_.Publish("test/mark", "1"));
    // Waiting for one message is enough. If that message were a kept command, its topic would not
    // be the mark, and the comparison below would fail.
    ASSERT_TRUE(later.WaitFor(1));
    std::vector<std::string> topics;
    for (const TestMessage& m : later.Messages()) {
        topics.push_back(m.topic);
    }
    EXPECT_EQ(topics, std::vector<std::string>{"test/mark"});
}

// The directory's answer to an add of `count` records: its log lines, its notice, then its
// verdict (a refused add stores none of them).
std::vector<std::pair<TopicId, std::string>> AddAnswer(bool refused, size_t count) {
    std::vector<std::pair<TopicId, std::string>> answers;
    if (refused) {
        // The log line shares its topic with the answers of the display, and it comes before the
        // verdict, so a reader must not take it for the end of the add.
        answers.emplace_back(TOPIC_DEVICE_ANSWERS,
                             R"({"p":4,"m":"[W] CallersAliasesList::AddRange too many"})");
    }
    // The notice goes out for a refused add as well, so on its own it says nothing about whether
    // records were stored.
    answers.emplace_back(TOPIC_ALIASES_LIST_CHANGED, R"({"origin":"AddAliases"})");
    const std::string n = std::to_string(count);
    // The word "taken" is the same in both cases and only the numbers tell them apart: for 5000
    // records, a taken add gives changed 5000 and leftOut 0, a refused one changed 0 and leftOut
    // 5000.
    answers.emplace_back(TOPIC_ALIASES_CHANGE_VERDICT,
                         std::string(R"({"verdict":"taken","changed":)") + (refused ? "0" : n) +
                             R"(,"overLimit":0,"nonUnique":0,"leftOut":)" + (refused ? n : "0") +
                             "}");
    return answers;
}

TEST_F(QuentaTransferTest, AliasTableGoesInBatchesWithTheUnterminatedLastLine) {
    std::atomic<int> refuseFrom{0};  // the first refused batch, counted from 1; 0 none
    // Counts the adds over the whole test and is not reset between imports, which is why later
    // steps set `refuseFrom` relative to it.
    std::atomic<int> batches{0};
    // The directory keeps the items of the batches it takes, by key, and finds them again: a batch
    // counts once its last row is found.
    std::mutex heldLock;
    std::map<std::string, std::string> held;
    auto answering = AnswerWith([&](const std::string& topic, const std::string& payload) {
        std::vector<std::pair<TopicId, std::string>> answers;
        rapidjson::Document request;
        request.Parse(payload.c_str());
        if (request.HasParseError() || !request.IsObject()) {
            return answers;
        }
        std::lock_guard<std::mutex> guard(heldLock);
        // A lookup by alias is answered from the kept items: a list with the one matching item, or
        // an empty list when the key is unknown.
        if (topic == Topic(TOPIC_ALIASES_FILTER_ALIAS) && request.HasMember("filterValue") &&
            request["filterValue"].IsString()) {
            auto found = held.find(request["filterValue"].GetString());
            const bool one = found != held.end();
            answers.emplace_back(TOPIC_ALIASES_LIST_FILTERED,
                                 std::string(R"({"paging":{"offset":0,"count":)") +
                                     (one ? "1" : "0") + R"(},"total":1,"list":[)" +
                                     (one ? found->second : "") + "]}");
            return answers;
        }
        if (topic != Topic(TOPIC_ALIASES_ADD)) {
            return answers;
        }
        // Only adds get this far, so lookups do not shift the batch numbers.
        const int n = ++batches;
        const bool refused = refuseFrom != 0 && n >= refuseFrom;
        const size_t count = request.HasMember("settings") && request["settings"].IsArray()
                                 ? request["settings"].Size()
                                 : 0;
        // The items are stored before the answer is returned and published, so a lookup sent after
        // the verdict already finds them.
        if (!refused && count > 0) {
            for (const auto& item : request["settings"].GetArray()) {
                rapidjson::StringBuffer text;
                rapidjson::Writer<rapidjson::StringBuffer> writer(text);
                item.Accept(writer);
                held[item["k"].GetString()] = text.GetString();
            }
        }
        return AddAnswer(refused, count);
    });
    std::string table = "k;v;ct;uc;akc;os;dtuc\r\n";
    for (int i = 0; i < 10200; ++i) {
        // Row 0 reads "0;1000;0;;;1;0" and is checked below as the first item of the first batch.
        table += std::to_string(i) + ";" + std::to_string(1000 + i) + ";0;;;1;0\r\n";
    }
    // The blank line must be passed over: it is neither an error nor an alias.
    table += "\r\n";
    // Texts with quotes and separators stay texts; six fields give a code time of 0; the last
    // line has no line end.
    table += "\"q\"\"1\";\"a;b\";007;;;-0\r\nlast;99;1;;;3;60";
    Reply imported = Request("POST", "/v1/aliases/import", "", table);
    EXPECT_EQ(200, imported.status) << program_.Output();
    EXPECT_EQ("", imported.body);
    const std::vector<std::string> sent = peer_.On(TOPIC_ALIASES_ADD);
    ASSERT_EQ(3u, sent.size());
    int total = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const int rows = CountOf(sent[i], R"({"k":)");
        total += rows;
        // Each of the first two batches holds 5000 to 5099 rows, so between 4 and 202 are left for
        // the third, which is exempt from the lower bound.
        if (i < 2) {
            EXPECT_GE(rows, 5000) << i;
            EXPECT_LT(rows, 5100) << i;
        }
        EXPECT_EQ(0u, sent[i].find(R"({"username":"","interface":2,"settings":[{"k":)")) << i;
    }
    // The 10200 generated rows and the two special ones; the header line and the blank line do not
    // count.
    EXPECT_EQ(10202, total);
    EXPECT_NE(std::string::npos,
              sent[0].find(R"([{"k":"0","v":"1000","ct":0,"uc":"","akc":"","os":1,"dtuc":0},)"));
    const std::string& last = sent[2];
    EXPECT_NE(std::string::npos,
              last.find(R"({"k":"q\"1","v":"a;b","ct":7,"uc":"","akc":"","os":0,"dtuc":0},)"
                        R"({"k":"last","v":"99","ct":1,"uc":"","akc":"","os":3,"dtuc":60}]})"))
        << last.substr(last.size() - 300);

    // A line that is no alias (a call type that is no decimal integer, five or eight fields)
    // refuses the import with its row named, and nothing of it is sent.
    const struct {
        const char* line;
        const char* reason;
    } refusedLines[] = {
        {"x1;1;abc;;;1;0", "ct, os and dtuc must be integers"},
        {"x2;1;0;;1", "wrong columns size 5"},
        {"x3;1;0;;;1;0;9", "wrong columns size 8"},
        {"x4;1;1e3;;;1;0", "ct, os and dtuc must be integers"},
    };
    for (const auto& refusedLine : refusedLines) {
        // The header is row 1 and the good line row 2, so the bad line must be named as row 3: the
        // header counts for the numbering, though it is no alias.
        Reply r = Request(
            "POST", "/v1/aliases/import", "",
            std::string("k;v;ct;uc;akc;os;dtuc\r\nok;1;0;;;1;0\r\n") + refusedLine.line + "\r\n");
        EXPECT_EQ(400, r.status) << refusedLine.line;
        EXPECT_EQ(std::string(R"({"error":{"message":"Wrong parameters, row 3: )") +
                      refusedLine.reason + R"(","code":1}})",
                  r.body);
    }
    EXPECT_EQ(3u, peer_.On(TOPIC_ALIASES_ADD).size());

    // A refused second batch: the upload ends with 500, the first batch stays sent.
    refuseFrom = batches + 2;
    // Three batches have been counted so far, so batch 5 is the first refused one. Batch 4 is
    // taken, 5 is refused and the third of this import is not sent any more, which makes five in
    // all.
    Reply refused = Request("POST", "/v1/aliases/import", "", table);
    EXPECT_EQ(500, refused.status);
    EXPECT_EQ(5u, peer_.On(TOPIC_ALIASES_ADD).size());
    // A POST without a table reports no earlier import.
    EXPECT_EQ(400, Request("POST", "/v1/aliases/import", "").status);
    // A refused last batch reaches the POST through the result.
    refuseFrom = batches + 3;
    // With five batches counted, the first refused one is batch 8, the last of this import. Its
    // rows are still held from the first import, so a lookup would find them: the 500 has to come
    // from the answer to the add.
    EXPECT_EQ(500, Request("POST", "/v1/aliases/import", "", table).status);
    EXPECT_EQ(8u, peer_.On(TOPIC_ALIASES_ADD).size());

    // A line with no end in sight is no table.
    refuseFrom = 0;
    // The line is 5002 bytes long and has no line end, so it passes the limit of 4096 before it is
    // complete.
    Reply endless = Request("POST", "/v1/aliases/import", "", "k;" + std::string(5000, 'v'));
    EXPECT_EQ(400, endless.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong parameters, row 1: longer than 4096 bytes","code":1}})",
              endless.body);
    EXPECT_EQ(8u, peer_.On(TOPIC_ALIASES_ADD).size());
    // A single line with neither header nor line end is a full table, so the header is optional.
    // It also shows that imports work again after the refusals.
    EXPECT_EQ(200, Request("POST", "/v1/aliases/import", "", "1;2;0;;;1;0").status);
    EXPECT_EQ(9u, peer_.On(TOPIC_ALIASES_ADD).size());
}

TEST_F(QuentaTransferTest, CommonOptionsAreNotSentBeforeTheSectionArrived) {
    // No intercom here: the common section never came, so there is nothing to change a copy of.
    Reply patched = Request("PATCH", "/v1/configuration", R"({"gate_mode":true})");
    EXPECT_EQ(500, patched.status);
    EXPECT_EQ(R"({"error":{"message":"Internal error, some error in common settings block",)"
              R"("code":8}})",
              patched.body);
    // A member of the wrong type is refused and named, never passed over as if absent.
    Reply mistyped = Request("PATCH", "/v1/configuration", R"({"gate_mode":1})");
    // The same section is still missing, yet the answer is 400 and not 500: the type of the member
    // is checked before the section is needed.
    EXPECT_EQ(400, mistyped.status);
    EXPECT_NE(std::string::npos, mistyped.body.find("gate_mode")) << mistyped.body;
    // A log read goes out on the same connection after them: once it is answered, whatever the
    // refused changes sent has reached the peer.
    auto answering = AnswerWith([](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_LOGS_CALLING_RETRIEVE)) {
            answers.emplace_back(TOPIC_LOGS_CALLING, "[]");
        }
        return answers;
    });
    ASSERT_EQ(200, Request("GET", "/v1/log/calling", "").status);
    EXPECT_TRUE(peer_.On(TOPIC_SETTINGS_COMMON_SET).empty());
}

TEST_F(QuentaTransferTest, StrangersAndOperatorsAreRefusedOnEveryRoute) {
    // The `upload` flag chooses how the route is called, with a multipart file or with a JSON
    // body.
    const struct {
        const char* method;
        const char* path;
        bool upload;
    } routes[] = {
        {"GET", "/v1/log/system", false},
        {"POST", "/v1/log/system", false},
        {"GET", "/v1/log/calling", false},
        {"GET", "/v1/log/passing", false},
        {"GET", "/v1/configuration", false},
        {"PATCH", "/v1/configuration", false},
        {"POST", "/v1/settings/image", true},
        {"POST", "/v1/aliases/import", true},
        {"POST", "/v1/settings/sound_notify/ringing", true},
        {"DELETE", "/v1/settings/sound_notify/ringing", false},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        // The three bytes are no valid picture, but the login has to be refused before the content
        // matters. The text must not be empty, or Request would not send an upload.
        const std::string file = route.upload ? "abc" : "";
        Reply stranger = Request(route.method, route.path, "{}", file, "");
        Reply wrong = Request(route.method, route.path, "{}", file, "api", "nope");
        // This login is correct but lacks the rights, hence 403, where a missing or wrong login
        // gives 401.
        Reply operatorReply = Request(route.method, route.path, "{}", file, "op", "pw1");
        // Uploads included: their login is checked from their head, as every route's is.
        EXPECT_EQ(401, stranger.status);
        EXPECT_EQ(kUnauthorized, stranger.body);
        EXPECT_EQ(401, wrong.status);
        EXPECT_EQ(403, operatorReply.status);
        EXPECT_EQ(kForbidden, operatorReply.body);
    }
    // The log shows status 200 for the operator: the login itself was accepted, and only the
    // access to these routes was refused.
    EXPECT_TRUE(program_.WaitLog("[N] Authentication, interface: Api, username: op, status: 200"));
    // No refused request may have an effect behind the API: none of the pictures, tables or
    // deletes reached the peer.
    EXPECT_TRUE(peer_.On(TOPIC_IMAGE_UPLOAD).empty());
    EXPECT_TRUE(peer_.On(TOPIC_ALIASES_ADD).empty());
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_DELETE).empty());
    // Still serving.
    EXPECT_EQ(400, Request("POST", "/v1/aliases/import", "").status);
}

}  // namespace
