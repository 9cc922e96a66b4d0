// The "photo_events" section of the current settings document (layout 0x10250214): its record
// block holds the section's own JSON text, zero-terminated, not the codes one by one.
#pragma once

#include <cstdint>
#include <memory>

#include "json/IntArray.h"
#include "shared/versions/RecordBlockModel.h"

class PhotoEventsModelV10250214 : public RecordBlockModel {
public:
    static constexpr unsigned kBlockSize = 1024;

    // A block without valid text leaves "photoEvents" empty.
    explicit PhotoEventsModelV10250214(const uint8_t* block);
    ~PhotoEventsModelV10250214() override;

    // False, with the block untouched, when the text does not fit it with its zero byte: a cut
    // text would no longer be JSON and every event would be lost on the next read.
    bool WriteBlock(uint8_t* block) override;

private:
    std::unique_ptr<IntArray> photoEvents_;
};
