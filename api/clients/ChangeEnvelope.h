// The envelope every change from the REST API goes in: who made it, through which interface, and
// the change itself.
#pragma once

#include <string>

#include "api/server/JsonStringBuilder.h"
#include "common/text/ChangeOriginNames.h"

inline std::string ChangeEnvelope(const std::string& userName, const std::string& settingsJson) {
    JsonStringBuilder envelope;
    envelope.AddString("username", userName)
        .AddInt("interface", CHANGE_ORIGIN_API)
        .AddRawValue("settings", settingsJson);
    return envelope.Finish();
}
