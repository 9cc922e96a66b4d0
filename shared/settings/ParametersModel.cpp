/*
 * Builds a parameter set with working defaults and checks it against fixed limits. Ten values are
 * plain integer fields, while the two lists live in arrays that this model allocates and its
 * fields refer to. Changes made through those fields are therefore what Validate sees when it
 * counts the items.
 */
#include "shared/settings/ParametersModel.h"

#include "json/IntArray.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"

namespace {
constexpr size_t kErlBandCount = 6;
constexpr size_t kErlCount = 7;

}  // namespace

ParametersModel::ParametersModel() : erlBand_(new IntArray()), erl_(new IntArray()) {
    // The lists must keep 6 and 7 items, the counts Validate demands; with these values the
    // default set passes.
    erlBand_->items = {4, 6, 36, 49, 50, 51};
    erl_->items = {7, 10, 16, 10, 18, 18, 18};
    s8CngMode = InsertValue("s8CngMode", 1, false);
    s8NearAllPassEnergy = InsertValue("s8NearAllPassEnergy", 1, false);
    s8NearCleanSupEnergy = InsertValue("s8NearCleanSupEnergy", 1, false);
    s16DTHnlSortQTh = InsertValue("s16DTHnlSortQTh", 16384, false);
    s16EchoBandLow = InsertValue("s16EchoBandLow", 10, false);
    s16EchoBandHigh = InsertValue("s16EchoBandHigh", 41, false);
    s16EchoBandLow2 = InsertValue("s16EchoBandLow2", 47, false);
    s16EchoBandHigh2 = InsertValue("s16EchoBandHigh2", 63, false);
    s16ERLBand = InsertValue("s16ERLBand", erlBand_);
    s16ERL = InsertValue("s16ERL", erl_);
    s16VioceProtectFreqL = InsertValue("s16VioceProtectFreqL", 3, false);
    s16VioceProtectFreqL1 = InsertValue("s16VioceProtectFreqL1", 6, false);
}

// The fields only refer to the arrays; they go before the base drops the fields.
ParametersModel::~ParametersModel() {
    delete erlBand_;
    delete erl_;
}

bool ParametersModel::Validate(FieldRead& read) const {
    // The list sizes and the second echo band are compared directly, without read, so a failure
    // there shows just as a false result and the log line. For the lists the item count is tested,
    // not the items. The second echo band has a lower limit of 1 and no upper one.
    const bool valid =
        erlBand_->items.size() == kErlBandCount && erl_->items.size() == kErlCount &&
        FieldInRange(read, s8CngMode, -1, 2) && FieldInRange(read, s8NearAllPassEnergy, 0, 2) &&
        FieldInRange(read, s8NearCleanSupEnergy, 0, 2) &&
        FieldInRange(read, s16DTHnlSortQTh, 0, 32767) &&
        FieldInRange(read, s16EchoBandLow, 1, 127) && FieldInRange(read, s16EchoBandHigh, 1, 127) &&
        s16EchoBandLow2->value >= 1 && s16EchoBandHigh2->value >= 1 &&
        FieldInRange(read, s16VioceProtectFreqL, 1, 127) &&
        FieldInRange(read, s16VioceProtectFreqL1, 1, 127);
    if (!valid) {
        Log("[I] ParametersModel. Invalid parameters!");
    }
    return valid;
}
