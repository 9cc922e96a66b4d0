// The intercom's lines about its directory that judge a change the client sent, shared by the
// parts of AliasesClient.
#pragma once

#include <string>

namespace directory_lines {

// Only the intercom's own lines about the directory judge a change: a warning of another program
// arriving meanwhile says nothing about it.
inline constexpr char kDirectoryLogMark[] = "CallersAliases";
inline constexpr char kSettingsStoredText[] = "Apartment settings have been successfully updated";
inline constexpr char kAddWarning[] = "[W] CallersAliasesList::AddRange";
inline constexpr char kNonUniqueWarning[] = "Remove non-unique recs";
// The directory's line for the records of an add it had no room for, with their number.
inline constexpr char kLimitWarning[] = "[W] CallersAliasesList::AddRange. Limit exceeded";

// The directory's line for a change its storage refused: nothing of it was made, and no notice
// follows.
inline constexpr char kNotStoredText[] = ". change not stored";

inline bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace directory_lines
