// How a settings set is taken: the envelope's "settings" object read into the section model, the
// model's rules, then the model written into a copy of the block; only a whole success replaces
// the block. The same steps check a change before it is sent (CheckSettingsSet), so the program
// that sends a change and the one that keeps it apply one set of rules.
#pragma once

#include <cstring>
#include <string>

#include "common/payloads/SettingsChangeModel.h"
#include "common/text/TopicCatalogue.h"
#include "json/FieldRead.h"
#include "shared/settings/FieldRules.h"

// Who asked for the change being handled: the envelope's interface code and user name.
struct SettingsOrigin {
    int interface = 0;
    char user[31] = {};

    void Clear() {
        interface = 0;
        user[0] = '\0';
    }
};

// Takes the set in payload into block, read as read says (a change: FieldRead::kStrict); false,
// with the refusal in read, leaves it as it was.
template <class Model, class Block>
bool TakeSectionSet(const char* payload, int length, Block& block, SettingsOrigin& origin,
                    FieldRead& read) {
    auto* model = new Model(static_cast<const Block*>(nullptr));
    SettingsChangeModel envelope(model);  // owns the model from here on
    if (!envelope.FromJsonString(payload, length > 0 ? length : -1, read)) {
        return read.Refuse("settings", "is not a settings change");
    }
    envelope.GetOrigin(&origin.interface, origin.user, sizeof origin.user);
    if (!CheckModelRules(*model, read)) {
        return read.Refuse("settings", "breaks a rule of its section");
    }
    // Written into a copy first: a text that does not fit must not leave half a section.
    Block copy;
    memcpy(&copy, &block, sizeof copy);
    if (!WriteModelBlock(*model, &copy, read)) {
        return read.Refuse("settings", "does not fit its section");
    }
    memcpy(&block, &copy, sizeof copy);
    return true;
}

class NfcSecureDataModel;

// Reads a set of the NFC secure data (sent to the board, never kept in a block) into model, which
// envelope owns, and checks it; false (the refusal in read) when it cannot be sent.
bool ReadNfcSecureDataSet(const char* payload, int length, SettingsChangeModel& envelope,
                          const NfcSecureDataModel& model, SettingsOrigin& origin, FieldRead& read);

// Logs the refusal of a set on that topic that read holds (from TakeSectionSet or a section's own
// apply): one line naming the section and the field.
void LogSettingsRefused(const char* setTopic, const FieldRead& read);
// The same line for a refusal already told as its field and reason.
void LogSettingsRefused(const char* setTopic, const std::string& field, const std::string& reason);

// Logs the refusal of a set on that topic that would change a record the storage cannot keep (a
// write of it failing, or no room for it): the line the REST program reads as "storage full".
void LogSettingsNotKept(const char* setTopic);
// The get topic of the section a line of LogSettingsNotKept names; "" for any other line.
std::string SettingsNotKeptSection(const std::string& line);

// The system program's word on a section it applies to the system (the files it writes for it),
// on its own answer topic under the tag of the section it handled.
enum class AppliedWord { kNone, kApplied, kStorageFull, kNotWritten };
// The line of that word for the section's get topic.
std::string SettingsAppliedLine(const char* getTopic, AppliedWord word);
// The word a line of SettingsAppliedLine gives, and its section's get topic; kNone for any other.
AppliedWord SettingsAppliedWord(const std::string& line, std::string& getTopic);
// The line the system program publishes, kept, once it applies sections and answers for them.
extern const char kSettingsApplierReady[];

// Runs the intercom's own steps for a set of that section on a scratch block, touching no record:
// true when it would be taken; otherwise false with the field and the reason. settingsJson is the
// "settings" object without its envelope. A topic this program does not check passes.
bool CheckSettingsSet(TopicId setTopic, const std::string& settingsJson, std::string& field,
                      std::string& reason);
