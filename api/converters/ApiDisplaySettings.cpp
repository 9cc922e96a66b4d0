/*
 * Converts the display section between the broker's JSON and the REST export, and checks its
 * timeouts and text widths. The broker carries one message string; in the two modes with lines it
 * is split into three texts on reading and joined again on writing. In those modes the three texts
 * are what counts, and a change made to displayMessage alone is lost when ToMqttJson rebuilds it.
 */
#include "api/converters/ApiDisplaySettings.h"

#include <cmath>
#include <vector>

#include "api/converters/DisplayFont.h"
#include "api/converters/SecretText.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

bool ApiDisplaySettings::FromMqttJson(const std::string& json) {
    RequestParams params;
    params.Parse(json);
    valid = params.GetInt("welcomeDisplay", welcomeDisplay) &&
            params.GetString("displayMessage", displayMessage) &&
            params.GetInt("language", language) &&
            params.GetString("adminPassword", adminPassword) &&
            params.GetInt("changeLineTimeout", changeLineTimeout) &&
            params.GetInt("changeSymbolTimeout", changeSymbolTimeout);
    // Depends on the mode just read, and runs even if a later key failed. In a mode with lines, a
    // message whose first three lines are all empty makes the record invalid.
    if (HasLines()) {
        SplitMessage();
        if (valid && text1.empty() && text2.empty() && text3.empty()) {
            valid = false;
        }
    }
    return valid;
}

// Uses up displayMessage: "A\nB\nC\n" gives A, B and C and leaves the empty rest after the last
// separator. A second call without a new message would then clear all three texts.
void ApiDisplaySettings::SplitMessage() {
    std::vector<std::string> parts;
    // An empty separator would be found at 0 each time and erase nothing, so without the empty()
    // test the loop would not end. The whole message then goes to text1.
    for (size_t at = displayMessage.find(lineSeparator);
         !lineSeparator.empty() && at != std::string::npos;
         at = displayMessage.find(lineSeparator)) {
        parts.push_back(displayMessage.substr(0, at));
        displayMessage.erase(0, at + lineSeparator.size());
    }
    parts.push_back(displayMessage);
    text1 = parts.size() > 0 ? parts[0] : "";
    text2 = parts.size() > 1 ? parts[1] : "";
    text3 = parts.size() > 2 ? parts[2] : "";
    displayMessage = parts.back();
}

std::string ApiDisplaySettings::ToMqttJson() {
    if (HasLines()) {
        // The closing line break makes a fourth, empty part when the message is split again, which
        // leaves the three texts as they were.
        displayMessage = text1 + "\n" + text2 + "\n" + text3 + "\n";
    }
    JsonStringBuilder json;
    json.AddInt("welcomeDisplay", welcomeDisplay)
        .AddString("displayMessage", displayMessage)
        .AddInt("language", language)
        .AddString("adminPassword", adminPassword)
        .AddInt("changeLineTimeout", changeLineTimeout)
        .AddInt("changeSymbolTimeout", changeSymbolTimeout);
    return json.Finish();
}

std::string ApiDisplaySettings::ToRestJson() const {
    JsonStringBuilder json;
    // Language 0 is shown as "en", any other number as "ru".
    json.AddInt("welcome_display", welcomeDisplay).AddString("lang", language == 0 ? "en" : "ru");
    if (HasLines()) {
        json.AddString("text1", text1).AddString("text2", text2).AddString("text3", text3);
    } else {
        json.AddString("text", displayMessage);
    }
    json.AddString("admin_password", ShownSecret(adminPassword));
    if (welcomeDisplay == kModeCyclicLines) {
        // Milliseconds become seconds with one decimal: 2740 gives 2.74, then 27.4, 27 and 2.7.
        const float seconds = static_cast<float>(changeLineTimeout) / 1000.0f;
        json.AddFloatPrecision("changeLineTimeout", std::round(seconds * 10.0f) / 10.0f, 1);
    } else if (welcomeDisplay == kModeTicker) {
        json.AddInt("changeSymbolTimeout", changeSymbolTimeout);
    }
    return json.Finish();
}

bool ApiDisplaySettings::ValidateTimeouts() const {
    // As unsigned, a negative timeout becomes huge and fails the upper bound. Both timeouts are
    // tested in every mode, including modes that use neither in the export.
    const uint32_t line = static_cast<uint32_t>(changeLineTimeout);
    const uint32_t symbol = static_cast<uint32_t>(changeSymbolTimeout);
    return line >= 1000 && line <= 60000 && symbol >= 1 && symbol <= 100;
}

bool ApiDisplaySettings::ValidateTexts() const {
    if (!HasLines()) {
        return true;
    }
    // HasLines leaves only two modes here, so the small font stands for kModeThreeLines. Each text
    // is measured alone, and a width equal to the limit still fits.
    const DisplayFont& font =
        welcomeDisplay == kModeCyclicLines ? DisplayFont::Large() : DisplayFont::Small();
    return font.GetTextWidth(text1) <= widthLimit && font.GetTextWidth(text2) <= widthLimit &&
           font.GetTextWidth(text3) <= widthLimit;
}
