// The "ble_settings" section of the current settings document (layout 0x10250214) and its
// "distance" object, both over the section's 16-byte block.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/versions/RecordBlockModel.h"

// Built from the section's block, not a block of its own.
class BleDistanceModelV10250214 : public RecordBlockModel {
public:
    explicit BleDistanceModelV10250214(const uint8_t* sectionBlock);
};

class BleSettingsModelV10250214 : public RecordBlockModel {
public:
    explicit BleSettingsModelV10250214(const uint8_t* block);
    ~BleSettingsModelV10250214() override;

    bool WriteBlock(uint8_t* block) override;
    bool NumbersFit(FieldRead& read) const override;

private:
    std::unique_ptr<BleDistanceModelV10250214> distance_;
};
