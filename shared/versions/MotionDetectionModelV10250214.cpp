/*
 * Maps six single-byte settings and a variable-length area bitmask onto the section's block. On
 * reading, the stored width and height decide how many bitmask bytes become list elements. On
 * writing, the list's own length decides, and the unused rest is zeroed. NumbersFit belongs before
 * WriteBlock, which keeps just the low byte of each element.
 */
#include "shared/versions/MotionDetectionModelV10250214.h"
#include "json/FieldRead.h"

#include <algorithm>

namespace {

// The bitmask follows the six setting bytes and takes bytes 6 to 101.
constexpr unsigned kBitmaskOffset = 6;
constexpr unsigned kWidthOffset = 4;
constexpr unsigned kHeightOffset = 5;

// Per key: name, kind, offset in the block, width in the record, text buffer size.
const RecordKey kKeys[] = {
    {"minObjSizeDay", RecordKind::Byte, 0, 1, 0},
    {"minObjSizeNight", RecordKind::Byte, 1, 1, 0},
    {"sensitivityDay", RecordKind::Byte, 2, 1, 0},
    {"sensitivityNight", RecordKind::Byte, 3, 1, 0},
    {"areaWidth", RecordKind::Byte, kWidthOffset, 1, 0},
    {"areaHeight", RecordKind::Byte, kHeightOffset, 1, 0},
};

}  // namespace

MotionDetectionModelV10250214::MotionDetectionModelV10250214(const uint8_t* block)
    : areaBitmask_(new IntArray()) {
    AddKeys(kKeys, block);
    // Reads the block directly, so it must not be null here, although AddKeys accepts null.
    const unsigned cells = unsigned{block[kWidthOffset]} * block[kHeightOffset];
    // Rounds up to whole bytes: 22 x 18 is 396 cells, (396 + 7) / 8 = 50 bytes. A size of 255 x
    // 255 would give 8129 and is cut to 96.
    const unsigned bytes = std::min((cells + 7) / 8, kBitmaskBytes);
    areaBitmask_->items.assign(block + kBitmaskOffset, block + kBitmaskOffset + bytes);
    InsertValue("areaBitmask", areaBitmask_.get());
}

MotionDetectionModelV10250214::~MotionDetectionModelV10250214() = default;

bool MotionDetectionModelV10250214::NumbersFit(FieldRead& read) const {
    // The elements are ints, so a document can hold 300 here. Elements past the 96th are checked
    // too, although WriteBlock drops them.
    for (int value : areaBitmask_->items) {
        if (!Fits(value, 1)) {
            return read.Refuse("areaBitmask", "%d does not fit its 1 byte", value);
        }
    }
    return RecordBlockModel::NumbersFit(read);
}

bool MotionDetectionModelV10250214::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    const std::vector<int>& values = areaBitmask_->items;
    const size_t count = std::min<size_t>(values.size(), kBitmaskBytes);
    for (size_t i = 0; i < kBitmaskBytes; ++i) {
        // Padding with zeros keeps bits of an earlier, longer mask from staying in the block.
        block[kBitmaskOffset + i] = i < count ? static_cast<uint8_t>(values[i]) : 0;
    }
    return true;
}
