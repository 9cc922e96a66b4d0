/*
 * A fixed table maps sound numbers to file paths, and both lookups go through Find. The returned
 * pointers refer to string literals, so they are never null and need no freeing.
 */
#include "services/sound/SoundFiles.h"

#include <cstdint>

namespace {

struct SoundFile {
    const char* uploaded;
    const char* factory;
};

// Indexed by number - 2.
const SoundFile kSounds[] = {
    {"/storage1/VDoorOpen.pcm", "/usr/sounds/VDoorOpen.pcm"},
    {"", ""},
    {"/storage1/VError.pcm", "/usr/sounds/VError.pcm"},
    {"/storage1/Beep.pcm", "/usr/sounds/Beep.pcm"},
    {"/storage1/Ringing.pcm", "/usr/sounds/Ringing.pcm"},
    {"", ""},
    {"/storage1/VCustomSituat.pcm", "/usr/sounds/VCustomSituat.pcm"},
    {"/storage1/VExtremeSituat.pcm", "/usr/sounds/VExtremeSituat.pcm"},
    {"/storage1/VNotifyTenants.pcm", "/usr/sounds/VNotifyTenants.pcm"},
    {"/storage1/VEndConversation.pcm", "/usr/sounds/VEndConversation.pcm"},
};

// Numbers 2 to 11 give indexes 0 to 9. The unsigned cast lets one comparison refuse both sides: 1
// wraps to 255 and 12 gives 10, both outside the table.
const SoundFile* Find(int id) {
    uint8_t index = static_cast<uint8_t>(id - 2);
    return index < sizeof kSounds / sizeof kSounds[0] ? &kSounds[index] : nullptr;
}

}  // namespace

const char* UploadedSoundPath(int id) {
    const SoundFile* sound = Find(id);
    return sound != nullptr ? sound->uploaded : "";
}

const char* FactorySoundPath(int id) {
    const SoundFile* sound = Find(id);
    return sound != nullptr ? sound->factory : "";
}
