/*
 * Builds a throwaway device folder for a benchmark and points the process environment at it,
 * saving both variables before they are overwritten and putting them back before the folder is
 * deleted.
 */
#include "bench/support/BenchDevice.h"

#include <stdlib.h>

#include <filesystem>

#include "storage/FactoryDefaults.h"

BenchDevice::BenchDevice() : root_(Save("PANEL_ROOT")), commands_(Save("PANEL_COMMANDS")) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/panel-root-XXXXXX";
    // mkdtemp writes the generated name into pattern; on failure path_ stays empty, so the
    // destructor has no folder to remove.
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    path_ = pattern;
    setenv("PANEL_ROOT", path_.c_str(), 1);
    setenv("PANEL_COMMANDS", ("record:" + path_ + "/commands.log").c_str(), 1);
    std::filesystem::path defaults = path_ + kFactoryDefaultsFile;
    std::error_code ec;
    std::filesystem::create_directories(defaults.parent_path(), ec);
    ready_ = !ec && std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, defaults, ec);
}

BenchDevice::~BenchDevice() {
    Restore(root_);
    Restore(commands_);
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

BenchDevice::SavedVariable BenchDevice::Save(const char* name) {
    SavedVariable saved{name, "", false};
    if (const char* value = getenv(name)) {
        saved.value = value;
        saved.present = true;
    }
    return saved;
}

// A variable that was absent is unset again, since getenv tells absent from empty.
void BenchDevice::Restore(const SavedVariable& saved) {
    if (saved.present) {
        setenv(saved.name, saved.value.c_str(), 1);
    } else {
        unsetenv(saved.name);
    }
}
