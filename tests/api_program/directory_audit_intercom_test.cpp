// Quenta alone with a remote syslog receiver: the request lines of the key and code reads keep the
// key and the code off the remote log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/FactoryDefaults.h"
#include "storage/SettingsStorage.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SyslogReceiver.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Starts Quenta on a broker where nothing answers the directory look-ups, with settings that send
// its log over UDP to a receiver in this test. Curl then asks for one key and one code, and the
// received lines must show both paths with *** in place of the value. The settings, the password
// file and the ready flag are in place before the program starts.
TEST(DirectoryAuditTest, KeyAndCodeReadsAreLoggedMasked) {
    ScratchRoot root;
    // The process id gives each run its own prefix; the test and the program it starts must use
    // the same one.
    const std::string shm = "dat" + std::to_string(getpid()) + "_";
    setenv("PANEL_SHM_PREFIX", shm.c_str(), 1);
    std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root.Make(kFactoryDefaultsFile));
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    SyslogReceiver receiver;
    {
        SettingsStorage store(false, MainSettingsMigrations, 0);
        store.Load();
        SyslogBlock& syslog = store.Record().syslog;
        std::memset(syslog.server, 0, sizeof syslog.server);
        // The field was zeroed and at most its size less one is copied, so the server name ends in
        // a null even when it fills the field.
        std::strncpy(syslog.server, receiver.Server().c_str(), sizeof syslog.server - 1);
        std::memcpy(syslog.protocol, "udp", 4);
        syslog.level = 7;
        ASSERT_EQ(1, store.Store());
    }
    std::ofstream(root.Make("/storage0/Postrel.passwd")) << "api:pw\n";
    ASSERT_EQ(1, SetSystemReady(true));
    const int httpPort = PickFreePort();
    ProgramUnderTest quenta{QUENTA_PROGRAM};
    quenta.Start(root.Path() + "/quenta.log", {{"PANEL_ROOT", root.Path()},
                                               {"PANEL_SHM_PREFIX", shm},
                                               {"PANEL_BROKER_PORT", std::to_string(broker.Port())},
                                               {"PANEL_HTTP_PORT", std::to_string(httpPort)}});
    ASSERT_TRUE(broker.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
    // Returns only the HTTP status: curl drops the body and prints the code. A pipe that did not
    // open or a connection that failed reads as 0, which cannot pass for a 500.
    auto get = [&](const std::string& path) {
        const std::string command =
            "curl -s -m 60 -o /dev/null -w '%{http_code}' -u api:pw "
            "'http://127.0.0.1:" +
            std::to_string(httpPort) + path + "'";
        FILE* pipe = popen(command.c_str(), "r");
        char code[16] = {};
        size_t n = pipe != nullptr ? fread(code, 1, sizeof code - 1, pipe) : 0;
        if (pipe != nullptr)
            pclose(pipe);
        code[n] = '\0';
        return std::atoi(code);
    };
    // Nothing answers the look-ups: both reads end without a verdict, never as "not found".
    ASSERT_TRUE(WaitUntil([&] { return get("/v1/rfids/00A1B2C3") == 500; }, 60000))
        << quenta.Output();
    // Asked once, outside the wait, because the count of code lines below relies on a single
    // request.
    EXPECT_EQ(500, get("/v1/codes/987654"));
    // The code's line is the last one sent, and lines go out in order: once it is here, every
    // line before it is too.
    EXPECT_FALSE(receiver.WaitFor("Method: GET, Parameter: /v1/codes/").empty());
    const std::vector<std::string> lines = receiver.Queued();
    int keys = 0;
    int codes = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find("00A1B2C3")) << line;
        EXPECT_EQ(std::string::npos, line.find("987654")) << line;
        keys +=
            line.find("Method: GET, Parameter: /v1/rfids/***, Username: api") != std::string::npos;
        codes +=
            line.find("Method: GET, Parameter: /v1/codes/***, Username: api") != std::string::npos;
    }
    // The wait may have asked for the key several times, so one line or more is right for it; the
    // code was asked for exactly once.
    EXPECT_GE(keys, 1);
    EXPECT_EQ(1, codes);
    quenta.Kill();
    SetSystemReady(false);
    unsetenv("PANEL_SHM_PREFIX");
}

}  // namespace
