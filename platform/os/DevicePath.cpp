/*
 * Prefixes device paths with PANEL_ROOT, minus its trailing slashes: "/tmp/r/" and "/proc" give
 * "/tmp/r/proc".
 */
#include "platform/os/DevicePath.h"

#include <cstdlib>

std::string DevicePath(const char* devicePath) {
    const char* root = getenv("PANEL_ROOT");
    std::string path = root != nullptr ? root : "";
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    if (devicePath != nullptr) {
        path += devicePath;
    }
    return path;
}
