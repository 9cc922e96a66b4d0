// Board and keypad firmware upload with images the test builds (a trailer with its own CRC-32, an
// ESP-style application image for board V2): blocks last first with their acknowledgements, the
// reboot after block 0, refusals, silence for unknown devices and the upload dropped after four
// silent periods.
#include "intercom/board/PeriphBoardUpdateService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "intercom/board/RebootRequests.h"
#include "intercom/periph/FirmwareDevice.h"
#include "tests/intercom/LifecycleTestSupport.h"

namespace {

using namespace lifecycle_test;
using settings_test::WaitUntil;

// zlib's CRC-32, written out here rather than taken from the code under test.
uint32_t ZlibCrc32(const Bytes& bytes) {
    // The register starts at all ones and is inverted on return, with bits taken lowest first, as
    // zlib does.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) {
            // The subtraction turns the low bit into a mask, 0 or 0xFFFFFFFF, so the polynomial is
            // folded in only when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// Appends v lowest byte first by shifting, so the bytes come out the same whatever the host's byte
// order.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// size bytes in all: image bytes i -> (i * 7 + 1), then the trailer over them, then padding.
Bytes V1Image(uint32_t size, uint16_t hw, uint8_t major, uint8_t minor, uint32_t padding = 0,
              bool goodCrc = true) {
    // The trailer is five 32-bit words, 20 bytes. The arithmetic is unsigned, so size must be at
    // least 20 + padding. For 1300 bytes without padding, 1280 are covered.
    const uint32_t covered = size - 20 - padding;
    Bytes image;
    for (uint32_t i = 0; i < covered; ++i) {
        image.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    Bytes trailer;
    Put32(trailer, 0xD5E2F801);
    Put32(trailer, 0x4A3842BB);
    Put32(trailer, covered);
    // Hardware takes the low 16 bits, then major and minor one byte each: hardware 5 with version
    // 1.20 gives 0x14010005.
    Put32(trailer, static_cast<uint32_t>(hw | (major << 16) | (minor << 24)));
    // Holds the checksum's place. The CRC runs over the image and the whole trailer with this word
    // still all ones, and only then is it overwritten.
    Put32(trailer, 0xFFFFFFFF);
    Bytes checked = image;
    checked.insert(checked.end(), trailer.begin(), trailer.end());
    // Flipping one bit of the CRC makes an image that is wrong in its checksum and in nothing
    // else.
    uint32_t crc = ZlibCrc32(checked) ^ (goodCrc ? 0 : 1);
    for (int i = 0; i < 4; ++i) {
        trailer[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    image.insert(image.end(), trailer.begin(), trailer.end());
    // Zero padding goes in after the checksum is taken, so it is not covered by it.
    image.resize(size, 0);
    return image;
}

// An ESP-IDF application image: 0xE9, then the description's magic, version and project name.
Bytes V2Image(const std::string& version, const std::string& project) {
    // 2048 bytes make four blocks of 512, numbered 0 to 3. The zero fill also terminates the two
    // strings copied in below.
    Bytes image(2048, 0);
    image[0] = 0xE9;
    // The description starts at byte 32, which puts the version at 48 and the project at 80. A
    // version longer than 32 bytes would run into the project name.
    const size_t at = 32;
    const uint32_t magic = 0xABCD5432;
    memcpy(&image[at], &magic, 4);
    memcpy(&image[at + 16], version.data(), version.size());
    memcpy(&image[at + 48], project.data(), project.size());
    return image;
}

// A 14-byte request: type at 4, hardware at 8, extra at 10, major at 12 and minor at 13. The
// remaining bytes stay 0.
Bytes Request(uint32_t type, uint16_t hw, uint8_t major, uint8_t minor, uint8_t extra = 0) {
    Bytes r(14, 0);
    memcpy(&r[4], &type, 4);
    memcpy(&r[8], &hw, 2);
    r[10] = extra;
    r[12] = major;
    r[13] = minor;
    return r;
}

class BoardUpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        // Short steps, because a finished upload starts the reboot sequence inside the test
        // process.
        RebootTimings t;
        t.stepMs = 10;
        t.stopServicesMs = 50;
        t.closeNetworksMs = 50;
        t.hardResetAckMs = 10;
        SetRebootTimings(t);
    }
    // service_ was built on *settings_, so it has to go first.
    void TearDown() override {
        service_.reset();
        settings_.reset();
    }
    // The default period of a minute keeps repeats out of tests that acknowledge by hand; the
    // silence test passes a short one.
    void Create(uint32_t repeatMs = 60000) {
        service_ = std::make_unique<PeriphBoardUpdateService>(*settings_, connection_, board_,
                                                              nullptr, repeatMs);
    }
    void WriteImage(const char* name, const Bytes& image) {
        std::ofstream out(root_.Root().Make(std::string("/usr/firmwares/") + name),
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    // Block numbers in sending order, read low byte first from payload bytes 4 and 5. A repeated
    // block appears again, which lets tests count repeats.
    std::vector<uint16_t> BlockNumbers() {
        std::vector<uint16_t> numbers;
        for (const Frame& f : board_.Frames(0x24)) {
            numbers.push_back(static_cast<uint16_t>(f.payload[4] | (f.payload[5] << 8)));
        }
        return numbers;
    }
    // Acknowledges the newest block frame, so at least one must have been recorded. The service
    // sends the following block within this call, and tests look at the result straight away.
    bool AckLast() {
        return service_->OnFirmwareBlockAck(BlockAck(board_.Frames(0x24).back().payload).data());
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    RecordingUart board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<PeriphBoardUpdateService> service_;
};

// 1300 bytes fill blocks 0 and 1 and leave 276 bytes for block 2, so block 2 goes first. The
// request names version 1.19 and the file holds 1.20, which calls for an upload.
TEST_F(BoardUpdateServiceTest, KeypadImageGoesLastBlockFirstAndTheFinishReboots) {
    const Bytes image = V1Image(1300, 5, 1, 20);
    WriteImage("KeypadV1.fw.bin", image);
    Create();
    service_->OnFirmwareUpdateRequest(Request(0x17009081, 5, 1, 19).data());
    ASSERT_EQ(BlockNumbers(), std::vector<uint16_t>{2});
    const Bytes first = board_.Frames(0x24)[0].payload;
    ASSERT_EQ(first.size(), 518u);
    EXPECT_TRUE(std::equal(image.begin() + 1024, image.end(), first.begin() + 6));
    // A short block is still sent at full length: 6 header bytes, 276 of image, then 236 zeros.
    EXPECT_TRUE(std::all_of(first.begin() + 6 + 276, first.end(), [](uint8_t b) { return !b; }));

    // Another block's acknowledgement is not this one's.
    Bytes wrong = BlockAck(first);
    // One changed bit is enough for the acknowledgement to be turned down, and no further block
    // may follow it.
    wrong[3] ^= 0x01;
    EXPECT_FALSE(service_->OnFirmwareBlockAck(wrong.data()));
    EXPECT_EQ(BlockNumbers().size(), 1u);

    ASSERT_TRUE(AckLast());
    ASSERT_TRUE(AckLast());
    EXPECT_EQ(BlockNumbers(), (std::vector<uint16_t>{2, 1, 0}));
    const Bytes last = board_.Frames(0x24)[2].payload;
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 512, last.begin() + 6));
    // Sending block 0 is not enough; the reboot waits for its acknowledgement.
    EXPECT_EQ(GetRebootSequence(), nullptr);
    ASSERT_TRUE(AckLast());
    EXPECT_FALSE(service_->IsUploading());
    const auto lines = log_.Lines();
    const int finished =
        LineIndex(lines, "[I] PeriphBoardUpdate. (dev:17009081) upload finished, total:1300");
    const int reboot =
        LineIndex(lines, "[C] Device was rebooted by system, reason 'update peripheral board'");
    // Checking finished against 0 and against reboot also proves that the reboot line was logged.
    EXPECT_TRUE(finished >= 0 && finished < reboot) << Join(lines);
    EXPECT_TRUE(log_.WaitFor(
        "[C] BaseFirmwareDevice::ValidateRequest. (dev:17009081) res:1, curr(hw:0005, fw:01.020), "
        "req(hw:0005, fw:01.019) "));
    ASSERT_NE(GetRebootSequence(), nullptr);
    EXPECT_TRUE(board_.Acks().empty());
}

// 1024 bytes are exactly two blocks, so the first one sent is 1, not an empty block 2.
TEST_F(BoardUpdateServiceTest, ImageOfWholeBlocksStartsWithItsLastBlock) {
    WriteImage("PeriphBoardV1.fw.bin", V1Image(1024, 1, 2, 0, 8));
    Create();
    // Board V1 hardware 1 and 2 take each other's images.
    service_->OnFirmwareUpdateRequest(Request(0x17007081, 2, 1, 0).data());
    ASSERT_EQ(BlockNumbers(), std::vector<uint16_t>{1});
    ASSERT_TRUE(AckLast());
    EXPECT_EQ(BlockNumbers(), (std::vector<uint16_t>{1, 0}));
}

TEST_F(BoardUpdateServiceTest, RequestsThatCallForNoUploadAreRefusedWithTheShortAcknowledgement) {
    struct Case {
        const char* name;
        Bytes image;  // empty: no file
        Bytes request;
        const char* line;  // expected, or empty
    };
    // Refusals for an equal version, a missing file, a bad size, a bad checksum, other hardware
    // and another project. The extra bytes 10 and 200 lie just outside the accepted range.
    const Case cases[] = {
        {"KeypadV1.fw.bin", V1Image(1300, 5, 1, 20), Request(0x17009081, 5, 1, 20), ""},
        {"KeypadV1.fw.bin", {}, Request(0x17009081, 5, 1, 19), ""},
        {"KeypadV1.fw.bin", Bytes(1302, 1), Request(0x17009081, 5, 1, 19),
         "[E] BaseFirmwareDevice::ValidateRequest. (dev:17009081) file size (1302) not aligned to "
         "4"},
        {"KeypadV1.fw.bin", V1Image(1300, 5, 1, 20, 0, false), Request(0x17009081, 5, 1, 19), ""},
        // Other hardware: refused unless the request's hardware is 0 and its extra byte 11..199.
        {"KeypadV1.fw.bin", V1Image(1300, 5, 1, 20), Request(0x17009081, 6, 1, 19), ""},
        {"KeypadV1.fw.bin", V1Image(1300, 5, 1, 20), Request(0x17009081, 0, 1, 19, 10), ""},
        {"KeypadV1.fw.bin", V1Image(1300, 5, 1, 20), Request(0x17009081, 0, 1, 19, 200), ""},
        {"PeriphBoardV2.fw.bin", V2Image("2.5-dirty", "OtherProject"), Request(0x17007082, 3, 2, 4),
         "[C] FirmwarePeriphBoardV2::ValidateRequest. (dev:17007082) prj:'OtherProject' res:0, "
         "curr(hw:0003, fw:02.005), req(hw:0003, fw:02.004) "},
        {"PeriphBoardV2.fw.bin", V2Image("2.5", "PeriphBoardV2"), Request(0x17007082, 2, 2, 4), ""},
        {"PeriphBoardV2.fw.bin", V2Image("2.5", "PeriphBoardV2"), Request(0x17007082, 3, 2, 5), ""},
    };
    // One service takes all the cases in turn, so each refusal must leave it ready for the next
    // request.
    Create();
    for (const Case& c : cases) {
        const std::string path = root_.Root().Make(std::string("/usr/firmwares/") + c.name);
        // Without this, the case with no file would find the image of the case before it.
        std::remove(path.c_str());
        if (!c.image.empty()) {
            WriteImage(c.name, c.image);
        }
        board_.Clear();
        log_.Clear();
        service_->OnFirmwareUpdateRequest(c.request.data());
        EXPECT_TRUE(board_.Frames().empty()) << Join(log_.Lines());
        ASSERT_EQ(board_.Acks().size(), 1u) << Join(log_.Lines());
        // The refusal carries the request's own 14 bytes back.
        EXPECT_EQ(board_.Acks()[0], c.request);
        EXPECT_TRUE(log_.WaitFor("[I] PeriphBoardUpdate. SendRejectCommand"));
        if (*c.line != '\0') {
            EXPECT_TRUE(log_.WaitFor(c.line)) << Join(log_.Lines());
        }
        EXPECT_FALSE(service_->IsUploading());
    }
    // Hardware 0 with an extra byte in range, and a board V2 image of another version: uploads.
    WriteImage("KeypadV1.fw.bin", V1Image(1300, 5, 1, 20));
    service_->OnFirmwareUpdateRequest(Request(0x17009081, 0, 1, 19, 11).data());
    EXPECT_EQ(BlockNumbers(), std::vector<uint16_t>{2});
    board_.Clear();
    WriteImage("PeriphBoardV2.fw.bin", V2Image("2.5", "PeriphBoardV2"));
    // Accepted although the keypad's block 2 is still unacknowledged. The first block is 3, the
    // last of the 2048 bytes.
    service_->OnFirmwareUpdateRequest(Request(0x17007082, 3, 2, 4).data());
    EXPECT_EQ(BlockNumbers(), std::vector<uint16_t>{3});
    EXPECT_TRUE(board_.Acks().empty());

    // An unknown device gets no answer at all.
    board_.Clear();
    // A refusal would leave one acknowledgement here; a type the service does not know leaves
    // none.
    service_->OnFirmwareUpdateRequest(Request(0x17009082, 5, 1, 19).data());
    EXPECT_TRUE(board_.Frames().empty());
    EXPECT_TRUE(board_.Acks().empty());
}

TEST_F(BoardUpdateServiceTest, FourSilentPeriodsDropTheUploadWithoutAReboot) {
    WriteImage("KeypadV1.fw.bin", V1Image(1300, 5, 1, 20));
    // With 60 ms periods, the block goes once at the request and again after each of the first
    // three; the fourth ends the upload.
    Create(60);
    service_->OnFirmwareUpdateRequest(Request(0x17009081, 5, 1, 19).data());
    ASSERT_TRUE(WaitUntil([&] { return !service_->IsUploading(); }, 60000));
    // Several more periods pass, so a fifth sending or a late reboot would show up below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(BlockNumbers(), (std::vector<uint16_t>{2, 2, 2, 2}));
    const auto lines = log_.Lines();
    for (const char* line : {"[I] PeriphBoardUpdate. repeat tx, tryNumber:1",
                             "[I] PeriphBoardUpdate. repeat tx, tryNumber:3",
                             "[I] PeriphBoardUpdate. DestroyFirmwareDevice"}) {
        EXPECT_EQ(CountLines(lines, line), 1) << line << "\n" << Join(lines);
    }
    EXPECT_EQ(GetRebootSequence(), nullptr);
}

TEST(FirmwareTrailerTest, TheTrailerIsFoundBehindPaddingAndOnlyWithItsChecksum) {
    // 940 bytes are covered, so the trailer starts at 940 and 64 zero bytes follow it.
    const Bytes padded = V1Image(1024, 1, 2, 3, 64);
    const uint8_t* found = FindFirmwareTrailer(padded.data(), 1024);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found - padded.data(), 1024 - 64 - 20);
    EXPECT_EQ(FindFirmwareTrailer(V1Image(1024, 1, 2, 3, 64, false).data(), 1024), nullptr);
    // A covered length beyond the bytes before the trailer.
    Bytes longer = V1Image(64, 1, 2, 3);
    // The trailer of a 64-byte image starts at 44, with the covered length 8 bytes in. Its low
    // byte goes from 44 to 255, while only 44 bytes precede the trailer.
    longer[44 + 8] = 0xFF;
    EXPECT_EQ(FindFirmwareTrailer(longer.data(), 64), nullptr);
    // Ten bytes cannot hold a 20-byte trailer.
    EXPECT_EQ(FindFirmwareTrailer(padded.data(), 10), nullptr);
}

}  // namespace
