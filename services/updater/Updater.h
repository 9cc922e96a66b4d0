// Burns camera firmware blocks into the fallback partition named on the kernel command line,
// raises the new image's boot generation and verifies the partition.
#pragma once

#include <cstddef>
#include <cstdint>

class Updater {
public:
    static constexpr int kBurnAttempts = 2;
    static constexpr size_t kVerifyReadSize = 4096;

    // Reads the fallback partition from the kernel command line.
    Updater();

    // One 64 KiB block at n x 65536; the rest of the partition is left as it is.
    bool reflashBlock64k(const uint8_t* data, uint32_t n);
    // Sets the fallback image's boot generation to the running image's + 1 and burns block 0
    // again; false when the running header or the fallback's block 0 cannot be read or burnt.
    bool finalizeUpdate();
    // CRC-64 of the whole partition against the header's checksum.
    bool verifyPartition();

private:
    char fallback_[256] = {};
};
