// Quenta's upload path against clients that do not play along, on a real broker with a scripted
// sound, display and directory peer: a login is checked from the request's head before the one
// upload slot is taken, a busy slot and a slow upload are turned away, a body that is not a whole
// file never reaches a peer, and a client that waits for 100 Continue is answered before it sends.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/system/SystemReady.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/api_program/TestBitmap.h"
#include "tests/support/RawHttpClient.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;
using test_support::RawHttpClient;

const char kUnauthorized[] =
    R"({"error":{"message":"Authentication required. Please authenticate using your )"
    R"(credentials via HTTP Basic Auth.","code":5}})";
const char kForbidden[] = R"({"error":{"message":"Access is forbidden","code":6}})";
const char kApi[] = "Basic YXBpOnB3";                // api:pw
const char kOperator[] = "Basic b3A6cHcx";           // op:pw1
const char kWrongPassword[] = "Basic YXBpOm5vcGU=";  // api:nope
const char kSoundPath[] = "/v1/settings/sound_notify/ringing";

// A multipart body whose part carries data, ended by its closing delimiter.
std::string FilePart(const std::string& data, const std::string& name = "file") {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"s.pcm\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
           "\r\n--XyZ--\r\n";
}

// The head of a POST of body length bytes; authorization empty: none sent.
std::string Head(const std::string& path, const std::string& authorization, size_t length,
                 const std::string& more = "",
                 const std::string& type = "multipart/form-data; boundary=XyZ") {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\n";
    if (!authorization.empty()) {
        head += "Authorization: " + authorization + "\r\n";
    }
    return head + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + more + "\r\n";
}

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7) >> 1);
    }
    return data;
}

class QuentaUploadGuardTest : public QuentaOnBrokerTest {
protected:
    QuentaUploadGuardTest() : QuentaOnBrokerTest("qug") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\nop:pw1\n"));
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        peer_.SetScript([](BrokerPeer& peer, const std::string& topic, const std::string&) {
            if (topic == Topic(TOPIC_SOUND_UPLOAD_RINGING)) {
                peer.Publish(TOPIC_SOUND_ANSWERS, R"({"p":0,"m":"File successfully uploaded"})");
            } else if (topic == Topic(TOPIC_IMAGE_UPLOAD)) {
                peer.Publish(TOPIC_DEVICE_ANSWERS, R"({"p":0,"m":"Display image uploaded"})");
            } else if (topic == Topic(TOPIC_ALIASES_ADD)) {
                peer.Publish(TOPIC_ALIASES_LIST_CHANGED, R"({"origin":"AddAliases"})");
            }
        });
        ASSERT_EQ(1, SetSystemReady(true));
    }
    void Serve(const ProgramUnderTest::Environment& more = {}) {
        quenta_test::StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_, more);
        ASSERT_NO_FATAL_FAILURE(ServeApiAndOperator(program_, broker_, httpPort_));
        ASSERT_TRUE(WaitUntil([&] { return Upload(kSoundPath, "abc").status == 200; }, 60s))
            << program_.Output();
    }
    void TearDown() override {
        EndQuenta();
        peer_.SetScript(nullptr);
        QuentaOnBrokerTest::TearDown();
    }
    // A whole upload by curl as the api account.
    CurlReply Upload(const std::string& path, const std::string& file) {
        return Curl(root_.Path(), httpPort_, "POST", path, file, "api", "pw", 20, true);
    }

    BrokerPeer peer_{{TOPIC_IMAGE_UPLOAD, TOPIC_SOUND_UPLOAD_RINGING, TOPIC_ALIASES_ADD,
                      TOPIC_ALIASES_FILTER_ALIAS}};
};

TEST_F(QuentaUploadGuardTest, LoginIsCheckedFromTheHeadAndARefusedUploadHoldsNothing) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const struct {
        const char* authorization;
        int status;
        const char* body;
    } logins[] = {
        {"", 401, kUnauthorized},
        {kWrongPassword, 401, kUnauthorized},
        {kOperator, 403, kForbidden},
    };
    for (const char* path :
         {kSoundPath, "/v1/settings/image", "/v1/aliases/import", "/v1/aliases/settings/import"}) {
        for (const auto& login : logins) {
            SCOPED_TRACE(std::string(path) + " " + login.authorization);
            // The head and the first bytes of a long body, then nothing more: the answer comes
            // without the rest.
            RawHttpClient client(httpPort_);
            ASSERT_TRUE(client.connected());
            client.Send(Head(path, login.authorization, 100000) + "--Xy");
            const std::string answer = client.ReadAnswer(60000);
            EXPECT_EQ(login.status, RawHttpClient::Status(answer)) << answer;
            EXPECT_EQ(login.body, RawHttpClient::Body(answer));
            EXPECT_TRUE(client.WaitClosed(60000));
        }
    }
    // A refused client that keeps its connection open holds no slot: a real upload goes through.
    RawHttpClient stranger(httpPort_);
    stranger.Send(Head(kSoundPath, "", 100000) + "--XyZ\r\n");
    const size_t before = peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size();
    EXPECT_EQ(200, Upload(kSoundPath, "sound").status) << program_.Output();
    ASSERT_EQ(before + 1, peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size());
    EXPECT_EQ("sound", peer_.On(TOPIC_SOUND_UPLOAD_RINGING).back());
}

TEST_F(QuentaUploadGuardTest, UploadWhileTheSlotIsTakenIsAnswered503AndTheSlotComesBack) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string data = Pattern(30000);
    const std::string body = FilePart(data);
    RawHttpClient holder(httpPort_);
    ASSERT_TRUE(holder.connected());
    holder.Send(Head(kSoundPath, kApi, body.size()) + body.substr(0, 10000));
    // The holder's head is taken before the next connection's: once an answer to a later
    // request has come, the slot is the holder's.
    ASSERT_TRUE(WaitUntil([&] { return Upload("/v1/settings/image", "x").status == 503; }, 60s))
        << program_.Output();
    EXPECT_EQ(503, Upload(kSoundPath, "other").status);
    // Refused before its body: a client waiting for 100 Continue is answered at once.
    RawHttpClient waiting(httpPort_);
    waiting.Send(Head(kSoundPath, kApi, 5000, "Expect: 100-continue\r\n"));
    EXPECT_EQ(503, RawHttpClient::Status(waiting.ReadHead(60000)));

    holder.Send(body.substr(10000));
    const std::string answer = holder.ReadAnswer(60000);
    EXPECT_EQ(200, RawHttpClient::Status(answer)) << answer << program_.Output();
    ASSERT_FALSE(peer_.On(TOPIC_SOUND_UPLOAD_RINGING).empty());
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_UPLOAD_RINGING).back() == data);
    EXPECT_EQ(200, Upload(kSoundPath, "again").status);
}

TEST_F(QuentaUploadGuardTest, UploadThatKeepsTricklingIsCutAtItsTotalTime) {
    // A short total time (the idle time stays long): each byte comes well within the idle time.
    ASSERT_NO_FATAL_FAILURE(Serve({{"PANEL_UPLOAD_WAITS", "30000,3000"}}));
    const std::string body = FilePart(Pattern(2000));
    const size_t sent = peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size();
    RawHttpClient slow(httpPort_);
    ASSERT_TRUE(slow.connected());
    const auto start = Clock::now();
    slow.Send(Head(kSoundPath, kApi, body.size()));
    bool closed = false;
    std::string answer;
    for (size_t at = 0; at < body.size() && !closed; ++at) {
        slow.Send(body.substr(at, 1));
        answer += slow.ReadHead(300, &closed);
    }
    const auto took = Clock::now() - start;
    EXPECT_EQ(408, RawHttpClient::Status(answer)) << answer;
    EXPECT_TRUE(closed || slow.WaitClosed(60000));
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 20s);
    // Nothing of it was sent, and the slot is free again.
    EXPECT_EQ(sent, peer_.On(TOPIC_SOUND_UPLOAD_RINGING).size());
    EXPECT_EQ(200, Upload(kSoundPath, "next").status);
}

TEST_F(QuentaUploadGuardTest, SlowDirectoryDoesNotCountAgainstAnImportsTotalTime) {
    // Each batch waits longer on the directory than the whole upload may take: only the client's
    // time counts. The directory is the script's own: the peer may still run it after a failed
    // test has left this scope.
    struct Directory {
        std::mutex lock;
        std::map<std::string, std::string> held;
    };
    auto directory = std::make_shared<Directory>();
    peer_.SetScript(
        [directory](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
            std::mutex& heldLock = directory->lock;
            std::map<std::string, std::string>& held = directory->held;
            if (topic == Topic(TOPIC_SOUND_UPLOAD_RINGING)) {
                peer.Publish(TOPIC_SOUND_ANSWERS, R"({"p":0,"m":"File successfully uploaded"})");
                return;
            }
            rapidjson::Document request;
            request.Parse(payload.c_str());
            if (request.HasParseError() || !request.IsObject()) {
                return;
            }
            std::lock_guard<std::mutex> guard(heldLock);
            if (topic == Topic(TOPIC_ALIASES_FILTER_ALIAS) && request.HasMember("filterValue") &&
                request["filterValue"].IsString()) {
                auto found = held.find(request["filterValue"].GetString());
                const bool one = found != held.end();
                peer.Publish(TOPIC_ALIASES_LIST_FILTERED,
                             std::string(R"({"paging":{"offset":0,"count":)") + (one ? "1" : "0") +
                                 R"(},"total":1,"list":[)" + (one ? found->second : "") + "]}");
            } else if (topic == Topic(TOPIC_ALIASES_ADD) && request.HasMember("settings") &&
                       request["settings"].IsArray()) {
                for (const auto& item : request["settings"].GetArray()) {
                    rapidjson::StringBuffer text;
                    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
                    item.Accept(writer);
                    held[item["k"].GetString()] = text.GetString();
                }
                std::this_thread::sleep_for(4s);
                peer.Publish(TOPIC_ALIASES_LIST_CHANGED, R"({"origin":"AddAliases"})");
                peer.Publish(TOPIC_ALIASES_CHANGE_VERDICT,
                             R"({"verdict":"taken","changed":)" +
                                 std::to_string(request["settings"].Size()) +
                                 R"(,"overLimit":0,"nonUnique":0,"leftOut":0})");
            }
        });
    ASSERT_NO_FATAL_FAILURE(Serve({{"PANEL_UPLOAD_WAITS", "30000,3000"}}));
    std::string table = "k;v;ct;uc;akc;os;dtuc\r\n";
    for (int i = 0; i < 5100; ++i) {
        table += std::to_string(i) + ";" + std::to_string(1000 + i) + ";0;;;1;0\r\n";
    }
    // The first batch goes while the rest of the table is still to come; the rest comes once
    // the directory has answered, past the total time counted from the head.
    const std::string body = FilePart(table);
    const size_t split = body.find("5050;6050;");
    RawHttpClient client(httpPort_);
    ASSERT_TRUE(client.connected());
    client.Send(Head("/v1/aliases/import", kApi, body.size()) + body.substr(0, split));
    // Generous: the first batch is read and sent under the sanitizers on a loaded machine.
    ASSERT_TRUE(WaitUntil([&] { return !peer_.On(TOPIC_ALIASES_ADD).empty(); }, 60s))
        << program_.Output();
    std::this_thread::sleep_for(500ms);
    client.Send(body.substr(split));
    const std::string answer = client.ReadAnswer(60000);
    EXPECT_EQ(200, RawHttpClient::Status(answer)) << answer;
    EXPECT_EQ(2u, peer_.On(TOPIC_ALIASES_ADD).size());
}

TEST_F(QuentaUploadGuardTest, BodyThatIsNoWholeFileIsRefusedAndNothingOfItIsSent) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string sound = Pattern(40000);
    const std::string bitmap = Bitmap();
    std::string table = "k;v;ct;uc;akc;os;dtuc\r\n";
    for (int i = 0; i < 50; ++i) {
        table += std::to_string(i) + ";" + std::to_string(1000 + i) + ";0;;;1;0\r\n";
    }
    // A table cut right after a row's line end reads as a smaller table.
    const std::string tablePart = FilePart(table);
    const std::string tableCut = tablePart.substr(0, tablePart.find("40;1040;"));
    const std::string whole = FilePart(sound);
    const std::string cut = whole.substr(0, whole.size() - 103);
    const struct {
        const char* what;
        const char* path;
        std::string body;
        std::string type;
    } cases[] = {
        {"cut before its closing delimiter", kSoundPath, cut, ""},
        {"without the closing dashes", kSoundPath, whole.substr(0, whole.size() - 4), ""},
        {"a part not named file", kSoundPath, FilePart(sound, "other"), ""},
        {"a field without a file", kSoundPath,
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--XyZ--\r\n", ""},
        {"no multipart body", kSoundPath, sound, "application/octet-stream"},
        {"no body at all", kSoundPath, "", ""},
        {"a picture cut short", "/v1/settings/image",
         FilePart(bitmap).substr(0, bitmap.size() + 100), ""},
        {"a table cut after a row", "/v1/aliases/import", tableCut, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpClient client(httpPort_);
        ASSERT_TRUE(client.connected());
        client.Send(c.type.empty() ? Head(c.path, kApi, c.body.size())
                                   : Head(c.path, kApi, c.body.size(), "", c.type));
        client.Send(c.body);
        const std::string answer = client.ReadAnswer(60000);
        EXPECT_EQ(400, RawHttpClient::Status(answer)) << answer;
    }
    // An upload whose connection died, then a POST without a file: its bytes are gone.
    for (const char* path : {kSoundPath, "/v1/settings/image"}) {
        SCOPED_TRACE(path);
        const std::string body = FilePart(std::string(path) == kSoundPath ? sound : bitmap);
        {
            RawHttpClient dying(httpPort_);
            dying.Send(Head(path, kApi, body.size()) + body.substr(0, body.size() - 200));
            // Once it holds the slot, another upload is turned away.
            EXPECT_TRUE(WaitUntil([&] { return Upload(path, "x").status == 503; }, 60s));
        }
        ASSERT_TRUE(WaitUntil([&] { return Upload(kSoundPath, "abc").status != 503; }, 60s));
        EXPECT_EQ(400, Curl(root_.Path(), httpPort_, "POST", path, "").status);
    }
    EXPECT_TRUE(peer_.On(TOPIC_IMAGE_UPLOAD).empty());
    EXPECT_TRUE(peer_.On(TOPIC_ALIASES_ADD).empty());
    // Only the whole uploads of the probe and the waits above went out.
    for (const std::string& sent : peer_.On(TOPIC_SOUND_UPLOAD_RINGING)) {
        EXPECT_TRUE(sent == "abc" || sent == "x") << sent.size();
    }
    // The whole file goes through as it was sent.
    EXPECT_EQ(200, Upload(kSoundPath, sound).status);
    EXPECT_TRUE(peer_.On(TOPIC_SOUND_UPLOAD_RINGING).back() == sound);
}

TEST_F(QuentaUploadGuardTest, ClientWaitingFor100ContinueIsAnsweredBeforeItsBody) {
    ASSERT_NO_FATAL_FAILURE(Serve());
    const std::string data = Pattern(5000);
    const std::string body = FilePart(data);
    {
        RawHttpClient client(httpPort_);
        client.Send(Head(kSoundPath, kApi, body.size(), "Expect: 100-continue\r\n"));
        const std::string interim = client.ReadHead(60000);
        EXPECT_EQ(100, RawHttpClient::Status(interim)) << interim;
        client.Send(body);
        EXPECT_EQ(200, RawHttpClient::Status(client.ReadAnswer(60000)));
        EXPECT_TRUE(peer_.On(TOPIC_SOUND_UPLOAD_RINGING).back() == data);
    }
    const struct {
        const char* what;
        std::string head;
        int status;
    } refused[] = {
        {"no login", Head(kSoundPath, "", body.size(), "Expect: 100-continue\r\n"), 401},
        {"another role", Head(kSoundPath, kOperator, body.size(), "Expect: 100-continue\r\n"), 403},
        {"a body over the limit",
         Head("/v1/configuration", kApi, 70000, "Expect: 100-continue\r\n", "application/json"),
         413},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        RawHttpClient client(httpPort_);
        client.Send(r.head);
        EXPECT_EQ(r.status, RawHttpClient::Status(client.ReadHead(60000)));
    }
    // A plain body is asked for too.
    RawHttpClient plain(httpPort_);
    const std::string json = "{\"gate_mode\":1}";
    plain.Send(
        "PATCH /v1/configuration HTTP/1.1\r\nHost: x\r\nAuthorization: " + std::string(kApi) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
        "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(100, RawHttpClient::Status(plain.ReadHead(60000)));
    plain.Send(json);
    EXPECT_EQ(400, RawHttpClient::Status(plain.ReadAnswer(60000)));
}

}  // namespace
