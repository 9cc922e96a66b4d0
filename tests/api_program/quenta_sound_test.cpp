// Notification sounds uploaded and deleted over REST with the real sound program on the other side
// of the broker: the bytes it stores are the bytes uploaded, and its log lines confirm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/system/SystemReady.h"
#include "common/text/TopicCatalogue.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;

// Reads in binary mode so that no byte is translated. A file that can't be opened gives an empty
// string rather than an error, so a comparison with a non-empty sound also fails when the file is
// missing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs both programs against one broker and one scratch root. They get the same environment, so
// what an upload through quenta_ makes chimora_ store can be read straight from disk under
// /storage1. Request drives the REST side, and the captured output of chimora_ shows how far a
// request got.
class QuentaSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in the test's own process too, with the value both programs get through env, before
        // SetSystemReady is called here.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\n";
        std::filesystem::create_directories(root_.Path() + "/storage1");
        std::filesystem::create_directories(root_.Path() + "/usr/sounds");
        std::filesystem::create_directories(frames_);
        ASSERT_TRUE(broker_.Start());
        ASSERT_EQ(1, SetSystemReady(true));
        const std::vector<std::pair<std::string, std::string>> env = {
            {"PANEL_ROOT", root_.Path()},
            {"PANEL_SHM_PREFIX", shm_},
            {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
            {"PANEL_HTTP_PORT", std::to_string(httpPort_)},
            {"PANEL_FRAMES", frames_},
            {"PANEL_COMMANDS", "record:" + root_.Path() + "/commands.log"}};
        chimora_.Start(root_.Path() + "/chimora.log", env);
        quenta_.Start(root_.Path() + "/quenta.log", env);
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << quenta_.Output();
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        // An accepted connection does not yet mean that requests are judged as the tests need, so
        // this polls until the answer is 400. The name "ring" is none of the sounds the tests use,
        // so repeating the DELETE leaves their files and log counts alone.
        ASSERT_TRUE(WaitUntil([&] { return Request("DELETE", "ring").status == 400; }, 60s))
            << quenta_.Output();
    }
    // The output is searched for the sanitizer's "runtime error" before the programs are killed.
    // The prefix is unset last, because SetSystemReady still runs in this process.
    void TearDown() override {
        EXPECT_EQ(std::string::npos, quenta_.Output().find("runtime error")) << quenta_.Output();
        quenta_.Kill();
        chimora_.Kill();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    // Runs curl through the shell: the body goes to a file and only the status code reaches the
    // pipe. An empty file argument means no form part is sent, so an empty upload can't be
    // expressed. Without an HTTP answer the status is 0. The input and output paths are fixed, so
    // calls must follow one another.
    CurlReply Request(const std::string& method, const std::string& name,
                      const std::string& file = "") {
        const std::string in = root_.Path() + "/sound-in";
        const std::string out = root_.Path() + "/sound-out";
        std::string command =
            "curl -s -m 60 -o '" + out + "' -w '%{http_code}' -X " + method + " -u api:pw";
        if (!file.empty()) {
            // The temporary stream closes at the end of this statement, so the whole file is on
            // disk before curl opens it.
            std::ofstream(in, std::ios::binary) << file;
            command += " -F 'file=@" + in + "'";
        }
        command += " 'http://127.0.0.1:" + std::to_string(httpPort_) +
                   "/v1/settings/sound_notify/" + name + "'";
        CurlReply reply;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return reply;
        }
        char code[16] = {};
        size_t n = fread(code, 1, sizeof code - 1, pipe);
        // Waits for curl to exit, so the body file is complete when it is read below.
        pclose(pipe);
        code[n] = '\0';
        reply.status = std::atoi(code);
        reply.body = ReadAll(out);
        return reply;
    }

    // Declaration order matters: frames_ is built from root_, and destruction in reverse order
    // ends the programs before the broker and the scratch root go.
    ScratchRoot root_;
    const std::string shm_ = "qsd" + std::to_string(getpid()) + "_";
    const std::string frames_ = root_.Path() + "/frames";
    TestBroker broker_;
    int httpPort_ = PickFreePort();
    ProgramUnderTest chimora_{CHIMORA_PROGRAM};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
};

TEST_F(QuentaSoundTest, RingingSoundIsStoredByteForByteAndDeleted) {
    std::string sound(262143, '\0');
    for (size_t i = 0; i < sound.size(); ++i) {
        // Gives 0, 49, 98, 147 and so on, repeating every 1024 bytes with each byte value four
        // times per round. Zeros, line ends and bytes above 127 are thus all covered, and a text
        // conversion or a cut at a zero would show.
        sound[i] = static_cast<char>((i * 197) >> 2);
    }
    const std::string stored = root_.Path() + "/storage1/Ringing.pcm";
    // Never uploaded: the sound program says there is nothing to delete.
    EXPECT_EQ(404, Request("DELETE", "ringing").status) << chimora_.Output();
    CurlReply uploaded = Request("POST", "ringing", sound);
    EXPECT_EQ(200, uploaded.status) << quenta_.Output() << chimora_.Output();
    // Compared inside EXPECT_TRUE so that a failure does not print two sounds of 256 KB.
    EXPECT_TRUE(ReadAll(stored) == sound);

    // One byte over the sound program's limit: refused by the API before anything is sent.
    EXPECT_EQ(400, Request("POST", "ringing", sound + "x").status);
    // The output accumulates over the test, so the one line is from the accepted upload and the
    // refused one added none.
    EXPECT_EQ(1, CountOf(chimora_.Output(), "Saving sound file"));
    EXPECT_EQ(0, CountOf(chimora_.Output(), "file is too large"));
    EXPECT_TRUE(ReadAll(stored) == sound);

    EXPECT_EQ(204, Request("DELETE", "ringing").status) << chimora_.Output();
    EXPECT_FALSE(std::filesystem::exists(stored));
    // Nothing left to delete.
    EXPECT_EQ(404, Request("DELETE", "ringing").status) << chimora_.Output();
}

// The API and the sound program take the same largest sound of each kind.
TEST_F(QuentaSoundTest, EachSoundUpToTheSoundProgramsLimitIsStoredAndOneByteMoreIsRefused) {
    const struct {
        const char* name;
        const char* file;
        size_t largest;
    } cases[] = {
        {"doorOpen", "VDoorOpen.pcm", 262143},
        {"buttonPressed", "Beep.pcm", 102399},
        {"endConversation", "VEndConversation.pcm", 51199},
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sound(c.largest, 'a');
        // The oversized upload goes first: had it been stored, the success count checked below
        // would be one too high.
        EXPECT_EQ(400, Request("POST", c.name, sound + "b").status);
        EXPECT_EQ(200, Request("POST", c.name, sound).status) << chimora_.Output();
        // Counts over the whole output so far, so it must read 1, 2 and 3 as the cases pass.
        EXPECT_EQ(++stored, CountOf(chimora_.Output(), "File successfully uploaded"));
        EXPECT_EQ(c.largest, std::filesystem::file_size(root_.Path() + "/storage1/" + c.file));
    }
    EXPECT_EQ(0, CountOf(chimora_.Output(), "file is too large")) << chimora_.Output();
}

// Any program may write the broker log topic: a line there that reads like the sound program's is
// no verdict. With the sound program away, another account answers every request with it.
TEST_F(QuentaSoundTest, AnotherProgramsLogLineIsNoVerdict) {
    chimora_.Kill();
    BrokerPortEnv port(broker_.Port());
    client_test::BrokerPeer forger(
        {TOPIC_SOUND_UPLOAD_RINGING, TOPIC_SOUND_DELETE},
        [](client_test::BrokerPeer& peer, const std::string& topic, const std::string&) {
            // Answers each request with the success line that fits it, so only the sender tells it
            // from a real verdict.
            peer.Publish(TOPIC_EVENTS_SYSLOG, topic == Topic(TOPIC_SOUND_DELETE)
                                                  ? R"({"p":0,"m":"File successfully deleted"})"
                                                  : R"({"p":0,"m":"File successfully uploaded"})");
        });
    ASSERT_TRUE(forger.Start("Pictora"));
    // Five bytes are well under the size limit, so the request is sent on and ends in a timeout,
    // not a 400.
    EXPECT_EQ(504, Request("POST", "ringing", "sound").status) << quenta_.Output();
    EXPECT_EQ(504, Request("DELETE", "ringing").status) << quenta_.Output();
    // Shows that each request did reach the forger, once, so the 504s are not due to requests that
    // were never sent.
    EXPECT_EQ(1u, forger.On(TOPIC_SOUND_UPLOAD_RINGING).size());
    EXPECT_EQ(1u, forger.On(TOPIC_SOUND_DELETE).size());
}

}  // namespace
