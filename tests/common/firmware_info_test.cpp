// Firmware and device texts: the firmware version from the header named on the kernel command
// line, the model version, UUID texts, the device name and the end-to-end call identifier.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/SystemHelper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// CountLines compares whole lines, so this text has to match the logged line character for
// character, level tag included.
const char kHeaderError[] = "[E] FirmwareHeader. Can't find current header in cmdline!";

// The temporary stream closes at the end of the statement, so the content is on disk before the
// caller goes on. An existing file is truncated first, which lets a test replace a header in
// place.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A header block of the given size whose words 3 to 5 (bytes 12 to 23, little-endian) hold the
// version; the other bytes count up so that copies can be compared.
std::string HeaderBlock(uint32_t major, uint32_t minor, uint32_t patch, size_t size = 65536) {
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // 13 is odd, so 256 neighbouring bytes all differ and a copy that starts one byte off
        // cannot compare equal.
        block[i] = static_cast<char>(i * 13 + 1);
    }
    const uint32_t words[3] = {major, minor, patch};
    for (int w = 0; w < 3; ++w) {
        // The size check keeps the version words inside a block too short to hold them.
        for (int b = 0; b < 4 && 12 + w * 4 + b < static_cast<int>(size); ++b) {
            // Lowest byte first: patch 117 (0x75) lands in byte 20, and bytes 21 to 23 become
            // zero.
            block[12 + w * 4 + b] = static_cast<char>(words[w] >> (8 * b));
        }
    }
    return block;
}

// Counts exact matches, not prefixes, so a test can tell a line logged once from one logged again
// on a second call.
size_t CountLines(const LogCapture& capture, const std::string& line) {
    size_t count = 0;
    for (const std::string& l : capture.Lines()) {
        count += l == line ? 1 : 0;
    }
    return count;
}

TEST(FirmwareVersionTest, ComesFromTheHeaderNamedOnTheCommandLine) {
    // 4 + 123 characters make the longest path that is accepted; the row that appends "b" goes one
    // past it.
    const std::string longPath = "/fw/" + std::string(123, 'a');  // 127 characters
    struct Case {
        const char* name;
        std::string cmdline;  // empty: no /proc/cmdline at all
        std::string headerPath;
        std::string header;
        const char* version;
        bool errorLine;
    } cases[] = {
        {"among other words", "console=ttyAMA0 header=/dev/mtdblock3 rootfstype=squashfs\n",
         "/dev/mtdblock3", HeaderBlock(2, 5, 117), "2.05.117", false},
        {"first word, two-digit minor", "header=/dev/mtdblock3 quiet\n", "/dev/mtdblock3",
         HeaderBlock(10, 123, 4), "10.123.4", false},
        {"path of 127 characters", "header=" + longPath + " quiet\n", longPath,
         HeaderBlock(1, 0, 9), "1.00.9", false},
        {"no header word", "console=ttyAMA0 root=/dev/mtdblock2\n", "/dev/mtdblock3",
         HeaderBlock(2, 5, 117), "0.00.0", true},
        {"header value is the last word", "console=ttyAMA0 header=/dev/mtdblock3\n",
         "/dev/mtdblock3", HeaderBlock(2, 5, 117), "0.00.0", true},
        {"path of 128 characters", "header=" + longPath + "b quiet\n", longPath + "b",
         HeaderBlock(2, 5, 117), "0.00.0", true},
        {"no command line", "", "/dev/mtdblock3", HeaderBlock(2, 5, 117), "0.00.0", true},
        {"header block one byte short", "header=/dev/mtdblock3 quiet\n", "/dev/mtdblock3",
         HeaderBlock(2, 5, 117, 65535), "0.00.0", false},
        {"header path missing", "header=/dev/mtdblock4 quiet\n", "/dev/mtdblock3",
         HeaderBlock(2, 5, 117), "0.00.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a command line needs a root of its own, since a /proc/cmdline left by an
        // earlier row would be found instead.
        ScratchRoot root;
        if (!c.cmdline.empty()) {
            WriteFile(root.Make("/proc/cmdline"), c.cmdline);
        }
        WriteFile(root.Make(c.headerPath), c.header);
        // The text is kept for the process, so without this reset the first row's version would
        // answer for the rows after it.
        ResetFirmwareVersionText();
        LogCapture capture;
        EXPECT_STREQ(GetFirmwareVersionText(), c.version);
        // Kept for the process: a second call neither reads nor logs again.
        WriteFile(root.Make(c.headerPath), HeaderBlock(7, 7, 7));
        EXPECT_STREQ(GetFirmwareVersionText(), c.version);
        EXPECT_EQ(CountLines(capture, kHeaderError), c.errorLine ? 1u : 0u);
        // The total rules out any other log line as well, which matters for the rows that expect
        // silence.
        EXPECT_EQ(capture.Lines().size(), c.errorLine ? 1u : 0u);
    }
    // Drops the last row's text so that a later test in the same process does not start with it.
    ResetFirmwareVersionText();
}

TEST(FirmwareVersionTest, HeaderReadCopiesTheFirstBytesOfTheBlock) {
    ScratchRoot root;
    WriteFile(root.Make("/proc/cmdline"), "header=/dev/mtdblock3 x\n");
    // Longer than the block: only the block counts.
    std::string block = HeaderBlock(2, 5, 117, 70000);
    WriteFile(root.Make("/dev/mtdblock3"), block);
    // Four bytes more than Read may fill. The first of them is checked afterwards and must still
    // hold 0xEE, which shows that the copy stopped at kFirmwareHeaderReadSize.
    uint8_t header[kFirmwareHeaderReadSize + 4];
    memset(header, 0xEE, sizeof header);
    ASSERT_TRUE(FirmwareHeader::Read(header));
    EXPECT_EQ(memcmp(header, block.data(), kFirmwareHeaderReadSize), 0);
    EXPECT_EQ(header[kFirmwareHeaderReadSize], 0xEE);
}

// The hardware text, the firmware version and the revision are joined in this order, with revision
// 7 shown as "2.7". The version comes from the header file written here, hence the reset before
// the first call.
TEST(FirmwareVersionTest, VersionInfoCombinesHardwareFirmwareAndModelVersion) {
    ScratchRoot root;
    WriteFile(root.Make("/proc/cmdline"), "header=/dev/mtdblock3 x\n");
    WriteFile(root.Make("/dev/mtdblock3"), HeaderBlock(2, 5, 117));
    ResetFirmwareVersionText();
    char text[64];
    FormatVersionInfo(text, sizeof text, 7, "QX-board");
    EXPECT_STREQ(text, "HW:QX-board SW:2.05.117 MV:2.7");
    // Ten bytes leave room for nine characters and the terminator, so the text is cut after
    // "HW:QX-boa".
    char small[10];
    FormatVersionInfo(small, sizeof small, 7, "QX-board");
    EXPECT_STREQ(small, "HW:QX-boa");
    ResetFirmwareVersionText();
}

TEST(UuidTextTest, FormatsAndParses) {
    uint8_t counting[16];
    for (int i = 0; i < 16; ++i) {
        counting[i] = static_cast<uint8_t>(i);
    }
    // Bytes above 0x7f would show a sign extension in the formatter, and bytes such as 0x0a and
    // 0x00 a lost leading zero.
    const uint8_t high[16] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0xff, 0x80,
                              0x7f, 0x10, 0xa0, 0x0a, 0xc3, 0x3c, 0x99, 0x66};
    const uint8_t zero[16] = {};

    char text[kUuidTextSize];
    ASSERT_TRUE(FormatUuidText(counting, text));
    EXPECT_STREQ(text, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    ASSERT_TRUE(FormatUuidText(high, text));
    EXPECT_STREQ(text, "deadbeef-0001-ff80-7f10-a00ac33c9966");
    // The zero UUID is refused, and the fill shows that the refusal leaves the start of the
    // caller's buffer alone.
    memset(text, 'x', sizeof text);
    EXPECT_FALSE(FormatUuidText(zero, text));
    EXPECT_EQ(text[0], 'x');

    // Refused rows carry no bytes, as these are compared only for valid ones. Upper case is
    // accepted on input although the formatter writes lower case. The "+" row matters because
    // library number parsers such as strtoul accept a sign.
    struct Case {
        const char* text;
        bool valid;
        const uint8_t* bytes;
    } cases[] = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", true, counting},
        {"DEADBEEF-0001-FF80-7F10-A00AC33C9966", true, high},
        {"00000000-0000-0000-0000-000000000000", false, nullptr},
        {"00010203-0405-0607-0809-0a0b0c0d0e0", false, nullptr},    // 35 characters
        {"00010203-0405-0607-0809-0a0b0c0d0e0f0", false, nullptr},  // 37 characters
        {"000102030-405-0607-0809-0a0b0c0d0e0f", false, nullptr},   // dash moved
        {"00010203-0405-0607-0809-0a0b0c0d0e0g", false, nullptr},
        {"00010203 0405 0607 0809 0a0b0c0d0e0f", false, nullptr},
        {"+0010203-0405-0607-0809-0a0b0c0d0e0f", false, nullptr},
        {"", false, nullptr},
        {nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        uint8_t bytes[16];
        // A refused text must leave the output as it was. In the row ending in "g" the fault is in
        // the last character, so the fifteen good bytes before it must not have reached the caller
        // either.
        memset(bytes, 0x5C, sizeof bytes);
        EXPECT_EQ(ParseUuidText(c.text, bytes), c.valid);
        EXPECT_EQ(IsUuidTextValid(c.text), c.valid);
        if (c.valid) {
            EXPECT_EQ(memcmp(bytes, c.bytes, 16), 0);
        } else {
            for (uint8_t b : bytes) {
                ASSERT_EQ(b, 0x5C);
            }
        }
    }
}

// The field may fill all 16 bytes without a terminator, so the check has to manage without one;
// null and an empty text both count as no text.
TEST(UuidTextTest, HasText16) {
    const char unterminated[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                   'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    EXPECT_FALSE(HasText16(nullptr));
    EXPECT_FALSE(HasText16(""));
    EXPECT_TRUE(HasText16("x"));
    EXPECT_TRUE(HasText16(unterminated));
}

// Gives each test device data of its own by putting a unique prefix into PANEL_SHM_PREFIX, so that
// a test can rely on no record existing until it writes one.
class DeviceTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static because gtest builds a new fixture object for each test. The process id separates
        // test programs running side by side, the counter the tests within one.
        static int counter = 0;
        prefix_ = "devtext-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
        setenv("PANEL_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // A shared memory name outlives the process until it is unlinked, so each test removes its
        // own.
        shm_unlink(("/" + prefix_ + "DeviceDataAvailability").c_str());
        unsetenv("PANEL_SHM_PREFIX");
    }

    // Builds a record that is zero apart from the revision, the board text and the UUID. The
    // revision is stored low byte first: 0x0107 becomes 07 01.
    static std::array<uint8_t, kDeviceDataSize> Record(const char* name, uint16_t revision) {
        std::array<uint8_t, kDeviceDataSize> data{};
        data[DeviceDataField::kHardwareRevision] = static_cast<uint8_t>(revision);
        data[DeviceDataField::kHardwareRevision + 1] = static_cast<uint8_t>(revision >> 8);
        // The copy stops at the field size and adds no terminator, so a name of full length leaves
        // the field unterminated.
        memcpy(data.data() + DeviceDataField::kBoardRevisionText, name,
               strnlen(name, kBoardRevisionTextSize));
        for (size_t i = 0; i < kUuidSize; ++i) {
            // Gives 0x10, 0x21 and so on up to 0xfe; the last one, 0x10f, is cut to 0x0f by the
            // cast.
            data[DeviceDataField::kUuid + i] = static_cast<uint8_t>(0x10 + i * 0x11);
        }
        return data;
    }

    std::string prefix_;
};

// An empty text is not digits, so an identifier that ends right after its UUID part fails the
// check.
bool IsDigits(const std::string& text) {
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !text.empty();
}

// Without a record the UUID reads as zeros and the revision as -1, yet an identifier can still be
// made: twelve zeros followed by digits.
TEST_F(DeviceTextTest, BeforeTheDeviceDataExists) {
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    EXPECT_STREQ(uuid, "00000000-0000-0000-0000-000000000000");
    EXPECT_STREQ(GetModelVersionText(), "2.-1");

    char id[64];
    memset(id, 'x', sizeof id);
    ASSERT_TRUE(GenerateEndToEndId(id, sizeof id));
    std::string text = id;
    // Must stop the test here, because substr(12) throws on a shorter text.
    ASSERT_GT(text.size(), 12u);
    EXPECT_EQ(text.substr(0, 12), "000000000000");
    EXPECT_TRUE(IsDigits(text.substr(12))) << text;
    EXPECT_EQ(id[sizeof id - 1], '\0');

    char small[8];
    memset(small, 'x', sizeof small);
    ASSERT_TRUE(GenerateEndToEndId(small, sizeof small));
    EXPECT_STREQ(small, "000000");  // size - 2 characters
    EXPECT_EQ(small[7], '\0');
    EXPECT_FALSE(GenerateEndToEndId(nullptr, 10));
    EXPECT_FALSE(GenerateEndToEndId(small, 0));
}

TEST_F(DeviceTextTest, FromTheDeviceData) {
    // 30 characters: the field has no terminator left.
    const char* names[] = {"BoardRev-3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // 0x0107 is 263, which gives the model version "2.263" below; swapped bytes would give
        // 1793.
        auto data = Record(name, 0x0107);
        SystemHelper::WriteDeviceData(data.data());

        char uuid[kUuidTextSize];
        GetDeviceUuidText(uuid);
        EXPECT_STREQ(uuid, "10213243-5465-7687-98a9-bacbdcedfe0f");
        // Cleared so that the result of the waiting call cannot be the text left by the call
        // before it.
        memset(uuid, 0, sizeof uuid);
        WaitDeviceUuidText(uuid);
        EXPECT_STREQ(uuid, "10213243-5465-7687-98a9-bacbdcedfe0f");
        EXPECT_STREQ(GetModelVersionText(), "2.263");

        char deviceName[64];
        memset(deviceName, 'x', sizeof deviceName);
        GetDeviceNameText(deviceName, sizeof deviceName);
        EXPECT_EQ(std::string(deviceName), name);

        char id[64];
        ASSERT_TRUE(GenerateEndToEndId(id, sizeof id));
        std::string text = id;
        // The identifier starts with the last six bytes of the UUID, the final group of its text.
        EXPECT_EQ(text.substr(0, 12), "bacbdcedfe0f");
        EXPECT_TRUE(IsDigits(text.substr(12))) << text;
    }
}

TEST_F(DeviceTextTest, ZeroUuidAndCancelledWaits) {
    auto data = Record("x", 1);
    memset(data.data() + DeviceDataField::kUuid, 0, kUuidSize);
    SystemHelper::WriteDeviceData(data.data());
    char uuid[kUuidTextSize];
    // No canceller runs yet, so this returns only because a record with a zero UUID still counts
    // as present.
    WaitDeviceUuidText(uuid);
    EXPECT_STREQ(uuid, "00000000-0000-0000-0000-000000000000");

    // Takes the record away again, so the two waiting calls below have nothing to return until
    // they are cancelled.
    SystemHelper::WriteDeviceData(nullptr);
    std::atomic<bool> done{false};
    // Cancels over and over, since a single cancel could come before a wait has begun and there
    // are two waits to end.
    std::thread canceller([&] {
        while (!done.load()) {
            SystemHelper::CancelWaitDeviceData();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    char name[32];
    GetDeviceNameText(name, sizeof name);
    memset(uuid, 'x', sizeof uuid);
    WaitDeviceUuidText(uuid);
    done.store(true);
    // Joined before the checks, as the thread uses the local flag by reference.
    canceller.join();
    EXPECT_STREQ(name, "no_name");
    EXPECT_STREQ(uuid, "00000000-0000-0000-0000-000000000000");
}

}  // namespace
