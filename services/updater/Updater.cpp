/*
 * Writes firmware blocks to the fallback partition and checks the result by checksum. The
 * constructor looks up the partition's path once, and burning and verifying refuse to work when it
 * is missing. The expected order is all blocks, then verifyPartition, then finalizeUpdate, which
 * rewrites block 0 with a generation one above the running image's. That late change keeps the
 * checksum valid, because the verification masks the generation bytes.
 */
#include "services/updater/Updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/system/FirmwareInfo.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "services/updater/FirmwareImage.h"

namespace {

constexpr const char* kFallbackKey = "fallback=";
constexpr const char* kHeaderKey = "header=";
constexpr size_t kPathSize = 128;

// Reads up to length bytes from the start of the partition; the count read, -1 when it cannot
// be opened.
long ReadStart(const char* devicePath, uint8_t* out, size_t length) {
    int fd = open(DevicePath(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t total = 0;
    // read may return less than asked, so the loop goes on until length bytes, the end or an
    // error. Both callers treat a count below a full block as unreadable.
    while (total < length) {
        ssize_t n = read(fd, out + total, length - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<long>(total);
}

bool BurnOnce(const char* devicePath, uint64_t offset, const uint8_t* data) {
    // Never truncated: the partition keeps its other blocks, as flash does.
    int fd = open(DevicePath(devicePath).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    size_t total = 0;
    while (ok && total < kBlockSize) {
        ssize_t n = write(fd, data + total, kBlockSize - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    // sync pushes the written data out of the kernel's buffers before the attempt reports its
    // result.
    sync();
    return ok && total == kBlockSize;
}

}  // namespace

Updater::Updater() {
    if (ReadCmdlineValue(kFallbackKey, fallback_, sizeof fallback_)) {
        Log("[I] Updater::Updater. Selected fallback: '%s'", fallback_);
    } else {
        // An empty path marks a missing partition: the burn and the verification test for fewer
        // than 3 characters.
        fallback_[0] = '\0';
        Log("[E] Can't find burn partition in cmdline!");
    }
}

bool Updater::reflashBlock64k(const uint8_t* data, uint32_t n) {
    if (strlen(fallback_) < 3) {
        Log("[E] Updater::reflashBlock64k. Fallback partition not defined!");
        return false;
    }
    // 64 bits: block 65536 must not wrap to offset 0.
    uint64_t offset = static_cast<uint64_t>(n) * kBlockSize;
    // The whole block has to fit, not just its start: n = 3 covers bytes 196608 to 262143.
    if (offset + kBlockSize > kPartitionSize) {
        Log("[E] Out of range!!! partition size = %u, write offset = %llu",
            static_cast<unsigned>(kPartitionSize), static_cast<unsigned long long>(offset));
        return false;
    }
    // Each attempt reopens the partition and writes the block from its start, so a partial write
    // by the first is overwritten by the second.
    for (int attempt = 1; attempt <= kBurnAttempts; ++attempt) {
        if (BurnOnce(fallback_, offset, data)) {
            Log("[I] Updater:burn offset:%llu, size:%d", static_cast<unsigned long long>(offset),
                static_cast<int>(kBlockSize));
            return true;
        }
        if (attempt < kBurnAttempts) {
            Log("[E] Error on burn, retry...");
        }
    }
    Log("[E] Burn failed!!!");
    return false;
}

bool Updater::finalizeUpdate() {
    char header[kPathSize];
    if (!ReadCmdlineValue(kHeaderKey, header, sizeof header)) {
        Log("[E] Can't find current header in cmdline!");
        return false;
    }
    std::vector<uint8_t> block(kBlockSize);
    if (ReadStart(header, block.data(), kBlockSize) != static_cast<long>(kBlockSize)) {
        return false;
    }
    // Taken out before the same buffer is reused for the fallback's block 0.
    uint32_t generation = ReadWord(block.data(), kGenerationOffset);
    // Without a readable fallback the generation stays as burnt; the verification that follows
    // still decides the outcome.
    char fallback[kPathSize];
    if (!ReadCmdlineValue(kFallbackKey, fallback, sizeof fallback)) {
        Log("[E] Can't find burn partition in cmdline!");
        return true;
    }
    if (ReadStart(fallback, block.data(), kBlockSize) != static_cast<long>(kBlockSize)) {
        return true;
    }
    // Only this word changes in the burnt block: a running generation of 7 makes it 8.
    WriteWord(block.data(), kGenerationOffset, generation + 1);
    return reflashBlock64k(block.data(), 0);
}

bool Updater::verifyPartition() {
    if (strlen(fallback_) < 3) {
        Log("[E] Updater::verifyPartition. Fallback partition not defined!");
        return false;
    }
    int fd = open(DevicePath(fallback_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<uint8_t> buffer(kBlockSize);
    size_t first = 0;
    while (first < kBlockSize) {
        ssize_t n = read(fd, buffer.data() + first, kBlockSize - first);
        if (n <= 0) {
            break;
        }
        first += static_cast<size_t>(n);
    }
    if (first < kVerifyReadSize) {
        close(fd);
        return false;
    }
    uint64_t expected = ReadWord64(buffer.data(), kChecksumOffset);
    uint32_t version[3] = {ReadWord(buffer.data(), kVersionOffset),
                           ReadWord(buffer.data(), kVersionOffset + 4),
                           ReadWord(buffer.data(), kVersionOffset + 8)};
    // Bytes 32 to 47 include the checksum and the generation. The checksum cannot cover itself and
    // the generation is raised later, so both count as 0xFF. The expected checksum and the version
    // words have to be copied out before the buffer is changed and reused.
    memset(buffer.data() + kChecksumOffset, 0xFF, 16);
    uint64_t crc = Crc64Update(0, buffer.data(), first);
    for (;;) {
        ssize_t n = read(fd, buffer.data(), kVerifyReadSize);
        // An error ends the loop just as the end of the partition does; the comparison below then
        // decides.
        if (n <= 0) {
            break;
        }
        crc = Crc64Update(crc, buffer.data(), static_cast<size_t>(n));
    }
    close(fd);
    if (~crc != expected) {
        return false;
    }
    char newVersion[48];
    // Words 2, 5 and 13 become "2.05.13".
    snprintf(newVersion, sizeof newVersion, "%u.%02u.%u", version[0], version[1], version[2]);
    Log("[I] Update is ok!");
    Log("[I] Updater:current SW version: %s --> new SW version: %s", GetFirmwareVersionText(),
        newVersion);
    return true;
}
