// The "motion_detection" section of the current settings document (layout 0x10250214): detection
// settings and the bitmask of the detection area, one record byte per element, at most 96.
#pragma once

#include <cstdint>
#include <memory>

#include "json/IntArray.h"
#include "shared/versions/RecordBlockModel.h"

class MotionDetectionModelV10250214 : public RecordBlockModel {
public:
    static constexpr unsigned kBitmaskBytes = 96;

    // The bitmask takes (areaWidth x areaHeight + 7) / 8 bytes of the block, at most 96.
    explicit MotionDetectionModelV10250214(const uint8_t* block);
    ~MotionDetectionModelV10250214() override;

    // Writes at most 96 elements as their low bytes and zeroes the rest of the bitmask bytes.
    bool WriteBlock(uint8_t* block) override;
    bool NumbersFit(FieldRead& read) const override;

private:
    std::unique_ptr<IntArray> areaBitmask_;
};
