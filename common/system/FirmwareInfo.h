// The panel's version texts: the firmware version from the firmware header named on the kernel
// command line, the model version from the device data, and the combined version information.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kFirmwareHeaderReadSize = 116;

class FirmwareHeader {
public:
    // The first kFirmwareHeaderReadSize bytes of the 65536-byte header block at the start of the
    // path given by "header=" on the kernel command line. Logs
    // "[E] FirmwareHeader. Can't find current header in cmdline!" when the command line does
    // not name it (also when the value is its last word); fails silently when the block cannot
    // be read in full.
    static bool Read(uint8_t* header);
};

// "%u.%02u.%u" of the header's major, minor and patch words; "0.00.0" when the header cannot be
// read. Read once per process and kept.
const char* GetFirmwareVersionText();
// Forgets the kept firmware version text so that the next call reads the header again (tests).
void ResetFirmwareVersionText();

// "HW:<hardware> SW:<firmware version> MV:2.<modelVersion>", cut to the buffer.
void FormatVersionInfo(char* out, size_t size, int modelVersion, const char* hardware);

// "2.<board hardware revision>", "2.-1" while the device data is not ready. The text belongs to
// the calling thread and is rewritten by its next call.
const char* GetModelVersionText();
