// The envelope every change from the REST API goes in: who made it, through which interface, and
// the change itself.
#pragma once

#include <string>

#include "api/server/JsonStringBuilder.h"

// The interface number that marks a change as made through the REST API.
constexpr int kRestInterface = 2;

inline std::string ChangeEnvelope(const std::string& userName, const std::string& settingsJson) {
    JsonStringBuilder envelope;
    envelope.AddString("username", userName)
        .AddInt("interface", kRestInterface)
        .AddRawValue("settings", settingsJson);
    return envelope.Finish();
}
