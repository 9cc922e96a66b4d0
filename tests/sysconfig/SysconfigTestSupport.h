// Shared helpers of the configuration program's tests: a device root with the commands record, a
// clock that only counts, file helpers, network record builders, the device data and ready marker,
// and the program run whole.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "storage/NetworkSettingsRecord.h"
#include "sysconfig/SysconfigClock.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace sysconfig_test {

inline std::string ReadText(const std::string& path) {
    return test_support::ReadBytes(path);
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Sets an environment variable while it lives.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// A scratch device root whose commands are recorded, not run.
class RecordedRoot {
public:
    RecordedRoot()
        : commands_(root_.Path() + "/commands.log"),
          mode_("PANEL_COMMANDS", "record:" + commands_) {
        std::filesystem::create_directories(root_.Path() + "/storage0");
        std::filesystem::create_directories(root_.Path() + "/var/run");
    }
    const ScratchRoot& Root() const { return root_; }
    std::string Path(const std::string& devicePath) const { return root_.Make(devicePath); }
    std::vector<std::string> Commands() const { return SplitLines(ReadText(commands_)); }
    void ClearCommands() const { std::ofstream(commands_, std::ios::trunc); }
    const std::string& CommandsFile() const { return commands_; }
    // Scripts the exit status of recorded command lines.
    void FailCommand(const std::string& line, int status = 1) {
        statusFile_ = root_.Path() + "/status.txt";
        std::ofstream(statusFile_, std::ios::app) << status << " " << line << "\n";
        if (!status_) {
            status_ = std::make_unique<EnvVar>("PANEL_COMMANDS_STATUS", statusFile_);
        }
    }

private:
    ScratchRoot root_;
    std::string commands_;
    EnvVar mode_;
    std::string statusFile_;
    std::unique_ptr<EnvVar> status_;
};

// A clock that never waits: sleeps only move its time on, and are noted.
class CountingClock : public SysconfigClock {
public:
    CountingClock() { SetClock(this); }
    ~CountingClock() override { SetClock(nullptr); }
    void SleepMs(uint32_t ms) override {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += ms;
        sleeps_.push_back(ms);
    }
    uint32_t NowMs() override {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> guard(lock_);
        return sleeps_;
    }

private:
    std::mutex lock_;
    uint32_t now_ = 5000;
    std::vector<uint32_t> sleeps_;
};

inline void SetText(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), std::min(text.size(), size));
}
#define SET_TEXT(record, field, text) SetText((record).field, sizeof((record).field), text)

using test_support::CountOf;
using test_support::WaitUntil;

// A shared-memory prefix of this test alone; set for the test process too, so that it writes the
// device data and reads the marker under the program's names.
inline std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "mk" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

// The device data record the intercom would publish.
inline void WriteDeviceData(const std::string& name, const uint8_t (&mac)[6],
                            const uint8_t (&uuid)[16]) {
    uint8_t data[kDeviceDataSize] = {};
    memcpy(data + DeviceDataField::kBoardRevisionText, name.data(), name.size());
    memcpy(data + DeviceDataField::kMac, mac, 6);
    memcpy(data + DeviceDataField::kUuid, uuid, 16);
    SystemHelper::WriteDeviceData(data);
}

// The system-ready segment's bytes, empty when there is none.
inline std::string ReadyMarker(const std::string& shmPrefix) {
    return ReadText("/dev/shm/" + shmPrefix + "SystemAvailability");
}

inline bool IsMarker(const std::string& bytes) {
    if (bytes.size() < 33 || bytes[32] != '\0') {
        return false;
    }
    for (size_t i = 0; i < 32; ++i) {
        if (!isxdigit(static_cast<unsigned char>(bytes[i])) || islower(bytes[i])) {
            return false;
        }
    }
    return true;
}

// What the configuration program runs with on a recorded root beside a test broker (or a port
// nothing listens on); short LAN waits unless a test needs its own.
inline ProgramUnderTest::Environment MarliskEnvironment(const RecordedRoot& root,
                                                        const std::string& shm, int brokerPort,
                                                        const std::string& lanWaits = "300,300") {
    return {{"PANEL_ROOT", root.Root().Path()},
            {"PANEL_SHM_PREFIX", shm},
            {"PANEL_BROKER_PORT", std::to_string(brokerPort)},
            {"PANEL_COMMANDS", "record:" + root.CommandsFile()},
            {"PANEL_LAN_WAITS", lanWaits}};
}

#ifdef MARLISK_PROGRAM
// The configuration program run whole. Each start clears the ready marker first: one a run
// before this one left behind would pass for this one's.
class MarliskProcess : public ProgramUnderTest {
public:
    MarliskProcess() : ProgramUnderTest(MARLISK_PROGRAM, 10000) { ClearReadyMarkerOnStart(); }
};
#endif

}  // namespace sysconfig_test
