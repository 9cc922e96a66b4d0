// The "ukd_device" section of the current settings document (layout 0x10250214): the handset
// line's scalar settings and its nine tables of 16-bit values.
#pragma once

#include <cstdint>
#include <memory>

#include "json/IntArray.h"
#include "shared/versions/RecordBlockModel.h"

class UkdDeviceModelV10250214 : public RecordBlockModel {
public:
    static constexpr int kTableCount = 9;

    explicit UkdDeviceModelV10250214(const uint8_t* block);
    ~UkdDeviceModelV10250214() override;

    // Writes each table's record count of values: extra elements are dropped and missing ones
    // are written as 0, since the record keeps no count.
    bool WriteBlock(uint8_t* block) override;
    bool NumbersFit(FieldRead& read) const override;

private:
    std::unique_ptr<IntArray> tables_[kTableCount];
};
