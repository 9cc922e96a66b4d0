// The system action routes of the REST API program run whole: scripted intercom, updater and
// backup peers on a real broker, pyftpdlib serving camera images, Python's http.server serving
// emergency sounds (plain and TLS), and the frame stand-in recording what the speaker gets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/system/SystemReady.h"
#include "platform/lumaret/Lumaret.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_clients/HttpTestServer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/common/FtpTestServers.h"
#include "tests/services_updater/FirmwareImages.h"
#include "tests/support/ErrorBodies.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using error_bodies::WrongKey;

// The error body of a text the body's reader refuses (a NUL, no UTF-8), naming its key.
std::string WrongText(const char* key) {
    // For "password" this gives {"error":{"message":"Wrong JSON format, 'password'","code":26}}:
    // the code of kWrongJson, with the key added to its message.
    return std::string(R"({"error":{"message":"Wrong JSON format, ')") + key + R"('","code":26}})";
}

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;

// Expected for text such as "{not json", and on the call route also for the bare number 555. An
// array is told apart from these: start_playback and backup answer [1,2] and [true] with 400 and
// an empty body.
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kUnauthorized[] =
    R"({"error":{"message":"Authentication required. Please authenticate using your )"
    R"(credentials via HTTP Basic Auth.","code":5}})";
const char kForbidden[] = R"({"error":{"message":"Access is forbidden","code":6}})";
// Goes with status 504: the request was published, but no answer came within the route's wait. It
// differs from a plain 500 in that the action may still have happened.
const char kSentNotConfirmed[] =
    R"({"error":{"message":"Internal error, the change was sent and is not confirmed: read it )"
    R"(back before sending it again","code":8}})";
// The version route renames these members: camera_sw becomes firmware_version, periph_board_rev
// becomes hardware_version, and camera_hw 1 with board_hw 12 are joined to model_version "1.12".
// The worktime of 3600 comes back as the uptime of check_status.
const char kDeviceInfo[] =
    R"({"product":"QX-5050","camera_sw":"2.5.7","periph_board_rev":"rev.C","uuid":"u-1",)"
    R"("serial_number":"SN42","worktime":3600,"mac":"00:11:22:33:44:55","camera_hw":1,)"
    R"("board_hw":12})";

// One block of a camera image as the program publishes it. The kind is 1 for a block with more to
// follow and 2 for the last one; number counts from 0 within one update, and length is the
// header's own figure, kept apart from data so that a test can compare the two.
struct Chunk {
    int kind;
    uint32_t number;
    uint32_t length;
    std::string data;
};

// The header takes eight bytes, little endian: one for the kind, three for the number, four for
// the length; the rest is data. The bytes 02 01 00 00 00 00 01 00 give kind 2, number 1 and length
// 1 << 16 = 65536. The message must hold at least these eight bytes, because nothing here checks
// its size.
Chunk Decode(const std::string& bytes) {
    // The step through uint8_t matters where char is signed: 0xFF would otherwise widen to
    // 0xFFFFFFFF and spoil the other bytes when they are or-ed together.
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
    return {static_cast<int>(byte(0)), byte(1) | byte(2) << 8 | byte(3) << 16,
            byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24, bytes.substr(8)};
}

// A repeatable image: the same size and seed give the same bytes, so a test can compare what
// arrived with what it served. Tests use different seeds so that a block left over from an earlier
// update would not match.
std::string Image(size_t size, uint32_t seed) {
    std::string image(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The unsigned product wraps, which is well defined. The byte is taken from bits 16 to 23
        // because the low bits of such a generator repeat after short periods. Seed 1 becomes
        // 1103527590, and shifted by 16 that is 0x41C6, so the first byte is 0xC6.
        seed = seed * 1103515245u + 12345u;
        image[i] = static_cast<char>(seed >> 16);
    }
    return image;
}

// Holds the surroundings of the program under test. SetUp brings up the broker and the recording
// peer but leaves the program alone: a test calls Start itself, so that it can publish stored
// settings or choose the environment before. Scripts given to AnswerWith or KeepAnswering play the
// devices, and Settle is the barrier to use before checking that something was not sent.
class QuentaSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        // Two accounts: "api" may use the routes and is the login of Post and GetRoute, while "op"
        // is known but is refused with 403. The password of "op" also serves as a wrong one for
        // "api".
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\nop:pw1\n";
        std::filesystem::create_directories(frames_);
        ASSERT_TRUE(broker_.Start());
        // Built here and not as a plain member because the port is known only once the broker
        // runs.
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        ASSERT_EQ(1, SetSystemReady(true));
    }
    void TearDown() override {
        // The sanitizers' reports go to the program's output and do not always end it.
        EXPECT_EQ(std::string::npos, program_.Output().find("runtime error")) << program_.Output();
        program_.Kill();
        // The delayed answers hold a reference to peer_, and a std::thread destroyed while
        // joinable ends the process, so they are joined before the members go.
        JoinAnswers();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    // Starts the program and returns when it serves requests. The extra variables are added after
    // PANEL_FRAMES, which Packets relies on to find the recorded sound. A test may call this again
    // after killing the program, to run it with another environment.
    void Start(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        std::vector<std::pair<std::string, std::string>> env = {{"PANEL_FRAMES", frames_}};
        env.insert(env.end(), extra.begin(), extra.end());
        StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_, env);
        ASSERT_NO_FATAL_FAILURE(ServeApiAndOperator(program_, broker_, httpPort_));
        // Stopping a playback when nothing plays changes nothing and answers 204, even without an
        // audio output, which makes it a fit probe for readiness. The long limit is for slow
        // machines; the wait ends with the first 204.
        ASSERT_TRUE(
            WaitUntil([&] { return Post("/v1/emergency/stop_playback", "").status == 204; }, 60s))
            << program_.Output();
    }

    // The time limit must be longer than the route's own wait for a device, or the request ends
    // before the answer under test. The unanswered backup, which waits about 25 seconds, is given
    // 40, and the restore, about 120 seconds, is given 140.
    CurlReply Post(const std::string& path, const std::string& body, int maxSeconds = 20) {
        return Curl(root_.Path(), httpPort_, "POST", path, body, "api", "pw", maxSeconds);
    }
    CurlReply GetRoute(const std::string& path) {
        return Curl(root_.Path(), httpPort_, "GET", path, "", "api", "pw");
    }

    // The peer answers each message of a topic with (topic, payload) pairs after a delay, on its
    // own thread so that the callback thread is never held.
    using Answers = std::function<std::vector<std::pair<TopicId, std::string>>(
        const std::string& topic, const std::string& payload)>;
    // The returned scope bounds the script's life, so it must be kept in a variable. Whatever the
    // script captures by reference has to be declared before that variable, so that it is
    // destroyed after it.
    [[nodiscard]] BrokerPeer::ScriptScope AnswerWith(const Answers& answers,
                                                     std::chrono::milliseconds delay = 0ms) {
        return peer_.Run([this, answers, delay](BrokerPeer& peer, const std::string& topic,
                                                const std::string& payload) {
            auto list = answers(topic, payload);
            if (list.empty()) {
                return;
            }
            // Without a delay the answers are published straight from the script's call, in list
            // order; a thread is started only for a delayed answer.
            if (delay == 0ms) {
                for (const auto& [answerTopic, text] : list) {
                    peer.Publish(answerTopic, text);
                }
                return;
            }
            std::lock_guard<std::mutex> guard(answersLock_);
            // The list is copied because it is a local of the script's call, which returns long
            // before the sleep is over. The lock is needed because scripts run on the peer's side
            // while JoinAnswers runs on the test's thread.
            answerThreads_.emplace_back([&peer, list, delay] {
                std::this_thread::sleep_for(delay);
                for (const auto& [answerTopic, text] : list) {
                    peer.Publish(answerTopic, text);
                }
            });
        });
    }
    // Answers for as long as the fixture lives (what the script uses must live as long).
    void KeepAnswering(const Answers& answers) {
        // The argument of emplace is evaluated before the old value is destroyed, so without this
        // reset the old scope would end after the new script had been installed.
        answering_.reset();
        answering_.emplace(AnswerWith(answers));
    }
    void JoinAnswers() {
        // Joining under the lock cannot block itself, as the answering threads never take it.
        std::lock_guard<std::mutex> guard(answersLock_);
        for (std::thread& t : answerThreads_) {
            t.join();
        }
        answerThreads_.clear();
    }
    // Until Quenta has taken what the broker sent it before and the peer has what Quenta
    // published before: a device information request goes out behind it on Quenta's connection,
    // and its answer, from a peer of its own, reaches Quenta behind what came before.
    void Settle() {
        // The count is taken before the request, because earlier requests of the test are recorded
        // too; only one beyond it proves that this round went through.
        const size_t asked = peer_.On(TOPIC_DEVICE_INFO_REFRESH).size();
        // A peer of its own answers here, so that the barrier works whatever script peer_ has,
        // even one that keeps silent. It lives until the end of this call.
        BrokerPeer informant({TOPIC_DEVICE_INFO_REFRESH},
                             [](BrokerPeer& peer, const std::string&, const std::string&) {
                                 peer.Publish(TOPIC_DEVICE_INFO, kDeviceInfo);
                             });
        ASSERT_TRUE(informant.Start("Chimora"));
        // This route needs a fresh device information to answer 200, so the reply shows that the
        // round trip over the broker was made.
        CurlReply status = GetRoute("/v1/intercom/check_status");
        ASSERT_EQ(200, status.status) << status.body << program_.Output();
        ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_INFO_REFRESH, asked + 1));
    }
    // Messages of a topic that arrived after the mark.
    std::vector<std::string> Since(TopicId topic, size_t mark) {
        // The mark is a count taken from On earlier. It is cut to the present size, so a mark
        // beyond the end gives an empty list and not an iterator out of range.
        std::vector<std::string> all = peer_.On(topic);
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                        all.end());
    }
    // Reads what the speaker has got so far, and may be called while the program is still writing.
    // The division drops a packet of which only a part is in the file yet, and a file that does
    // not exist gives an empty list.
    std::vector<AudioOutPacket> Packets() const {
        std::ifstream in(frames_ + "/QuentaEmergency.out", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<AudioOutPacket> packets(bytes.size() / sizeof(AudioOutPacket));
        if (!packets.empty()) {
            // Copied and not cast, since the string's bytes need not be aligned for the packet
            // type. The check above keeps memcpy from being given the null pointer an empty vector
            // may have.
            memcpy(packets.data(), bytes.data(), packets.size() * sizeof(AudioOutPacket));
        }
        return packets;
    }

    ScratchRoot root_;
    // The process id keeps test runs at the same time apart. SetUp puts the prefix into the test's
    // environment and Start hands the same one to the program.
    const std::string shm_ = "qst" + std::to_string(getpid()) + "_";
    // Built from root_, so it has to stay declared after it.
    const std::string frames_ = root_.Path() + "/frames";
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    int httpPort_ = 0;
    // The topics on which the tests look for the program's requests. The device information
    // refresh is among them because Settle counts it.
    BrokerPeer peer_{{TOPIC_DEVICE_INFO_REFRESH, TOPIC_DEVICE_HARDRESET, TOPIC_DEVICE_CLEAR,
                      TOPIC_DEVICE_BACKUP_REQUEST, TOPIC_DEVICE_BACKUP_SET,
                      TOPIC_UPDATER_CAMERA_CHUNK_PUT, TOPIC_CONTROLS_SIP_DIAL_ALIAS,
                      TOPIC_CONTROLS_SIP_CANCEL_ALIAS}};
    std::mutex answersLock_;
    std::vector<std::thread> answerThreads_;
    // Declared after peer_, so that the scope is destroyed before the peer it belongs to.
    std::optional<BrokerPeer::ScriptScope> answering_;
    ProgramUnderTest program_{QUENTA_PROGRAM};
};

TEST_F(QuentaSystemTest, VersionAndStatusComeFromAFreshDeviceInformation) {
    Start();
    std::atomic<int> mode{0};  // 0 the identity, 1 an empty product, 2 silence
    // The script reads the mode at each request, on the peer's side, which is why it is atomic;
    // the test changes the behaviour of the device without replacing the script.
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_DEVICE_INFO_REFRESH) && mode != 2) {
            answers.emplace_back(TOPIC_DEVICE_INFO,
                                 mode == 0 ? kDeviceInfo : R"({"product":"","worktime":7})");
        }
        return answers;
    });
    CurlReply version = GetRoute("/v1/version");
    EXPECT_EQ(200, version.status);
    const std::string body =
        R"({"model":"QX-5050","firmware_version":"2.5.7","hardware_version":"rev.C",)"
        R"("serial_number":"SN42","uuid":"u-1","mac_address":"00:11:22:33:44:55",)"
        R"("model_version":"1.12"})";
    EXPECT_EQ(body, version.body);
    EXPECT_TRUE(program_.WaitLog("[I] response to version " + body)) << program_.Output();
    CurlReply status = GetRoute("/v1/intercom/check_status");
    EXPECT_EQ(200, status.status);
    EXPECT_EQ(R"({"uptime":3600})", status.body);

    // An empty product makes the identity useless, so the version fails, while the uptime needs
    // only worktime and still answers with 7. It also shows that the earlier identity is not
    // served again.
    mode = 1;
    version = GetRoute("/v1/version");
    EXPECT_EQ(500, version.status);
    EXPECT_EQ("", version.body);
    EXPECT_EQ(R"({"uptime":7})", GetRoute("/v1/intercom/check_status").body);

    mode = 2;
    for (const char* path : {"/v1/version", "/v1/intercom/check_status"}) {
        // The lower bound proves that the route really waited about a second for the device and
        // did not fail at once. It lies 50 ms under the second to allow for timer rounding.
        auto before = Clock::now();
        CurlReply silent = GetRoute(path);
        EXPECT_EQ(500, silent.status) << path;
        EXPECT_EQ("", silent.body) << path;
        EXPECT_GE(Clock::now() - before, 950ms) << path;
    }
}

TEST_F(QuentaSystemTest, RegistrationStatesOfBothAccounts) {
    Start();
    // The steps build on each other: an event changes one account and must leave the other as it
    // was. Type 0 is the first account and type 64 the second. State 2 reads "registered", and
    // state 1 with reason 103 reads "failed. error:404".
    const struct {
        const char* event;  // nullptr: none yet
        const char* body;
    } steps[] = {
        {nullptr,
         R"({"acc1_register_status":"unregistered","acc2_register_status":"unregistered"})"},
        {R"({"state":2,"reason":0,"type":0})",
         R"({"acc1_register_status":"registered","acc2_register_status":"unregistered"})"},
        {R"({"state":1,"reason":103,"type":64})",
         R"({"acc1_register_status":"registered","acc2_register_status":"failed. error:404"})"},
    };
    for (const auto& step : steps) {
        if (step.event != nullptr) {
            ASSERT_TRUE(broker_.Publish("events/sip/registration", step.event));
        }
        std::string body;
        // The event and the request reach the program by different ways, so the first reply after
        // publishing may still show the old state. The route is asked again until it matches, and
        // the last body is kept for the failure message.
        EXPECT_TRUE(WaitUntil(
            [&] {
                CurlReply reply = GetRoute("/v1/reg_status");
                body = reply.body;
                return reply.status == 200 && body == step.body;
            },
            60s))
            << body;
    }
}

TEST_F(QuentaSystemTest, RebootAndResetNameTheUserAndTheInterface) {
    Start();
    // The intercom's lines telling that it took each, under the request's tag.
    std::atomic<bool> answer{true};
    KeepAnswering([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (!answer) {
            return answers;
        }
        if (topic == Topic(TOPIC_DEVICE_HARDRESET)) {
            answers.emplace_back(TOPIC_DEVICE_ANSWERS,
                                 R"({"p":0,"m":"Device was rebooted by API, username:api"})");
        } else if (topic == Topic(TOPIC_DEVICE_CLEAR)) {
            answers.emplace_back(TOPIC_DEVICE_ANSWERS,
                                 R"({"p":0,"m":"Factory reset started from 'API', username:api"})");
        }
        return answers;
    });
    // The reboot route does not read its body, so text that is no JSON is accepted here, unlike on
    // the reset route.
    EXPECT_EQ(204, Post("/v1/reboot", "whatever").status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_HARDRESET, 1));
    EXPECT_EQ(R"({"deviceId":385908865,"whichIsInterface":2,"whoIsUser":"api"})",
              peer_.On(TOPIC_DEVICE_HARDRESET)[0]);

    EXPECT_EQ(204, Post("/v1/reset", R"({"ignore_network_settings":true})").status);
    // A switch of another type would wipe the network with the rest: refused, never dropped.
    CurlReply mistyped = Post("/v1/reset", R"({"ignore_network_settings":"yes"})");
    EXPECT_EQ(400, mistyped.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong parameters, 'ignore_network_settings'","code":1}})",
              mistyped.body);
    // A missing switch means false, so these two carry ignoredMembers 0, where the first reset,
    // with the switch set, carried 1.
    EXPECT_EQ(204, Post("/v1/reset", "{}").status);
    EXPECT_EQ(204, Post("/v1/reset", "{}").status);
    // One reset with the switch and two without make three. Had the mistyped one been published,
    // it would stand at index 1 and the exact count further down would be five instead of four.
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_CLEAR, 3));
    const std::vector<std::string> clears = peer_.On(TOPIC_DEVICE_CLEAR);
    EXPECT_EQ(R"({"name":"QX-5050","area":1,"ignoredMembers":1,"whichIsInterface":2,)"
              R"("whoIsUser":"api"})",
              clears[0]);
    EXPECT_NE(std::string::npos, clears[1].find(R"("ignoredMembers":0)"));
    EXPECT_NE(std::string::npos, clears[2].find(R"("ignoredMembers":0)"));

    CurlReply garbage = Post("/v1/reset", "{not json");
    EXPECT_EQ(400, garbage.status);
    EXPECT_EQ(kWrongJson, garbage.body);
    // A good reset after it is the only one to go out.
    EXPECT_EQ(204, Post("/v1/reset", "{}").status);
    // The wait is satisfied by four or more messages, so the exact count has to be checked after
    // it.
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_CLEAR, 4));
    EXPECT_EQ(4u, peer_.On(TOPIC_DEVICE_CLEAR).size());
    EXPECT_NE(std::string::npos, peer_.On(TOPIC_DEVICE_CLEAR)[3].find(R"("ignoredMembers":0)"));

    // Nobody took them: sent, and not known to be done.
    answer = false;
    // The script now returns an empty list, so the requests go out and nobody confirms them. Both
    // routes must tell this with 504 and not claim success or plain failure.
    for (const char* path : {"/v1/reboot", "/v1/reset"}) {
        CurlReply silent = Post(path, "{}");
        EXPECT_EQ(504, silent.status) << path;
        EXPECT_EQ(kSentNotConfirmed, silent.body) << path;
    }
}

// Plays both ends of a camera update: an FTP server that holds the image and, through the script,
// the updater that takes its blocks. A test places an image with Serve, chooses the outcome with
// SetVerdict or silent_, and runs Update, which returns the blocks sent by that one update.
class QuentaFirmwareTest : public QuentaSystemTest {
protected:
    void SetUp() override {
        QuentaSystemTest::SetUp();
        ASSERT_TRUE(ftp_.Running());
        // The updater acknowledges each block but the last with its CRC-32 and then gives the
        // scripted verdict.
        KeepAnswering([this](const std::string& topic, const std::string& payload) {
            std::vector<std::pair<TopicId, std::string>> answers;
            // An empty list leaves the block unacknowledged; it is still recorded by the peer, so
            // a test can count what was sent before the program gave up.
            if (topic != Topic(TOPIC_UPDATER_CAMERA_CHUNK_PUT) || silent_) {
                return answers;
            }
            Chunk chunk = Decode(payload);
            // The last block gets no checksum, only the verdict on the whole image. An image of
            // one block therefore never sees an acknowledgement.
            if (chunk.kind == 2) {
                answers.emplace_back(TOPIC_UPDATER_CAMERA_STATUS, Verdict());
            } else {
                std::string ack(4, '\0');
                // The checksum covers the data without the eight header bytes and goes back as
                // four raw bytes, not as text.
                updater_test::Put32(ack, 0, updater_test::ReferenceCrc32(chunk.data));
                answers.emplace_back(TOPIC_UPDATER_CAMERA_CHUNK_RESPONSE, ack);
            }
            return answers;
        });
    }
    // An empty address stands for the fixture's own FTP server. Another one is passed on as it is,
    // which lets a test announce addresses that cannot work.
    void Serve(const std::string& image, const std::string& address = "") {
        ftp_test::WriteFile(ftp_.Path("cam.bin"), image);
        Announce(address.empty() ? "127.0.0.1:" + std::to_string(ftp_.Port()) : address);
    }
    // The update server's settings naming cam.bin at the address.
    void Announce(const std::string& address) {
        ASSERT_TRUE(
            broker_.Publish("settings/updates/ftp/get",
                            R"({"address":")" + address +
                                R"(","user":"cam","password":"pw9","dir":"/","file":"cam.bin"})",
                            true));
        // The settings travel over the broker and the update is asked for over HTTP, so without
        // this barrier the update could still use the former server.
        ASSERT_NO_FATAL_FAILURE(Settle());
    }
    // The chunks of one update.
    std::vector<Chunk> Update(int status, size_t expected) {
        const size_t mark = peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT).size();
        EXPECT_EQ(status, Post("/v1/firmware/update", "").status);
        EXPECT_TRUE(peer_.WaitFor(TOPIC_UPDATER_CAMERA_CHUNK_PUT, mark + expected, 60s));
        EXPECT_NO_FATAL_FAILURE(Settle());
        std::vector<Chunk> chunks;
        for (const std::string& bytes : Since(TOPIC_UPDATER_CAMERA_CHUNK_PUT, mark)) {
            chunks.push_back(Decode(bytes));
        }
        return chunks;
    }

    // The login must match the one that Announce publishes.
    ftp_test::PyFtpServer ftp_{"cam", "pw9"};
    std::atomic<bool> silent_{false};
    void SetVerdict(const std::string& verdict) {
        std::lock_guard<std::mutex> guard(verdictLock_);
        verdict_ = verdict;
    }
    std::string Verdict() {
        std::lock_guard<std::mutex> guard(verdictLock_);
        return verdict_;
    }
    // Read by the peer's thread.
    std::mutex verdictLock_;
    std::string verdict_ = "Success";
};

TEST_F(QuentaFirmwareTest, ImagesGoOutAsWholeBlocksAndEveryUpdateStartsAtBlockZero) {
    Start();
    // Exactly two blocks of 65536 bytes. On this boundary the second block has to be marked as the
    // last, with no empty third one behind it.
    const std::string twoBlocks = Image(131072, 1);
    Serve(twoBlocks);
    std::vector<Chunk> chunks = Update(204, 2);
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(1, chunks[0].kind);
    EXPECT_EQ(0u, chunks[0].number);
    EXPECT_EQ(2, chunks[1].kind);
    EXPECT_EQ(1u, chunks[1].number);
    EXPECT_EQ(twoBlocks, chunks[0].data + chunks[1].data);

    // One block only: the last one, yet block 0 of its own update, filled up to a whole block.
    const std::string small = Image(1000, 2);
    Serve(small);
    // "Restart" is a good verdict as well: the update answers 204 just as with "Success".
    SetVerdict("Restart");
    chunks = Update(204, 1);
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(2, chunks[0].kind);
    EXPECT_EQ(0u, chunks[0].number);
    EXPECT_EQ(65536u, chunks[0].length);
    EXPECT_EQ(small + std::string(64536, '\xFF'), chunks[0].data);

    // One whole block and 16384 bytes over. The last block is filled with 65536 - 16384 = 49152
    // bytes of 0xFF, and its length field gives the filled size, not the 16384.
    const std::string odd = Image(81920, 3);
    Serve(odd);
    SetVerdict("Success");
    chunks = Update(204, 2);
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(1, chunks[0].kind);
    EXPECT_EQ(2, chunks[1].kind);
    EXPECT_EQ(1u, chunks[1].number);
    EXPECT_EQ(65536u, chunks[1].length);
    EXPECT_EQ(65536u + 8, chunks[1].data.size() + 8);
    EXPECT_EQ(odd.substr(65536) + std::string(65536 - 16384, '\xFF'), chunks[1].data);
    EXPECT_EQ(0, CountOf(program_.Output(), "[E] ")) << program_.Output();
}

TEST_F(QuentaFirmwareTest, RefusedSilentAndUnreachableUpdatesAnswerWhatIsKnown) {
    Start();
    Serve(Image(131072, 4));
    SetVerdict("Block is invalid!");
    // Both blocks are sent and acknowledged before the bad verdict arrives, so the failure is
    // known and answers 500, not the 504 of an unknown outcome.
    EXPECT_EQ(2u, Update(500, 2).size());
    EXPECT_TRUE(program_.WaitLog("[E] error while updating:  Block is invalid!"))
        << program_.Output();

    // No acknowledgement: the transfer stops at the first block.
    silent_ = true;
    // The measured time covers the wait for the acknowledgement and also the Settle inside Update,
    // so the limit is wider than the wait alone.
    auto before = Clock::now();
    EXPECT_EQ(1u, Update(500, 1).size());
    EXPECT_LT(Clock::now() - before, 8s);
    EXPECT_TRUE(program_.WaitLog("[W] wait chunk response timeout")) << program_.Output();

    // Nothing of that one is left for the next.
    silent_ = false;
    SetVerdict("Success");
    std::vector<Chunk> chunks = Update(204, 2);
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(1, chunks[0].kind);
    EXPECT_EQ(0u, chunks[0].number);
    EXPECT_EQ(1u, chunks[1].number);

    // Silence after the last block: sent, and not known to be installed once the verdict's wait
    // is over.
    SetVerdict("");
    // Takes the script away altogether. The image served next fits one block, which needs no
    // acknowledgement, so the verdict is the one thing missing.
    peer_.SetScript(nullptr);
    Serve(Image(1000, 5));
    before = Clock::now();
    CurlReply unconfirmed = Post("/v1/firmware/update", "");
    EXPECT_EQ(504, unconfirmed.status);
    EXPECT_EQ(kSentNotConfirmed, unconfirmed.body);
    // Shows that the program gave the updater about five seconds for its verdict before it
    // answered.
    EXPECT_GE(Clock::now() - before, 4900ms);

    // Taken after the unconfirmed update, whose block is already recorded. The failures from here
    // on must add none, which the last line of the test checks.
    const size_t mark = peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT).size();
    // An address that is none is the panel's settings' fault; a host nobody finds is the server's.
    for (const auto& [address, status] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1:", 500}, {"127.0.0.1:x", 500}, {" ", 502}}) {
        // The first two addresses have an empty port and a port that is no number, so they cannot
        // be parsed and answer 500. The single space passes as a host name that is not found,
        // hence 502.
        Serve(Image(1000, 6), address);
        EXPECT_EQ(status, Post("/v1/firmware/update", "").status) << address;
    }
    EXPECT_TRUE(program_.WaitLog("[W] can't parse ftp server address 127.0.0.1:"))
        << program_.Output();
    // A server that refuses the login is named, and its failure is not the panel's.
    ASSERT_TRUE(broker_.Publish("settings/updates/ftp/get",
                                R"({"address":"127.0.0.1:)" + std::to_string(ftp_.Port()) +
                                    R"(","user":"cam","password":"wrong","dir":"/",)"
                                    R"("file":"cam.bin"})",
                                true));
    // These settings were published without Announce, so the barrier has to be called here.
    ASSERT_NO_FATAL_FAILURE(Settle());
    CurlReply refused = Post("/v1/firmware/update", "");
    EXPECT_EQ(502, refused.status);
    EXPECT_EQ(R"({"error":{"message":"Error in internal HTTP request, upstream ftp://127.0.0.1:)" +
                  std::to_string(ftp_.Port()) + R"( refused the login","code":4}})",
              refused.body);
    // Gives a block sent by mistake the time to arrive before the count is compared.
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(mark, peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT).size());
}

// The data connection also closes when the server gives up half-way: an image whose transfer the
// server did not end with its 226 never reaches the camera updater, not even in part.
TEST_F(QuentaFirmwareTest, AnImageTheServerDidNotSendWholeIsNotBurnt) {
    Start();
    // More than one block, 65536 and 34464 bytes, so a program that passed blocks on while still
    // downloading would be caught by the first of them.
    const std::string image = Image(100000, 7);
    ftp_test::ScriptedFtpServer server([&](ftp_test::ScriptedFtpServer::Session& s) {
        s.GreetAndLogin();
        s.ReadLine();
        s.Send("250 cwd\r\n");
        s.ReadLine();
        // The announced size equals the number of bytes sent below. Comparing sizes would thus
        // find nothing wrong, and the 451 after the data is the only sign of the failure.
        s.Send("213 100000\r\n");
        s.ReadLine();
        if (!s.StartTransfer()) {
            return;
        }
        s.SendData(image);
        s.CloseData();
        s.Send("451 Local error in processing.\r\n");
    });
    ASSERT_NO_FATAL_FAILURE(Announce("127.0.0.1:" + std::to_string(server.Port())));
    const size_t mark = peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT).size();
    CurlReply cut = Post("/v1/firmware/update", "");
    EXPECT_EQ(502, cut.status);
    EXPECT_NE(std::string::npos, cut.body.find("did not send the file whole")) << cut.body;
    server.Finish();
    // One data connection means that the program did not try the transfer a second time by itself.
    EXPECT_EQ(1, server.DataConnections());
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(mark, peer_.On(TOPIC_UPDATER_CAMERA_CHUNK_PUT).size());
}

class QuentaEmergencyTest : public QuentaSystemTest {
protected:
    std::string Body(const std::string& mode, const std::string& url) {
        return R"({"mode":")" + mode + R"(","url":")" + url + R"("})";
    }
    std::string Url(const char* scheme, int port, const std::string& path) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
    // Make is given the name of a file inside the folder, and cutting at the last slash leaves the
    // folder for the web server. root_ belongs to the base class and is therefore already built.
    const std::string www_ =
        root_.Make("/www/.keep").substr(0, root_.Make("/www/.keep").rfind('/'));
};

TEST_F(QuentaEmergencyTest, OnceLoopAndStopReachTheSpeaker) {
    http_test::HttpTestServer server(www_, false);
    ASSERT_NE(0, server.Port());
    // 500 samples are 1000 bytes. The program doubles the rate, which makes 2000 bytes, and sends
    // packets of 640: three full ones and a fourth with the remaining 80 bytes. That is why four
    // packets are expected, the last still with length 640.
    std::vector<int16_t> samples(500, 0);
    samples[0] = 0;
    samples[1] = 100;
    samples[2] = 100;
    samples[3] = -1;
    std::string sound(reinterpret_cast<const char*>(samples.data()), 1000);
    server.Put("s.pcm", sound);
    // Stored before the program starts, so that the volume of 7 is known by the first playback and
    // shows up in the packets.
    ASSERT_TRUE(broker_.Publish("settings/audionotify/get",
                                R"({"volume":7,"enableEndConversationSound":false})", true));
    Start();

    EXPECT_EQ(204, Post("/v1/emergency/start_playback",
                        Body("once", Url("http", server.Port(), "/s.pcm")))
                       .status);
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() == 4; }, 60s));
    // A stop answers once the playing thread has ended: no packet comes after it.
    EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
    std::vector<AudioOutPacket> packets = Packets();
    ASSERT_EQ(4u, packets.size());
    // Each sample is followed by the middle between it and the next. From 0, 100, 100, -1 come 0,
    // 50, 100, 100, 100 and then 99 / 2 = 49.5, rounded to 50.
    EXPECT_EQ(0, packets[0].output[0]);
    EXPECT_EQ(50, packets[0].output[1]);
    EXPECT_EQ(100, packets[0].output[2]);
    EXPECT_EQ(100, packets[0].output[4]);
    EXPECT_EQ(50, packets[0].output[5]);
    EXPECT_EQ(7u, packets[0].volume);
    EXPECT_EQ(640u, packets[3].length);
    EXPECT_NE(std::string::npos, server.Requests().find("GET /s.pcm */*"));

    EXPECT_EQ(204, Post("/v1/emergency/start_playback",
                        Body("loop", Url("http", server.Port(), "/s.pcm")))
                       .status);
    // Four packets are there from the first playback, and a single pass would bring them to eight.
    // Fourteen can only be reached if the sound starts over.
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() >= 14; }, 60s));
    EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
    // Answered once the playing thread has ended: no packet comes after it, and a second stop
    // finds nothing to stop.
    const size_t stopped = Packets().size();
    EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
    EXPECT_EQ(stopped, Packets().size());

    // Refused before any download.
    const std::string requests = server.Requests();
    // Mode and scheme are compared by case, so "Loop" and "HTTP" are refused. A missing or
    // mistyped member is named by its key, while an array has no key to name and gets an empty
    // body.
    const struct {
        std::string body;
        int status;
        std::string reply;
    } refusals[] = {
        {Body("Loop", Url("http", server.Port(), "/s.pcm")), 400, WrongKey("mode")},
        {Body("once", "ftp://127.0.0.1/s.pcm"), 400, WrongKey("url")},
        {Body("once", Url("HTTP", server.Port(), "/s.pcm")), 400, WrongKey("url")},
        {R"({"mode":"once"})", 400, WrongKey("url")},
        {R"({"mode":1,"url":"http://127.0.0.1/s.pcm"})", 400, WrongKey("mode")},
        {"[1,2]", 400, ""},
        {"{", 400, kWrongJson},
    };
    for (const auto& r : refusals) {
        CurlReply reply = Post("/v1/emergency/start_playback", r.body);
        EXPECT_EQ(r.status, reply.status) << r.body;
        EXPECT_EQ(r.reply, reply.body) << r.body;
    }
    // The server's record of requests is unchanged, so none of the refused bodies led to a
    // download.
    EXPECT_EQ(requests, server.Requests());

    // The web server's failure is named, never passed on as the panel's own status.
    const std::string missing = Url("http", server.Port(), "/none.pcm");
    CurlReply notFound = Post("/v1/emergency/start_playback", Body("once", missing));
    EXPECT_EQ(502, notFound.status);
    EXPECT_EQ(R"({"error":{"message":"Error in internal HTTP request, upstream http://127.0.0.1:)" +
                  std::to_string(server.Port()) + R"( answered 404","code":4}})",
              notFound.body);
    EXPECT_TRUE(program_.WaitLog("[I] can't download emergency sound file: " + missing));
    // A port that was free a moment ago, with nobody listening on it: the connection itself fails,
    // where the case before got an answer with an error status.
    const int port = PickFreePort();
    const std::string nobody = Url("http", port, "/s.pcm");
    CurlReply unreachable = Post("/v1/emergency/start_playback", Body("once", nobody));
    EXPECT_EQ(502, unreachable.status);
    EXPECT_NE(std::string::npos, unreachable.body.find("upstream http://127.0.0.1:" +
                                                       std::to_string(port) + " gave no answer"))
        << unreachable.body;
    EXPECT_TRUE(program_.WaitLog("[I] can't download emergency sound file: " + nobody));
    // The failed downloads left no sound behind: the count is still the one from after the loop
    // was stopped.
    EXPECT_EQ(stopped, Packets().size());
}

TEST_F(QuentaEmergencyTest, HttpsNeedsATrustedCertificateAndTheSizeIsBounded) {
    const std::string certs = root_.Make("/certs/.keep");
    const std::string certFolder = certs.substr(0, certs.rfind('/'));
    ASSERT_TRUE(http_test::MakeCertificates(certFolder));
    http_test::HttpTestServer server(www_, true, certFolder);
    ASSERT_NE(0, server.Port());
    server.Put("s.pcm", std::string(640, '\x01'));
    // One sample of two bytes more than 1 MiB, that is 1048578 bytes. The size stays even, so it
    // is the limit that refuses it and not half a sample at the end.
    server.Put("big.pcm", std::string((1 << 20) + 2, '\x01'));
    // SSL_CERT_FILE is the variable from which OpenSSL takes its trusted certificates, here the
    // authority that signed the test server's certificate.
    Start({{"SSL_CERT_FILE", certFolder + "/ca.pem"}});
    EXPECT_EQ(204, Post("/v1/emergency/start_playback",
                        Body("once", Url("https", server.Port(), "/s.pcm")))
                       .status);
    // 640 bytes are 320 samples, doubled to 640 samples or 1280 bytes, which makes two packets.
    ASSERT_TRUE(WaitUntil([&] { return Packets().size() == 2; }, 60s));
    const std::string big = Url("https", server.Port(), "/big.pcm");
    EXPECT_EQ(502, Post("/v1/emergency/start_playback", Body("once", big)).status);
    EXPECT_TRUE(program_.WaitLog("[I] can't download emergency sound file: " + big));

    // Without the test's CA the same server is not trusted.
    program_.Kill();
    // The environment is fixed when a process starts, so the program has to be run again to lose
    // the certificate. The web server stays the same, which leaves trust as the only difference.
    Start();
    const std::string url = Url("https", server.Port(), "/s.pcm");
    EXPECT_EQ(502, Post("/v1/emergency/start_playback", Body("once", url)).status);
    EXPECT_TRUE(program_.WaitLog("[I] can't download emergency sound file: " + url));
}

TEST_F(QuentaEmergencyTest, WithoutTheAudioOutputNothingPlaysAndTheProgramGoesOn) {
    http_test::HttpTestServer server(www_, false);
    ASSERT_NE(0, server.Port());
    server.Put("s.pcm", std::string(640, '\x01'));
    // Makes the opening of this one audio output fail. Start still succeeds, because stop_playback
    // answers 204 without an output.
    Start({{"PANEL_FRAMES_FAULTS", "fail=QuentaEmergency"}});
    EXPECT_TRUE(program_.WaitLog("[E] can't init EmergencyHelper")) << program_.Output();
    // The sound itself can be downloaded, so the failure is the panel's own: 500 and not the 502
    // of a failing web server.
    EXPECT_EQ(500, Post("/v1/emergency/start_playback",
                        Body("loop", Url("http", server.Port(), "/s.pcm")))
                       .status);
    EXPECT_TRUE(program_.WaitLog("[I] can't start play sound")) << program_.Output();
    EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
    EXPECT_TRUE(Packets().empty());
}

// Plays the intercom's side of backup and restore: StoreBackupServer publishes the FTP server the
// program falls back on, and Answer sets what the device reports for each of the two requests.
class QuentaBackupTest : public QuentaSystemTest {
protected:
    // The schedule is a piece of JSON put into the middle of the object, so it must be complete
    // members without a comma at either end. The default, with no day chosen, keeps scheduled
    // backups out of the other tests.
    void StoreBackupServer(const std::string& schedule = R"("recurrenceMode":0)") {
        ASSERT_TRUE(broker_.Publish(
            "settings/backup/get",
            R"({"address":"10.1.1.1:21","user":"bu","password":"bpw","dir":"/bk",)" + schedule +
                R"(,"mon":false,"tue":false,"wed":false,"thu":false,"fri":false,"sat":false,)"
                R"("sun":false,"hours":0,"minutes":0,"dayOfMonth":1})",
            true));
    }
    // Sets the device's two answers until the next call, which replaces both. An empty text means
    // silence for that request. Both answers are published on the same topic, so the text alone
    // tells the program how it went.
    void Answer(const std::string& backup, const std::string& restore) {
        KeepAnswering([backup, restore](const std::string& topic, const std::string&) {
            std::vector<std::pair<TopicId, std::string>> answers;
            // The empty string at the end is a temporary, which makes the whole expression one;
            // the reference keeps that copy alive to the end of the block.
            const std::string& text = topic == Topic(TOPIC_DEVICE_BACKUP_REQUEST) ? backup
                                      : topic == Topic(TOPIC_DEVICE_BACKUP_SET)   ? restore
                                                                                  : std::string();
            if (!text.empty()) {
                answers.emplace_back(TOPIC_DEVICE_BACKUP_NOTIFY, text);
            }
            return answers;
        });
    }
};

TEST_F(QuentaBackupTest, BackupAndRestoreRequestsAndTheirAnswers) {
    StoreBackupServer();
    Start();
    Answer("Success backup request", "Success backup restore");
    // Only backup_aliases is sent here. The published request still has gateAliases true and
    // decryptFileConfig false, so the other two members may be left out.
    EXPECT_EQ(204, Post("/v1/settings/backup", R"({"backup_aliases":true})").status);
    EXPECT_EQ(204, Post("/v1/settings/backup",
                        R"({"backup_aliases":false,"backup_gates":false,"backup_decrypt":true})")
                       .status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_BACKUP_REQUEST, 2));
    EXPECT_EQ(R"({"name":"QX-5050","callerAliases":true,"gateAliases":true,)"
              R"("decryptFileConfig":false,"whichIsInterface":9,"whoIsUser":"api"})",
              peer_.On(TOPIC_DEVICE_BACKUP_REQUEST)[0]);
    EXPECT_EQ(R"({"name":"QX-5050","callerAliases":false,"gateAliases":false,)"
              R"("decryptFileConfig":true,"whichIsInterface":9,"whoIsUser":"api"})",
              peer_.On(TOPIC_DEVICE_BACKUP_REQUEST)[1]);
    for (const auto& [body, reply] : std::vector<std::pair<const char*, std::string>>{
             {"{}", WrongKey("backup_aliases")},
             {R"({"backup_aliases":"true"})", WrongKey("backup_aliases")},
             {"[true]", ""}}) {
        CurlReply refused = Post("/v1/settings/backup", body);
        EXPECT_EQ(400, refused.status) << body;
        EXPECT_EQ(reply, refused.body) << body;
    }
    EXPECT_EQ(kWrongJson, Post("/v1/settings/backup", "backup").body);
    // The refused bodies published nothing: the two requests are those of the accepted calls.
    EXPECT_EQ(2u, peer_.On(TOPIC_DEVICE_BACKUP_REQUEST).size());

    // Only the file is named, so the address, user, password and folder come from the stored
    // backup server.
    CurlReply restored = Post("/v1/settings/restore", R"({"filename":"b.dat"})");
    EXPECT_EQ(200, restored.status);
    EXPECT_EQ("", restored.body);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_BACKUP_SET, 1));
    EXPECT_EQ(R"({"name":"QX-5050","data":{"fileName":"b.dat","address":"10.1.1.1:21",)"
              R"("user":"bu","password":"bpw","dir":"/bk"},"isIgnoreNetworkSettings":false,)"
              R"("whichIsInterface":9,"whoIsUser":"api","fileName":"b.dat"})",
              peer_.On(TOPIC_DEVICE_BACKUP_SET)[0]);
    // A restore that succeeded is followed by a reboot, sent in the user's name. It carries
    // interface 2 like the reboot route, although the restore request itself carried 9.
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_HARDRESET, 1));
    EXPECT_EQ(R"({"deviceId":385908865,"whichIsInterface":2,"whoIsUser":"api"})",
              peer_.On(TOPIC_DEVICE_HARDRESET)[0]);

    // Members given in the body take the place of the stored ones, and the network switch is
    // passed on to the device.
    EXPECT_EQ(200, Post("/v1/settings/restore",
                        R"({"filename":"c.dat","address":"h2","user":"u2","password":"p2",)"
                        R"("dir":"d2","isIgnoreNetworkSettings":true})")
                       .status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_BACKUP_SET, 2));
    EXPECT_EQ(R"({"name":"QX-5050","data":{"fileName":"c.dat","address":"h2","user":"u2",)"
              R"("password":"p2","dir":"d2"},"isIgnoreNetworkSettings":true,)"
              R"("whichIsInterface":9,"whoIsUser":"api","fileName":"c.dat"})",
              peer_.On(TOPIC_DEVICE_BACKUP_SET)[1]);

    Answer("The configuration was not sent to the FTP server", "Check login or password");
    EXPECT_EQ(500, Post("/v1/settings/backup", R"({"backup_aliases":true})").status);
    // Later restores are refused or fail, so this number of reboots must still hold at the end of
    // the test.
    const size_t resets = peer_.On(TOPIC_DEVICE_HARDRESET).size();
    CurlReply refused = Post("/v1/settings/restore", R"({"filename":"b.dat"})");
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ("", refused.body);
    // A document refused says why; a part the panel could not store is its own fault.
    for (const auto& [answer, status, body] :
         std::vector<std::tuple<std::string, int, std::string>>{
             {"Backup restore refused: Time settings. Section:timeSettings, field:timeSettings, "
              "record checksum does not match",
              400,
              R"({"error":{"message":"Wrong settings format, Time settings. )"
              R"(Section:timeSettings, field:timeSettings, record checksum does not match",)"
              R"("code":24}})"},
             {"Parse model error", 400,
              R"({"error":{"message":"Wrong settings format, Parse model error","code":24}})"},
             {"Backup restore error", 500, ""},
         }) {
        // The program tells the outcomes apart by text. "Backup restore refused: " is cut off and
        // the rest goes into the message with code 24, "Parse model error" goes in whole, and
        // "Backup restore error" becomes a 500 without a body.
        Answer("", answer);
        CurlReply reply = Post("/v1/settings/restore", R"({"filename":"b.dat"})");
        EXPECT_EQ(status, reply.status) << answer;
        EXPECT_EQ(body, reply.body) << answer;
    }

    // Texts that would become FTP commands of their own, and mistyped members: nothing is sent.
    const size_t sets = peer_.On(TOPIC_DEVICE_BACKUP_SET).size();
    // The raw strings hold JSON escapes, so the line breaks come into being only when the program
    // parses the body. A break is refused as a wrong parameter, the NUL already as wrong JSON with
    // code 26.
    for (const auto& [body, reply] : std::vector<std::pair<const char*, std::string>>{
             {R"({"filename":"b.dat\r\nDELE x"})", WrongKey("filename")},
             {R"({"filename":"b.dat","dir":"/bk\nRMD /"})", WrongKey("dir")},
             {R"({"filename":"b.dat","password":"p\u0000w"})", WrongText("password")},
             {R"({"filename":"b.dat","user":"u\r"})", WrongKey("user")},
             {R"({"filename":"b.dat","address":"h\n"})", WrongKey("address")},
             {R"({"filename":"b.dat","isIgnoreNetworkSettings":"no"})",
              WrongKey("isIgnoreNetworkSettings")},
             {R"({"filename":7})", WrongKey("filename")},
             {"{}", WrongKey("filename")},
         }) {
        CurlReply bad = Post("/v1/settings/restore", body);
        EXPECT_EQ(400, bad.status) << body;
        EXPECT_EQ(reply, bad.body) << body;
    }
    EXPECT_EQ(kWrongJson, Post("/v1/settings/restore", "{filename").body);
    // Without this barrier the two counts could be compared before a wrongly sent message arrived.
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(sets, peer_.On(TOPIC_DEVICE_BACKUP_SET).size());
    EXPECT_EQ(resets, peer_.On(TOPIC_DEVICE_HARDRESET).size());
}

TEST_F(QuentaBackupTest, AnUnansweredBackupIsUnconfirmedAfterItsRealWait) {
    StoreBackupServer();
    Start();
    auto before = Clock::now();
    CurlReply silent = Post("/v1/settings/backup", R"({"backup_aliases":true})", 40);
    // Sent and not confirmed: the file may still be stored whole.
    EXPECT_EQ(504, silent.status);
    EXPECT_EQ(R"({"error":{"message":"Internal error, the change was sent and is not confirmed: )"
              R"(read it back before sending it again","code":8}})",
              silent.body);
    // The wait for a backup is about 25 seconds. The lower bound shows that it was really spent,
    // the upper one that it was not spent twice.
    EXPECT_GE(Clock::now() - before, 24900ms);
    EXPECT_LT(Clock::now() - before, 30s);
}

TEST_F(QuentaBackupTest, AnUnansweredRestoreFailsAfterItsRealWait) {
    StoreBackupServer();
    Start();
    auto before = Clock::now();
    CurlReply silent = Post("/v1/settings/restore", R"({"filename":"b.dat"})", 140);
    // Sent and not confirmed: it may still be made.
    EXPECT_EQ(504, silent.status);
    EXPECT_EQ(R"({"error":{"message":"Internal error, the change was sent and is not confirmed: )"
              R"(read it back before sending it again","code":8}})",
              silent.body);
    // A restore is given about two minutes, far longer than a backup, so this test is slow by
    // design.
    EXPECT_GE(Clock::now() - before, 119900ms);
    EXPECT_LT(Clock::now() - before, 130s);
    // Without a confirmed restore the panel must not be rebooted.
    EXPECT_TRUE(peer_.On(TOPIC_DEVICE_HARDRESET).empty());
}

TEST_F(QuentaBackupTest, AWeeklyScheduleAtTheComingMinuteAsksForOneBackup) {
    Start();
    Answer("Success backup request", "");
    // The minute after this one, in the program's zone (the same as the test's).
    const time_t next = time(nullptr) + 60;
    struct tm local {};
    localtime_r(&next, &local);
    StoreBackupServer(R"("recurrenceMode":1)");
    // Replaces the weekly schedule without days stored just before. Each weekday is switched on,
    // so the test does not depend on the day it runs, even when the coming minute lies past
    // midnight.
    ASSERT_TRUE(broker_.Publish(
        "settings/backup/get",
        R"({"address":"10.1.1.1:21","user":"bu","password":"bpw","dir":"/bk","recurrenceMode":1,)"
        R"("mon":true,"tue":true,"wed":true,"thu":true,"fri":true,"sat":true,"sun":true,)"
        R"("hours":)" +
            std::to_string(local.tm_hour) + R"(,"minutes":)" + std::to_string(local.tm_min) +
            R"(,"dayOfMonth":1})",
        true));
    // The chosen minute begins within 60 seconds and the check runs once a minute, so 130 seconds
    // cover both with some room.
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_BACKUP_REQUEST, 1, 130s)) << program_.Output();
    // No request stands behind a scheduled backup, so the user is empty. The other members are the
    // same as for a request that sends only backup_aliases as true.
    EXPECT_EQ(R"({"name":"QX-5050","callerAliases":true,"gateAliases":true,)"
              R"("decryptFileConfig":false,"whichIsInterface":9,"whoIsUser":""})",
              peer_.On(TOPIC_DEVICE_BACKUP_REQUEST)[0]);
    EXPECT_TRUE(program_.WaitLog("[I] will backup settings to FTP now"));
    // One check a minute: the same minute brings no second request.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(1u, peer_.On(TOPIC_DEVICE_BACKUP_REQUEST).size());
}

TEST_F(QuentaSystemTest, CallsStartAndEndThroughTheIntercom) {
    Start();
    std::atomic<int> outcome{7};  // the state after dialling; 0: no answer at all
    auto answering = AnswerWith([&](const std::string& topic, const std::string&) {
        std::vector<std::pair<TopicId, std::string>> answers;
        if (topic == Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS) && outcome != 0) {
            // Two events for each dial: state 1 comes first and must not be taken for the result,
            // which is the state that follows.
            answers.emplace_back(TOPIC_EVENTS_CALL, R"({"state":1})");
            answers.emplace_back(TOPIC_EVENTS_CALL,
                                 R"({"state":)" + std::to_string(outcome.load()) + "}");
        }
        // The intercom tells an end on the call events, idle or not.
        if (topic == Topic(TOPIC_CONTROLS_SIP_CANCEL_ALIAS)) {
            answers.emplace_back(TOPIC_EVENTS_CALL, R"({"state":14,"type":0,"reason":29})");
            answers.emplace_back(TOPIC_EVENTS_CALL, R"({"state":2})");
        }
        return answers;
    });
    // The states after dialling and what the caller is told: 7 is success, 10 a blocked number, 12
    // an unknown one. State 11 and complete silence both give a 500 without a body.
    const struct {
        int state;
        int status;
        const char* body;
    } outcomes[] = {
        {7, 204, ""},
        {10, 400, R"({"error":{"message":"Call number is blocked","code":39}})"},
        {12, 404, R"({"error":{"message":"Call number not found","code":37}})"},
        {11, 500, ""},
        {0, 500, ""},
    };
    size_t dials = 0;
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.state);
        outcome = o.state;
        CurlReply reply = Post("/v1/call/start", R"({"number":"555"})");
        EXPECT_EQ(o.status, reply.status);
        EXPECT_EQ(o.body, reply.body);
        // The dial goes out whatever its outcome, so the counter grows with each row, and the last
        // message must be the number that was asked for.
        ASSERT_TRUE(peer_.WaitFor(TOPIC_CONTROLS_SIP_DIAL_ALIAS, ++dials));
        EXPECT_EQ("555", peer_.On(TOPIC_CONTROLS_SIP_DIAL_ALIAS).back());
    }
    // Seventeen digits are one too many, as the accepted number of sixteen below shows. An empty
    // number, one that is not a string and a missing one get the same reply.
    for (const char* body :
         {R"({"number":"12345678901234567"})", R"({"number":""})", R"({"number":555})", "{}"}) {
        CurlReply refused = Post("/v1/call/start", body);
        EXPECT_EQ(400, refused.status) << body;
        EXPECT_EQ(R"({"error":{"message":"Wrong parameters, 'number'","code":1}})", refused.body)
            << body;
    }
    EXPECT_EQ(kWrongJson, Post("/v1/call/start", "555").body);
    outcome = 7;
    EXPECT_EQ(204, Post("/v1/call/start", R"({"number":"1234567890123456"})").status);
    // The accepted dial comes after the refused ones: none of them went out.
    ASSERT_TRUE(peer_.WaitFor(TOPIC_CONTROLS_SIP_DIAL_ALIAS, dials + 1));
    EXPECT_EQ(dials + 1, peer_.On(TOPIC_CONTROLS_SIP_DIAL_ALIAS).size());
    EXPECT_EQ("1234567890123456", peer_.On(TOPIC_CONTROLS_SIP_DIAL_ALIAS).back());

    EXPECT_EQ(204, Post("/v1/call/stop", "").status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_CONTROLS_SIP_CANCEL_ALIAS, 1));
    EXPECT_EQ(R"({"reason":39})", peer_.On(TOPIC_CONTROLS_SIP_CANCEL_ALIAS)[0]);
}

TEST_F(QuentaSystemTest, AnIdleProgramStopsWithoutWaitingForTheBackupCheck) {
    Start();
    // Gives the program time to come to rest, so that the signal meets it waiting for its next
    // backup check.
    std::this_thread::sleep_for(1500ms);
    auto before = Clock::now();
    program_.Signal(SIGINT);
    // The exit status of 0 shows an orderly end through the program's own handling; a process
    // killed by SIGINT would not report it.
    EXPECT_EQ(0, program_.WaitExit(60s)) << program_.Output();
    // Well short of the check's minute, with room for a busy machine.
    EXPECT_LT(Clock::now() - before, 20s);
}

TEST_F(QuentaSystemTest, EveryRouteRefusesStrangersAndOperatorsAndKeepsServing) {
    // Every route is walked with wrong credentials: no slowing of the test's address.
    Start({{"PANEL_LOGIN_FREE_REFUSALS", "1000"}});
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/v1/intercom/check_status"},
        {"GET", "/v1/reg_status"},
        {"POST", "/v1/reboot"},
        {"POST", "/v1/reset"},
        {"GET", "/v1/version"},
        {"POST", "/v1/firmware/update"},
        {"POST", "/v1/emergency/start_playback"},
        {"POST", "/v1/emergency/stop_playback"},
        {"POST", "/v1/settings/backup"},
        {"POST", "/v1/settings/restore"},
        {"POST", "/v1/call/start"},
        {"POST", "/v1/call/stop"},
    };
    // Three attempts on each route: no login, a known user with another's password, and a valid
    // login without the right. The first two are 401, the third is 403. Twelve routes give 24
    // refused logins, which the raised limit has to allow.
    for (const auto& [method, path] : routes) {
        SCOPED_TRACE(std::string(method) + " " + path);
        CurlReply stranger = Curl(root_.Path(), httpPort_, method, path, "{}", "", "");
        EXPECT_EQ(401, stranger.status);
        EXPECT_EQ(kUnauthorized, stranger.body);
        CurlReply wrong = Curl(root_.Path(), httpPort_, method, path, "{}", "api", "pw1");
        EXPECT_EQ(401, wrong.status);
        CurlReply operatorReply = Curl(root_.Path(), httpPort_, method, path, "{}", "op", "pw1");
        EXPECT_EQ(403, operatorReply.status);
        EXPECT_EQ(kForbidden, operatorReply.body);
    }
    // The body "{}" is enough for a reset, and reboot and call stop need none. Empty lists
    // therefore prove that the login was checked before anything was published.
    EXPECT_TRUE(peer_.On(TOPIC_DEVICE_HARDRESET).empty());
    EXPECT_TRUE(peer_.On(TOPIC_DEVICE_CLEAR).empty());
    EXPECT_TRUE(peer_.On(TOPIC_CONTROLS_SIP_CANCEL_ALIAS).empty());
    // The 20000 open brackets would exhaust the stack of a parser that recurses without a limit,
    // and 0xFF 0xFE is not valid UTF-8. The object with an empty key is valid JSON but still
    // refused, even by reset, which accepts "{}".
    const std::string garbage[] = {"",         "{",         "[[[[[[", std::string(20000, '['),
                                   "\xff\xfe", R"({"":1})", "null"};
    for (const char* path : {"/v1/reset", "/v1/emergency/start_playback", "/v1/settings/backup",
                             "/v1/settings/restore", "/v1/call/start"}) {
        for (const std::string& body : garbage) {
            CurlReply reply = Post(path, body);
            // Only the status is compared, because the body depends on how the text is wrong.
            EXPECT_EQ(400, reply.status) << path << " " << body.substr(0, 10);
        }
    }
    // A normal request still succeeds after the garbage, so the program is not just alive but
    // serving.
    EXPECT_EQ(204, Post("/v1/emergency/stop_playback", "").status);
    EXPECT_TRUE(program_.Running());
}

}  // namespace
