/*
 * Turns the Bluetooth LE block of the settings record into JSON fields and back. The section model
 * owns a nested distance model, and the code reaches its two fields through distanceModel, while
 * the distance field just puts that object into the JSON. A block is read in the constructor and
 * written by CloneTo, which checks nothing, so Validate has to pass first if the block is to hold
 * a threshold in range.
 */
#include "shared/settings/BleSettingsModel.h"

#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ble";
const char* const kDistanceKey = "distance";
constexpr int kRssiMin = -90;
// Both ends are allowed: -90 and -36 pass, -91 and -35 are refused, and the default of -48 lies
// inside.
constexpr int kRssiMax = -36;
}  // namespace

BleDistanceModel::BleDistanceModel() {
    enable = InsertValue("enable", false, false);
    triggered_rssi = InsertValue("triggered_rssi", -48, false);
}

BleDistanceModel::~BleDistanceModel() = default;

// The nested model is made in the initialiser list because the body hands it to InsertValue.
BleSettingsModel::BleSettingsModel() : distanceModel(new BleDistanceModel()) {
    enable = InsertValue("enable", false, false);
    button_enable = InsertValue("button_enable", false, false);
    app_enable = InsertValue("app_enable", false, false);
    distance = InsertValue(kDistanceKey, distanceModel, false);
    translate_only_uid = InsertValue("translate_only_uid", false, true);
    reverse_data_order_uid = InsertValue("reverse_data_order_uid", false, true);
}

BleSettingsModel::BleSettingsModel(const BleBlock* block) : BleSettingsModel() {
    if (block == nullptr) {
        return;
    }
    // Any non-zero byte reads as true and CloneTo writes true as 1, so a stored 2 goes back as 1.
    enable->value = block->enable != 0;
    button_enable->value = block->button_enable != 0;
    app_enable->value = block->app_enable != 0;
    distanceModel->enable->value = block->distance.enable != 0;
    distanceModel->triggered_rssi->value = block->distance.triggered_rssi;
    translate_only_uid->value = block->translate_only_uid != 0;
    reverse_data_order_uid->value = block->reverse_data_order_uid != 0;
}

// The field only refers to the nested object; it goes before the base drops the fields.
BleSettingsModel::~BleSettingsModel() {
    delete distanceModel;
}

// The block must not be null, unlike in the constructor. With no text that could be too long, the
// result is always true.
bool BleSettingsModel::CloneTo(BleBlock* block) const {
    block->enable = enable->value ? 1 : 0;
    block->button_enable = button_enable->value ? 1 : 0;
    block->app_enable = app_enable->value ? 1 : 0;
    block->distance.enable = distanceModel->enable->value ? 1 : 0;
    block->distance.triggered_rssi = distanceModel->triggered_rssi->value;
    block->translate_only_uid = translate_only_uid->value ? 1 : 0;
    block->reverse_data_order_uid = reverse_data_order_uid->value ? 1 : 0;
    return true;
}

bool BleSettingsModel::Validate(FieldRead& read) const {
    // The threshold is the only number in the section; the flags have no value to refuse.
    return FieldInRange(read, distanceModel->triggered_rssi, kRssiMin, kRssiMax);
}

void BleSettingsModel::LogChanges(const BleSettingsModel& old) const {
    LogFlagChange(kTitle, "app_enable", old.app_enable->value, app_enable->value);
    LogFlagChange(kTitle, "enable", old.enable->value, enable->value);
    LogFlagChange(kTitle, "button_enable", old.button_enable->value, button_enable->value);
    LogFlagChange(kTitle, "translate_only_uid", old.translate_only_uid->value,
                  translate_only_uid->value);
    LogFlagChange(kTitle, "reverse_data_order_uid", old.reverse_data_order_uid->value,
                  reverse_data_order_uid->value);
    // The trigger is read as a pair: a change of either shows both.
    const BleDistanceModel& before = *old.distanceModel;
    const BleDistanceModel& after = *distanceModel;
    if (before.enable->value != after.enable->value ||
        before.triggered_rssi->value != after.triggered_rssi->value) {
        Log("[I] %s, %s, field: %s, old value:%s, new value:%s", kTitle, kDistanceKey, "enable",
            before.enable->value ? "true" : "false", after.enable->value ? "true" : "false");
        Log("[I] %s, %s, field: %s, old value:%d, new value:%d", kTitle, kDistanceKey,
            "triggered_rssi", before.triggered_rssi->value, after.triggered_rssi->value);
    }
}
