// The REST API's copy of the intercom's notification speaker section: its volume and whether a
// sound marks the end of a conversation.
#pragma once

#include <cstdint>
#include <string>

class ApiNotifyAudioSettings {
public:
    ApiNotifyAudioSettings() = default;

    // The "settings/audionotify/get" payload; both keys required.
    void FromMqttJson(const std::string& payload);
    // The "settings" object of "settings/audionotify/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }

    int32_t volume = 0;
    bool enableEndConversationSound = false;
    bool valid = false;
};

// Levels run 0..15; negative values fail as large unsigned ones.
bool IsAudioLevelValid(int32_t level);
