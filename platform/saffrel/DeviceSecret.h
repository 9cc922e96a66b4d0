// The device secret that keys the programs' broker passwords: 32 random bytes in
// "/storage0/Saffrel.key", mode 0600, written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace saffrel {

constexpr size_t kDeviceSecretSize = 32;
// The secret's path on the device, as messages name it.
constexpr const char kDeviceSecretPath[] = "/storage0/Saffrel.key";

// kDamaged: the file is there but not of the secret's size; kUnreadable: it cannot be opened or
// read (nothing is replaced then).
enum class SecretStatus { kGood, kMissing, kDamaged, kUnreadable };

// Reads the secret into `key`.
SecretStatus ReadDeviceSecret(uint8_t key[kDeviceSecretSize]);

// Writes `key` as the secret. With replace false the file is only created (an existing one, maybe
// written by another process a moment ago, is left alone and false is returned); with replace true
// it takes the place of the current file.
bool WriteDeviceSecret(const uint8_t key[kDeviceSecretSize], bool replace);

// Puts the secret in force into `key`. A missing secret is created from `fresh`, and one of the
// wrong size is replaced by it (with an error line naming the file); when another process did so
// first, its secret is the one used. `made` (may be null) tells whether this call wrote the file.
// False, with an error line, when no usable secret can be had.
bool InstallDeviceSecret(const uint8_t fresh[kDeviceSecretSize], uint8_t key[kDeviceSecretSize],
                         bool* made);

// Fills `out` from the kernel's random source.
bool RandomBytes(uint8_t* out, size_t size);

}  // namespace saffrel
