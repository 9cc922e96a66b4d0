// What each role may change on the broker, with real logins on the Postrel stand-in that runs on
// the account files the running intercom program writes: a section (or a restore) is written only
// by whom may read all of it, the restart announcement comes only from the intercom while the
// reboot right sends the reboot request, and the operator cannot send a backup elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/text/TopicCatalogue.h"
#include "shared/settings/BackupSettingsModel.h"
#include "tests/common/FtpTestServers.h"
#include "tests/intercom_accounts/BrokerRightsFixture.h"

namespace {

using namespace broker_rights_test;

// The requests that replace a stored part whole, each with the topic that shows all of it.
struct WholeWrite {
    std::string write;
    std::string read;
};
std::vector<WholeWrite> WholeWrites() {
    std::vector<WholeWrite> pairs = {
        {"device/backup/set", "device/backup/get"},
        {"device/backup/callaliase/set", "device/backup/callaliase/get"},
    };
    const std::set<std::string> topics(TopicCatalogue, TopicCatalogue + TOPIC_COUNT);
    for (const std::string topic : TopicCatalogue) {
        if (topic.rfind("settings/", 0) != 0 || topic.compare(topic.size() - 4, 4, "/set") != 0) {
            continue;
        }
        const std::string get = topic.substr(0, topic.size() - 4) + "/get";
        if (topics.count(get) != 0) {
            pairs.push_back({topic, get});
        }
    }
    return pairs;
}

// Who writes what: the sections with secrets stay with the accounts that read them, a restore with
// the administrator, and the other sections keep the writers their role or rights name.
struct WriteCase {
    const char* topic;
    unsigned writers;
};
const WriteCase kWriteCases[] = {
    {"settings/sip/set", A | P},
    {"settings/lan/set", A | P},
    {"settings/common/set", A | P},
    {"settings/iot/set", A | P},
    {"settings/backup/set", A | P},
    {"settings/updates/ftp/set", A | P},
    {"settings/photoevents/ftp/set", A | P},
    {"settings/webrtc/set", A | P},
    {"settings/display/set", A | P},
    {"settings/facedetection/set", A | P},
    {"device/backup/set", A},
    {"device/backup/callaliase/set", A},
    {"settings/video/set", A | P | O | C},
    {"settings/time/set", A | P | O | C},
    {"settings/photoevents/set", A | P | O | C},
    {"settings/ble/set", A | P | C},
};

class BrokerWritesTest : public BrokerRightsTest {
protected:
    // An operator "op", a viewer "vw" and a custom user "cu" with the given rights, and the logins
    // of every role in Role order.
    std::vector<Login> AddRoleUsers(uint32_t customRights) {
        ChangeUsers("users/add", R"({"name":"op","password":"Operat1","role":100})");
        ChangeUsers("users/add", R"({"name":"vw","password":"Viewer1","role":0})");
        ChangeUsers("users/add", R"({"name":"cu","password":"Custom1","role":500,"rights":)" +
                                     std::to_string(customRights) + "}");
        return {Admin(),
                {"api_user", "tok_secretum"},
                {"op", "Operat1"},
                {"vw", "Viewer1"},
                {"cu", "Custom1"}};
    }
};

// Sections are taken whole and the intercom cannot tell who sent one: whoever writes a section or
// a restore reads all of it, and the custom user holds every right.
TEST_F(BrokerWritesTest, WritesFollowReads) {
    const std::vector<Login> logins = AddRoleUsers(0x7fffffffu);
    const std::vector<WholeWrite> pairs = WholeWrites();
    std::vector<std::string> reads = {"settings/video/get"}, writes = {kSentinel};
    for (const WholeWrite& pair : pairs) {
        reads.push_back(pair.read);
        writes.push_back(pair.write);
    }
    std::unique_ptr<TestSubscriber> readers[kRoleCount];
    for (int r = 0; r < kRoleCount; ++r) {
        readers[r] = Watch(reads, logins[r]);
    }
    auto admin = Watch(writes, Admin());

    for (const WholeWrite& pair : pairs) {
        ASSERT_TRUE(Publish(pair.read, "read " + pair.read, Program("ZorIntercomeV1")));
        for (int r = 0; r < kRoleCount; ++r) {
            Publish(pair.write, std::string("write ") + kRoleNames[r], logins[r]);
        }
    }
    // Every role reads the video section: the intercom's next copy closes the probes.
    for (int r = 0; r < kRoleCount; ++r) {
        ASSERT_TRUE(Settled(*readers[r], "settings/video/get", Program("ZorIntercomeV1")))
            << kRoleNames[r];
    }
    ASSERT_TRUE(Settled(*admin));

    auto wrote = [&](int r, const std::string& topic) {
        return Got(*admin, topic, std::string("write ") + kRoleNames[r]);
    };
    for (const WholeWrite& pair : pairs) {
        for (int r = 0; r < kRoleCount; ++r) {
            if (wrote(r, pair.write)) {
                EXPECT_TRUE(Got(*readers[r], pair.read, "read " + pair.read))
                    << kRoleNames[r] << " writes " << pair.write << " but cannot read "
                    << pair.read;
            }
        }
    }
    for (const WriteCase& c : kWriteCases) {
        for (int r = 0; r < kRoleCount; ++r) {
            EXPECT_EQ(wrote(r, c.topic), (c.writers & (1u << r)) != 0)
                << kRoleNames[r] << ((c.writers & (1u << r)) != 0 ? " cannot write " : " writes ")
                << c.topic;
        }
    }
}

// "1" on the restart announcement makes the configuration program take the network down: only the
// intercom's reboot sequence says it, and the reboot right sends the request that starts one.
TEST_F(BrokerWritesTest, TheRestartAnnouncementIsTheIntercomsAndTheRebootRightRebootsThrough) {
    ChangeUsers("users/add", R"({"name":"rb","password":"Reboot1","role":500,"rights":)" +
                                 std::to_string(1u << 28) + "}");
    const Login rb = {"rb", "Reboot1"};
    ProgramUnderTest marlisk(MARLISK_PROGRAM, 10000);
    marlisk.SetDevice(
        root_.Root().Path(), shm_, [this] { return postrel_.Port(); }, root_.Commands());
    marlisk.SetEnv("PANEL_LAN_WAITS", "300,300");
    marlisk.Start(root_.Root().Path() + "/marlisk.log");
    // Marlisk is on the broker once it answers a list retrieve.
    auto lists = Watch({"vlan/list"}, Admin());
    const auto answered = [&] {
        const size_t before = On(*lists, "vlan/list").size();
        return Publish("vlan/list/retrieve", R"({"offset":0,"count":1})", Admin()) &&
               WaitUntil([&] { return On(*lists, "vlan/list").size() > before; }, 1000);
    };
    ASSERT_TRUE(WaitUntil(answered, 60000)) << marlisk.Output();
    // Taking the network down, after the start-up's own.
    const int startDowns = CountOf(ReadFile(root_.Commands()), "ifdown");
    const auto downs = [&] { return CountOf(ReadFile(root_.Commands()), "ifdown") - startDowns; };

    for (const Login& forger : {rb, Admin()}) {
        Publish("controls/system/restart", "1", forger);
    }
    // Marlisk has taken what came before its next answer.
    ASSERT_TRUE(answered());
    EXPECT_EQ(downs(), 0) << ReadFile(root_.Commands());

    ASSERT_TRUE(Publish("device/hardreset",
                        R"({"deviceId":32768,"whichIsInterface":1,"whoIsUser":"rb"})", rb));
    EXPECT_TRUE(program_.WaitLog("[C] Device was rebooted by web app, username:rb"))
        << program_.Log();
    EXPECT_TRUE(WaitUntil([&] { return downs() == 1; }, 60000)) << ReadFile(root_.Commands());
    marlisk.Stop();
}

// The operator asks for backups, but only to the server the administrator set: it may not write
// the backup settings, whose password it cannot read.
TEST_F(BrokerWritesTest, TheOperatorsBackupGoesOnlyToTheAdministratorsServer) {
    ftp_test::PyFtpServer mine("bk", "pw1"), theirs("op", "op1");
    ASSERT_TRUE(mine.Running() && theirs.Running());
    ChangeUsers("users/add", R"({"name":"op","password":"Operat1","role":100})");
    const Login op = {"op", "Operat1"};
    auto backup = Watch({"settings/backup/get"}, Admin());
    const auto serverSet = [](int port, const char* user, const char* password) {
        auto* section = new BackupSettingsModel();
        section->address->SetValue(("127.0.0.1:" + std::to_string(port)).c_str());
        section->user->SetValue(user);
        section->password->SetValue(password);
        return Envelope("admin", 1, section);
    };
    ASSERT_TRUE(Publish("settings/backup/set", serverSet(mine.Port(), "bk", "pw1"), Admin()));
    const std::string address = "127.0.0.1:" + std::to_string(mine.Port());
    ASSERT_TRUE(WaitUntil(
        [&] { return backup->Latest("settings/backup/get").find(address) != std::string::npos; },
        60000))
        << program_.Log();

    Publish("settings/backup/set", serverSet(theirs.Port(), "op", "op1"), op);
    ASSERT_TRUE(Publish("device/backup/request",
                        R"({"name":"QX-5050","callerAliases":false,"gateAliases":false,)"
                        R"("decryptFileConfig":true,"whichIsInterface":9,"whoIsUser":"op"})",
                        op));
    ASSERT_TRUE(program_.WaitLog("[N] The configuration was successfully saved")) << program_.Log();

    const auto files = [](const ftp_test::PyFtpServer& server) {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(server.Folder())) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(files(theirs), 0u);
    EXPECT_EQ(files(mine), 1u);
    EXPECT_NE(backup->Latest("settings/backup/get").find(address), std::string::npos)
        << backup->Latest("settings/backup/get");
}

}  // namespace
