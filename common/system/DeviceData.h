// Layout of the device data record that the peripheral board reports and the intercom program
// shares with every other program.
#pragma once

#include <cstddef>

constexpr size_t kDeviceDataSize = 97;

// Field offsets inside the record (little-endian values).
namespace DeviceDataField {
constexpr size_t kModelCode = 4;           // 32-bit board model code
constexpr size_t kHardwareRevision = 8;    // 16-bit board hardware revision
constexpr size_t kBoardFirmware = 10;      // high byte major, low byte minor
constexpr size_t kBoardRevisionText = 12;  // NUL-terminated when shorter than its field
constexpr size_t kNotProvisioned = 42;     // non-zero while there is no factory identity
constexpr size_t kMac = 43;
constexpr size_t kSerialNumber = 49;  // not necessarily NUL-terminated
constexpr size_t kUuid = 65;
}  // namespace DeviceDataField

constexpr size_t kBoardRevisionTextSize = 30;
constexpr size_t kMacSize = 6;
constexpr size_t kSerialNumberSize = 16;
constexpr size_t kUuidSize = 16;
