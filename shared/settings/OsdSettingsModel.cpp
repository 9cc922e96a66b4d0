/*
 * Carries the overlay settings between the stored block, the JSON fields and the change log. A
 * model is built from defaults or from a block; KeepInNarrowedRanges can then pull older numbers
 * into range, and it has to run before Validate to make a difference. CloneTo writes the values
 * back without range checks. The value tables here give the log its wording and must agree with
 * the limits used in both range methods.
 */
#include "shared/settings/OsdSettingsModel.h"

#include <cstring>

#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Osd";
// Taken from the block itself, so the JSON field and the length rule follow when the block's field
// changes size. It counts the terminator.
constexpr int kNameSize = sizeof(OsdBlock::name);

// The numbers are the stored values. A fourth format needs an entry here and a higher upper limit
// than 2 in Validate.
const ValueName kDateFormats[] = {{0, "dd.mm.yyyy"}, {1, "mm.dd.yyyy"}, {2, "yyyy.mm.dd"}};
// Shared by the date-time and name positions, so a change here affects the log lines of both.
const ValueName kPositions[] = {
    {0, "Top left"}, {1, "Top right"}, {2, "Bottom left"}, {3, "Bottom right"}};
const ValueName kPriorityRows[] = {{0, "Datetime"}, {1, "Name"}};

// Takes the array by reference, so the length is known at compile time; a plain pointer would not
// compile instead of giving a wrong count.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}
}  // namespace

OsdSettingsModel::OsdSettingsModel() {
    showDateTime = InsertValue("showDateTime", false, false);
    showName = InsertValue("showName", false, false);
    name = InsertValue("name", "", kNameSize, false);
    dateTimePosition = InsertValue("dateTimePosition", 0, false);
    namePosition = InsertValue("namePosition", 0, false);
    dateFormat = InsertValue("dateFormat", 0, false);
    use24hClock = InsertValue("use24hClock", false, false);
    weekdays = InsertValue("weekdays", false, false);
    priorityRow = InsertValue("priorityRow", 0, false);
}

OsdSettingsModel::OsdSettingsModel(const OsdBlock* block) : OsdSettingsModel() {
    if (block == nullptr) {
        return;
    }
    showDateTime->value = block->showDateTime != 0;
    showName->value = block->showName != 0;
    name->SetValue(BlockText(block->name, sizeof(block->name)).c_str());
    dateTimePosition->value = block->dateTimePosition;
    namePosition->value = block->namePosition;
    dateFormat->value = block->dateFormat;
    use24hClock->value = block->use24hClock != 0;
    weekdays->value = block->weekdays != 0;
    priorityRow->value = block->priorityRow;
}

OsdSettingsModel::~OsdSettingsModel() = default;

bool OsdSettingsModel::CloneTo(OsdBlock* block, FieldRead& read) const {
    block->showDateTime = showDateTime->value ? 1 : 0;
    block->showName = showName->value ? 1 : 0;
    // The name is the one value here that can be refused. By then the two show flags are already
    // written, and the positions, format and remaining flags are not.
    if (!StoreFieldText(read, name, block->name, sizeof(block->name))) {
        Log("[E] OsdSettingsModel");
        return false;
    }
    block->dateTimePosition = dateTimePosition->value;
    block->namePosition = namePosition->value;
    block->dateFormat = dateFormat->value;
    block->use24hClock = use24hClock->value ? 1 : 0;
    block->weekdays = weekdays->value ? 1 : 0;
    block->priorityRow = priorityRow->value;
    return true;
}

bool OsdSettingsModel::Validate(FieldRead& read) const {
    // Positions and the row are those the change log and the REST form can name.
    return FieldInRange(read, dateFormat, 0, 2) &&
           FieldRule(read, std::strlen(name->value) <= static_cast<size_t>(kNameSize - 1), name,
                     "is longer than its field") &&
           FieldInRange(read, dateTimePosition, 0, 3) && FieldInRange(read, namePosition, 0, 3) &&
           FieldInRange(read, priorityRow, 0, 1);
}

// Uses the same limits as Validate for these three fields. The date format and the name are left
// alone, so a bad value in either still makes Validate fail.
void OsdSettingsModel::KeepInNarrowedRanges(const char* who) {
    KeepFieldInRange(who, "osd", dateTimePosition, 0, 3);
    KeepFieldInRange(who, "osd", namePosition, 0, 3);
    KeepFieldInRange(who, "osd", priorityRow, 0, 1);
}

void OsdSettingsModel::LogChanges(const OsdSettingsModel& old) const {
    // The tables turn numbers into words for the log, so a change of dateFormat from 0 to 2 can be
    // shown as dd.mm.yyyy and yyyy.mm.dd.
    LogNamedChange(kTitle, "dateFormat", kDateFormats, Count(kDateFormats), old.dateFormat->value,
                   dateFormat->value);
    LogNamedChange(kTitle, "dateTimePosition", kPositions, Count(kPositions),
                   old.dateTimePosition->value, dateTimePosition->value);
    LogTextChange(kTitle, "name", old.name->value, name->value);
    LogNamedChange(kTitle, "namePosition", kPositions, Count(kPositions), old.namePosition->value,
                   namePosition->value);
    LogNamedChange(kTitle, "priorityRow", kPriorityRows, Count(kPriorityRows),
                   old.priorityRow->value, priorityRow->value);
    LogFlagChange(kTitle, "showDateTime", old.showDateTime->value, showDateTime->value);
    LogFlagChange(kTitle, "showName", old.showName->value, showName->value);
    LogFlagChange(kTitle, "use24hClock", old.use24hClock->value, use24hClock->value);
    LogFlagChange(kTitle, "weekdays", old.weekdays->value, weekdays->value);
}
