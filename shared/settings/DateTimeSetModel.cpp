/*
 * Holds one signed number of seconds, 0 in a new model, and accepts it once two tests in Validate
 * pass.
 */
#include "shared/settings/DateTimeSetModel.h"

#include "common/text/DateTimeHelper.h"
#include "shared/settings/FieldRules.h"

DateTimeSetModel::DateTimeSetModel() {
    customDateTime = InsertValue("customDateTime", 0, false);
}

bool DateTimeSetModel::Validate(FieldRead& read) const {
    // The sign is tested first, because the cast would turn a negative number into a huge unsigned
    // one.
    return FieldRule(
        read,
        customDateTime->value >= 0 &&
            DateTimeHelper::ValidateTimestamp(static_cast<unsigned long>(customDateTime->value)),
        customDateTime, "is not a time from 2015 to 2036");
}
