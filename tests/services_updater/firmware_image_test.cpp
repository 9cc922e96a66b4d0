// The updater's image checks, command-line lookup, version sets and the block burner in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/updater/FirmwareImage.h"
#include "services/updater/Updater.h"
#include "tests/services_updater/FirmwareImages.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace updater_test;

// Tests the updater's building blocks without its program or a broker: the checksum, the
// command-line lookup, the version comparison, the known releases, the header check and the
// burner. Where files matter, a scratch root stands in for /proc and /dev, so a partition is a
// plain file that can be read back and compared. The burner cases depend on the lookup, because
// the updater finds its target through the fallback= word of the command line.
std::string ReadAll(const std::string& path) {
    return test_support::ReadBytes(path);
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. Truncation lets a shorter content replace a longer one.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(FirmwareImageTest, Crc64MatchesTheCheckValueAndContinues) {
    const std::string check = "123456789";
    // Crc64Update returns the bare register so that calls can be chained; the caller complements
    // once, after the last part.
    EXPECT_EQ(~Crc64Update(0, check.data(), check.size()), 0x93BF20A0F4B68CB8ull);
    EXPECT_EQ(ReferenceCrc64(check), 0x93BF20A0F4B68CB8ull);
    std::string text(10000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7 + 3);
    }
    // The register after the first 4096 bytes is passed on as the start for the other 5904. A
    // complement inside the function would break this split.
    uint64_t split = Crc64Update(Crc64Update(0, text.data(), 4096), text.data() + 4096, 5904);
    EXPECT_EQ(~split, ReferenceCrc64(text));
}

TEST(FirmwareImageTest, CmdlineValuesEndAtABlank) {
    ScratchRoot root;
    struct Case {
        std::string cmdline;  // "<none>": no file
        const char* key;
        size_t size;
        const char* value;  // null: not found
    };
    // A value counts only if a blank follows it: a newline or the end of the text does not do, so
    // a last word is not found. The key matches at its first occurrence, even inside xfallback=.
    // "/dev/mtdblock3" has 14 characters and needs a size of 15 for its terminating zero; with 14
    // the lookup fails and does not cut the value short.
    const std::vector<Case> cases = {
        {"console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n", "fallback=", 256,
         "/dev/mtdblock3"},
        {"console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n", "header=", 128,
         "/dev/mtdblock2"},
        {"console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3\n", "fallback=", 256,
         nullptr},
        {"console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3", "fallback=", 256, nullptr},
        {"console=ttyS0 rootwait\n", "fallback=", 256, nullptr},
        {"xfallback=/dev/a fallback=/dev/b \n", "fallback=", 256, "/dev/a"},
        {"fallback=/dev/mtdblock3 x\n", "fallback=", 14, nullptr},
        {"fallback=/dev/mtdblock3 x\n", "fallback=", 15, "/dev/mtdblock3"},
        {"fallback= x\n", "fallback=", 15, ""},
        {"<none>", "fallback=", 256, nullptr},
    };
    for (const Case& c : cases) {
        std::string path = root.Make("/proc/cmdline");
        if (c.cmdline == "<none>") {
            std::filesystem::remove(path);
        } else {
            WriteAll(path, c.cmdline);
        }
        // The filler makes the empty value a real check: the row that expects "" passes only if
        // the lookup wrote it.
        char out[256] = "unchanged";
        bool found = ReadCmdlineValue(c.key, out, c.size);
        EXPECT_EQ(found, c.value != nullptr) << c.cmdline << " " << c.key;
        if (found && c.value != nullptr) {
            EXPECT_STREQ(out, c.value) << c.cmdline;
        }
    }
}

TEST(FirmwareImageTest, OnlyAStatedVersionBelowTheCurrentOneAsksForADowngrade) {
    const uint32_t current[14] = {0x10250214, 0x30240416, 5, 0x20241028, 0xA0221028, 7, 6,
                                  0x10250219, 3,          0, 0x20250307, 0x20240126, 0, 0x20240524};
    // A word of 0 means that the image does not state that version, so an all-zero set asks for
    // nothing.
    VersionSet none{};
    EXPECT_FALSE(NeedsDowngrade(none));
    VersionSet same{};
    for (int i = 0; i < 14; ++i) {
        same.words[i] = current[i];
    }
    EXPECT_FALSE(NeedsDowngrade(same));
    for (int key = 0; key < 14; ++key) {
        VersionSet lower{};
        // One below the current version, or 1 where the current one is 0, since 0 would read as
        // not stated.
        lower.words[key] = current[key] == 0 ? 1 : current[key] - 1;
        // digitalStates and generalStates are never compared.
        bool compared = key != 9 && key != 12;
        // A downgrade needs a compared word whose lowered value is still stated. For route, 7
        // becomes 6 and asks for one; a current version of 1 would become 0 and could not.
        EXPECT_EQ(NeedsDowngrade(lower), compared && current[key] > 1) << key;
        VersionSet higher{};
        higher.words[key] = current[key] + 1;
        EXPECT_FALSE(NeedsDowngrade(higher)) << key;
    }
    VersionSet route{};
    route.words[5] = 6;
    EXPECT_TRUE(NeedsDowngrade(route));
    // The unsent words are never compared.
    VersionSet tail{};
    // The set has 17 words but the comparison stops after the first 14, so low values in the last
    // three change nothing.
    tail.words[14] = tail.words[15] = tail.words[16] = 1;
    EXPECT_FALSE(NeedsDowngrade(tail));
}

TEST(FirmwareImageTest, KnownReleasesAreFoundOnlyByAnInjectedChecksum) {
    EXPECT_EQ(FindKnownRelease(0), nullptr);
    // The list holds pairs of entry number and hexadecimal checksum, separated by commas; leading
    // zeros make no difference.
    setenv("PANEL_RELEASE_CHECKSUMS", "4=00000000DEADBEEF,12=1234", 1);
    const VersionSet* entry4 = FindKnownRelease(0xDEADBEEF);
    ASSERT_NE(entry4, nullptr);
    char text[1024];
    VersionSetJson(*entry4, text, sizeof text);
    EXPECT_STREQ(text,
                 "{\"settings\":270730537,\"networkSettings\":807600406,\"timeSettings\":5,"
                 "\"callerAlias\":8,\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,"
                 "\"periphBoardSettings\":270730023,\"nfcSettings\":3,\"digitalStates\":1,"
                 "\"keypadSettings\":3,\"ukdSettings\":539165974,\"generalStates\":1,"
                 "\"callerAliasSettings\":4045668609}");
    const VersionSet* entry12 = FindKnownRelease(0x1234);
    ASSERT_NE(entry12, nullptr);
    EXPECT_EQ(entry12->words[0], 0x10240130u);
    EXPECT_EQ(entry12->words[7], 0x10231205u);
    // The JSON text leaves out the last three words, so the stored entry is read directly to show
    // that it is filled to its end.
    EXPECT_EQ(entry12->words[16], 0xF1240101u);
    EXPECT_EQ(FindKnownRelease(0xDEADBEF0), nullptr);
    unsetenv("PANEL_RELEASE_CHECKSUMS");
    // The same checksum was found a moment ago: the variable is read at each lookup and not
    // remembered.
    EXPECT_EQ(FindKnownRelease(0xDEADBEEF), nullptr);
}

TEST(FirmwareImageTest, HeaderChecksTheMagicAndBothLengths) {
    std::string header = BlockOf(MakeImage({}), 0);
    // Each call changes one word in a fresh copy, so a refusal comes from that word alone.
    auto valid = [&](size_t offset, uint32_t value) {
        std::string copy = header;
        Put32(copy, offset, value);
        return IsImageHeaderValid(reinterpret_cast<const uint8_t*>(copy.data()));
    };
    EXPECT_TRUE(valid(4, 0xA694F08E));
    EXPECT_FALSE(valid(4, 0xA694F08F));
    // Both length words accept 0x10000 to 0x8000000 with the ends included; the values just
    // outside are refused.
    for (size_t offset : {24u, 28u}) {
        EXPECT_TRUE(valid(offset, 0x10000));
        EXPECT_TRUE(valid(offset, 0x8000000));
        EXPECT_FALSE(valid(offset, 0xFFFF));
        EXPECT_FALSE(valid(offset, 0x8000001));
    }
}

class UpdaterBurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The word after fallback= is needed, because the lookup finds a value only when a blank
        // follows it.
        WriteAll(root_.Make("/proc/cmdline"),
                 "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n");
        // The fill byte differs from the block data of the burn test, so a write to the wrong
        // place would show.
        WriteAll(root_.Make("/dev/mtdblock3"), std::string(kPartition, '\x11'));
    }
    std::string Partition() { return ReadAll(root_.Make("/dev/mtdblock3")); }

    ScratchRoot root_;
};

TEST_F(UpdaterBurnTest, ABlockLandsAtItsOffsetAndKeepsTheRest) {
    Updater updater;
    std::string data(kBlock, '\x5A');
    ASSERT_TRUE(updater.reflashBlock64k(reinterpret_cast<const uint8_t*>(data.data()), 226));
    std::string partition = Partition();
    ASSERT_EQ(partition.size(), kPartition);
    // Block 226 is the last of the 227 in the partition (0xE30000 / 65536), so the text from its
    // offset to the end must be exactly the data.
    EXPECT_EQ(partition.substr(226 * kBlock), data);
    EXPECT_EQ(partition.substr(0, 226 * kBlock), std::string(226 * kBlock, '\x11'));
    // Past the end, and 65536 blocks on, which 32 bits would wrap to offset 0.
    for (uint32_t n : {227u, 228u, 0x10000u, 0xFFFFFFu}) {
        EXPECT_FALSE(updater.reflashBlock64k(reinterpret_cast<const uint8_t*>(data.data()), n))
            << n;
    }
    // Comparing the whole file also shows that a refused block did not make it longer.
    EXPECT_EQ(Partition(), partition);
}

TEST_F(UpdaterBurnTest, VerificationCoversTheWholePartitionButTheChecksumWords) {
    std::string image = MakeImage({});
    WriteAll(root_.Make("/dev/mtdblock3"), image);
    Updater updater;
    EXPECT_TRUE(updater.verifyPartition());
    // Offsets 32 to 47 are outside the checksum; any other byte is inside.
    image[44] = static_cast<char>(image[44] + 1);
    // This word is the boot generation. It lies outside the checksum, so it can be raised after
    // the burn without making the image invalid.
    image[40] = static_cast<char>(image[40] + 1);
    WriteAll(root_.Make("/dev/mtdblock3"), image);
    EXPECT_TRUE(updater.verifyPartition());
    // One changed byte at the very end is enough to fail, so the check reads up to the last byte.
    image[kPartition - 1] = static_cast<char>(image[kPartition - 1] + 1);
    WriteAll(root_.Make("/dev/mtdblock3"), image);
    EXPECT_FALSE(updater.verifyPartition());
    // A partition that ends early fails the check; it is not judged by the part that could be
    // read.
    WriteAll(root_.Make("/dev/mtdblock3"), image.substr(0, 4095));
    EXPECT_FALSE(updater.verifyPartition());
}

}  // namespace
