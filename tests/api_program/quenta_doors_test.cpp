// The REST API program run whole for the doors, the camera image and the photo events: a scripted
// intercom peer answering relay refreshes and sending retained scripts and panel events on a real
// broker, frame files for the camera and pyftpdlib as the photo server.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/common/FtpTestServers.h"
#include "tests/support/GarbagePayloads.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;

// Starts the REST API program against a private broker, a scratch file root and a scripted peer,
// then checks its HTTP replies, broker messages, log and exit code from outside. SetUp puts
// accounts, factory defaults and retained messages in place but leaves the program stopped, so
// that each test can add its own script or settings before calling Start. Requests go in through
// curl, while device state and events go in through the broker, so their effects arrive
// asynchronously and are mostly polled for with a time limit. The tests cover the camera image,
// the doors, photo upload to an FTP server, and garbage on the broker topics.
const char kDeviceIo[] =
    R"({"out0":"void unlock_command(){relay(1);wait(5000);relay(0);}void extrem_sit_command(){relay(1);}",)"
    R"("out1":"void unlock_command(){relay(0);wait(3000);relay(1);}",)"
    R"("out2":"","beeper":"","display":""})";
// The peer's answer to a refresh and to an open command alike. Relay 1 at level 1 already counts
// as open, which is what confirms the open command for door 1.
const char kRelays[] =
    R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},{"name":"Relay 3","state":1}])";
const char kCacheControl[] =
    "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0";

// A status of 0 means that curl failed or the header was too short to hold a status.
struct RawReply {
    int status = 0;
    std::string head;
    std::string body;
};

class QuentaDoorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in the test's own environment too, because SetUp calls SetSystemReady from this
        // process while the program gets the same prefix through StartQuenta.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        // Two accounts with different roles in users/list below: api is let in to the camera
        // image, op logs in but is refused with 403.
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\nop:pw1\n";
        std::filesystem::create_directories(frames_ + "/ImageReceiver");
        ASSERT_TRUE(broker_.Start());
        // Built here rather than as a plain member because the broker's port is known only once
        // the broker has started.
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        ASSERT_EQ(1, SetSystemReady(true));
        // Retained, so the broker hands the list to the program when it subscribes, although it is
        // published before the program runs.
        ASSERT_TRUE(broker_.Publish("users/list",
                                    R"([{"name":"api","role":40,"rights":0},)"
                                    R"({"name":"op","role":100,"rights":0}])",
                                    true));
        ASSERT_TRUE(broker_.Publish("settings/deviceio/get", kDeviceIo, true));
    }
    void TearDown() override {
        // The program is stopped first, so it does not see the ready flag drop while still
        // running.
        program_.Kill();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    void Start() {
        StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_,
                    {{"PANEL_FRAMES", frames_}});
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
        // An open port does not yet mean that logins work, as the account list arrives through the
        // broker. A 204 to this call shows that requests are being carried out.
        ASSERT_TRUE(WaitUntil(
            [&] { return Call("POST", "/v1/emergency/stop_playback").status == 204; }, 60s))
            << program_.Output();
    }
    CurlReply Call(const std::string& method, const std::string& path,
                   const std::string& body = "") {
        return Curl(root_.Path(), httpPort_, method, path, body);
    }
    // A GET with the reply's header lines kept.
    RawReply GetWithHead(const std::string& path) {
        const std::string head = root_.Path() + "/head";
        const std::string out = root_.Path() + "/body";
        const std::string command = "curl -s -m 60 -u api:pw -D '" + head + "' -o '" + out +
                                    "' 'http://127.0.0.1:" + std::to_string(httpPort_) + path + "'";
        RawReply reply;
        // Without a fail option curl exits with 0 on a 4xx or 5xx reply too, so only a transfer
        // that failed returns here with the empty reply.
        if (system(command.c_str()) != 0) {
            return reply;
        }
        reply.head = ftp_test::ReadFile(head);
        reply.body = ftp_test::ReadFile(out);
        // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the status
        // digits start at offset 9. The size check keeps the offset inside the text.
        reply.status = reply.head.size() > 12 ? std::atoi(reply.head.c_str() + 9) : 0;
        return reply;
    }

    ScratchRoot root_;
    const std::string shm_ = "qdt" + std::to_string(getpid()) + "_";
    // Initialised from root_, so it has to stay declared after it.
    const std::string frames_ = root_.Path() + "/frames";
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    int httpPort_ = 0;
    // The topics the peer listens to. A test that waits for or answers another topic needs it
    // added here.
    BrokerPeer peer_{{TOPIC_DEVICE_DO_REFRESH, TOPIC_DEVICE_DO_SET, TOPIC_CONTROLS_SCRIPT_CMD,
                      TOPIC_SETTINGS_DEVICEIO_SET, TOPIC_DEVICE_INFO_REFRESH}};
    ProgramUnderTest program_{QUENTA_PROGRAM};
};

TEST_F(QuentaDoorsTest, CameraImageWithAndWithoutFrames) {
    Start();
    // The ImageReceiver folder exists but holds no frame yet. The error reply still carries the
    // image type and the cache header, with an empty body.
    RawReply none = GetWithHead("/v1/image");
    EXPECT_EQ(500, none.status) << none.head;
    EXPECT_TRUE(none.body.empty());
    EXPECT_NE(std::string::npos, none.head.find("Content-Type: image/jpeg\r\n")) << none.head;
    EXPECT_NE(std::string::npos, none.head.find(std::string(kCacheControl) + "\r\n"));

    std::string frame = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(50000, 'j') + "\xFF\xD9";
    // A zero byte inside the frame shows that the body is not cut at a string terminator. The
    // whole frame is 4 + 50000 + 2 = 50006 bytes, which is also the content length expected below.
    frame[100] = '\0';
    ftp_test::WriteFile(frames_ + "/ImageReceiver/frame.jpg", frame);
    RawReply image = GetWithHead("/v1/image");
    EXPECT_EQ(200, image.status) << image.head;
    EXPECT_EQ(frame, image.body);
    EXPECT_NE(std::string::npos, image.head.find("Content-Type: image/jpeg\r\n")) << image.head;
    EXPECT_NE(std::string::npos, image.head.find(std::string(kCacheControl) + "\r\n"));
    // Header names in any case.
    std::string head = image.head;
    for (char& c : head) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(std::string::npos,
              head.find("content-length: " + std::to_string(frame.size()) + "\r\n"))
        << image.head;
    EXPECT_EQ(2, CountOf(program_.Output(), "[I] receive image request"));

    CurlReply stranger = Curl(root_.Path(), httpPort_, "GET", "/v1/image", "", "", "");
    EXPECT_EQ(401, stranger.status);
    EXPECT_NE(std::string::npos, stranger.body.find(R"("code":5)"));
    EXPECT_EQ(403, Curl(root_.Path(), httpPort_, "GET", "/v1/image", "", "op", "pw1").status);
    // Still two: the 401 and the 403 were given without the request being logged as received.
    EXPECT_EQ(2, CountOf(program_.Output(), "[I] receive image request"));
}

TEST_F(QuentaDoorsTest, DoorsAgainstTheScriptedIntercom) {
    // The relays answer a refresh, an open command once the relay moved, and a relay level set
    // once the relay is there.
    peer_.SetScript([](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
        if (topic == "device/do/refresh" || topic == "controls/script/cmd") {
            peer.Publish(TOPIC_DEVICE_DO_GET, kRelays);
        } else if (topic == "device/do/set") {
            // Echoes the requested level back as the relay's new state, which confirms the set.
            peer.Publish(TOPIC_DEVICE_DO_GET, payload);
        }
    });
    Start();
    CurlReply doors = Call("GET", "/v1/doors");
    EXPECT_EQ(200, doors.status);
    // Door 1's unlock script drives its relay to 1, so level 1 is open. Door 2's script drives it
    // to 0, so level 0 is open. Door 3 has an empty script and level 1 reads as closed, so 0 is
    // its open level.
    EXPECT_EQ(R"([{"id":1,"open":true},{"id":2,"open":true},{"id":3,"open":false}])", doors.body);
    // Both values come from the out0 script: relay(1) as the unlocking level makes it inverted,
    // and wait(5000) gives 5 seconds.
    EXPECT_EQ(R"({"id":1,"inverted":true,"open_timeout":5})",
              Call("GET", "/v1/doors/1/param").body);

    EXPECT_EQ(204, Call("POST", "/v1/doors/1/open").status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_CONTROLS_SCRIPT_CMD, 1));
    EXPECT_EQ(R"({"dest":"Relay 1","cmd":42,"src":6,"key":"","message":"api"})",
              peer_.On(TOPIC_CONTROLS_SCRIPT_CMD)[0]);
    EXPECT_TRUE(program_.WaitLog("[I] receive open door request: 1, user: api"));

    ASSERT_TRUE(broker_.Publish("events/device", R"({"event":0,"state":32})"));
    // The event travels through the broker, so early tries may still open the door. The request is
    // repeated until the emergency state shows as 423.
    EXPECT_TRUE(WaitUntil([&] { return Call("POST", "/v1/doors/2/open").status == 423; }, 60s));
    EXPECT_EQ(R"({"error":{"message":"Emergency mode is enabled","code":60}})",
              Call("PATCH", "/v1/doors/1", R"({"open":true})").body);
    // Door 3, which has no unlock script, is still accepted in this state and is moved by a relay
    // level: 0, its open level.
    EXPECT_EQ(204, Call("PATCH", "/v1/doors/3", R"({"open":true})").status);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_DEVICE_DO_SET, 1));
    EXPECT_EQ(R"([{"name":"Relay 3","state":0}])", peer_.On(TOPIC_DEVICE_DO_SET)[0]);

    // The relay peer goes silent.
    peer_.SetScript(nullptr);
    // The relay states seen earlier are not served in place of a fresh answer: without one the
    // request ends in a 500.
    CurlReply silent = Call("GET", "/v1/doors/1");
    EXPECT_EQ(500, silent.status);
    EXPECT_EQ(R"({"error":{"message":"Internal error","code":8}})", silent.body);
}

TEST_F(QuentaDoorsTest, PhotoEventsReachTheFtpServerAndGarbageLeavesTheProgramServing) {
    ftp_test::PyFtpServer ftp("cam", "secret");
    ASSERT_TRUE(ftp.Running());
    const std::string frame = std::string("\xFF\xD8", 2) + std::string(20000, 'p') + "\xFF\xD9";
    ftp_test::WriteFile(frames_ + "/ImageReceiver/frame.jpg", frame);
    ASSERT_TRUE(broker_.Publish("settings/photoevents/ftp/get",
                                R"({"address":"127.0.0.1:)" + std::to_string(ftp.Port()) +
                                    R"(","user":"cam","password":"secret","dir":""})",
                                true));
    ASSERT_TRUE(broker_.Publish("settings/photoevents/get", R"({"photoEvents":[100]})", true));
    Start();
    // Garbage on every topic the program takes.
    for (const char* topic :
         {"device/info", "events/access", "events/sip", "events/call", "events/device",
          "events/facedetection", "events/sip/registration", "controls/script/signal",
          "settings/photoevents/get", "settings/photoevents/ftp/get", "device/do/get",
          "settings/deviceio/get"}) {
        // Six payloads per topic, from empty text to valid JSON of the wrong shape. The account
        // list is not among the topics, so the login used afterwards keeps working.
        for (const char* garbage : {"", "{", "[]", "\"x\"", "{\"state\":[1]}", "null"}) {
            ASSERT_TRUE(broker_.Publish(topic, garbage));
        }
    }
    // One warning for each of the six payloads. This topic comes last in the list, so all the
    // other garbage has been sent by then.
    ASSERT_TRUE(program_.WaitLog("[W] error while parsing device IO settings", 6));
    EXPECT_EQ(200, Call("GET", "/v1/operating_mode").status);
    EXPECT_TRUE(program_.Running());

    // The garbage replaced the photo settings: send them again. Acknowledged by the broker, they
    // reach the program ahead of the events sent after them.
    ASSERT_TRUE(broker_.Publish("settings/photoevents/ftp/get",
                                R"({"address":"127.0.0.1:)" + std::to_string(ftp.Port()) +
                                    R"(","user":"cam","password":"secret","dir":""})",
                                false, 1));
    ASSERT_TRUE(broker_.Publish("settings/photoevents/get", R"({"photoEvents":[100]})", false, 1));
    ASSERT_TRUE(broker_.Publish("events/access", R"({"state":1,"id":""})"));
    ASSERT_TRUE(broker_.Publish("events/call", R"({"state":5})"));
    // Only 100 is in the configured list, so message 703 is turned away while a photo for 100 is
    // still uploaded.
    EXPECT_TRUE(program_.WaitLog("[I] message 703 not allowed")) << program_.Output();
    std::string stored;
    EXPECT_TRUE(WaitUntil(
        [&] {
            DIR* dir = opendir(ftp.Folder().c_str());
            while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
                if (entry->d_name[0] != '.') {
                    stored = entry->d_name;
                }
            }
            if (dir != nullptr) {
                closedir(dir);
            }
            // The name can appear while the upload is still running, so the content is compared
            // too and the folder is read again until the whole frame is there.
            return !stored.empty() && ftp_test::ReadFile(ftp.Path(stored)) == frame;
        },
        60s))
        << program_.Output();
    // The name starts with the event number 100, then has fourteen digits and an IPv4 address that
    // may be missing, in which case the name ends in "_.jpg".
    EXPECT_TRUE(std::regex_match(stored, std::regex(R"(100_\d{14}_(\d+\.\d+\.\d+\.\d+)?\.jpg)")))
        << stored;

    // A SIGINT in the middle of serving ends the program in order.
    program_.Signal(SIGINT);
    EXPECT_EQ(0, program_.WaitExit(60s)) << program_.Output();
}

// Every topic of the catalogue takes garbage (whichever client of the program subscribes to it):
// the program keeps serving and reports no memory fault.
TEST_F(QuentaDoorsTest, EveryTopicOfTheCatalogueSurvivesGarbage) {
    Start();
    const std::vector<std::string> garbage = GarbagePayloads();
    for (int id = 0; id < TOPIC_COUNT; ++id) {
        for (const std::string& payload : garbage) {
            // Sent by the peer, not by broker_, so that the good messages below follow on the same
            // connection and cannot overtake the garbage.
            peer_.Publish(static_cast<TopicId>(id), payload);
        }
    }
    // A garbage account list locks the API out and garbage replaces the cached sections: the good
    // ones go again, after the garbage on the same connection.
    peer_.Publish(TOPIC_USERS_LIST, R"([{"name":"api","role":40,"rights":0}])");
    peer_.Publish(TOPIC_SETTINGS_DEVICEIO_GET, kDeviceIo);
    EXPECT_TRUE(WaitUntil([&] { return Call("GET", "/v1/operating_mode").status == 200; }, 60s))
        << program_.Output();
    EXPECT_TRUE(program_.Running());
    // Sanitizer reports go to the program's output: the address and thread ones name their
    // sanitizer, the undefined behaviour one writes "runtime error". The program may keep running
    // after such a report, so the text is searched as well.
    EXPECT_EQ(program_.Output().find("Sanitizer"), std::string::npos) << program_.Output();
    EXPECT_EQ(program_.Output().find("runtime error"), std::string::npos) << program_.Output();
}

}  // namespace
