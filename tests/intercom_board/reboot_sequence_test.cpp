// The reboot and factory-reset sequences with shortened delays against a real broker: the
// announcements on controls/system/restart, the keypad and board resets with and without the
// board's confirmation, the downgrade steps, the storage cleaning and the recorded reboot.
#include "intercom/board/RebootSequence.h"
#include "platform/ostrel/FileStorageRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "intercom/board/RebootRequests.h"
#include "tests/intercom/LifecycleTestSupport.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace lifecycle_test;
using settings_test::ReadFile;
using settings_test::WaitUntil;
namespace fs = std::filesystem;

// Delays small enough for a test but large enough to measure. The tests derive their lower bounds
// from them: 300 + 200 ms for stopping services and closing networks, and twice 300 ms for two
// clears without an answer.
RebootTimings Short() {
    RebootTimings t;
    t.stepMs = 10;
    t.stopServicesMs = 300;
    t.closeNetworksMs = 200;
    t.hardResetAckMs = 150;
    t.clearAckMs = 300;
    t.cleanRetryMs = 20;
    t.cleanLimitMs = 100;
    return t;
}

class RebootSequenceTest : public BoardServiceFixture {
protected:
    // The short timings go in after the base set-up and before any test body asks for a sequence,
    // so the sequences started through the request functions run with them.
    void SetUp() override {
        BoardServiceFixture::SetUp();
        SetRebootTimings(Short());
    }
    // Confirms every 0x32 and 0x27 frame as the board does, until the sequence ends.
    void ConfirmUntilFinished(RebootSequence* sequence, bool confirmClear = true) {
        // A fatal assertion in a helper returns from the helper alone. The calling test goes on,
        // so its later expectations fail as well when no sequence was started.
        ASSERT_NE(sequence, nullptr);
        // The confirmations are repeated on each poll because the frames go out at moments the
        // test does not know. With confirmClear false the 0x27 frames stay unanswered and run into
        // their time limit, while the resets are still confirmed.
        ASSERT_TRUE(WaitUntil(
            [&] {
                Acknowledge(0x32);
                if (confirmClear) {
                    Acknowledge(0x27);
                }
                return sequence->IsFinished();
            },
            60000))
            << Join(log_.Lines());
    }
    // The commands the panel would have run, as written down by the record mode, one per line.
    std::string Recorded() { return ReadFile(root_.Commands()); }
    // Names directly inside a folder of the scratch root, folders included, so a surviving "certs"
    // would show up by its own name. A missing folder gives an empty set, the same as an empty
    // one.
    std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        const std::string path = root_.Root().Path() + folder;
        if (fs::exists(path)) {
            for (const auto& entry : fs::directory_iterator(path)) {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }
    // Gives both storages the same files, so that a difference after the cleaning comes from the
    // cleaning. The certificate lies two folders deep to cover removal of a whole tree, and the
    // log exists on /storage0 alone.
    void Fill() {
        for (const char* folder : {"/storage0/", "/storage1/"}) {
            for (const char* name :
                 {"ZorIntercomeV1.cfg", "CallersAliasesV1.dat", "CallersAliasesSettingsV1.dat",
                  "NetworkSettings.cfg", "RouteStorage.dat", "VLanStorage.dat",
                  "VNotifyTenants.pcm", "certs/mqtt/cafile.pem"}) {
                std::ofstream(root_.Root().Make(std::string(folder) + name)) << "x";
            }
        }
        std::ofstream(root_.Root().Make("/storage0/log/messages")) << "x";
    }
};

TEST_F(RebootSequenceTest, RebootAnnouncesResetsKeypadThenBoardAndRecordsTheReboot) {
    // Subscribed before the request, so the first announcement is not missed. The downgrade topic
    // is listened to just to show that it stays silent.
    Connect({"controls/system/restart", "migration/downgrade/start"});
    // Taken before the request, so the measured time covers the sequence from its first step.
    const auto start = std::chrono::steady_clock::now();
    RequestReboot(connection_, 2, service_.get(), "admin");
    // A second request while the first one runs. It must add no second sequence, which the counts
    // of exactly one line below confirm.
    RequestReboot(connection_, 11, service_.get(), "");
    ConfirmUntilFinished(GetRebootSequence());
    const auto took = std::chrono::steady_clock::now() - start;
    // stopServicesMs 300 plus closeNetworksMs 200. Only a lower bound is checked, as a busy
    // machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(500));

    const auto lines = log_.Lines();
    const std::string all = Join(lines);
    EXPECT_EQ(CountLines(lines, "[H] EVENT:000:Device was rebooted by API"), 1) << all;
    EXPECT_EQ(CountLines(lines, "[C] Device was rebooted by API, username:admin"), 1) << all;
    EXPECT_EQ(CountLines(lines, "[C] Reboot. Stop services ("), 1) << all;
    EXPECT_EQ(all.find("no peripheral board"), std::string::npos) << all;
    EXPECT_EQ(all.find("error"), std::string::npos) << all;
    // Positions of the step lines in the log, collected in the order the steps must run. A missing
    // line gives a negative index, which is reported with the line's text before the order is
    // judged.
    std::vector<int> order;
    for (const char* line :
         {"[C] Reboot. Stop services (", "[I] Reboot. Sync. (", "[C] Reboot. Close networks (",
          "[I] Reboot. Sync 1. (", "[C] Reboot. Reset keypad (", "[C] Reboot. Reset periphboard (",
          "[C] Reboot. Reboot ("}) {
        order.push_back(LineIndex(lines, line));
        EXPECT_GE(order.back(), 0) << line << "\n" << all;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << all;
    EXPECT_EQ(all.find("Downgrade"), std::string::npos);

    // The sequence may finish before the broker has delivered its messages, so the two
    // announcements are waited for rather than read at once.
    ASSERT_TRUE(WaitUntil([&] { return Payloads("controls/system/restart").size() == 2; }, 60000));
    EXPECT_EQ(Payloads("controls/system/restart"), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(Payloads("migration/downgrade/start").empty());
    // One reset frame per step, in the order of the log lines: the keypad's first, then the
    // board's. The value that tells them apart sits at offset 4 of the payload.
    const auto resets = board_.Frames(0x32);
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(U32(resets[0].payload, 4), 0x9000u);
    EXPECT_EQ(U32(resets[1].payload, 4), 0x7000u);
    // The sync has to come before the reboot, otherwise data not yet written to storage could be
    // lost.
    EXPECT_EQ(Recorded(), "sync\nreboot\n");

    // The slot is never emptied: later requests stay ignored.
    RequestReboot(connection_, 1, service_.get(), "bob");
    // Time for a wrongly started second sequence to write its first line; without the pause the
    // count below would pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CountLines(log_.Lines(), "[C] Reboot. Stop services ("), 1);
    EXPECT_EQ(Recorded(), "sync\nreboot\n");
}

// Source 4 adds two steps between the first sync and the keypad reset: starting the migration and
// syncing again. Passing no board service shows that the resets depend on one, while the rest of
// the sequence does not.
TEST_F(RebootSequenceTest, DowngradeRebootStartsTheMigrationAndWaitsWithoutABoard) {
    Connect({"controls/system/restart", "migration/downgrade/start"});
    RequestReboot(connection_, 4, nullptr, "");
    ConfirmUntilFinished(GetRebootSequence());
    const auto lines = log_.Lines();
    const std::string all = Join(lines);
    EXPECT_TRUE(log_.WaitFor("[C] Device was rebooted by system, reason 'downgrade'")) << all;
    const int sync1 = LineIndex(lines, "[I] Reboot. Sync 1. (");
    const int downgrade = LineIndex(lines, "[I] Reboot. Downgrade. (");
    const int sync2 = LineIndex(lines, "[I] Reboot. Sync 2. (");
    const int keypad = LineIndex(lines, "[C] Reboot. Reset keypad (");
    // Testing sync1 alone against zero is enough: each later index must be larger than the one
    // before, so a missing line breaks the chain.
    EXPECT_TRUE(sync1 >= 0 && sync1 < downgrade && downgrade < sync2 && sync2 < keypad) << all;
    // No board service: nothing sent, both resets time out.
    EXPECT_GE(LineIndex(lines, "[E] Reboot. Reset keypad error ("), 0) << all;
    EXPECT_GE(LineIndex(lines, "[E] Reboot. Reset periphboard error ("), 0) << all;
    // The board double is running, yet it gets no reset frame, because the request carried no
    // service to send through.
    EXPECT_TRUE(board_.Frames(0x32).empty());
    ASSERT_TRUE(
        WaitUntil([&] { return Payloads("migration/downgrade/start").size() == 1; }, 60000));
    EXPECT_EQ(Payloads("migration/downgrade/start")[0], "start migration");
    // Two failed resets do not hold the sequence up; it still syncs and reboots.
    EXPECT_EQ(Recorded(), "sync\nreboot\n");
}

// Calls the log functions directly, without starting a sequence, so all sources can be checked in
// one test without any reboot.
TEST_F(RebootSequenceTest, RebootLinesNameWhoAsked) {
    struct Case {
        unsigned source;
        const char* user;
        std::vector<std::string> lines;
    };
    // Sources 1 and 7 name the user. The system sources drop the name, as "x" shows for 3, and may
    // give a reason instead. A source without a text, such as 5, leaves one raw line with its
    // number and no [H] event.
    const std::vector<Case> cases = {
        {1,
         "al",
         {"[H] EVENT:000:Device was rebooted by web app",
          "[C] Device was rebooted by web app, username:al"}},
        {7,
         "on",
         {"[H] EVENT:000:Device was rebooted by onvif",
          "[C] Device was rebooted by onvif, username:on"}},
        {3,
         "x",
         {"[H] EVENT:000:Device was rebooted by system", "[C] Device was rebooted by system"}},
        {9,
         "",
         {"[H] EVENT:000:Device was rebooted by system",
          "[C] Device was rebooted by system, reason 'backup':9"}},
        {12,
         "",
         {"[H] EVENT:000:Device was rebooted by system",
          "[C] Device was rebooted by system, reason 'update peripheral board'"}},
        {5, "pb", {"[C] Reboot system from sourse:5, username:pb"}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since the whole log is compared and not searched.
        log_.Clear();
        LogRebootRequest(c.source, c.user);
        EXPECT_EQ(log_.Lines(), c.lines) << c.source;
    }
    // The numbering is read separately from the reboot's: 5 has a name here, while a reboot from 5
    // is logged by number. An unnamed source still leaves its line, as 13 shows.
    const std::vector<std::pair<unsigned, std::string>> resets = {
        {1, "[C] Factory reset started from 'web app', username:u"},
        {2, "[C] Factory reset started from 'API', username:u"},
        {5, "[C] Factory reset started from 'periph board', username:u"},
        {13, "[C] Factory reset started from sourse:13, username:u"},
    };
    for (const auto& r : resets) {
        log_.Clear();
        LogFactoryResetRequest(r.first, "u");
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{r.second});
    }
}

TEST_F(RebootSequenceTest, FactoryResetClearsTheBoardAndKeepsNetworkAndLogWhenAsked) {
    // The files must be in place before the request, which starts a sequence that will remove
    // them.
    Fill();
    Connect({"controls/system/restart"});
    // Through the board service, as "device/clear" asks for it; the second request is ignored.
    for (int i = 0; i < 2; ++i) {
        // The first request keeps the network files and the second would not. If the second were
        // honoured, the names checked at the end would lack NetworkSettings.cfg and its
        // neighbours.
        const std::string clear = R"({"name":"QX-5050","area":1,"ignoredMembers":)" +
                                  std::string(i == 0 ? "true" : "false") +
                                  R"(,"whichIsInterface":2,"whoIsUser":"admin"})";
        service_->OnMessage("device/clear", clear.c_str(), static_cast<int>(clear.size()));
    }
    ConfirmUntilFinished(GetFactoryResetSequence());
    const auto lines = log_.Lines();
    const std::string all = Join(lines);
    EXPECT_EQ(CountLines(lines, "[C] Factory reset started from 'API', username:admin"), 1);
    EXPECT_EQ(all.find("error"), std::string::npos) << all;
    // Two clear frames, not four: the ignored request sent none. Their kinds at payload offset 4
    // are 19 and then 2, in that order.
    const auto clears = board_.Frames(0x27);
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].payload[4], 19);
    EXPECT_EQ(clears[1].payload[4], 2);
    // Cleaning comes after the board's settings were cleared and before the keypad is reset.
    const int clean = LineIndex(lines, "[C] FactoryReset. Clean storages (");
    EXPECT_GT(clean, LineIndex(lines, "[C] FactoryReset. Periphboard settings ("));
    EXPECT_LT(clean, LineIndex(lines, "[C] FactoryReset. Reset keypad ("));
    EXPECT_GE(LineIndex(lines, "[C] FactoryReset. Reboot ("), 0);

    // The network, route and VLAN files stay, and so does the log folder. Settings, aliases, sound
    // and certificates are gone.
    EXPECT_EQ(Names("/storage0"), (std::set<std::string>{"log", "NetworkSettings.cfg",
                                                         "RouteStorage.dat", "VLanStorage.dat"}));
    EXPECT_EQ(Names("/storage1"), (std::set<std::string>{"NetworkSettings.cfg", "RouteStorage.dat",
                                                         "VLanStorage.dat"}));
    // The log folder is kept with its content, not just as an empty folder.
    EXPECT_EQ(Names("/storage0/log"), std::set<std::string>{"messages"});
    EXPECT_EQ(Recorded(), "sync\nreboot\n");
    // A store still pending (the settings' delayed store) brings nothing back.
    const uint8_t body[4] = {1, 2, 3, 4};
    // The store reports 0 although it writes nothing, so after a factory reset this result does
    // not tell that the file exists.
    EXPECT_EQ(StoreToFileStorage(1, "ZorIntercomeV1.cfg", body, sizeof body, 0), 0);
    EXPECT_FALSE(Names("/storage0").count("ZorIntercomeV1.cfg"));
}

// The counterpart of the test above: the keep argument is 0 and the clears stay unconfirmed.
// Neither may stop the cleaning or the final reboot.
TEST_F(RebootSequenceTest, UnconfirmedClearsStillCleanEverythingButLogAndReboot) {
    Fill();
    Connect({"controls/system/restart"});
    const auto start = std::chrono::steady_clock::now();
    RequestFactoryReset(connection_, 0, service_.get(), 5, "");
    ConfirmUntilFinished(GetFactoryResetSequence(), false);
    // Each of the two clears waits its full clearAckMs of 300 ms before the sequence moves on, 600
    // ms together.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 300));
    const std::string all = Join(log_.Lines());
    EXPECT_TRUE(log_.WaitFor("[C] Factory reset started from 'periph board', username:")) << all;
    EXPECT_TRUE(log_.WaitFor("[E] FactoryReset. clear NFC settings error")) << all;
    EXPECT_NE(all.find("[E] FactoryReset. clear Periphboard settings error ("), std::string::npos);
    // The cleaning itself succeeded, so the errors in this log belong to the board steps.
    EXPECT_EQ(all.find("CleanCameraStorage"), std::string::npos) << all;
    // Without the keep argument the network files go too. The log is the one name left, and
    // /storage1, which had no log, ends up empty.
    EXPECT_EQ(Names("/storage0"), std::set<std::string>{"log"});
    EXPECT_TRUE(Names("/storage1").empty());
    EXPECT_EQ(Recorded(), "sync\nreboot\n");
}

TEST_F(RebootSequenceTest, FilesThatSurviveTheCleaningAreReportedUntilTheLimit) {
    Connect({"controls/system/restart"});
    // A folder where the record should be stays with a kept name inside it.
    std::ofstream(root_.Root().Make("/storage1/ZorIntercomeV1.cfg/NetworkSettings.cfg")) << "x";
    // A limit long enough for two tries even on a busy machine.
    RebootTimings timings = Short();
    timings.cleanLimitMs = 2000;
    // Built directly, without a board service, and never run as a sequence. Just the cleaning step
    // is called, on the test's own thread, so it has returned before the log is read. The argument
    // 1 keeps network names, which is what makes the folder survive.
    FactoryResetSequence sequence(connection_, 1, nullptr, 2, timings);
    sequence.CleanStorages();
    const auto lines = log_.Lines();
    // Two or more equal lines show that the cleaning was tried again after cleanRetryMs instead of
    // giving up at the first failure.
    EXPECT_GE(
        CountLines(lines, "[E] FactoryReset. CleanCameraStorage error, 1, 0, 1, 1, 1, 1, 1, 1"), 2)
        << Join(lines);
}

// A scratch root whose commands run for real (PANEL_COMMANDS empty) must not reboot the machine;
// stand-ins for sync and reboot on PATH note whether they were run.
TEST(RebootOperatingSystemTest, ScratchRunNeverRebootsTheMachine) {
    ScratchRoot scratch;
    const std::string bin = scratch.Path() + "/bin";
    const std::string ran = scratch.Path() + "/ran";
    fs::create_directories(bin);
    for (const char* tool : {"sync", "reboot"}) {
        const std::string path = bin + "/" + tool;
        // Appends its own name, so runs of both tools would collect in one file. The temporary
        // stream is closed at the end of the statement, before the mode is changed.
        std::ofstream(path) << "#!/bin/sh\necho " << tool << " >> '" << ran << "'\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    // Copied into a string at once, because the pointer from getenv may no longer hold after the
    // setenv below.
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    setenv("PANEL_COMMANDS", "", 1);
    RebootOperatingSystem(true);
    RebootOperatingSystem(false);
    EXPECT_EQ(ReadFile(ran), "");
    // The record mode writes the reboot down.
    const std::string record = scratch.Path() + "/commands";
    setenv("PANEL_COMMANDS", ("record:" + record).c_str(), 1);
    RebootOperatingSystem(true);
    // The environment belongs to the whole process, so it is put back before the last expectations
    // and before other tests run.
    setenv("PATH", path.c_str(), 1);
    unsetenv("PANEL_COMMANDS");
    EXPECT_EQ(ReadFile(record), "sync\nreboot\n");
    EXPECT_EQ(ReadFile(ran), "");
}

}  // namespace
