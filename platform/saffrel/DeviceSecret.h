// The device secret that keys the programs' broker passwords: 32 random bytes in
// "/storage0/Saffrel.key", mode 0600, written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace saffrel {

constexpr size_t kDeviceSecretSize = 32;

enum class SecretStatus { kGood, kMissing, kDamaged };

// Reads the secret into `key`.
SecretStatus ReadDeviceSecret(uint8_t key[kDeviceSecretSize]);

// Writes `key` as the secret. With replace false the file is only created (an existing one, maybe
// written by another process a moment ago, is left alone and false is returned); with replace true
// it takes the place of the current file.
bool WriteDeviceSecret(const uint8_t key[kDeviceSecretSize], bool replace);

// Fills `out` from the kernel's random source.
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace saffrel
