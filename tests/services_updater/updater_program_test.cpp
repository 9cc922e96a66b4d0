// The camera updater run whole against a real broker: the test plays the API program's camera
// update client (chunks on "updater/camera/chunk/put") on partition files under a scratch root.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "tests/services_updater/FirmwareImages.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace test_support;
using namespace updater_test;

// Runs the updater program against a broker and partition files, and judges it by what it
// publishes, logs and writes. SetUp lays out the command line, the running header and the fallback
// partition, then starts broker and subscriber; StartRunning starts the program and waits until it
// answers. A chunk passes the size, range and header checks, is acknowledged with a CRC-32 and
// then burnt. The last chunk gets no acknowledgement and leads to the final step, whose status is
// Success, Restart or an error. Helpers count messages from seen_, which hides the traffic of the
// start.
constexpr char kReflashError[] =
    "Error: Couldn't reflash block! Possible reason: firmware file is invalid.";
// Well above the 5 that test images carry by default, so an image that was made the newest shows
// 42 and one left alone still 5.
constexpr uint32_t kRunningGeneration = 41;

std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "up" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

// The answer is the CRC-32 as four bytes, lowest first, over the data without the chunk's
// eight-byte header.
std::string Ack(const std::string& data) {
    std::string ack(4, '\0');
    Put32(ack, 0, ReferenceCrc32(data));
    return ack;
}

class UpdaterProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any shared memory is touched: the ready flag and device data written by the
        // test must land under the prefix that StartProgram hands to the program.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::create_directories(root_.Path() + "/storage0");
        Cmdline("console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n");
        // The running image: version 1.02.3 and its boot generation.
        ImageSpec running;
        running.major = 1;
        running.minor = 2;
        running.patch = 3;
        running.generation = kRunningGeneration;
        // Only the first block is written, since it holds the version and generation that matter
        // of the running image.
        WriteFile("/dev/mtdblock2", BlockOf(MakeImage(running), 0));
        WriteFile("/dev/mtdblock3", std::string(kPartition, '\xFF'));
        ASSERT_TRUE(broker_.Start());
        // Made here and not as a plain member, because the port is known only once the broker has
        // started.
        peer_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"updater/camera/chunk/response", "updater/camera/status",
                                     "migration/downgrade/versions", "events/syslog"});
        ASSERT_TRUE(peer_->Start());
    }
    void TearDown() override {
        // The program goes first, while its shared memory is still in place; the prefix goes last,
        // as the two calls between still need it.
        program_.Kill();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }
    void Cmdline(const std::string& text) { WriteFile("/proc/cmdline", text); }
    void WriteFile(const std::string& devicePath, const std::string& bytes) {
        std::ofstream(root_.Make(devicePath), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Partition() { return ReadBytes(root_.Make("/dev/mtdblock3")); }
    void StartProgram(const std::string& releaseChecksums = "") {
        program_.Start(root_.Path() + "/updater.log",
                       {{"PANEL_ROOT", root_.Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_RELEASE_CHECKSUMS", releaseChecksums}});
    }
    // Ready, device data, program started and subscribed: a short chunk is refused once it is.
    void StartRunning(const std::string& releaseChecksums = "") {
        // Ready flag and device data are in place before the start, so the program passes its
        // waits without delay.
        SetSystemReady(true);
        uint8_t data[kDeviceDataSize] = {};
        memcpy(data + DeviceDataField::kSerialNumber, "0123456789ABCDEF", 16);
        SystemHelper::WriteDeviceData(data);
        StartProgram(releaseChecksums);
        ASSERT_TRUE(WaitUntil(
            [&] {
                // One byte is too short for a chunk and harmless to the partition. It is sent
                // again until its refusal arrives, which proves that the program has subscribed.
                Send("x");
                return WaitStatus("Error: Bad chunk size!", 300);
            },
            60000))
            << program_.Output();
        // From here on the helpers ignore the refusals provoked above.
        seen_ = peer_->Messages().size();
    }
    // A binary payload through a file.
    void Send(const std::string& bytes, const std::string& topic = "updater/camera/chunk/put") {
        // Chunks contain zero bytes, which a command-line argument cannot carry. One file serves
        // all messages because the publisher has ended before the next one is written.
        std::string file = root_.Path() + "/chunk.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::string output;
        ASSERT_EQ(
            child_process::RunToEnd({child_process::FindProgram("mosquitto_pub"), "-h", "127.0.0.1",
                                     "-p", std::to_string(broker_.Port()), "-t", topic, "-f", file},
                                    output),
            0)
            << output;
    }
    // Messages on the topic that came after the start.
    std::vector<std::string> On(const std::string& topic) {
        std::vector<std::string> payloads;
        // One snapshot for the whole loop, as the subscriber may receive more meanwhile.
        std::vector<TestMessage> messages = peer_->Messages();
        for (size_t i = seen_; i < messages.size(); ++i) {
            if (messages[i].topic == topic) {
                payloads.push_back(messages[i].payload);
            }
        }
        return payloads;
    }
    bool WaitStatus(const std::string& text, int timeoutMs = 60000) {
        return WaitUntil(
            [&] {
                // Looks at the statuses since the start, so a text that already came earlier in
                // the test satisfies the wait at once.
                for (const std::string& s : On("updater/camera/status")) {
                    if (s == text) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // Sends a chunk that is acknowledged and waits for its answer.
    void SendAcknowledged(const std::string& chunk) {
        // Counted before sending, so the index points at this chunk's answer even after many
        // others.
        size_t before = On("updater/camera/chunk/response").size();
        Send(chunk);
        // A fatal assertion leaves only this helper; the calling test goes on unless it checks for
        // that itself.
        ASSERT_TRUE(
            WaitUntil([&] { return On("updater/camera/chunk/response").size() > before; }, 60000))
            << program_.Output();
        EXPECT_EQ(On("updater/camera/chunk/response")[before], Ack(chunk.substr(8)));
    }
    // Blocks 1 to 225 as an earlier part of the update left them, then block 0 and the last block
    // sent.
    void SendFirstAndLast(const std::string& image) {
        std::string partition = Partition();
        // Writing 225 blocks into the file spares as many messages. Blocks 0 and 226 still go
        // through the program, as they carry the flags for the first and last chunk.
        partition.replace(kBlock, 225 * kBlock, image.substr(kBlock, 225 * kBlock));
        WriteFile("/dev/mtdblock3", partition);
        SendAcknowledged(Chunk(0, 1, BlockOf(image, 0)));
        // Not waited for here: the last chunk is not acknowledged, and its outcome arrives as a
        // status that the test looks for.
        Send(Chunk(226, 2, BlockOf(image, 226)));
    }
    // Offset 40 is the header word with the boot generation.
    uint32_t PartitionGeneration() { return Get32(Partition(), 40); }

    std::string shm_ = UniqueShmPrefix();
    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> peer_;
    size_t seen_ = 0;
    ProgramUnderTest program_{UPDATER_PROGRAM, 15000};
};

// Every row sends one chunk and expects one status. The partition is compared only after all of
// them, so a single stray write by any row would show.
TEST_F(UpdaterProgramTest, ChunksAreCheckedBeforeTheyAreAcknowledged) {
    StartRunning();
    const std::string image = MakeImage({});
    const std::string before = Partition();
    struct Case {
        std::string chunk;
        std::string status;  // "" when only acknowledged
        bool acknowledged;
    };
    std::string badMagic = BlockOf(image, 0);
    Put32(badMagic, 4, 0xA694F08F);
    std::string badLength = BlockOf(image, 0);
    Put32(badLength, 28, 0xFFFF);
    // A message must be exactly 65544 bytes, 8 of header and 65536 of data, and its length field
    // must say 65536. Block 227 is a special case: it passes the range check, which refuses from
    // 228 on, but lies just past the 227 blocks of the partition. It is therefore acknowledged and
    // fails only at the burn.
    const std::vector<Case> cases = {
        {Chunk(0, 1, BlockOf(image, 0), 65535), "Error: Bad chunk size!", false},
        {Chunk(0, 1, BlockOf(image, 0)).substr(0, 65543), "Error: Bad chunk size!", false},
        {Chunk(0, 1, BlockOf(image, 0)) + "x", "Error: Bad chunk size!", false},
        {Chunk(228, 0, BlockOf(image, 1)), "Error: Out of range!", false},
        // 65536 x 65536 is 0 in 32 bits: it must not land on block 0.
        {Chunk(0x10000, 0, BlockOf(image, 1)), "Error: Out of range!", false},
        {Chunk(0xFFFFFF, 0, BlockOf(image, 1)), "Error: Out of range!", false},
        {Chunk(0, 1, badMagic), "Error: Block is invalid!", false},
        {Chunk(0, 1, badLength), "Error: Block is invalid!", false},
        {Chunk(227, 0, BlockOf(image, 1)), kReflashError, true},
    };
    for (const Case& c : cases) {
        size_t statuses = On("updater/camera/status").size();
        size_t acks = On("updater/camera/chunk/response").size();
        Send(c.chunk);
        ASSERT_TRUE(WaitUntil([&] { return On("updater/camera/status").size() > statuses; }, 60000))
            << c.status << "\n"
            << program_.Output();
        EXPECT_EQ(On("updater/camera/status")[statuses], c.status);
        // The acknowledgement is published before the burn reports, so once the status is here the
        // count can be read without another wait.
        EXPECT_EQ(On("updater/camera/chunk/response").size(), acks + (c.acknowledged ? 1 : 0))
            << c.status;
    }
    EXPECT_EQ(Partition(), before);
    // A good block 0 is acknowledged with the CRC-32 of its data and burnt.
    SendAcknowledged(Chunk(0, 1, BlockOf(image, 0)));
    // The acknowledgement does not mean that the block is written, so the test waits for the
    // burn's log line before it reads the partition.
    EXPECT_TRUE(program_.WaitLog("[I] Updater:burn offset:0, size:65536")) << program_.Output();
    EXPECT_EQ(Partition().substr(0, kBlock), BlockOf(image, 0));
    // 14876672 is 227 x 65536, the size that block 227 ran past.
    EXPECT_TRUE(program_.WaitLog("[E] Out of range!!! partition size = 14876672", 1, 0));
    EXPECT_TRUE(
        program_.WaitLog("[I] Updater::Updater. Selected fallback: '/dev/mtdblock3'", 1, 0));
    // Error lines reach the system log only.
    EXPECT_TRUE(On("events/syslog").empty());
}

TEST_F(UpdaterProgramTest, AWholeImageIsBurntVerifiedAndMadeTheNewest) {
    StartRunning();
    const std::string image = MakeImage({});
    // Stops one short of the end, because the last block carries another flag and is not
    // acknowledged; waiting for its answer would time out.
    for (size_t n = 0; n + 1 < kBlocks; ++n) {
        SendAcknowledged(Chunk(static_cast<uint32_t>(n), n == 0 ? 1 : 0, BlockOf(image, n)));
    }
    Send(Chunk(kBlocks - 1, 2, BlockOf(image, kBlocks - 1)));
    ASSERT_TRUE(WaitStatus("Success", 60000)) << program_.Output();
    EXPECT_EQ(On("updater/camera/chunk/response").size(), kBlocks - 1);
    EXPECT_TRUE(program_.WaitLog("[I] Update is ok!", 1, 0));
    EXPECT_TRUE(
        program_.WaitLog("[I] Updater:current SW version: 1.02.3 --> new SW version: 2.05.7", 1, 0))
        << program_.Output();
    std::string expected = image;
    // The generation is the only word that may differ from what was sent: 5 in the image, 42 after
    // the final step, one above the running 41.
    Put32(expected, 40, kRunningGeneration + 1);
    // Compared as a plain condition, since a failed EXPECT_EQ would print nearly 15 million bytes
    // twice.
    EXPECT_TRUE(Partition() == expected);
    // The image states no versions, all its words being 0, so nothing asks for a downgrade.
    EXPECT_TRUE(On("migration/downgrade/versions").empty());
    // The program had reached its main loop, so a stop ends it with 0; during the ready wait it
    // would be 255.
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    EXPECT_TRUE(On("events/syslog").empty());
}

TEST_F(UpdaterProgramTest, AnImageOfOlderLayoutsAsksForTheDowngradeFirst) {
    StartRunning();
    ImageSpec spec;
    // Word i becomes 256 + i, which gives each key its own value and would expose a swapped pair
    // in the JSON text.
    for (int i = 0; i < 17; ++i) {
        spec.versions[i] = 0x100 + static_cast<uint32_t>(i);
    }
    spec.versions[0] = 0x10250214;
    spec.versions[5] = 6;  // "route" below the current 7
    const std::string image = MakeImage(spec);
    SendFirstAndLast(image);
    // Restart takes the place of Success when versions were sent.
    ASSERT_TRUE(WaitStatus("Restart")) << program_.Output();
    EXPECT_TRUE(program_.WaitLog("[I] Auto downgrade", 1, 0));
    // Read without a wait, which works because the versions are published before the status. All
    // 14 words are sent as the image states them, including those that are not below the current
    // ones: timeSettings is 258 against a current 5.
    ASSERT_EQ(On("migration/downgrade/versions").size(), 1u);
    EXPECT_EQ(On("migration/downgrade/versions")[0],
              "{\"settings\":270860820,\"networkSettings\":257,\"timeSettings\":258,"
              "\"callerAlias\":259,\"apartmentRange\":260,\"route\":6,\"vLan\":262,"
              "\"periphBoardSettings\":263,\"nfcSettings\":264,\"digitalStates\":265,"
              "\"keypadSettings\":266,\"ukdSettings\":267,\"generalStates\":268,"
              "\"callerAliasSettings\":269}");
    // The downgrade request does not hold back the final step; the new image is still made the
    // newest.
    EXPECT_EQ(PartitionGeneration(), kRunningGeneration + 1);
}

TEST_F(UpdaterProgramTest, AnImageOfAKnownReleaseAsksForThatReleasesVersions) {
    const std::string image = MakeImage({});
    std::ostringstream checksum;
    // The upper half comes first, and the lower half is padded to eight digits so that its zeros
    // survive: halves 0x12 and 0x34 must give 1200000034 and not 1234. The width applies to the
    // next number only, so it is set just before the lower half.
    checksum << "4=" << std::hex << Get32(image, 36) << std::setw(8) << std::setfill('0')
             << Get32(image, 32);
    // The list reaches the program through its environment, so it must be complete before the
    // start.
    StartRunning(checksum.str());
    SendFirstAndLast(image);
    ASSERT_TRUE(WaitStatus("Restart")) << program_.Output();
    // The image itself states no versions, so these come from the release entry that its checksum
    // selects.
    ASSERT_EQ(On("migration/downgrade/versions").size(), 1u);
    EXPECT_EQ(On("migration/downgrade/versions")[0],
              "{\"settings\":270730537,\"networkSettings\":807600406,\"timeSettings\":5,"
              "\"callerAlias\":8,\"apartmentRange\":2686586920,\"route\":7,\"vLan\":6,"
              "\"periphBoardSettings\":270730023,\"nfcSettings\":3,\"digitalStates\":1,"
              "\"keypadSettings\":3,\"ukdSettings\":539165974,\"generalStates\":1,"
              "\"callerAliasSettings\":4045668609}");
    // That log line belongs to the comparison of stated versions; without it, the request came
    // from the known release.
    EXPECT_EQ(program_.Output().find("[I] Auto downgrade"), std::string::npos);
}

TEST_F(UpdaterProgramTest, AWrongChecksumIsReportedAndTheImageStaysOlderThanTheRunningOne) {
    StartRunning();
    std::string image = MakeImage({});
    // Flipped after the checksum was stored. Offset 100000 lies in block 1, so the header check
    // still passes and only the final verification can notice.
    image[100000] = static_cast<char>(image[100000] ^ 1);
    SendFirstAndLast(image);
    ASSERT_TRUE(WaitStatus("Error: Bad firmware crc!")) << program_.Output();
    // The generation stays at 5, below the running 41, because a failed verification comes before
    // it would be raised.
    EXPECT_EQ(PartitionGeneration(), 5u);
    EXPECT_TRUE(On("migration/downgrade/versions").empty());
    EXPECT_FALSE(WaitStatus("Success", 300));
}

TEST_F(UpdaterProgramTest, AnUnreadableRunningHeaderFailsTheFinalStep) {
    // Only the header= word is missing. The burn target is still found, so the blocks are written
    // and the failure comes in the final step, which needs the running generation.
    Cmdline("console=ttyS0 fallback=/dev/mtdblock3 rootwait\n");
    StartRunning();
    SendFirstAndLast(MakeImage({}));
    ASSERT_TRUE(WaitStatus("Error: Couldn't finalize update!")) << program_.Output();
    EXPECT_EQ(PartitionGeneration(), 5u);
}

// A block that fails at its burn was still received: its acknowledgement comes first, every time
// (the burn used to start before it and could report first).
TEST_F(UpdaterProgramTest, TheAcknowledgementComesBeforeTheBurnsOutcome) {
    StartRunning();
    const std::string chunk = Chunk(227, 0, BlockOf(MakeImage({}), 1));
    // A wrong order would depend on timing and might show only now and then, hence the many
    // rounds.
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Taken anew in each round, so the two messages of the round before are not counted again.
        const size_t from = peer_->Messages().size();
        Send(chunk);
        std::vector<std::string> order;
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The condition runs many times, and each run rebuilds the list from the start of
                // the round.
                order.clear();
                const std::vector<TestMessage> all = peer_->Messages();
                // Topics are recorded without a filter, so an unexpected message in between would
                // also upset the order.
                for (size_t k = from; k < all.size(); ++k)
                    order.push_back(all[k].topic);
                return order.size() >= 2;
            },
            60000))
            << program_.Output();
        ASSERT_EQ(order[0], "updater/camera/chunk/response");
        ASSERT_EQ(order[1], "updater/camera/status");
    }
}

// The final step without a fallback to read back leaves the generation as burnt and lets the
// verification decide.
TEST_F(UpdaterProgramTest, AFinalStepWithoutItsFallbackLetsTheVerificationDecide) {
    // The first line has no fallback at all; the second names a device that has no file here.
    for (const std::string cmdline :
         {"console=ttyS0 header=/dev/mtdblock2 rootwait\n",
          "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock9 rootwait\n"}) {
        SCOPED_TRACE(cmdline);
        program_.Kill();
        // Each round starts with a usable fallback again, or block 0 could not be burnt.
        Cmdline("console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n");
        // A failed assertion inside the helper ends only the helper; this check ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(StartRunning());
        const std::string image = MakeImage({});
        // Done here and not through SendFirstAndLast, because the command line has to change
        // between the first and the last chunk.
        std::string partition = Partition();
        partition.replace(kBlock, 225 * kBlock, image.substr(kBlock, 225 * kBlock));
        WriteFile("/dev/mtdblock3", partition);
        SendAcknowledged(Chunk(0, 1, BlockOf(image, 0)));
        // The burn partition was taken at the first block; the final step reads the line again.
        Cmdline(cmdline);
        Send(Chunk(226, 2, BlockOf(image, 226)));
        // Waits for any status, so that an unexpected error shows at once in the comparison below
        // and not as a timeout.
        ASSERT_TRUE(WaitUntil([&] { return !On("updater/camera/status").empty(); }, 60000))
            << program_.Output();
        EXPECT_EQ(On("updater/camera/status")[0], "Success") << program_.Output();
        // The final step could not raise the generation, yet the burnt image verifies, so the
        // status is still Success.
        EXPECT_EQ(PartitionGeneration(), 5u);
        // In the other round the lookup itself succeeds and only the device is missing, so this
        // line is expected for the missing word alone.
        if (cmdline.find("fallback=") == std::string::npos) {
            EXPECT_TRUE(program_.WaitLog("[E] Can't find burn partition in cmdline!", 1, 0));
        }
    }
}

TEST_F(UpdaterProgramTest, AFallbackAsTheLastWordLeavesThePartitionUndefined) {
    // The value is followed by a newline and not by a blank, so the lookup does not find it.
    Cmdline("console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3\n");
    StartRunning();
    const std::string image = MakeImage({});
    const std::string before = Partition();
    // Receiving and burning are separate: the block is acknowledged although there is no partition
    // to write it to.
    SendAcknowledged(Chunk(0, 1, BlockOf(image, 0)));
    ASSERT_TRUE(WaitStatus(kReflashError)) << program_.Output();
    EXPECT_TRUE(program_.WaitLog("[E] Can't find burn partition in cmdline!", 1, 0));
    EXPECT_TRUE(
        program_.WaitLog("[E] Updater::reflashBlock64k. Fallback partition not defined!", 1, 0));
    EXPECT_EQ(Partition(), before);
}

TEST_F(UpdaterProgramTest, GarbageOnEveryTopicIsIgnored) {
    StartRunning();
    // The two long payloads have the right total size of 65544 bytes, but their length fields read
    // 0 and 0xFFFFFFFF, so they are refused for size too.
    const std::vector<std::string> payloads = {
        "{",
        "null",
        "[]",
        "\"text\"",
        std::string(65544, '\0'),
        std::string(65544, '\xFF'),
        R"({"server":"127.0.0.1:1","protocol":"udp","level":99})",
        std::string(5000, '[')};
    for (const char* topic : {"updater/camera/chunk/put", "updater/camera/chunk/response",
                              "updater/camera/status", "settings/syslog/get"}) {
        for (const std::string& payload : payloads) {
            Send(payload, topic);
        }
    }
    // Only the chunk topic answers, each payload refused for its size; what the test itself put on
    // the answer topics comes back to its peer as it was sent.
    SendAcknowledged(Chunk(1, 0, BlockOf(MakeImage({}), 1)));
    // The status topic carries two sets of eight: the payloads that the test put there itself, and
    // one refusal for each payload on the chunk topic.
    std::vector<std::string> expected = payloads;
    for (size_t i = 0; i < payloads.size(); ++i) {
        expected.push_back("Error: Bad chunk size!");
    }
    std::vector<std::string> statuses = On("updater/camera/status");
    // The echoes and the refusals may arrive in any order, so both lists are sorted before they
    // are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(statuses.begin(), statuses.end());
    EXPECT_TRUE(statuses == expected);
    // The payloads the test put on this topic, and the one acknowledgement of the valid chunk.
    EXPECT_EQ(On("updater/camera/chunk/response").size(), payloads.size() + 1);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

TEST_F(UpdaterProgramTest, StopWhileWaitingForTheSystemEndsWith255) {
    // Started without the ready flag, which StartRunning would set, so the program stays in its
    // first wait.
    StartProgram();
    ASSERT_TRUE(program_.WaitLog("Updater start")) << program_.Output();
    // The stop ends that wait with 255, where a stop in the main loop gives 0.
    EXPECT_EQ(program_.Stop(), 255) << program_.Output();
    EXPECT_EQ(program_.Output().find("termination"), std::string::npos);
}

}  // namespace
