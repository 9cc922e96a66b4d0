// The notification sounds by number: the uploaded file in "/storage1" that takes precedence and
// the factory default in "/usr/sounds"; "" for numbers without a sound.
#pragma once

// The number is taken as an 8-bit value: 258 is sound 2.
const char* UploadedSoundPath(int id);
const char* FactorySoundPath(int id);
