/*
 * Holds the line settings as JSON fields, moves them to and from the device block, checks them and
 * logs changes. The number fields carry their own values, but the lists live in arrays this model
 * owns and the fields refer to, and the methods work on those arrays directly. The default
 * constructor allocates and fills them, which lets the block constructor overwrite entries by
 * index. A list can later be shorter than its block field, so Validate checks the sizes, and
 * CloneTo reads through EntryOr0. Validate has to pass before CloneTo, which does not check the
 * apartment numbers.
 */
#include "shared/settings/UkdSettingsModel.h"

#include <string>

#include "json/IntArray.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"
#include "shared/settings/UkdLineTables.h"
#include "storage/LineVoltage.h"

namespace {
const char* const kTitle = "Ukd";
// Converter counts per volt of the line voltage readings.
constexpr double kCountsPerVolt = 283.87866;
// Entries in one logged row of a hundred table. As the row starts at a multiple of ten, its lines
// share their tens digit.
constexpr int kHundredRow = 10;
// Matches the 17 columns the constructor fills, so a logged row of digitHandset is one row of that
// layout.
constexpr int kDigitHandsetRow = 17;

// Names more modes than Validate accepts, which is 1 and 2; 0 and 3 are here so that such a value
// can still be named in the log.
const ValueName kModes[] = {{0, "Disabled"}, {1, "Analog"}, {2, "Digital"}, {3, "Mixed"}};
const ValueName kSwitchModels[] = {{0, "Custom"},    {1, "KM100-7.1"}, {2, "KM100-7.3"},
                                   {3, "KM100-7.5"}, {4, "KKM-100s2"}, {5, "KKM-108"},
                                   {6, "KMG-100"},   {7, "KKM-105"}};
const ValueName kRingTypes[] = {
    {0, "Default"}, {1, "To Eliza"}, {2, "Silence"}, {3, "Beautiful blue Danube"}};

// N is deduced from the array itself, so the count follows the table when a name is added; passing
// a plain pointer does not compile.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}

// The order ties JSON keys to tables: entry n names hundreds_[n] both when the fields are created
// and in the change log, so "hundred1" is table 0.
const char* const kHundredKeys[UkdSettingsModel::kHundredTables] = {
    "hundred1", "hundred2", "hundred3", "hundred4", "hundred5", "hundred6", "hundred7", "hundred8"};

// Entry index of a list, 0 past its end (a list shorter than its block field).
int EntryOr0(const IntArray* list, size_t index) {
    // The index is compared with the list's real size, so a caller can run over the full block
    // length whatever the list holds.
    return index < list->items.size() ? list->items[index] : 0;
}

void LogNamed(const char* key, const ValueName* table, size_t count, unsigned int oldValue,
              unsigned int newValue) {
    LogNamedChange(kTitle, key, table, count, static_cast<int>(oldValue),
                   static_cast<int>(newValue));
}

void LogNumber(const char* key, unsigned int oldValue, unsigned int newValue) {
    LogNumberChange(kTitle, key, static_cast<int>(oldValue), static_cast<int>(newValue));
}

// A line voltage reading, written in volts.
void LogVoltageChange(const char* key, unsigned int oldValue, unsigned int newValue) {
    // The raw counts are compared, not the rounded volts. A change from 531 to 532 is therefore
    // logged although both print as 1.87.
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%.2f, new value:%.2f", kTitle, key,
            static_cast<float>(oldValue) / kCountsPerVolt,
            static_cast<float>(newValue) / kCountsPerVolt);
    }
}

// A table written in rows of rowLength entries: two lines for each row that differs, its entries
// marked with "*" where they differ.
void LogTableRowChanges(const IntArray* oldList, const IntArray* newList, size_t rowLength,
                        const char* title, const char* key) {
    // The new list sets how many rows are compared; an old entry past the end of its list counts
    // as 0.
    const size_t count = newList->items.size();
    for (size_t start = 0; start < count; start += rowLength) {
        std::string oldText;
        std::string newText;
        bool differs = false;
        // The second bound ends the last row early when the list is not a multiple of rowLength.
        for (size_t i = start; i < start + rowLength && i < count; ++i) {
            const int oldValue = EntryOr0(oldList, i);
            const int newValue = newList->items[i];
            // The mark follows the number in both texts, so a change can be found in either line.
            // Old entries 1 11 21 against new 1 12 21 give "1 11* 21 " and "1 12* 21 ".
            const char* mark = oldValue == newValue ? " " : "* ";
            differs = differs || oldValue != newValue;
            oldText += std::to_string(oldValue) + mark;
            newText += std::to_string(newValue) + mark;
        }
        if (differs) {
            // Rows are numbered from 1: with ten entries a row, start 20 gives row 3.
            const int row = static_cast<int>(start / rowLength) + 1;
            Log("[I] %s, field: %s, row [%d], old value: [ %s]", title, key, row, oldText.c_str());
            Log("[I] %s, field: %s, row [%d], new value: [ %s]", title, key, row, newText.c_str());
        }
    }
}
}  // namespace

UkdSettingsModel::UkdSettingsModel() {
    // Hundred N: line 0 is 100 * N, line i the hundred's base plus i with its two digits swapped.
    for (int n = 0; n < kHundredTables; ++n) {
        hundreds_[n] = new IntArray();
        std::vector<int>& items = hundreds_[n]->items;
        items.resize(kHundredSize);
        items[0] = 100 * (n + 1);
        for (size_t i = 1; i < kHundredSize; ++i) {
            items[i] = static_cast<int>(100 * n + 10 * (i % 10) + i / 10);
        }
    }
    // The bus addresses run through the numbers 1 to 255 in 17 columns of 15.
    digitHandsets_ = new IntArray();
    digitHandsets_->items.resize(kDigitHandsetSize);
    for (int r = 0; r < 15; ++r) {
        for (int c = 0; c < 17; ++c) {
            // Numbers run down a column while the list is stored row by row. Row 0 holds 1, 16, 31
            // up to 241, and index 17 starts row 1 with 2. The last entry, r 14 and c 16, is 15 +
            // 240 = 255 at index 254, so no number repeats.
            digitHandsets_->items[17 * r + c] = (r + 1) + 15 * c;
        }
    }

    // The defaults have to pass Validate as a set: the analog voltages rise in the order idle,
    // lifted, button pressed (531, 1084, 1577). The u suffix keeps the arguments unsigned, like
    // the values compared later.
    mode = InsertValue("mode", 1u, false);
    analogLineVoltageIdle = InsertValue("analogLineVoltageIdle", 531u, false);
    analogLineVoltageLifted = InsertValue("analogLineVoltageLifted", 1084u, false);
    analogLineVoltageButtonPressed = InsertValue("analogLineVoltageButtonPressed", 1577u, false);
    digiLineVoltageLifted = InsertValue("digiLineVoltageLifted", 1084u, false);
    digiLineTimingsStartMs = InsertValue("digiLineTimingsStartMs", 220u, false);
    digiLineTimingsStopMs = InsertValue("digiLineTimingsStopMs", 220u, false);
    digiLineTimingsCountPulse0Us = InsertValue("digiLineTimingsCountPulse0Us", 60u, false);
    digiLineTimingsCountPulse1Us = InsertValue("digiLineTimingsCountPulse1Us", 100u, false);
    digiLineTimingsButtonPressPulseMs = InsertValue("digiLineTimingsButtonPressPulseMs", 8u, false);
    kkmTimingsStartMs = InsertValue("kkmTimingsStartMs", 300u, false);
    kkmTimingsStopMs = InsertValue("kkmTimingsStopMs", 330u, false);
    kkmTimingsCountPulse0Us = InsertValue("kkmTimingsCountPulse0Us", 250u, false);
    kkmTimingsCountPulse1Us = InsertValue("kkmTimingsCountPulse1Us", 250u, false);
    // Model 2 uses three hundreds, so by default only the first three tables go into the line
    // table.
    kkmtype = InsertValue("kkmtype", 2u, false);
    ringVolume = InsertValue("ringVolume", 6u, false);
    ringType = InsertValue("ringType", 0u, false);
    // The arrays must exist before this point, as the fields take their pointers. From here on a
    // field and its member in hundreds_ stand for the same list, so replacing an array object
    // would leave its field pointing at the old one.
    for (int n = 0; n < kHundredTables; ++n) {
        hundred[n] = InsertValue(kHundredKeys[n], hundreds_[n]);
    }
    digitHandset = InsertValue("digitHandset", digitHandsets_);
}

// Delegating first gives the lists their full size, without which the indexed writes below would
// run past their ends.
UkdSettingsModel::UkdSettingsModel(const UkdDeviceBlock* block) : UkdSettingsModel() {
    if (block == nullptr) {
        return;
    }
    mode->value = block->mode;
    analogLineVoltageIdle->value = block->analogLineVoltageIdle;
    analogLineVoltageLifted->value = block->analogLineVoltageLifted;
    analogLineVoltageButtonPressed->value = block->analogLineVoltageButtonPressed;
    digiLineVoltageLifted->value = block->digiLineVoltageLifted;
    digiLineTimingsStartMs->value = block->digiLineTimingsStartMs;
    digiLineTimingsStopMs->value = block->digiLineTimingsStopMs;
    digiLineTimingsCountPulse0Us->value = block->digiLineTimingsCountPulse0Us;
    digiLineTimingsCountPulse1Us->value = block->digiLineTimingsCountPulse1Us;
    digiLineTimingsButtonPressPulseMs->value = block->digiLineTimingsButtonPressPulseMs;
    kkmTimingsStartMs->value = block->kkmTimingsStartMs;
    kkmTimingsStopMs->value = block->kkmTimingsStopMs;
    kkmTimingsCountPulse0Us->value = block->kkmTimingsCountPulse0Us;
    kkmTimingsCountPulse1Us->value = block->kkmTimingsCountPulse1Us;
    kkmtype->value = block->kkmtype;
    ringVolume->value = block->ringVolume;
    ringType->value = block->ringType;
    // Every table is read, including those the switch model does not use, so their contents
    // survive a load and a store.
    for (int n = 0; n < kHundredTables; ++n) {
        for (size_t i = 0; i < kHundredSize; ++i) {
            hundreds_[n]->items[i] = block->hundred[n][i];
        }
    }
    for (size_t i = 0; i < kDigitHandsetSize; ++i) {
        digitHandsets_->items[i] = block->digitHandset[i];
    }
}

// The fields only refer to the arrays; they go before the base drops the fields.
UkdSettingsModel::~UkdSettingsModel() {
    // The constructor allocated these arrays with new and this is where they are released; a field
    // that deleted its list as well would free it twice.
    for (IntArray* table : hundreds_) {
        delete table;
    }
    delete digitHandsets_;
}

// The chain stops at the first number that cannot be stored. The numbers before it are then
// already in the block and the tables are not yet touched, so on false the block holds a mix of
// old and new values.
bool UkdSettingsModel::CloneTo(UkdDeviceBlock* block, FieldRead& read) const {
    if (!STORE_FIELD_NUMBER(read, block->mode, mode) ||
        !STORE_FIELD_NUMBER(read, block->analogLineVoltageIdle, analogLineVoltageIdle) ||
        !STORE_FIELD_NUMBER(read, block->analogLineVoltageLifted, analogLineVoltageLifted) ||
        !STORE_FIELD_NUMBER(read, block->analogLineVoltageButtonPressed,
                            analogLineVoltageButtonPressed) ||
        !STORE_FIELD_NUMBER(read, block->digiLineVoltageLifted, digiLineVoltageLifted) ||
        !STORE_FIELD_NUMBER(read, block->digiLineTimingsStartMs, digiLineTimingsStartMs) ||
        !STORE_FIELD_NUMBER(read, block->digiLineTimingsStopMs, digiLineTimingsStopMs) ||
        !STORE_FIELD_NUMBER(read, block->digiLineTimingsCountPulse0Us,
                            digiLineTimingsCountPulse0Us) ||
        !STORE_FIELD_NUMBER(read, block->digiLineTimingsCountPulse1Us,
                            digiLineTimingsCountPulse1Us) ||
        !STORE_FIELD_NUMBER(read, block->digiLineTimingsButtonPressPulseMs,
                            digiLineTimingsButtonPressPulseMs) ||
        !STORE_FIELD_NUMBER(read, block->kkmTimingsStartMs, kkmTimingsStartMs) ||
        !STORE_FIELD_NUMBER(read, block->kkmTimingsStopMs, kkmTimingsStopMs) ||
        !STORE_FIELD_NUMBER(read, block->kkmTimingsCountPulse0Us, kkmTimingsCountPulse0Us) ||
        !STORE_FIELD_NUMBER(read, block->kkmTimingsCountPulse1Us, kkmTimingsCountPulse1Us) ||
        !STORE_FIELD_NUMBER(read, block->kkmtype, kkmtype) ||
        !STORE_FIELD_NUMBER(read, block->ringVolume, ringVolume) ||
        !STORE_FIELD_NUMBER(read, block->ringType, ringType)) {
        return false;
    }
    for (int n = 0; n < kHundredTables; ++n) {
        for (size_t i = 0; i < kHundredSize; ++i) {
            block->hundred[n][i] = static_cast<uint16_t>(EntryOr0(hundreds_[n], i));
        }
    }
    for (size_t i = 0; i < kDigitHandsetSize; ++i) {
        block->digitHandset[i] = static_cast<uint16_t>(EntryOr0(digitHandsets_, i));
    }
    return true;
}

// Joins the hundreds the switch model uses, in table order, into one list of apartment numbers.
// Model 2 gives three tables and 300 lines, model 3 gives five and 500. With full tables, line i
// of table n is at 100 * n + i.
std::vector<uint16_t> UkdSettingsModel::BuildLineTable() const {
    std::vector<uint16_t> lines;
    // The count indexes hundreds_, so it must not exceed kHundredTables. An unknown model gives 8,
    // which keeps the loop in bounds even though Validate calls this before it has checked
    // kkmtype.
    const int hundreds = UkdHundredsInUse(kkmtype->value);
    for (int n = 0; n < hundreds; ++n) {
        for (int entry : hundreds_[n]->items) {
            lines.push_back(static_cast<uint16_t>(entry));
        }
    }
    return lines;
}

bool UkdSettingsModel::Validate(FieldRead& read) const {
    // A short table would leave lines of the switch or bus addresses without an apartment.
    bool complete = digitHandsets_->items.size() >= kDigitHandsetSize;
    // All tables have to be complete, whether or not the model uses them, because CloneTo stores
    // them all and would fill the gaps with 0.
    for (const IntArray* table : hundreds_) {
        complete = complete && table->items.size() >= kHundredSize;
    }
    const std::vector<uint16_t> lines = BuildLineTable();
    std::vector<uint16_t> addresses;
    // Copied to the 16-bit type that CheckLineNumbers takes and CloneTo stores.
    for (int entry : digitHandsets_->items) {
        addresses.push_back(static_cast<uint16_t>(entry));
    }
    // The first rule that fails ends the chain, so it alone is reported. The analog voltages must
    // rise strictly, so the upper limit on the highest one bounds the other two. Analog and
    // digital values are checked in either mode. Completeness asks for at least the full size; the
    // total line count also catches a table in use that is too long, as 301 entries do not match
    // model 2's 300. Numbers must be unique across all hundreds in use, but the bus addresses are
    // checked apart, so an apartment may be in both lists.
    const bool valid =
        FieldRule(read, complete, digitHandset, "has fewer entries than the lines") &&
        FieldInRange(read, mode, 1, 2) && FieldInRange(read, kkmtype, 0, 7) &&
        FieldRule(read, analogLineVoltageIdle->value < analogLineVoltageLifted->value,
                  analogLineVoltageIdle, "is not below analogLineVoltageLifted") &&
        FieldRule(read, analogLineVoltageLifted->value < analogLineVoltageButtonPressed->value,
                  analogLineVoltageLifted, "is not below analogLineVoltageButtonPressed") &&
        FieldInRange(read, analogLineVoltageButtonPressed, 0, kMostLineVoltageUnits) &&
        FieldInRange(read, digiLineVoltageLifted, 1, kMostLineVoltageUnits) &&
        FieldInRange(read, digiLineTimingsStartMs, 10, 3000) &&
        FieldInRange(read, digiLineTimingsStopMs, 10, 3000) &&
        FieldInRange(read, digiLineTimingsCountPulse0Us, 2, 40000) &&
        FieldInRange(read, digiLineTimingsCountPulse1Us, 2, 40000) &&
        FieldInRange(read, digiLineTimingsButtonPressPulseMs, 1, 3000) &&
        FieldInRange(read, kkmTimingsStartMs, 10, 3000) &&
        FieldInRange(read, kkmTimingsStopMs, 10, 3000) &&
        FieldInRange(read, kkmTimingsCountPulse0Us, 2, 40000) &&
        FieldInRange(read, kkmTimingsCountPulse1Us, 2, 40000) &&
        FieldInRange(read, ringVolume, 0, 6) && FieldInRange(read, ringType, 0, 3) &&
        FieldRule(
            read,
            lines.size() == kHundredSize * static_cast<size_t>(UkdHundredsInUse(kkmtype->value)),
            kkmtype, "does not match the hundreds tables") &&
        FieldRule(read, CheckLineNumbers(lines), kkmtype,
                  "gives a line number twice or out of range") &&
        FieldRule(read, CheckLineNumbers(addresses), digitHandset,
                  "gives a line number twice or out of range");
    // A general line for the log; which field failed and why goes through read.
    if (!valid) {
        Log("[E] UkdSettingsModel. some values are wrong");
    }
    return valid;
}

// Call it on the new model with the previous one as old. The order of the calls is just the order
// of the log lines, as no call depends on another.
void UkdSettingsModel::LogChanges(const UkdSettingsModel& old) const {
    LogNamed("kkmtype", kSwitchModels, Count(kSwitchModels), old.kkmtype->value, kkmtype->value);
    LogNamed("mode", kModes, Count(kModes), old.mode->value, mode->value);
    LogNumber("ringVolume", old.ringVolume->value, ringVolume->value);
    LogNamed("ringType", kRingTypes, Count(kRingTypes), old.ringType->value, ringType->value);
    // The voltage fields go through LogVoltageChange so that the log shows volts; LogNumber would
    // show raw converter counts.
    LogVoltageChange("analogLineVoltageButtonPressed", old.analogLineVoltageButtonPressed->value,
                     analogLineVoltageButtonPressed->value);
    LogVoltageChange("analogLineVoltageIdle", old.analogLineVoltageIdle->value,
                     analogLineVoltageIdle->value);
    LogVoltageChange("analogLineVoltageLifted", old.analogLineVoltageLifted->value,
                     analogLineVoltageLifted->value);
    LogVoltageChange("digiLineVoltageLifted", old.digiLineVoltageLifted->value,
                     digiLineVoltageLifted->value);
    LogNumber("digiLineTimingsButtonPressPulseMs", old.digiLineTimingsButtonPressPulseMs->value,
              digiLineTimingsButtonPressPulseMs->value);
    LogNumber("digiLineTimingsCountPulse0Us", old.digiLineTimingsCountPulse0Us->value,
              digiLineTimingsCountPulse0Us->value);
    LogNumber("digiLineTimingsCountPulse1Us", old.digiLineTimingsCountPulse1Us->value,
              digiLineTimingsCountPulse1Us->value);
    LogNumber("digiLineTimingsStartMs", old.digiLineTimingsStartMs->value,
              digiLineTimingsStartMs->value);
    LogNumber("digiLineTimingsStopMs", old.digiLineTimingsStopMs->value,
              digiLineTimingsStopMs->value);
    LogNumber("kkmTimingsCountPulse0Us", old.kkmTimingsCountPulse0Us->value,
              kkmTimingsCountPulse0Us->value);
    LogNumber("kkmTimingsCountPulse1Us", old.kkmTimingsCountPulse1Us->value,
              kkmTimingsCountPulse1Us->value);
    LogNumber("kkmTimingsStartMs", old.kkmTimingsStartMs->value, kkmTimingsStartMs->value);
    LogNumber("kkmTimingsStopMs", old.kkmTimingsStopMs->value, kkmTimingsStopMs->value);
    for (int n = 0; n < kHundredTables; ++n) {
        LogTableRowChanges(old.hundreds_[n], hundreds_[n], kHundredRow, kTitle, kHundredKeys[n]);
    }
    // Rows of 17 here: a change at index 20 is in row 2, as 20 / 17 is 1 and rows count from 1.
    LogTableRowChanges(old.digitHandsets_, digitHandsets_, kDigitHandsetRow, kTitle,
                       "digitHandset");
}
