// Every settings section as the intercom publishes it from its defaults: an empty change taken
// into a blank record, then the section written out whole. Get topic and text, in table order.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/settings/SettingsSection.h"
#include "storage/MainSettingsRecord.h"

namespace api_handlers_test {

inline std::vector<std::pair<std::string, std::string>> DefaultSections() {
    auto record = std::make_unique<MainSettingsRecord>();
    auto published = std::make_unique<MainSettingsRecord>();
    const std::string empty = R"({"username":"api","interface":2,"settings":{}})";
    std::vector<std::pair<std::string, std::string>> sections;
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        const SettingsSection& section = kGeneralSettingsSections[i];
        SettingsOrigin origin;
        std::vector<char> text;
        FieldRead read(FieldRead::kStrict);
        if (section.ops->apply(empty.c_str(), static_cast<int>(empty.size()), *record, origin,
                               read) &&
            section.ops->render(*published, *record, true, text) && !text.empty()) {
            sections.emplace_back(Topic(section.getTopic), std::string(text.data()));
        }
    }
    return sections;
}

}  // namespace api_handlers_test
