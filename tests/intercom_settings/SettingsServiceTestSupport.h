// Shared helpers of the settings service tests: set envelopes, the stored record, a device root
// with the factory-defaults file and the commands record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "intercom/settings/SettingsSection.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/FactoryDefaults.h"
#include "storage/MainSettingsRecord.h"
#include "tests/support/JsonText.h"
#include "tests/support/ScratchRoot.h"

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

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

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

}  // namespace settings_test
