// Maps an absolute path of the device ("/storage0/...", "/proc/...") onto the running root: the
// environment variable PANEL_ROOT is put in front (empty on the device), so tests and the local run
// work in a scratch folder.
#pragma once

#include <string>

std::string DevicePath(const char* devicePath);
inline std::string DevicePath(const std::string& devicePath) {
    return DevicePath(devicePath.c_str());
}
