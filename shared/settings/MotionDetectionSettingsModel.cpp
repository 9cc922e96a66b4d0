/*
 * Moves the motion detection settings between their storage block and JSON fields, including a
 * grid mask packed eight cells to a byte. The mask lives in an IntArray owned by the model and
 * shared with the areaBitmask field, one item per mask byte. MaskBytes links the grid size to the
 * number of items, both when the block is read and in Validate. CloneTo narrows items to bytes
 * without checking them, so Validate has to come first.
 */
#include "shared/settings/MotionDetectionSettingsModel.h"

#include <algorithm>
#include <cstring>

#include "json/IntArray.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Motion detection";
// A full 32 x 24 grid has 96 items of up to three digits, which is 385 characters with brackets
// and single commas.
constexpr int kMaskTextSize = 1024;

// Each mask item is one byte of the block.
bool MaskBytesFit(const std::vector<int>& items) {
    // CloneTo's cast to a byte would wrap anything else: 256 would be stored as 0.
    for (int item : items) {
        if (item < 0 || item > 255) {
            return false;
        }
    }
    return true;
}
}  // namespace

MotionDetectionSettingsModel::MotionDetectionSettingsModel()
    : MotionDetectionSettingsModel(nullptr) {}

MotionDetectionSettingsModel::MotionDetectionSettingsModel(const MotionDetectionBlock* block)
    : mask_(new IntArray()) {
    // The casts select the unsigned char kind of field; a plain 20 is an int.
    minObjSizeDay = InsertValue("minObjSizeDay", static_cast<unsigned char>(20), false);
    minObjSizeNight = InsertValue("minObjSizeNight", static_cast<unsigned char>(20), false);
    sensitivityDay = InsertValue("sensitivityDay", static_cast<unsigned char>(5), false);
    sensitivityNight = InsertValue("sensitivityNight", static_cast<unsigned char>(5), false);
    areaWidth = InsertValue("areaWidth", static_cast<unsigned char>(1), false);
    areaHeight = InsertValue("areaHeight", static_cast<unsigned char>(1), false);
    areaBitmask = InsertValue("areaBitmask", mask_);
    if (block == nullptr) {
        // A 1 x 1 grid needs one mask byte, so an empty mask would fail Validate; the 1 marks its
        // single cell.
        mask_->Add(1);
        return;
    }
    minObjSizeDay->value = block->minObjSizeDay;
    minObjSizeNight->value = block->minObjSizeNight;
    sensitivityDay->value = block->sensitivityDay;
    sensitivityNight->value = block->sensitivityNight;
    areaWidth->value = block->areaWidth;
    areaHeight->value = block->areaHeight;
    // The stored grid size is not checked here, so the minimum keeps the read inside the block's
    // array: 200 x 200 cells would ask for 5000 bytes.
    const size_t count = std::min(MaskBytes(block->areaWidth, block->areaHeight), kMaskSize);
    mask_->items.assign(block->areaBitmask, block->areaBitmask + count);
}

MotionDetectionSettingsModel::~MotionDetectionSettingsModel() {
    delete mask_;
}

size_t MotionDetectionSettingsModel::MaskBytes(unsigned int width, unsigned int height) {
    // Rounds up to whole bytes: 5 x 5 is 25 bits, and (25 + 7) / 8 gives 4; 32 x 24 gives exactly
    // 96.
    return (static_cast<size_t>(width) * height + 7) / 8;
}

bool MotionDetectionSettingsModel::CloneTo(MotionDetectionBlock* block) const {
    block->minObjSizeDay = minObjSizeDay->value;
    block->minObjSizeNight = minObjSizeNight->value;
    block->sensitivityDay = sensitivityDay->value;
    block->sensitivityNight = sensitivityNight->value;
    block->areaWidth = areaWidth->value;
    block->areaHeight = areaHeight->value;
    // Cleared first so that a mask shorter than the array leaves no earlier bits behind it.
    std::memset(block->areaBitmask, 0, kMaskSize);
    const size_t count = std::min(mask_->items.size(), kMaskSize);
    for (size_t i = 0; i < count; ++i) {
        block->areaBitmask[i] = static_cast<uint8_t>(mask_->items[i]);
    }
    return true;
}

bool MotionDetectionSettingsModel::Validate(FieldRead& read) const {
    // Stops at the first failure, so width and height are known to be in range before they size
    // the mask. A mask longer than the grid needs is accepted.
    return FieldInRange(read, minObjSizeDay, 0, 90) && FieldInRange(read, minObjSizeNight, 0, 90) &&
           FieldInRange(read, sensitivityDay, 0, 10) &&
           FieldInRange(read, sensitivityNight, 0, 10) && FieldInRange(read, areaWidth, 1, 32) &&
           FieldInRange(read, areaHeight, 1, 24) &&
           FieldRule(read, mask_->items.size() >= MaskBytes(areaWidth->value, areaHeight->value),
                     areaBitmask, "is shorter than areaWidth by areaHeight") &&
           FieldRule(read, MaskBytesFit(mask_->items), areaBitmask, "has an item outside 0..255");
}

void MotionDetectionSettingsModel::LogChanges(const MotionDetectionSettingsModel& old) const {
    LogNumberChange(kTitle, "areaHeight", old.areaHeight->value, areaHeight->value);
    LogNumberChange(kTitle, "areaWidth", old.areaWidth->value, areaWidth->value);
    LogNumberChange(kTitle, "minObjSizeDay", old.minObjSizeDay->value, minObjSizeDay->value);
    LogNumberChange(kTitle, "minObjSizeNight", old.minObjSizeNight->value, minObjSizeNight->value);
    LogNumberChange(kTitle, "sensitivityDay", old.sensitivityDay->value, sensitivityDay->value);
    LogNumberChange(kTitle, "sensitivityNight", old.sensitivityNight->value,
                    sensitivityNight->value);
    if (!mask_->Equals(old.mask_)) {
        char text[kMaskTextSize];
        // One buffer serves both texts, so the old mask must be logged before the new one is
        // written over it.
        old.mask_->ToJsonString(text, sizeof text);
        Log("[I] %s, field: %s, old value:%s", kTitle, "areaBitmask", text);
        mask_->ToJsonString(text, sizeof text);
        Log("[I] %s, field: %s, new value:%s", kTitle, "areaBitmask", text);
    }
}
