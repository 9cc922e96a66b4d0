// The snapshot program run whole against a real broker: the test plays the intercom (ready marker,
// device data, video settings) and the cloud side (snapshot requests), and puts the camera's JPEG
// frames into the frames folder.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "json/JsonText.h"
#include "shared/settings/VideoSettingsModel.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace test_support;

// The program's own colour codes reach the log as written.
constexpr char kTerminationLine[] = "[W] \x1B[0;31mprogram termination abnormally!\x1B[0;39m";
// Text form of the bytes 1 to 16 that WriteDeviceData stores, so the two must change together.
constexpr char kUuidText[] = "01020304-0506-0708-090a-0b0c0d0e0f10";

// The process id keeps parallel test runs apart and the counter keeps fixtures within one process
// apart, as in "pi4711_1_" and then "pi4711_2_".
std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "pi" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

// params goes in as raw JSON, so the caller passes a complete value such as {"format":"jpg"}.
// Nothing is escaped, which also lets a test send members of the wrong type.
std::string Request(int id, const std::string& params, const std::string& method = "snapshot") {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" +
           std::to_string(id) + "}";
}

// Answers are compared with this as whole text, so member order and spacing count. msg is not
// escaped and must hold no double quotes or backslashes.
std::string ErrorAnswer(int id, const std::string& msg) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"uuid":")" + kUuidText +
           R"(","code":10042,"msg":")" + msg + R"("}})";
}

// The size is a setting code, not a pixel count: the tests expect code 6 to give 1280x720.
std::string VideoSettings(int snapshotSize) {
    VideoSettingsModel model(nullptr);
    model.snapshot->size->value = snapshotSize;
    return JsonText(model);
}

// A JPEG-like frame of that many bytes with every byte value in it.
std::string Frame(size_t bytes) {
    std::string frame(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        // 131 is odd, so each full block of 256 positions takes every byte value once: 0, 131, 6
        // and so on. Adding i / 256 shifts the next block by one, so position 256 holds 1 rather
        // than 0 and neighbouring blocks differ. A frame shorter than 256 bytes does not hold
        // every value.
        frame[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    }
    return frame;
}

// Each test gets its own broker, scratch root and shared-memory prefix, and drives the program
// only from outside. Most tests call SetFrame and StartRunning, then send requests with Ask, which
// hands out the collected answers one by one through seen_. Tests of the start-up phase call
// StartProgram themselves, so that they can leave out the ready marker or the device data.
class PictorelProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in the test process as well as in the child's environment, because the ready marker
        // and device data are written from here and the program must find them under the same
        // names.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::create_directories(root_.Path() + "/storage0");
        ASSERT_TRUE(broker_.Start());
        // Subscribed before any program starts, so no answer can be published ahead of the
        // listener.
        answers_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"iot/responses/snapshot"});
        ASSERT_TRUE(answers_->Start());
    }
    void TearDown() override {
        // The program goes first, so it never sees the ready marker and device data being cleared.
        // The prefix is unset last because both of those calls still need it.
        program_.Kill();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }
    // A value such as "fail=Images_jpg" makes the creation of the subscriber with that name fail
    // in the child.
    void StartProgram(const std::string& faults = "") {
        program_.Start(root_.Path() + "/pictorel.log",
                       {{"PANEL_ROOT", root_.Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_FRAMES", frames_},
                        {"PANEL_FRAMES_FAULTS", faults}});
    }
    void WriteDeviceData() {
        uint8_t data[kDeviceDataSize] = {};
        for (int i = 0; i < 16; ++i) {
            // Gives the bytes 0x01 to 0x10, which read as kUuidText; the rest of the block stays
            // zero.
            data[DeviceDataField::kUuid + i] = static_cast<uint8_t>(i + 1);
        }
        SystemHelper::WriteDeviceData(data);
    }
    // Creates the folder again if a test removed it and replaces the previous frame. Empty bytes
    // leave an empty file, which is a case of its own and not the same as no frame.
    void SetFrame(const std::string& bytes) {
        std::filesystem::create_directories(frames_ + "/Images_jpg");
        std::ofstream(frames_ + "/Images_jpg/frame.jpg", std::ios::binary | std::ios::trunc)
            << bytes;
    }
    // Ready, device data, program started and subscribed: a refused request is answered once it is.
    void StartRunning() {
        SetSystemReady(true);
        WriteDeviceData();
        StartProgram();
        // A request published before the program has subscribed may get no answer, so a new one
        // goes out after each 300 ms without one, for up to a minute. The png format is refused,
        // so this probe needs no frame in the folder.
        ASSERT_TRUE(WaitUntil(
            [&] {
                EXPECT_TRUE(
                    broker_.Publish("iot/requests/snapshot", Request(1, R"({"format":"png"})")));
                return answers_->WaitFor(seen_ + 1, 300);
            },
            60000))
            << program_.Output();
        // Skips the probe answers received so far, however many requests it took, so that the next
        // Ask starts behind them.
        seen_ = answers_->Messages().size();
    }
    // The next answer after a publication; "" when none came.
    std::string Ask(const std::string& request, const std::string& topic = "iot/requests/snapshot",
                    int timeoutMs = 60000) {
        EXPECT_TRUE(broker_.Publish(topic, request));
        // With seen_ at 1 this waits for two messages in all and returns the one at index 1. After
        // a time-out seen_ stays put, so an answer that comes late would be returned by the
        // following Ask.
        if (!answers_->WaitFor(seen_ + 1, timeoutMs)) {
            return "";
        }
        return answers_->Messages()[seen_++].payload;
    }
    // The reference encoding: coreutils base64, RFC 4648 without line breaks.
    std::string ReferenceBase64(const std::string& bytes) {
        // An encoder independent of the program's own gives the expected text; -w0 turns off the
        // line wrapping that base64 does by default.
        std::string file = root_.Path() + "/frame.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::string output;
        EXPECT_EQ(
            child_process::RunToEnd({child_process::FindProgram("base64"), "-w0", file}, output),
            0);
        return output;
    }
    // Checks a snapshot answer whole: members, their order, the size and the picture.
    void ExpectSnapshot(const std::string& answer, int id, int width, int height,
                        const std::string& frame) {
        // Parsed only to prove the JSON valid and to pick out the timestamp, the one member that
        // cannot be known beforehand. It is checked against the clock with five seconds of slack
        // and then built into the expected text.
        rapidjson::Document document;
        document.Parse(answer.c_str(), answer.size());
        ASSERT_FALSE(document.HasParseError()) << answer.substr(0, 200);
        ASSERT_TRUE(document["result"]["timestamp"].IsUint());
        std::string timestamp = std::to_string(document["result"]["timestamp"].GetUint());
        long now = static_cast<long>(time(nullptr));
        EXPECT_LE(std::abs(now - static_cast<long>(document["result"]["timestamp"].GetUint())), 5);
        std::string expected =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"uuid":")" +
            kUuidText + R"(","timestamp":)" + timestamp + R"(,"width":)" + std::to_string(width) +
            R"(,"height":)" + std::to_string(height) + R"(,"format":"jpg","snapshot64":")" +
            ReferenceBase64(frame) + "\"}}";
        // Compared as a bool so that a failure prints only the first 300 characters of each side;
        // the largest frame makes over half a million characters of base64.
        EXPECT_TRUE(answer == expected) << answer.substr(0, 300) << "\nexpected\n"
                                        << expected.substr(0, 300);
    }

    std::string shm_ = UniqueShmPrefix();
    ScratchRoot root_;
    // Built from root_, so it must stay declared after it.
    std::string frames_ = root_.Path() + "/frames";
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> answers_;
    // Number of answers already consumed, which is also the index of the next one in
    // answers_->Messages().
    size_t seen_ = 0;
    ProgramUnderTest program_{PICTOREL_PROGRAM, 15000};
};

TEST_F(PictorelProgramTest, ASnapshotCarriesTheFrameAtTheConfiguredSize) {
    std::string frame = Frame(100 * 1024);
    SetFrame(frame);
    StartRunning();
    // Width and height both 0 ask for the configured size, here 640x480.
    ExpectSnapshot(Ask(Request(17, R"({"width":0,"height":0,"format":"jpg"})")), 17, 640, 480,
                   frame);
    // Size members left out, or the configured size named: the same answer.
    ExpectSnapshot(Ask(Request(18, R"({"format":"jpg"})")), 18, 640, 480, frame);
    ExpectSnapshot(Ask(Request(19, R"({"width":640,"height":480,"format":"jpg"})")), 19, 640, 480,
                   frame);
    // The answers have already arrived, so a time-out of 0 is enough: one log line for each of the
    // three snapshots must be there by now.
    EXPECT_TRUE(program_.WaitLog("[I] SnapshotProvider::SnapshotResponse. buffer size: ", 3, 0));
    EXPECT_TRUE(program_.WaitLog("[C] Device UUID " + std::string(kUuidText), 1, 0))
        << program_.Output();
}

TEST_F(PictorelProgramTest, RefusedRequestsAndFramesAreAnsweredWithTheirErrors) {
    StartRunning();
    struct Case {
        std::string frame;  // "<none>": no frame folder
        std::string params;
        std::string msg;
    };
    // The format is judged before the size: -1x-1 with "jpg " reports the format. A single 0 does
    // not stand for the configured size, so 640x0 is refused. 393217 bytes is one more than the
    // largest frame accepted.
    const std::vector<Case> cases = {
        {"x", R"({"width":0,"height":0,"format":"JPG"})", "Unsupported format: 'JPG', use 'jpg'"},
        {"x", R"({"width":640,"height":0,"format":"jpg"})", "Unsupported size: 640x0, use 640x480"},
        {"x", R"({"width":0,"height":480,"format":"jpg"})", "Unsupported size: 0x480, use 640x480"},
        {"x", R"({"width":-1,"height":-1,"format":"jpg "})",
         "Unsupported format: 'jpg ', use 'jpg'"},
        {"", R"({"format":"jpg"})", "Image encode error."},
        {Frame(393217), R"({"format":"jpg"})", "Image data size exceeds."},
        {"<none>", R"({"format":"jpg"})", "Image obtaining timeout."},
    };
    int id = 100;
    for (const Case& c : cases) {
        if (c.frame == "<none>") {
            std::filesystem::remove_all(frames_ + "/Images_jpg");
        } else {
            SetFrame(c.frame);
        }
        // A new id for each case, 101 to 107, makes an answer left over from an earlier case fail
        // the comparison.
        ++id;
        EXPECT_EQ(Ask(Request(id, c.params)), ErrorAnswer(id, c.msg)) << c.params;
    }
    EXPECT_TRUE(program_.WaitLog(
        "[E] SnapshotProvider::SnapshotRequest. Unsupported size: 640x0, use 640x480", 1, 0));
    EXPECT_TRUE(
        program_.WaitLog("[E] SnapshotProvider::SendSnapshot. Image obtaining timeout!", 1, 0));
}

TEST_F(PictorelProgramTest, TheLargestFrameIsSentWholeAsValidJson) {
    // The exact limit, 384 * 1024 bytes. It divides by 3, so the picture becomes 524288 base64
    // characters without padding.
    std::string frame = Frame(393216);
    SetFrame(frame);
    StartRunning();
    ExpectSnapshot(Ask(Request(7, R"({"format":"jpg"})")), 7, 640, 480, frame);
}

TEST_F(PictorelProgramTest, OtherMethodsAndInvalidTextGetNoAnswer) {
    SetFrame("jpeg");
    StartRunning();
    // Three requests that must stay silent: an unknown method, text cut off in the middle, and a
    // wrong jsonrpc version. Ask returns the next message whatever its id, so an answer to any of
    // them would show up in place of number 4.
    ASSERT_TRUE(
        broker_.Publish("iot/requests/snapshot", Request(2, R"({"format":"jpg"})", "snapshot2")));
    ASSERT_TRUE(broker_.Publish("iot/requests/snapshot", R"({"jsonrpc":"2.0","method":"snap)"));
    ASSERT_TRUE(broker_.Publish(
        "iot/requests/snapshot",
        R"({"jsonrpc":"1.0","method":"snapshot","params":{"format":"jpg"},"id":3})"));
    // Requests are handled in order: the first answer is that of the last request.
    ExpectSnapshot(Ask(Request(4, R"({"format":"jpg"})")), 4, 640, 480, "jpeg");
}

TEST_F(PictorelProgramTest, VideoSettingsChangeTheSizeOfTheNextAnswer) {
    SetFrame("jpeg");
    StartRunning();
    ASSERT_TRUE(broker_.Publish("settings/video/get", VideoSettings(6)));
    // The settings arrive in order before the request.
    ExpectSnapshot(Ask(Request(5, R"({"width":0,"height":0,"format":"jpg"})")), 5, 1280, 720,
                   "jpeg");
    // The old size is now refused by name, which shows that the new setting replaced it and was
    // not merely added.
    EXPECT_EQ(Ask(Request(6, R"({"width":640,"height":480,"format":"jpg"})")),
              ErrorAnswer(6, "Unsupported size: 640x480, use 1280x720"));
    ExpectSnapshot(Ask(Request(8, R"({"width":1280,"height":720,"format":"jpg"})")), 8, 1280, 720,
                   "jpeg");
}

TEST_F(PictorelProgramTest, GarbageOnEveryTopicIsIgnored) {
    SetFrame("jpeg");
    StartRunning();
    // Covers non-objects, members of the wrong type, a negative id, a missing jsonrpc member and
    // 5000 nested arrays. The two snapshotChannel payloads carry size 6, so accepting either would
    // turn the 640x480 expected below into 1280x720.
    const std::vector<std::string> payloads = {
        "",
        "{",
        "null",
        "[]",
        "12",
        "\"text\"",
        R"({"jsonrpc":"2.0","method":"snapshot","params":[],"id":9})",
        R"({"jsonrpc":"2.0","method":"snapshot","params":{"format":7},"id":9})",
        R"({"jsonrpc":"2.0","method":"snapshot","params":{"format":"jpg"},"id":-9})",
        R"({"jsonrpc":"2.0","method":"snapshot","params":{"width":"640","format":"jpg"},"id":9})",
        R"({"method":"snapshot","params":{"format":"jpg"},"id":9})",
        R"({"brc":9,"snapshotChannel":{"size":6}})",
        R"({"snapshotChannel":{"size":"6"}})",
        R"({"server":"127.0.0.1:1","protocol":"udp","level":99})",
        std::string(5000, '['),
    };
    // Each payload goes to every topic, 45 publications in all, so well-formed text also arrives
    // where it does not belong.
    for (const char* topic :
         {"iot/requests/snapshot", "settings/video/get", "settings/syslog/get"}) {
        for (const std::string& payload : payloads) {
            ASSERT_TRUE(broker_.Publish(topic, payload)) << topic;
        }
    }
    // Nothing was answered, the size is still the loaded one and the program still answers.
    ExpectSnapshot(Ask(Request(10, R"({"format":"jpg"})")), 10, 640, 480, "jpeg");
    // Catches surplus answers that came in behind the one just checked.
    EXPECT_EQ(seen_, answers_->Messages().size());
}

TEST_F(PictorelProgramTest, StopWhileWaitingForTheSystemEndsWithTheWarningAndOne) {
    // The ready marker is left unset, so the program stays in its first wait; the missing task
    // line below shows it never got further.
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("Pictorel start")) << program_.Output();
    EXPECT_EQ(program_.Stop(), 1) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), kTerminationLine), 1) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "Start ImageProcessTask"), 0);
}

TEST_F(PictorelProgramTest, StopWhileWaitingForTheDeviceDataEndsWithTheWarningAndOne) {
    // With the marker set but no device data written, the program passes the first wait and stops
    // at the second.
    SetSystemReady(true);
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("[I] waiting for device data ready")) << program_.Output();
    EXPECT_EQ(program_.Stop(), 1) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), kTerminationLine), 1) << program_.Output();
}

TEST_F(PictorelProgramTest, StopWhileRunningEndsWithTheWarningAndOne) {
    SetFrame("jpeg");
    StartRunning();
    // An answered probe does not by itself show that the image task has begun, so its log line is
    // awaited before stopping.
    ASSERT_TRUE(program_.WaitLog("[I] Start ImageProcessTask")) << program_.Output();
    EXPECT_EQ(program_.Stop(), 1) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), kTerminationLine), 1) << program_.Output();
}

TEST_F(PictorelProgramTest, AnImageSubscriberThatCannotBeMadeEndsTheProgramWithOne) {
    SetSystemReady(true);
    WriteDeviceData();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Images_grayscale_bmp", "[E] GrayscaleBitmapImageSubscriber == NULL"},
        {"Images_yuv420_bmp", "[E] ColorBitmapImageSubscriber == NULL"},
        {"Images_jpg", "[E] jpg imageSubscriber == NULL"},
    };
    // One run for each name, since a single failed subscriber already ends the program. Marker and
    // device data are set beforehand so that neither wait holds up the start.
    for (const auto& [name, line] : cases) {
        StartProgram("fail=" + name);
        // Unlike the stop tests above, this passes false: the failure itself has to end the
        // program.
        EXPECT_EQ(program_.Stop(15000, false), 1) << program_.Output();
        EXPECT_EQ(CountOf(program_.Output(), line), 1) << program_.Output();
        EXPECT_EQ(CountOf(program_.Output(), "Start ImageProcessTask"), 0);
    }
}

}  // namespace
