/*
 * Checks a settings change by the rules of its section without storing it, and builds and reads
 * back the log lines that tell how a set ended. CheckSet wraps the bare settings in an envelope
 * and hands it to the model or table row that the topic selects, working on scratch data. The line
 * builders and their readers share the same text constants, so the wording must be changed there
 * for both to stay in step. KeepSectionsInRanges walks the same section table, but over a real
 * record that it may change.
 */
#include "shared/settings/SettingsSet.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "log/Log.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/settings/NfcSecureDataModel.h"
#include "shared/settings/SettingsCheck.h"
#include "shared/settings/SettingsSection.h"
#include "shared/settings/TimeSettingsModel.h"

namespace {

// "settings/mode/freepassage/set" names the section "mode/freepassage".
std::string SectionName(const char* setTopic) {
    // A null topic becomes an empty name, since a std::string must not be built from null.
    std::string name = setTopic != nullptr ? setTopic : "";
    const std::string prefix = "settings/";
    const std::string suffix = "/set";
    if (name.compare(0, prefix.size(), prefix) == 0) {
        name.erase(0, prefix.size());
    }
    // The name must be longer than the suffix, so stripping never leaves it empty and the
    // subtraction below cannot wrap around. "settings/set" becomes "set", which is too short to be
    // cut further.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    return name;
}

}  // namespace

// The envelope must already have been built around this same model: parsing fills the model
// through the envelope, and the rules are then checked on the model itself.
bool ReadNfcSecureDataSet(const char* payload, int length, SettingsChangeModel& envelope,
                          const NfcSecureDataModel& model, SettingsOrigin& origin,
                          FieldRead& read) {
    if (!envelope.FromJsonString(payload, length > 0 ? length : -1, read)) {
        return read.Refuse("settings", "is not a settings change");
    }
    // Filled before the rules are checked, so the sender is known even when a rule refuses the
    // set.
    envelope.GetOrigin(&origin.interface, origin.user, sizeof origin.user);
    return CheckModelRules(model, read) || read.Refuse("settings", "breaks a rule of its section");
}

bool KeepSectionsInRanges(MainSettingsRecord& record, const char* who) {
    bool kept = false;
    // The loop does not stop at the first change, because later sections may need correcting as
    // well.
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        const SettingsSection& section = kGeneralSettingsSections[i];
        // A null keepInRanges means the section has no range rules. The temporary section name
        // lives until the call returns.
        if (section.ops->keepInRanges != nullptr &&
            section.ops->keepInRanges(record, who, SectionName(Topic(section.setTopic)).c_str())) {
            kept = true;
        }
    }
    return kept;
}

void LogSettingsRefused(const char* setTopic, const std::string& field, const std::string& reason) {
    Log("[E] Settings set refused. Section:%s, field:%s, %s", SectionName(setTopic).c_str(),
        field.c_str(), reason.c_str());
}

void LogSettingsRefused(const char* setTopic, const FieldRead& read) {
    // Without a recorded refusal the line still gets a field and a reason, "settings" and
    // "refused", the same fallback that CheckSet uses.
    const bool known = read.Refused();
    Log("[E] Settings set refused. Section:%s, field:%s, %s", SectionName(setTopic).c_str(),
        known ? read.Field().c_str() : "settings", known ? read.Reason().c_str() : "refused");
}

namespace {
// Lines from LogSettingsRefused begin with the same text, so the ending is what tells the two
// kinds apart.
constexpr char kNotKeptStart[] = "[E] Settings set refused. Section:";
constexpr char kNotKeptEnd[] = ", storage full, change not stored";
}  // namespace

void LogSettingsNotKept(const char* setTopic) {
    Log("%s%s%s", kNotKeptStart, SectionName(setTopic).c_str(), kNotKeptEnd);
}

std::string SettingsNotKeptSection(const std::string& line) {
    // sizeof counts the terminating NUL of the array, which is not part of the line.
    const size_t start = sizeof kNotKeptStart - 1;
    const size_t end = sizeof kNotKeptEnd - 1;
    // The length test has to come first: it demands at least one character of section name and
    // keeps the size subtractions from wrapping around.
    if (line.size() <= start + end || line.compare(0, start, kNotKeptStart) != 0 ||
        line.compare(line.size() - end, end, kNotKeptEnd) != 0) {
        return "";
    }
    // A line naming "mode/freepassage" gives "settings/mode/freepassage/get".
    return "settings/" + line.substr(start, line.size() - start - end) + "/get";
}

const char kSettingsApplierReady[] = "Settings applier ready";

namespace {
constexpr char kAppliedStart[] = "Settings applied. Section:";
constexpr char kNotAppliedStart[] = "[E] Settings not applied. Section:";
constexpr char kStorageFullEnd[] = ", storage full, file not written";
// This is also how kStorageFullEnd ends, so a storage full line matches both endings.
// SettingsAppliedWord therefore tries the longer one first.
constexpr char kNotWrittenEnd[] = ", file not written";

// The section between start and end of the line; false when the line is not of that form.
bool Between(const std::string& line, const char* start, const char* end, std::string& section) {
    const size_t head = strlen(start);
    const size_t tail = strlen(end);
    if (line.size() <= head + tail || line.compare(0, head, start) != 0 ||
        line.compare(line.size() - tail, tail, end) != 0) {
        return false;
    }
    // Assigned before the last test, so section may hold a rejected text when the result is false.
    // With the shorter ending, a storage full line would leave "time, storage full" here, which
    // the space and comma rule out.
    section = line.substr(head, line.size() - head - tail);
    return section.find_first_of(" ,/") == std::string::npos;
}
}  // namespace

// "settings/time/get" with kStorageFull gives "[E] Settings not applied. Section:time, storage
// full, file not written".
std::string SettingsAppliedLine(const char* getTopic, AppliedWord word) {
    std::string name = getTopic != nullptr ? getTopic : "";
    const std::string prefix = "settings/";
    const std::string suffix = "/get";
    if (name.compare(0, prefix.size(), prefix) == 0) {
        name.erase(0, prefix.size());
    }
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    switch (word) {
        case AppliedWord::kApplied:
            return kAppliedStart + name;
        case AppliedWord::kStorageFull:
            return kNotAppliedStart + name + kStorageFullEnd;
        case AppliedWord::kNotWritten:
            return kNotAppliedStart + name + kNotWrittenEnd;
        // kNone has no line of its own and ends in the empty string below.
        case AppliedWord::kNone:
            break;
    }
    return "";
}

// getTopic is written only when the line is recognised; otherwise it keeps what the caller had in
// it.
AppliedWord SettingsAppliedWord(const std::string& line, std::string& getTopic) {
    std::string section;
    AppliedWord word = AppliedWord::kNone;
    // The applied line has no closing text, so the name runs to the end of the line and Between is
    // not needed. A space, comma or slash in the rest means it is some other line.
    if (line.compare(0, sizeof kAppliedStart - 1, kAppliedStart) == 0) {
        section = line.substr(sizeof kAppliedStart - 1);
        if (!section.empty() && section.find_first_of(" ,/") == std::string::npos) {
            word = AppliedWord::kApplied;
        }
    } else if (Between(line, kNotAppliedStart, kStorageFullEnd, section)) {
        word = AppliedWord::kStorageFull;
    } else if (Between(line, kNotAppliedStart, kNotWrittenEnd, section)) {
        word = AppliedWord::kNotWritten;
    }
    if (word != AppliedWord::kNone) {
        getTopic = "settings/" + section + "/get";
    }
    return word;
}

namespace {

// The section's block of the kept scratch as a new record has it; a new record without one.
MainSettingsRecord& ScratchFor(const SettingsSection& section, MainSettingsRecord* kept,
                               std::unique_ptr<MainSettingsRecord>& made) {
    // The new record belongs to made, which must outlive the returned reference.
    if (kept == nullptr) {
        made = std::make_unique<MainSettingsRecord>();
        return *made;
    }
    // Built once, on the first call that brings a kept record, and only read afterwards. Copying
    // its block over the kept one clears what an earlier check of the section left there.
    static const std::unique_ptr<const MainSettingsRecord> kFresh =
        std::make_unique<const MainSettingsRecord>();
    // The block lies in the kept record, which is the caller's to write.
    memcpy(const_cast<uint8_t*>(section.ops->block(*kept)), section.ops->block(*kFresh),
           section.ops->blockSize);
    return *kept;
}

// Empty settings are put into the envelope as null, which keeps the JSON well formed and leaves
// the decision to the parser.
bool CheckSet(TopicId setTopic, const std::string& settingsJson, std::string& field,
              std::string& reason, MainSettingsRecord* kept) {
    // The same envelope the program that keeps the section reads.
    const std::string payload = "{\"username\":\"\",\"interface\":0,\"settings\":" +
                                (settingsJson.empty() ? std::string("null") : settingsJson) + "}";
    // Points into payload, which must stay alive and unchanged until the check is done.
    const char* text = payload.c_str();
    const int length = static_cast<int>(payload.size());
    SettingsOrigin origin;
    FieldRead read(FieldRead::kStrict);
    // Stays true when neither a branch nor a table row matches the topic.
    bool taken = true;
    // The LAN and time sections have record types of their own, so they get a fresh scratch here
    // and the caller's record is not used.
    if (setTopic == TOPIC_SETTINGS_LAN_SET) {
        auto scratch = std::make_unique<NetworkSettingsRecord>();
        taken = TakeSectionSet<NetworkSettingsModel>(text, length, *scratch, origin, read);
    } else if (setTopic == TOPIC_SETTINGS_TIME_SET) {
        auto scratch = std::make_unique<TimeSettingsRecord>();
        taken = TakeSectionSet<TimeSettingsModel>(text, length, *scratch, origin, read);
    } else if (setTopic == TOPIC_SETTINGS_NFCSECURE_SET) {
        // The envelope takes ownership of the model, so it must not be deleted here or used after
        // this branch.
        auto* model = new NfcSecureDataModel();
        SettingsChangeModel envelope(model);
        taken = ReadNfcSecureDataSet(text, length, envelope, *model, origin, read);
    } else {
        for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
            const SettingsSection& section = kGeneralSettingsSections[i];
            if (section.setTopic == setTopic) {
                // Declared outside the call so that a record made by ScratchFor lives until apply
                // has returned.
                std::unique_ptr<MainSettingsRecord> made;
                taken =
                    section.ops->apply(text, length, ScratchFor(section, kept, made), origin, read);
                break;
            }
        }
    }
    // Both texts are cleared so that a caller reusing its strings does not see an earlier refusal.
    if (taken) {
        field.clear();
        reason.clear();
        return true;
    }
    field = read.Refused() ? read.Field() : "settings";
    reason = read.Refused() ? read.Reason() : "refused";
    return false;
}

}  // namespace

bool CheckSettingsSet(TopicId setTopic, const std::string& settingsJson, std::string& field,
                      std::string& reason) {
    return CheckSet(setTopic, settingsJson, field, reason, nullptr);
}

bool CheckSettingsSet(TopicId setTopic, const std::string& settingsJson, std::string& field,
                      std::string& reason, MainSettingsRecord& scratch) {
    return CheckSet(setTopic, settingsJson, field, reason, &scratch);
}
