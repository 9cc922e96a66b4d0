// The pair {payload length, payload CRC} of the last frame of one kind sent and not yet confirmed
// by the board's 0xA4 (or, for firmware blocks, 0xA3). Not locked: its owner guards it together
// with whatever the confirmation stops.
#pragma once

#include <cstdint>

class ZorPendingConfirmation {
public:
    // Remembers the pair of the payload just sent; an empty payload leaves nothing pending.
    void Set(const uint8_t* payload, uint16_t length);
    void Clear();
    bool IsPending() const { return length_ != 0; }
    uint16_t Length() const { return length_; }
    uint8_t Crc() const { return crc_; }

    // True when bytes 1..3 of an 0xA4 or 0xA3 frame are the pending pair.
    bool Matches(const uint8_t* frame) const;
    // Matches, and clears the pair when it does.
    bool Confirm(const uint8_t* frame);

private:
    uint16_t length_ = 0;
    uint8_t crc_ = 0;
};
