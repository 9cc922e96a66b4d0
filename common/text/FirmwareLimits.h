// The camera firmware partition's size: the largest image the camera updater burns, and so the
// largest the REST API takes from a firmware server, by the same number.
#pragma once

#include <cstdint>

constexpr uint64_t kFirmwarePartitionBytes = 0xE30000;
