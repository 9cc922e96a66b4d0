// The downgrade service with the real settings, network and alias services against a real broker:
// a complete versions message reboots through the sequence, whose "start migration" rewrites the
// records and sends the board's versions until the board acknowledges them; incomplete versions,
// garbage and a start without versions change nothing.
#include "intercom/DataMigrationsService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "intercom/access/CallersAliasesService.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/network/NetworkSettingsService.h"
#include "platform/os/Crc.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "tests/intercom/LifecycleTestSupport.h"
#include "tests/support/ManualClock.h"

namespace {

using namespace lifecycle_test;
using settings_test::WaitUntil;

// Builds a complete versions message in which only three fields vary. The board-side versions run
// from 11 to 16 in a row, so a test can compute what each word of the board's frame must be. A
// route of 0 makes the message count as incomplete.
std::string VersionsText(uint32_t settings, uint32_t route, uint32_t aliasSettings) {
    char text[512];
    snprintf(text, sizeof text,
             R"({"settings":%u,"networkSettings":%u,"timeSettings":3,"callerAlias":%u,)"
             R"("apartmentRange":5,"route":%u,"vLan":7,"periphBoardSettings":11,)"
             R"("nfcSettings":12,"digitalStates":13,"keypadSettings":14,"ukdSettings":15,)"
             R"("generalStates":16,"callerAliasSettings":%u})",
             settings, 0x10230100u, 0x10230100u, route, aliasSettings);
    return text;
}

// Wires the downgrade service to real settings, network and alias services. Tests reach it through
// the broker, or directly through Message and Ack when the result has to be visible as soon as the
// call returns.
class DataMigrationsTest : public BoardServiceFixture {
protected:
    void SetUp() override {
        BoardServiceFixture::SetUp();
        // Short steps in place of the real delays of several seconds, so the reboot sequence can
        // finish within a test's wait.
        RebootTimings t;
        t.stepMs = 10;
        t.stopServicesMs = 200;
        t.closeNetworksMs = 100;
        t.hardResetAckMs = 50;
        SetRebootTimings(t);
    }
    void TearDown() override {
        // The migration service was built on the other services, so it goes first; the base
        // fixture, which holds the settings, connection and board, is torn down last.
        migrations_.reset();
        aliases_.reset();
        network_.reset();
        BoardServiceFixture::TearDown();
    }
    static constexpr uint32_t kRepeatMs = 100;
    void Create(uint32_t repeatMs = kRepeatMs) {
        Connect({"controls/system/restart", "migration/downgrade/start"}, 60000, [&] {
            network_ = std::make_unique<NetworkSettingsService>(connection_, 60000);
            aliases_ = std::make_unique<CallersAliasesService>(connection_, *settings_);
            migrations_ = std::make_unique<DataMigrationsService>(
                *settings_, *network_, nullptr, connection_, service_.get(), *aliases_, nullptr,
                board_, repeatMs, clock_);
        });
    }
    // Goes past the broker and returns the service's own answer: 1 for a message it took, 0 for a
    // topic that is not its own.
    int Message(const char* topic, const std::string& payload) {
        return migrations_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // Answers as the board would for this payload. The result is true only when the answer matches
    // the frame still pending.
    bool Ack(const Bytes& payload) {
        return migrations_->OnFirmwareBlockAck(BlockAck(payload).data());
    }
    std::string Device(const char* path) { return root_.Root().Make(path); }
    static bool Exists(const std::string& path) { return std::ifstream(path).good(); }

    // Moves the repeat clock one repeat period at a time until done holds.
    bool RepeatUntil(const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                // Fits a service created with the default period: each poll then makes one more
                // repeat due.
                clock_.Advance(std::chrono::milliseconds(kRepeatMs));
                return done();
            },
            60000);
    }

    // Time stands still unless a test advances it, so the number of repeats can be checked
    // exactly.
    ManualClock clock_;
    std::unique_ptr<NetworkSettingsService> network_;
    std::unique_ptr<CallersAliasesService> aliases_;
    std::unique_ptr<DataMigrationsService> migrations_;
};

TEST_F(DataMigrationsTest, GarbageIncompleteVersionsAndAStartWithoutVersionsDoNothing) {
    Create();
    // A downgrade to settings version 0x10230831 deletes this file, and the incomplete message
    // below carries that version, so the file's survival shows that the message was not acted on.
    std::ofstream(Device("/storage1/VNotifyTenants.pcm")) << "x";
    const std::vector<std::string> garbage = {
        "", "{", "null", "[1,2]", "\"start\"", std::string(5000, 'a'), "{\"settings\":\"x\"}",
        "[[[[[[[[[[[[[[[[[[[[", VersionsText(0x10230831, 0, 0), "start migratio",
        // Without accepted versions the start has no target.
        "start migration"};
    // Both topics get every payload, so a versions text also arrives as a start and the start
    // command also arrives as versions.
    for (const char* topic : {"migration/downgrade/versions", "migration/downgrade/start"}) {
        for (const std::string& payload : garbage) {
            Message(topic, payload);
        }
    }
    EXPECT_EQ(Message("settings/sip/set", "{}"), 0);
    clock_.Advance(std::chrono::milliseconds(kRepeatMs * 3));
    EXPECT_EQ(GetRebootSequence(), nullptr);
    EXPECT_TRUE(board_.Frames().empty());
    EXPECT_TRUE(Exists(Device("/storage1/VNotifyTenants.pcm")));
    EXPECT_EQ(Join(log_.Lines()).find("Downgrade"), std::string::npos) << Join(log_.Lines());
    EXPECT_EQ(migrations_->GetVersions().settings, 0u);
    // An acknowledgement with nothing pending is not this service's.
    EXPECT_FALSE(Ack(Bytes(28, 0)));
}

TEST_F(DataMigrationsTest, VersionsRebootDowngradeAndRepeatTheBoardVersionsUntilAcknowledged) {
    Create();
    std::ofstream(Device("/storage1/VNotifyTenants.pcm")) << "x";
    // Published again until taken: the subscription may still be on its way.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A message sent before the subscription is in place is lost, so each attempt waits
            // only 300 ms for the sequence before publishing again.
            broker_.Publish("migration/downgrade/versions", VersionsText(0x10241204, 6, 0));
            return WaitUntil([&] { return GetRebootSequence() != nullptr; }, 300);
        },
        60000));
    // The sequence is published before its request is logged.
    EXPECT_TRUE(WaitUntil(
        [&] { return log_.Contains("[C] Device was rebooted by system, reason 'downgrade'"); },
        60000));
    // Each send is logged after its frame leaves: wait for the third line too.
    ASSERT_TRUE(RepeatUntil([&] {
        return board_.Frames(0x3F).size() >= 3 &&
               CountLines(log_.Lines(),
                          "[I] DataMigrationsService:: Down send storages versions") >= 3;
    })) << Join(log_.Lines());
    const auto lines = log_.Lines();
    // The record is rewritten inside the reboot sequence, after its first sync, and not when the
    // versions arrive.
    EXPECT_LT(LineIndex(lines, "[I] Reboot. Sync 1. ("),
              LineIndex(lines, "[I] SettingsStorage:: Downgrade success"))
        << Join(lines);
    EXPECT_GE(CountLines(lines, "[I] DataMigrationsService:: Down send storages versions"), 3);
    FileStorageInfo info = {};
    GetFileStorageInfo("ZorIntercomeV1.cfg", &info, 0);
    EXPECT_EQ(info.version, 0x10241204u);
    EXPECT_EQ(info.size, 19112u);
    // This target is newer than 0x10230832, the lowest version in these tests that keeps the
    // announcement.
    EXPECT_TRUE(Exists(Device("/storage1/VNotifyTenants.pcm")));

    const Bytes frame = board_.Frames(0x3F).back().payload;
    ASSERT_EQ(frame.size(), 28u);
    // The payload is one leading 4-byte word and six versions: 4 + 6 * 4 = 28. For i = 5 the word
    // at offset 24 must be 16.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(U32(frame, 4 + 4 * i), 11u + i);
    }
    // A wrong CRC keeps the frame going and is no frame of this service's; the right one ends it.
    Bytes wrong = BlockAck(frame);
    // One flipped bit in the CRC byte leaves the length right, so the CRC alone must cause the
    // refusal.
    wrong[3] ^= 0x01;
    EXPECT_FALSE(migrations_->OnFirmwareBlockAck(wrong.data()));
    const size_t before = board_.Frames(0x3F).size();
    clock_.Advance(std::chrono::milliseconds(kRepeatMs));
    ASSERT_EQ(board_.Frames(0x3F).size(), before + 1);
    // Answers the newest frame, because the repeat just sent has taken the place of the one saved
    // earlier.
    EXPECT_TRUE(Ack(board_.Frames(0x3F).back().payload));
    const size_t acknowledged = board_.Frames(0x3F).size();
    clock_.Advance(std::chrono::milliseconds(kRepeatMs * 3));
    EXPECT_EQ(board_.Frames(0x3F).size(), acknowledged);
    // With nothing pending any more, a late answer to an earlier frame is refused.
    EXPECT_FALSE(Ack(frame));
    ASSERT_TRUE(WaitUntil([&] { return GetRebootSequence()->IsFinished(); }, 60000));
    ASSERT_TRUE(
        WaitUntil([&] { return Payloads("migration/downgrade/start").size() == 1; }, 60000));
}

TEST_F(DataMigrationsTest, OlderTargetsRemoveWhatTheOldFirmwareCannotUse) {
    struct Case {
        uint32_t settings;
        uint32_t aliasSettings;
        bool announcementKept;
        bool aliasSettingsKept;
    };
    // The cases sit on both sides of each limit: settings 0x10230831 loses the announcement and
    // 0x10230832 keeps it; alias settings 0xF1240100 keep their file and 0xF1240101 lose it.
    const Case cases[] = {
        {0x10230831, 0, false, true},
        {0x10230832, 0xF1240100, true, true},
        {0x10230832, 0xF1240101, true, false},
    };
    Create(60000);
    for (const Case& c : cases) {
        // Written anew for each case, since the case before may have deleted them.
        for (const char* path :
             {"/storage1/VNotifyTenants.pcm", "/storage0/CallersAliasesSettingsV1.dat",
              "/storage1/CallersAliasesSettingsV1.dat"}) {
            std::ofstream(Device(path)) << "x";
        }
        ASSERT_EQ(
            Message("migration/downgrade/versions", VersionsText(c.settings, 6, c.aliasSettings)),
            1);
        // The command is recognised with other text in front of it, while the cut-off "start
        // migratio" in the first test is not.
        ASSERT_EQ(Message("migration/downgrade/start", "go: start migration"), 1);
        EXPECT_EQ(Exists(Device("/storage1/VNotifyTenants.pcm")), c.announcementKept)
            << std::hex << c.settings;
        // The list itself works on the /storage0 copy only.
        EXPECT_EQ(Exists(Device("/storage1/CallersAliasesSettingsV1.dat")), c.aliasSettingsKept)
            << std::hex << c.aliasSettings;
        if (!c.aliasSettingsKept) {
            EXPECT_FALSE(Exists(Device("/storage0/CallersAliasesSettingsV1.dat")));
        }
        log_.Clear();
    }
}

}  // namespace
