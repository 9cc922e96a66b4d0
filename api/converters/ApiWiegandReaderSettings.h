// The REST API's copy of the intercom's Wiegand card reader section: frame length, notification
// sound, byte order, reader supply and LED mode.
#pragma once

#include <cstdint>
#include <string>

#include "api/server/RefusedKey.h"

class ApiWiegandReaderSettings {
public:
    // The "settings/wiegandreader/get" payload; false at the first missing or mistyped key, the
    // keys read before it keeping their new values.
    bool FromMqttJson(const std::string& json);
    // The "settings" object of "settings/wiegandreader/set".
    std::string ToMqttJson() const;
    // A frame length the reader knows and an LED mode 0 to 2.
    bool Validate() const;
    // As Validate, keeping the REST key of the value refused.
    bool Validate(RefusedKey& refused) const;

    int32_t typeWiegand = 0;
    bool muteNotifications = false;
    bool reverseDataOrder = false;
    bool enableSupply = false;
    int32_t ledMode = 0;
};
