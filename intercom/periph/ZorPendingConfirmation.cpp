#include "intercom/periph/ZorPendingConfirmation.h"

#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorProtocol.h"

void ZorPendingConfirmation::Set(const uint8_t* payload, uint16_t length) {
    length_ = payload != nullptr ? length : 0;
    crc_ = length_ != 0 ? ZorProtocolCrc(payload, length_) : 0;
}

void ZorPendingConfirmation::Clear() {
    length_ = 0;
    crc_ = 0;
}

bool ZorPendingConfirmation::Matches(const uint8_t* frame) const {
    if (frame == nullptr || length_ == 0) {
        return false;
    }
    const uint16_t length = GetLe16(frame + 1);
    return length == length_ && frame[3] == crc_;
}

bool ZorPendingConfirmation::Confirm(const uint8_t* frame) {
    if (!Matches(frame)) {
        return false;
    }
    Clear();
    return true;
}
