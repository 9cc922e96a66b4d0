// One section of the main settings record as the general settings service handles it: its set and
// get topics, an adaptor that takes a set into the record and renders the section for publishing,
// and the section's extra actions. A section is added by adding one row to the section table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/text/TopicCatalogue.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SettingsSet.h"
#include "storage/MainSettingsRecord.h"

// What a section does per model type; filled by the SectionAdaptor template below.
struct SettingsSectionOps {
    // Parses the envelope around the section, validates it and writes it into the record's block,
    // read as read says (a change: FieldRead::kStrict). False (parse, validation or a text that
    // does not fit) leaves the block untouched, with the refused field in read.
    bool (*apply)(const char* payload, int length, MainSettingsRecord& record,
                  SettingsOrigin& origin, FieldRead& read);
    // Unless forced, false when the published block and the current one hold equal models;
    // otherwise logs the changes (not when forced) and puts the current model's whole JSON text
    // into text, NUL included.
    bool (*render)(const MainSettingsRecord& published, const MainSettingsRecord& current,
                   bool force, std::vector<char>& text);
    // The section's block in a record.
    const uint8_t* (*block)(const MainSettingsRecord& record);
    // Its size; apply writes nothing of the record outside it.
    size_t blockSize;
    // Brings the block's numbers that its rules refuse for their range to the nearest valid value,
    // each with a line; true when the block changed. Null: the section has no such rules.
    bool (*keepInRanges)(MainSettingsRecord& record, const char* who,
                         const char* section) = nullptr;
};

// Whether a model has rules of its own for the values older programs stored (KeepInRules).
template <class Model, class = void>
struct HasKeepInRules : std::false_type {};
template <class Model>
struct HasKeepInRules<Model, std::void_t<decltype(std::declval<Model&>().KeepInRules("", ""))>>
    : std::true_type {};

template <class Model, auto Member>
struct SectionAdaptor {
    using Block = std::remove_reference_t<decltype(std::declval<MainSettingsRecord&>().*Member)>;

    static bool Apply(const char* payload, int length, MainSettingsRecord& record,
                      SettingsOrigin& origin, FieldRead& read) {
        return TakeSectionSet<Model>(payload, length, record.*Member, origin, read);
    }

    static bool Render(const MainSettingsRecord& published, const MainSettingsRecord& current,
                       bool force, std::vector<char>& text) {
        // Equal bytes make equal models: most sections are unchanged on most publications.
        if (!force && memcmp(&(published.*Member), &(current.*Member), sizeof(Block)) == 0) {
            return false;
        }
        Model old(&(published.*Member));
        Model now(&(current.*Member));
        if (!force) {
            if (now.Equals(&old)) {
                return false;
            }
            now.LogChanges(old);
        }
        now.ToJsonText(text);
        return true;
    }

    static const uint8_t* BlockOf(const MainSettingsRecord& record) {
        return reinterpret_cast<const uint8_t*>(&(record.*Member));
    }

    static bool KeepInRanges(MainSettingsRecord& record, const char* who, const char* section) {
        Model model(&(record.*Member));
        bool kept = false;
        if constexpr (HasKeepInRules<Model>::value) {
            kept = model.KeepInRules(who, section);
        }
        // One number per pass; a block has far fewer than this.
        for (int pass = 0; pass < 64; ++pass) {
            FieldRead read;
            if (CheckModelRules(model, read) ||
                !KeepRefusedNumberInRange(model, read, who, section)) {
                break;
            }
            kept = true;
        }
        Block copy;
        memcpy(&copy, &(record.*Member), sizeof copy);
        if (!kept || !WriteModelBlock(model, &copy)) {
            return false;
        }
        memcpy(&(record.*Member), &copy, sizeof copy);
        return true;
    }

    static constexpr SettingsSectionOps kOps = {&Apply, &Render, &BlockOf, sizeof(Block),
                                                &KeepInRanges};
};

// The adaptor of a section model and its block member, e.g.
// SectionOps<CommonSettingsModel, &MainSettingsRecord::common>.
template <class Model, auto Member>
constexpr const SettingsSectionOps* SectionOps = &SectionAdaptor<Model, Member>::kOps;

enum SettingsSectionFlags : unsigned {
    kSectionBoard = 1u << 0,           // the peripheral board keeps a copy of the section
    kSectionRestartsBroker = 1u << 1,  // a taken set restarts the local broker after a delay
    kSectionEchoToBoard = 1u << 2,     // each publication sends the board the echo compensation
};

struct SettingsSection {
    TopicId setTopic;
    TopicId getTopic;
    const SettingsSectionOps* ops;
    unsigned flags = 0;
    // Notice logged after the change lines of a mode section: "%s" On/Off, user, interface name.
    // The mode blocks keep their `active` flag in their first byte.
    const char* modeNotice = nullptr;
    // Runs on the record after a set was taken (under the record lock).
    void (*afterWrite)(MainSettingsRecord& record) = nullptr;
    // Runs after every publication of the section (under the record lock).
    void (*afterPublish)(const MainSettingsRecord& record) = nullptr;
};

// The sections in publication order; a set topic is looked up in the same table.
extern const SettingsSection kGeneralSettingsSections[];
extern const size_t kGeneralSettingsSectionCount;

// Every section's numbers that its rules refuse for their range in a record an older program
// stored, brought to the nearest valid value, each with a line "<who> Section:..., field:...";
// true when the record changed.
bool KeepSectionsInRanges(MainSettingsRecord& record, const char* who);
