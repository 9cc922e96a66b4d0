// Reboots of the running intercom program with the real delays, the board simulator on a
// pseudo-terminal and a real broker: a hard reset of the panel over the broker, and a keypad
// firmware upload that ends in a reboot. The reboot itself is only recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Clock = std::chrono::steady_clock;

uint32_t ZlibCrc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// A keypad image of 1300 bytes: 1280 image bytes and the trailer (hardware 5, firmware 1.20).
std::vector<uint8_t> KeypadImage() {
    std::vector<uint8_t> image;
    for (int i = 0; i < 1280; ++i) {
        image.push_back(static_cast<uint8_t>(i * 3));
    }
    const uint32_t words[5] = {0xD5E2F801, 0x4A3842BB, 1280, 5u | (1u << 16) | (20u << 24),
                               0xFFFFFFFF};
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            image.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    const uint32_t crc = ZlibCrc32(image);
    for (int i = 0; i < 4; ++i) {
        image[1296 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return image;
}

class DeviceLifecycleProgramTest : public ProgramWithBoardTest {
protected:
    DeviceLifecycleProgramTest() : ProgramWithBoardTest("dlp") {}
    static std::vector<std::string> Payloads(const TestSubscriber& s, const std::string& topic) {
        return s.Payloads(topic);
    }
    // The board sends no mode flags of its own, whatever else it is given.
    void StartProgram(const std::vector<std::string>& boardOptions = {}) {
        std::vector<std::string> options = {"--mode-flags-interval", "0"};
        options.insert(options.end(), boardOptions.begin(), boardOptions.end());
        StartBoard(options);
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[C] Board model")) << program_.Output();
    }

    void UploadWhileTheFileChanges(const std::function<void(const std::string&)>& change);
    // Target versions for an older firmware (board-side versions 11 to 16), published until the
    // program takes them and starts its reboot.
    void PublishDowngradeVersions() {
        const std::string versions =
            R"({"settings":270799364,"networkSettings":270729472,"timeSettings":1,"callerAlias":)"
            R"(270729472,"apartmentRange":1,"route":1,"vLan":1,"periphBoardSettings":11,)"
            R"("nfcSettings":12,"digitalStates":13,"keypadSettings":14,"ukdSettings":15,)"
            R"("generalStates":16,"callerAliasSettings":0})";
        ASSERT_TRUE(WaitUntil(
            [&] {
                broker_.Publish("migration/downgrade/versions", versions);
                return program_.WaitLog("reason 'downgrade'", 1, 500);
            },
            60000))
            << program_.Output();
    }
};

TEST_F(DeviceLifecycleProgramTest, HardResetOfThePanelRunsTheWholeSequenceOnceWithItsRealDelays) {
    StartProgram();
    TestSubscriber restart(broker_.Port(), {"controls/system/restart", "events/syslog"});
    ASSERT_TRUE(restart.Start());
    const std::string request = R"({"deviceId":32768,"whichIsInterface":2,"whoIsUser":"admin"})";
    // Sent until the program has subscribed.
    ASSERT_TRUE(WaitUntil(
        [&] {
            broker_.Publish("device/hardreset", request);
            return WaitUntil([&] { return !Payloads(restart, "controls/system/restart").empty(); },
                             500);
        },
        60000))
        << program_.Output();
    const auto zero = Clock::now();
    broker_.Publish("device/hardreset", request);
    ASSERT_TRUE(
        WaitUntil([&] { return Payloads(restart, "controls/system/restart").size() == 2; }, 60000));
    EXPECT_GT(Clock::now() - zero, std::chrono::milliseconds(6000));
    EXPECT_EQ(Payloads(restart, "controls/system/restart"), (std::vector<std::string>{"0", "1"}));
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(root_.Commands()).find("reboot") != std::string::npos; }, 60000))
        << program_.Output();
    EXPECT_GT(Clock::now() - zero, std::chrono::milliseconds(9000));

    const std::string log = program_.Output();
    EXPECT_EQ(CountOf(log, "[H] EVENT:000:Device was rebooted by API"), 1) << log;
    EXPECT_EQ(CountOf(log, "[C] Device was rebooted by API, username:admin"), 1);
    EXPECT_EQ(CountOf(log, "[C] Reboot. Stop services ("), 1);
    EXPECT_EQ(CountOf(log, "Reset keypad error"), 0);
    EXPECT_EQ(CountOf(log, "Reset periphboard error"), 0);
    const std::string board = board_.Output();
    const size_t keypad = board.find("rx 0x32 data");
    ASSERT_NE(keypad, std::string::npos) << board;
    EXPECT_EQ(board.substr(keypad + 24, 12), " 00 90 00 00") << board;
    const size_t periph = board.find("rx 0x32 data", keypad + 1);
    ASSERT_NE(periph, std::string::npos) << board;
    EXPECT_EQ(board.substr(periph + 24, 12), " 00 70 00 00") << board;
    const std::string commands = ReadFile(root_.Commands());
    EXPECT_NE(commands.find("sync\nreboot\n"), std::string::npos) << commands;
    EXPECT_TRUE(program_.Running());
    bool critical = false;
    for (const std::string& m : Payloads(restart, "events/syslog")) {
        critical =
            critical || m.find("Device was rebooted by API, username:admin") != std::string::npos;
    }
    EXPECT_TRUE(critical);
}

TEST_F(DeviceLifecycleProgramTest, KeypadFirmwareUploadEndsInAReboot) {
    const std::vector<uint8_t> image = KeypadImage();
    std::ofstream(root_.Root().Make("/usr/firmwares/KeypadV1.fw.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    StartProgram();
    // Type 0x17009081, hardware 5, firmware 1.19.
    Board("event 23 81900017 0500 00 00 01 13");
    ASSERT_TRUE(program_.WaitLog(
        "[I] PeriphBoardUpdate. (dev:17009081) upload finished, total:1300", 1, 60000))
        << program_.Output() << board_.Output();
    ASSERT_TRUE(
        program_.WaitLog("[C] Device was rebooted by system, reason 'update peripheral board'"));
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x24 len 518"), 3) << board_.Output();
    EXPECT_TRUE(program_.Running());
}

// The image file changes after the check, while the board holds back its first acknowledgement;
// every block sent must still be the checked image's (the program's own 10 s repeat brings the
// upload on once the board answers again).
void DeviceLifecycleProgramTest::UploadWhileTheFileChanges(
    const std::function<void(const std::string&)>& change) {
    const std::vector<uint8_t> image = KeypadImage();
    const std::string path = root_.Root().Make("/usr/firmwares/KeypadV1.fw.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    StartProgram();
    const std::string blocks = root_.Root().Path() + "/blocks.bin";
    Board("record 24 " + blocks);
    Board("hold 24");
    Board("event 23 81900017 0500 00 00 01 13");
    ASSERT_TRUE(board_.WaitLog("tx ack 0x24 withheld")) << board_.Output();
    change(path);
    Board("release 24");
    ASSERT_TRUE(program_.WaitLog(
        "[I] PeriphBoardUpdate. (dev:17009081) upload finished, total:1300", 1, 60000))
        << program_.Output() << board_.Output();
    const std::string sent = ReadFile(blocks);
    // Block 2 held back, block 2 again, then blocks 1 and 0.
    ASSERT_EQ(sent.size(), 4u * 518u) << board_.Output();
    const int numbers[] = {2, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(sent.data()) + i * 518;
        ASSERT_EQ(payload[4] | (payload[5] << 8), numbers[i]);
        std::vector<uint8_t> expected(512, 0);
        const size_t offset = static_cast<size_t>(numbers[i]) * 512;
        std::copy(image.begin() + offset, image.begin() + std::min(offset + 512, image.size()),
                  expected.begin());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), payload + 6))
            << "frame " << i << " (block " << numbers[i] << ")";
    }
    EXPECT_TRUE(
        program_.WaitLog("[C] Device was rebooted by system, reason 'update peripheral board'"));
}

TEST_F(DeviceLifecycleProgramTest, FirmwareBlocksComeFromTheCheckedImageWhenTheFileTurnsToEE) {
    UploadWhileTheFileChanges([](const std::string& path) {
        const std::string ee(1300, '\xEE');
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(ee.data(), ee.size());
    });
}

TEST_F(DeviceLifecycleProgramTest, FirmwareBlocksComeFromTheCheckedImageWhenTheFileIsCutShort) {
    UploadWhileTheFileChanges(
        [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); });
}

TEST_F(DeviceLifecycleProgramTest, DowngradeVersionsRewriteTheRecordAndTheBoardTakesItsVersions) {
    std::ofstream(root_.Root().Make("/storage1/VNotifyTenants.pcm")) << "x";
    StartProgram();
    TestSubscriber start(broker_.Port(), {"migration/downgrade/start"});
    ASSERT_TRUE(start.Start());
    ASSERT_NO_FATAL_FAILURE(PublishDowngradeVersions());
    ASSERT_TRUE(
        program_.WaitLog("[I] DataMigrationsService:: Down send storages versions", 1, 60000))
        << program_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] SettingsStorage:: Downgrade success"));
    // The six board-side versions after the stamp.
    EXPECT_TRUE(
        board_.WaitLog(" 0B 00 00 00 0C 00 00 00 0D 00 00 00 0E 00 00 00 0F 00 00 00 10 00 00 00"))
        << board_.Output();
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(root_.Commands()).find("reboot") != std::string::npos; }, 60000));
    // Acknowledged by the board: no more repeats (a busy machine may have needed one).
    const int sent = CountOf(program_.Output(), "Down send storages versions");
    EXPECT_LE(sent, 2) << program_.Output();
    usleep(3500 * 1000);
    EXPECT_EQ(CountOf(program_.Output(), "Down send storages versions"), sent);
    EXPECT_EQ(start.Messages().size(), 1u);
    FileStorageInfo info = {};
    GetFileStorageInfo("ZorIntercomeV1.cfg", &info, 0);
    EXPECT_EQ(info.version, 0x10241204u);
    EXPECT_EQ(info.size, 19112u);
    EXPECT_TRUE(std::ifstream(root_.Root().Make("/storage1/VNotifyTenants.pcm")).good());
}

// CRC-8 of the board line (polynomial 0x2F, most significant bit first, from 0xFF), written here
// apart from the program's own.
uint8_t LineCrc(const std::vector<uint8_t>& bytes) {
    uint8_t crc = 0xFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x2F : crc << 1);
        }
    }
    return crc;
}

// The board's 0xA3 answer: a payload length and a payload CRC, as "raw" hex for the simulator.
std::string FirmwareAck(uint16_t length, uint8_t crc) {
    char text[16];
    snprintf(text, sizeof text, "A3%02X%02X%02X", length & 0xFF, length >> 8, crc);
    return text;
}

// The last 0x3F payload the board received, from its " XX XX ..." data line.
std::vector<uint8_t> LastVersionsFrame(const ControlledBoard& board) {
    const std::vector<std::string> frames = board.Received("3F");
    std::vector<uint8_t> bytes;
    if (!frames.empty()) {
        std::istringstream in(frames.back());
        std::string pair;
        while (in >> pair) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
        }
    }
    return bytes;
}

// The storages' versions go to the board every 3 s until its 0xA3 names that very frame: the
// length and CRC of the frame's payload. An answer that names another frame changes nothing; the
// right one ends the repeats for good.
TEST_F(DeviceLifecycleProgramTest, VersionsFrameIsRepeatedUntilTheBoardsAnswerMatchesIt) {
    EXPECT_EQ(LineCrc({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x20);
    StartProgram();
    // The board answers only as the test writes it.
    Board("hold 3F");
    ASSERT_NO_FATAL_FAILURE(PublishDowngradeVersions());
    ASSERT_TRUE(board_.WaitLog("rx 0x3F len 28", 1, 60000)) << program_.Output();
    const auto first = Clock::now();
    ASSERT_TRUE(board_.WaitLog("rx 0x3F len 28", 2, 60000)) << board_.Output();
    EXPECT_GT(Clock::now() - first, std::chrono::milliseconds(2500));

    struct Case {
        const char* what;
        int lengthDelta;
        uint8_t crcFlip;
    };
    const char* const noise = "[W] ZorProtocolReceive:: undefined data";
    const Case others[] = {{"another CRC", 0, 0x01}, {"another length", -1, 0}};
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        // The line is reopened after 10 s without a frame from the board: bytes written while
        // it is closed never arrive, so the answer is written again until it is heard.
        bool heard = false;
        int seen = 0;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            const std::vector<uint8_t> frame = LastVersionsFrame(board_);
            ASSERT_EQ(frame.size(), 28u);
            seen = static_cast<int>(board_.Received("3F").size());
            const int dropped = CountOf(program_.Output(), noise);
            Board("raw " + FirmwareAck(static_cast<uint16_t>(frame.size() + c.lengthDelta),
                                       LineCrc(frame) ^ c.crcFlip));
            // No frame of the program's: its bytes are dropped as noise.
            heard = program_.WaitLog(noise, dropped + 1, 12000);
        }
        ASSERT_TRUE(heard) << program_.Output();
        EXPECT_TRUE(board_.WaitLog("rx 0x3F len 28", seen + 1, 60000)) << program_.Output();
    }

    // A repeat may cross the answer on the line: then the answer names the frame before it, and
    // the newer one is answered in turn.
    bool stopped = false;
    int dropped = 0;
    for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
        const std::vector<uint8_t> frame = LastVersionsFrame(board_);
        const int seen = static_cast<int>(board_.Received("3F").size());
        dropped = CountOf(program_.Output(), noise);
        Board("raw " + FirmwareAck(static_cast<uint16_t>(frame.size()), LineCrc(frame)));
        stopped = !board_.WaitLog("rx 0x3F len 28", seen + 1, 4500);
    }
    ASSERT_TRUE(stopped) << program_.Output();
    const int sent = static_cast<int>(board_.Received("3F").size());
    // A frame sent while the quiet line was being reopened never reached the board: counted on
    // the program's side as well.
    const int logged =
        CountOf(program_.Output(), "[I] DataMigrationsService:: Down send storages versions");
    EXPECT_FALSE(board_.WaitLog("rx 0x3F len 28", sent + 1, 3500)) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "[I] DataMigrationsService:: Down send storages versions"),
              logged);
    // The answer that ended the repeats was taken as a frame.
    EXPECT_EQ(CountOf(program_.Output(), noise), dropped) << program_.Output();
}

// An 0xA3 byte that names no frame is noise on the line, even while a versions frame waits for
// its answer: the board's answer right behind it still ends the repeats.
TEST_F(DeviceLifecycleProgramTest, VersionsAnswerBehindANoiseByteStillEndsTheRepeats) {
    StartProgram();
    Board("hold 3F");
    ASSERT_NO_FATAL_FAILURE(PublishDowngradeVersions());
    // The payload's line follows the length's.
    ASSERT_TRUE(board_.WaitLog("rx 0x3F data", 1, 60000)) << program_.Output();
    // As above, a repeat may cross the answer on the line.
    bool stopped = false;
    for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
        const std::vector<uint8_t> frame = LastVersionsFrame(board_);
        ASSERT_EQ(frame.size(), 28u);
        const int seen = static_cast<int>(board_.Received("3F").size());
        // One write: the noise byte and the answer reach the program together.
        Board("raw A3" + FirmwareAck(static_cast<uint16_t>(frame.size()), LineCrc(frame)));
        stopped = !board_.WaitLog("rx 0x3F len 28", seen + 1, 4500);
    }
    EXPECT_TRUE(stopped) << program_.Output();
}

TEST_F(DeviceLifecycleProgramTest, ImageUploadSendsSixteenChunksAfterTheStartDelay) {
    StartProgram();
    TestSubscriber syslog(broker_.Port(), {"events/syslog"});
    ASSERT_TRUE(syslog.Start());
    // Too long for a command-line argument: mosquitto_pub reads it from a file.
    const std::string file = root_.Root().Path() + "/picture.json";
    {
        std::ofstream out(file);
        out << "{\"bitmap\":[";
        for (int i = 0; i < 65078; ++i) {
            out << (i ? "," : "") << (i % 7);
        }
        out << "]}";
    }
    auto publish = [&] {
        ProgramUnderTest pub;
        pub.StartCommand(root_.Root().Path() + "/pub.log",
                         {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                          std::to_string(broker_.Port()), "-t", "image/upload", "-f", file});
        for (int i = 0; i < 100 && pub.Running(); ++i) {
            usleep(20000);
        }
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            publish();
            return board_.WaitLog("rx 0x39 len 4102", 1, 3000);
        },
        60000))
        << program_.Output();
    ASSERT_TRUE(board_.WaitLog("rx 0x39 len 4102", 16, 60000)) << board_.Output();
    ASSERT_TRUE(program_.WaitLog("[C] Display image uploaded")) << program_.Output();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const TestMessage& m : syslog.Messages()) {
                if (m.payload.find("Display image uploaded") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        60000));
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x39 len 4102"), 16);
}

TEST_F(DeviceLifecycleProgramTest, VirginBoardIsProvisionedFromTheFactoryServerAndRebooted) {
    const std::string dir = root_.Root().Path();
    std::ofstream(dir + "/server.py") << R"(import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        open(sys.argv[1], 'ab').write(data + b'\n')
        body = b'{"device_mac":"02:a0:b1:c2:d3:e4","device_sn":"QX5050-0000000042XYZ",' \
               b'"device_uuid":"0123abcd-4567-89ef-0123-456789abcdef"}'
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print('port', s.server_address[1], flush=True)
s.serve_forever()
)";
    ProgramUnderTest server;
    server.StartCommand(dir + "/server.log",
                        {"/usr/bin/python3", dir + "/server.py", dir + "/posted"});
    // The whole line: a read as the server writes it can stop before the number.
    ASSERT_TRUE(server.WaitLog("\n")) << server.Output();
    const std::string port = std::to_string(atoi(server.Output().substr(5).c_str()));
    StartProgram({"--virgin"});
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard PERIPHBRD_VIRGIN")) << program_.Output();
    const std::string request =
        R"({"protocol":"http","hostname":"127.0.0.1","port":)" + port + R"(,"pathname":"/id"})";
    ASSERT_TRUE(WaitUntil(
        [&] {
            broker_.Publish("factoryid/read", request);
            return program_.WaitLog("[I] FactoryIdReader resp. mac: '02:a0:b1:c2:d3:e4'", 1, 1000);
        },
        60000))
        << program_.Output();
    const std::string posted = ReadFile(dir + "/posted");
    for (const char* key : {"\"camera_model\"", "\"camera_sw\"", "\"camera_hw\"", "\"board_model\"",
                            "\"board_sw\"", "\"board_hw\"", "\"product\":\"QX-5050\""}) {
        EXPECT_NE(posted.find(key), std::string::npos) << key << " " << posted;
    }
    // The board keeps the written identity and reports it back.
    ASSERT_TRUE(program_.WaitLog("[I] New MAC Addres: 02:a0:b1:c2:d3:e4")) << program_.Output();
    ASSERT_TRUE(program_.WaitLog("[C] Device was rebooted by system"));
    EXPECT_TRUE(program_.WaitLog("sn: QX5050-000000004,")) << program_.Output();
}

}  // namespace
