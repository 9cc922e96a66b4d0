// The inputs and relays of the panel as "device/di/get" and "device/do/get" publish them: three
// named items, each with its state, set from the board's bit sets; the relays list also takes a
// parsed "device/do/set" array and tells which relays it changed.
#pragma once

#include <cstdint>

#include "common/payloads/BoardStateModel.h"

// Three items named by the subclass, item i standing for bit i.
class BoardStateList : public BoardStateItems {
public:
    // Bit i gives item i state 0 or 1.
    void SetBits(uint16_t bits);
    // Bit i set when item i has state 1.
    uint16_t GetBits() const;

protected:
    explicit BoardStateList(const char* const names[3]);
};

class InputsStateList : public BoardStateList {
public:
    InputsStateList();
};

class RelaysStateList : public BoardStateList {
public:
    RelaysStateList();
    // A parsed item is copied into the held item of its name (other names are dropped); an item
    // whose state changes is marked.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    // Bit i set when item i was marked; reading clears the marks.
    uint16_t TakeChangedMask();

private:
    uint16_t changed_ = 0;
};
