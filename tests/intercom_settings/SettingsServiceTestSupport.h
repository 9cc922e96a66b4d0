// Shared helpers of the settings service tests: set envelopes, the stored record, a device root
// with the factory-defaults file and the commands record, the intercom program and the broker
// stand-in run whole on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "json/JsonText.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "shared/settings/SettingsSection.h"
#include "storage/FactoryDefaults.h"
#include "storage/MainSettingsRecord.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace settings_test {

// Every get topic of the main record's settings sections, and no other: the network and time
// settings have records and services of their own.
inline const std::vector<std::string> kGetTopics = [] {
    std::vector<std::string> topics;
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        topics.push_back(Topic(kGeneralSettingsSections[i].getTopic));
    }
    return topics;
}();

// The set message for a section model (taken over).
inline std::string Envelope(const char* user, int interface, JsonObject* section) {
    SettingsChangeModel envelope(user, interface, section);
    return JsonText(envelope);
}

// The stored main record; false when there is none intact.
inline bool ReadStoredRecord(MainSettingsRecord& record) {
    return ReadFromFileStorage(kMainSettingsVersion, kMainSettingsName, &record, sizeof record,
                               0) != 0;
}

using test_support::WaitUntil;

inline std::string ReadFile(const std::string& path) {
    return test_support::ReadBytes(path);
}

using test_support::CountOf;

// A device root holding the factory-defaults file, with operating-system commands recorded in
// Commands() instead of being run.
class DeviceRoot {
public:
    DeviceRoot() : commands_(root_.Path() + "/commands.log") {
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile),
                                   std::filesystem::copy_options::overwrite_existing);
        const char* previous = getenv("PANEL_COMMANDS");
        hadCommands_ = previous != nullptr;
        previousCommands_ = previous ? previous : "";
        setenv("PANEL_COMMANDS", ("record:" + commands_).c_str(), 1);
    }
    ~DeviceRoot() {
        if (hadCommands_) {
            setenv("PANEL_COMMANDS", previousCommands_.c_str(), 1);
        } else {
            unsetenv("PANEL_COMMANDS");
        }
    }
    const ScratchRoot& Root() const { return root_; }
    const std::string& Commands() const { return commands_; }

private:
    ScratchRoot root_;
    std::string commands_;
    std::string previousCommands_;
    bool hadCommands_ = false;
};

// Broker account files for the intercom to start from: "admin" (password "Admin1_ok"), "rtsp",
// "api_user" with their default passwords, then viewers "viewer4", "viewer5"... (password
// "Viewer1_ok") up to `users` users in all.
inline void WriteAccountFiles(const DeviceRoot& root, int users) {
    std::string passwords = "admin:Admin1_ok\nrtsp:tavo\napi_user:tok_secretum\n";
    std::string acls =
        "user admin\n#role_admin\n\nuser rtsp\n#role_rtsp\n\nuser api_user\n#role_api\n\n";
    for (int i = 4; i <= users; ++i) {
        const std::string name = "viewer" + std::to_string(i);
        passwords += name + ":Viewer1_ok\n";
        acls += "user " + name + "\n#role_viewer\n\n";
    }
    std::ofstream(root.Root().Make("/storage0/Postrel.passwd")) << passwords;
    std::ofstream(root.Root().Make("/storage0/Postrel.acls")) << acls;
}

#ifdef INTERCOM_PROGRAM
// The intercom program on the test's device root and broker; each start logs to a file of its own.
class IntercomProgram : public ProgramUnderTest {
public:
    IntercomProgram(const DeviceRoot& root, const TestBroker& broker, std::string shmPrefix = "")
        : IntercomProgram(
              root, [&broker] { return broker.Port(); }, std::move(shmPrefix)) {}
    // On a broker of another kind (the Postrel stand-in): its port, read at each start.
    IntercomProgram(const DeviceRoot& root, std::function<int()> port, std::string shmPrefix = "")
        : ProgramUnderTest(INTERCOM_PROGRAM), root_(root.Root().Path()) {
        SetDevice(root_,
                  shmPrefix.empty() ? "ipt" + std::to_string(getpid()) + "_" : std::move(shmPrefix),
                  std::move(port), root.Commands());
    }
    // The program holds its broker connection until the board reports its identity: without a
    // board of the test's own on the serial device, a quiet simulated one is started for it, so
    // the program publishes nothing on the board's account. kNoBoard leaves the serial device
    // missing.
    enum BoardMode { kOwnBoard, kNoBoard };
    void Start(BoardMode mode = kOwnBoard) {
#ifdef BOARD_SIMULATOR
        UseQuietBoard(mode == kOwnBoard ? BOARD_SIMULATOR : "", root_ + "/dev/ttyUSB0",
                      root_ + "/own-board.log");
#else
        (void)mode;
#endif
        ProgramUnderTest::Start(root_ + "/program" + std::to_string(++runs_) + ".log");
    }
    std::string Log() const {
        return Output();
    }

private:
    std::string root_;
    int runs_ = 0;
};
#endif

#ifdef POSTREL
// The broker stand-in Postrel on the test's device root: mosquitto on the panel's account files,
// restarted on each recorded "killall -9 Postrel", its files read again on each recorded
// "killall -HUP Postrel".
class PostrelProcess : public ProgramUnderTest {
public:
    explicit PostrelProcess(const DeviceRoot& root)
        : ProgramUnderTest(POSTREL), root_(root), port_(PickFreePort()) {}
    // Returns once restarts are watched; the broker starts when the account files exist.
    void Start() {
        StartCommand(root_.Root().Path() + "/postrel.log",
                     {POSTREL, "--port", std::to_string(port_), "--root", root_.Root().Path(),
                      "--commands", root_.Commands(), "--dir", root_.Root().Path() + "/postrel"});
        WaitLog("waiting " + std::to_string(port_));
    }
    int Port() const { return port_; }
    // Waits until the broker has been started count times.
    bool WaitStarted(int count = 1, int timeoutMs = 60000) const {
        return WaitLog("started " + std::to_string(port_), count, timeoutMs);
    }
    // Waits until the broker has read its files again count times in all; each recorded reload
    // gives one, a reload asked before the broker started included.
    bool WaitReloaded(int count = 1, int timeoutMs = 60000) const {
        return WaitLog("reloaded " + std::to_string(port_), count, timeoutMs);
    }
    // mosquitto_pub under an account; true when it could connect and publish.
    bool Publish(const std::string& topic, const std::string& payload, const std::string& user,
                 const std::string& password) const {
        std::string output;
        int status = child_process::RunToEnd(
            {child_process::FindProgram("mosquitto_pub"), "-p", std::to_string(port_), "-u", user,
             "-P", password, "-t", topic, "-m", payload, "-q", "1"},
            output);
        return status == 0;
    }

private:
    const DeviceRoot& root_;
    int port_;
};
#endif

}  // namespace settings_test
