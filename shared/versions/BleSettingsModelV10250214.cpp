/*
 * Maps the section and its nested "distance" object onto one shared block, both using offsets
 * counted from the section's start. The keys are split in two tables so that "distance" is
 * inserted between them. Bytes that no table names, such as 8 to 10, are left as they are on
 * writing.
 */
#include "shared/versions/BleSettingsModelV10250214.h"

namespace {

// Per key: name, kind, offset in the section's block, width in the record, text buffer size,
// optional.
const RecordKey kLeadingKeys[] = {
    {"enable", RecordKind::Flag, 0, 1, 0},
    {"button_enable", RecordKind::Flag, 1, 1, 0},
    {"app_enable", RecordKind::Flag, 2, 1, 0},
};
const RecordKey kTrailingKeys[] = {
    {"translate_only_uid", RecordKind::Flag, 11, 1, 0, true},
    {"reverse_data_order_uid", RecordKind::Flag, 12, 1, 0, true},
};
// This "enable" is byte 3, apart from the section's own at byte 0; triggered_rssi takes bytes 4 to
// 7.
const RecordKey kDistanceKeys[] = {
    {"enable", RecordKind::Flag, 3, 1, 0},
    {"triggered_rssi", RecordKind::Signed, 4, 4, 0},
};

}  // namespace

BleDistanceModelV10250214::BleDistanceModelV10250214(const uint8_t* sectionBlock) {
    AddKeys(kDistanceKeys, sectionBlock);
}

BleSettingsModelV10250214::BleSettingsModelV10250214(const uint8_t* block)
    : distance_(new BleDistanceModelV10250214(block)) {
    AddKeys(kLeadingKeys, block);
    // distance_ keeps ownership; the field gets the bare pointer.
    InsertValue("distance", distance_.get(), false);
    AddKeys(kTrailingKeys, block);
}

BleSettingsModelV10250214::~BleSettingsModelV10250214() = default;

bool BleSettingsModelV10250214::NumbersFit(FieldRead& read) const {
    // With these tables neither call refuses anything, as flags are skipped and the one number is
    // a 4-byte Signed.
    return RecordBlockModel::NumbersFit(read) && distance_->NumbersFit(read);
}

bool BleSettingsModelV10250214::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    return distance_->WriteBlock(block);
}
