/*
 * Builds the version texts from the firmware header and the device data. The kernel command line
 * names the header file, FirmwareHeader::Read fetches its start, and GetFirmwareVersionText
 * formats three numbers from it once and keeps the text until it is reset. The model version is
 * not kept but read from the device data at each call.
 */
#include "common/system/FirmwareInfo.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/DevicePath.h"

namespace {

constexpr size_t kHeaderBlockSize = 65536;
constexpr size_t kMaxPathLength = 127;
constexpr int kModelVersionMajor = 2;

std::mutex g_firmwareMutex;
bool g_firmwareKnown = false;
char g_firmwareText[64];

// The "header=" value of the kernel command line, or false.
bool FindHeaderPath(std::string* path) {
    FILE* file = fopen(DevicePath("/proc/cmdline").c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char line[2048];
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) {
        return false;
    }
    const char* value = strstr(line, "header=");
    if (value == nullptr) {
        return false;
    }
    value += strlen("header=");
    // The value must be closed by a space: "header=/a/b quiet" gives "/a/b".
    const char* end = strchr(value, ' ');
    if (end == nullptr || static_cast<size_t>(end - value) > kMaxPathLength) {
        return false;
    }
    path->assign(value, end);
    return true;
}

}  // namespace

bool FirmwareHeader::Read(uint8_t* header) {
    if (header == nullptr) {
        return false;
    }
    std::string path;
    if (!FindHeaderPath(&path)) {
        Log("[E] FirmwareHeader. Can't find current header in cmdline!");
        return false;
    }
    if (path.empty() || path[0] != '/') {
        return false;
    }
    FILE* file = fopen(DevicePath(path).c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> block(kHeaderBlockSize);
    size_t got = fread(block.data(), 1, block.size(), file);
    fclose(file);
    // A file shorter than the full 65536-byte block is refused, although only its first
    // kFirmwareHeaderReadSize bytes are handed out.
    if (got != kHeaderBlockSize) {
        return false;
    }
    memcpy(header, block.data(), kFirmwareHeaderReadSize);
    return true;
}

// The returned pointer leads to the shared buffer, which the first call after a reset writes
// again.
const char* GetFirmwareVersionText() {
    std::lock_guard<std::mutex> lock(g_firmwareMutex);
    if (!g_firmwareKnown) {
        uint8_t header[kFirmwareHeaderReadSize] = {};
        if (!FirmwareHeader::Read(header)) {
            // An unreadable header becomes the text "0.00.0", and that is kept as well until
            // ResetFirmwareVersionText.
            memset(header, 0, sizeof header);
        }
        // The numbers 1, 2 and 3 at offsets 12, 16 and 20 give "1.02.3".
        snprintf(g_firmwareText, sizeof g_firmwareText, "%u.%02u.%u", GetLe32(header + 12),
                 GetLe32(header + 16), GetLe32(header + 20));
        g_firmwareKnown = true;
    }
    return g_firmwareText;
}

void ResetFirmwareVersionText() {
    std::lock_guard<std::mutex> lock(g_firmwareMutex);
    // Only the flag is dropped; the old text stays in the buffer until the next request reads the
    // header again.
    g_firmwareKnown = false;
}

void FormatVersionInfo(char* out, size_t size, int modelVersion, const char* hardware) {
    if (out == nullptr || size == 0) {
        return;
    }
    snprintf(out, size, "HW:%s SW:%s MV:%d.%d", hardware != nullptr ? hardware : "",
             GetFirmwareVersionText(), kModelVersionMajor, modelVersion);
}

const char* GetModelVersionText() {
    // One buffer per thread, so callers on different threads don't overwrite each other; the next
    // call on the same thread does.
    thread_local char text[64];
    uint8_t data[kDeviceDataSize] = {};
    // Stays -1 while the device data is not ready, giving "2.-1"; a hardware revision of 3 gives
    // "2.3".
    int revision = -1;
    if (SystemHelper::ReadDeviceData(data)) {
        revision = GetLe16(data + DeviceDataField::kHardwareRevision);
    }
    snprintf(text, sizeof text, "%d.%d", kModelVersionMajor, revision);
    return text;
}
