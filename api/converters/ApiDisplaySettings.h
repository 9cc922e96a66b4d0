// The REST API's copy of the intercom's display section: the idle display's mode and texts, the
// timing of cyclic lines and the ticker, the menu language and the menu administrator password.
#pragma once

#include <cstdint>
#include <string>

class ApiDisplaySettings {
public:
    static constexpr int32_t kModeTicker = 1;
    static constexpr int32_t kModeCyclicLines = 5;
    static constexpr int32_t kModeThreeLines = 6;
    static constexpr uint16_t kWidthLimit = 320;
    // What a REST reply shows instead of a set password, and what keeps it when sent back.

    ApiDisplaySettings() = default;

    // The "settings/display/get" payload; the result is the valid flag.
    bool FromMqttJson(const std::string& json);
    // The "settings" object of "settings/display/set"; in modes 5 and 6 it first rebuilds the
    // message from the three lines.
    std::string ToMqttJson();
    // The configuration export's block; a set password is written masked.
    std::string ToRestJson() const;
    bool ValidateTimeouts() const;
    bool ValidateTexts() const;
    // text1 to text3 from the message's lines; lines it lacks are empty.
    void SplitMessage();
    bool IsValid() const { return valid; }
    bool HasLines() const {
        return welcomeDisplay == kModeCyclicLines || welcomeDisplay == kModeThreeLines;
    }

    int32_t welcomeDisplay = 0;
    std::string displayMessage;
    std::string text1;
    std::string text2;
    std::string text3;
    int32_t changeLineTimeout = 0;  // milliseconds
    int32_t changeSymbolTimeout = 0;
    int32_t language = 0;
    std::string adminPassword;
    std::string lineSeparator = "\n";
    uint16_t widthLimit = kWidthLimit;
    bool valid = false;
};
