// The largest notification sound that each sound upload topic takes, in bytes: the sound program
// stores what passes it and the REST API refuses what would not, by the same numbers.
#pragma once

#include <cstdint>
#include <string>

// The largest sound of any kind.
constexpr int32_t kLargestSoundUpload = 262143;

// The largest payload the upload topic takes; 0 for a topic that is no sound upload.
int32_t LargestSoundUpload(const std::string& uploadTopic);
