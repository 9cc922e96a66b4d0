/*
 * Holds an FTP backup target and its schedule as JSON fields and moves them to and from a stored
 * block. One constructor registers the fields and then loads the block if there is one. Validate
 * judges values without changing them, whereas KeepInNarrowedRanges and KeepInRules may replace a
 * value in the model. CloneTo can fail, unlike a plain copy, because the texts must go into
 * fixed-size arrays.
 */
#include "shared/settings/BackupSettingsModel.h"

#include <limits>

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Backup settings";

// The numbers match the 0 to 2 range used by Validate and KeepInNarrowedRanges; extend all three
// together.
const ValueName kRecurrenceModes[] = {{0, "Disabled"}, {1, "Daily"}, {2, "Monthly"}};
}  // namespace

// Passing null ends the other constructor right after the fields are registered, which leaves the
// defaults.
BackupSettingsModel::BackupSettingsModel() : BackupSettingsModel(nullptr) {}

BackupSettingsModel::BackupSettingsModel(const FtpBackupBlock* block) {
    address = InsertValue("address", "", 256, false);
    user = InsertValue("user", "", 32, false);
    password = InsertValue("password", "", 32, false);
    dir = InsertValue("dir", "", 256, false);
    recurrenceMode = InsertValue("recurrenceMode", 0, false);
    mon = InsertValue("mon", false, false);
    tue = InsertValue("tue", false, false);
    wed = InsertValue("wed", false, false);
    thu = InsertValue("thu", false, false);
    fri = InsertValue("fri", false, false);
    sat = InsertValue("sat", false, false);
    sun = InsertValue("sun", false, false);
    hours = InsertValue("hours", static_cast<unsigned char>(0), false);
    minutes = InsertValue("minutes", static_cast<unsigned char>(0), false);
    dayOfMonth = InsertValue("dayOfMonth", 1, false);
    // Comes after all the registrations, so no field pointer is left unset when there is no block.
    if (block == nullptr) {
        return;
    }
    // sizeof gives the array's capacity only while the block member is a real array; with a
    // pointer it would give the pointer's size.
    address->SetValue(BlockText(block->address, sizeof(block->address)).c_str());
    user->SetValue(BlockText(block->user, sizeof(block->user)).c_str());
    password->SetValue(BlockText(block->password, sizeof(block->password)).c_str());
    dir->SetValue(BlockText(block->dir, sizeof(block->dir)).c_str());
    recurrenceMode->value = block->recurrenceMode;
    mon->value = block->mon != 0;
    tue->value = block->tue != 0;
    wed->value = block->wed != 0;
    thu->value = block->thu != 0;
    fri->value = block->fri != 0;
    sat->value = block->sat != 0;
    sun->value = block->sun != 0;
    hours->value = block->hours;
    minutes->value = block->minutes;
    dayOfMonth->value = block->dayOfMonth;
}

BackupSettingsModel::~BackupSettingsModel() = default;

bool BackupSettingsModel::CloneTo(FtpBackupBlock* block, FieldRead& read) const {
    // Texts go first because only they can fail. If user fails, address has already been processed
    // while the schedule is untouched, so a block must not be used after false.
    if (!StoreFieldText(read, address, block->address, sizeof(block->address)) ||
        !StoreFieldText(read, user, block->user, sizeof(block->user)) ||
        !StoreFieldText(read, password, block->password, sizeof(block->password)) ||
        !StoreFieldText(read, dir, block->dir, sizeof(block->dir))) {
        return false;
    }
    block->recurrenceMode = recurrenceMode->value;
    block->mon = mon->value ? 1 : 0;
    block->tue = tue->value ? 1 : 0;
    block->wed = wed->value ? 1 : 0;
    block->thu = thu->value ? 1 : 0;
    block->fri = fri->value ? 1 : 0;
    block->sat = sat->value ? 1 : 0;
    block->sun = sun->value ? 1 : 0;
    block->hours = hours->value;
    block->minutes = minutes->value;
    block->dayOfMonth = dayOfMonth->value;
    return true;
}

bool BackupSettingsModel::Validate(FieldRead& read) const {
    // Day 0 is refused, although -1 passes along with 1 to 31.
    const int day = dayOfMonth->value;
    // A recurrence without a name would never run.
    return FieldInRange(read, hours, 0, 23) && FieldInRange(read, minutes, 0, 59) &&
           FieldRule(read, day == -1 || (day >= 1 && day <= 31), dayOfMonth,
                     "is neither -1 nor 1..31") &&
           FieldInRange(read, recurrenceMode, 0, 2);
}

void BackupSettingsModel::KeepInNarrowedRanges(const char* who) {
    KeepFieldInRange(who, "ftp_backup", recurrenceMode, 0, 2);
}

bool BackupSettingsModel::KeepInRules(const char* who, const char* section) {
    const int day = dayOfMonth->value;
    // -1 is a permitted value outside 1 to 31, so it has to leave before the range step below.
    if (day == -1) {
        return false;
    }
    dayOfMonth->value = static_cast<int>(
        KeepInNarrowedRange(who, section, "dayOfMonth", day, std::numeric_limits<int>::min(),
                            std::numeric_limits<int>::max(), 1, 31));
    // True only if the day really changed: a 15 that stays 15 gives false, so the caller can tell
    // whether the model differs from what was loaded.
    return dayOfMonth->value != day;
}

void BackupSettingsModel::LogChanges(const BackupSettingsModel& old) const {
    LogTextChange(kTitle, "address", old.address->value, address->value);
    LogTextChange(kTitle, "dir", old.dir->value, dir->value);
    // The password has its own log call, separate from the one for ordinary texts; keep it that
    // way when adding or reordering fields.
    LogSecretChange(kTitle, "password", old.password->value, password->value);
    LogTextChange(kTitle, "user", old.user->value, user->value);
    LogFlagChange(kTitle, "mon", old.mon->value, mon->value);
    LogFlagChange(kTitle, "tue", old.tue->value, tue->value);
    LogFlagChange(kTitle, "wed", old.wed->value, wed->value);
    LogFlagChange(kTitle, "thu", old.thu->value, thu->value);
    LogFlagChange(kTitle, "fri", old.fri->value, fri->value);
    LogFlagChange(kTitle, "sat", old.sat->value, sat->value);
    LogFlagChange(kTitle, "sun", old.sun->value, sun->value);
    LogNumberChange(kTitle, "hours", old.hours->value, hours->value);
    LogNumberChange(kTitle, "minutes", old.minutes->value, minutes->value);
    LogNumberChange(kTitle, "dayOfMonth", old.dayOfMonth->value, dayOfMonth->value);
    // The row count is computed from the table, so a new mode name needs no change here.
    LogNamedChange(kTitle, "recurrenceMode", kRecurrenceModes,
                   sizeof(kRecurrenceModes) / sizeof(kRecurrenceModes[0]),
                   old.recurrenceMode->value, recurrenceMode->value);
}
