/*
 * Keeps three named items in step with a bit word, item i with bit i, in both directions. For
 * relays, parsed items pass through ProcessParsedItem, which writes the new states and collects a
 * mark for each changed item, until TakeChangedMask hands the marks over and clears them.
 */
#include "intercom/periph/BoardStateLists.h"

#include <cstring>

#include "common/payloads/ScriptValues.h"

namespace {
constexpr int kItemCount = 3;
const char* const kInputNames[kItemCount] = {"Input A", "Input B", "Input C"};
}  // namespace

BoardStateList::BoardStateList(const char* const names[3]) {
    for (int i = 0; i < kItemCount; ++i) {
        items.push_back(new BoardStateItem(names[i], 0));
    }
}

void BoardStateList::SetBits(uint16_t bits) {
    for (int i = 0; i < kItemCount && i < static_cast<int>(items.size()); ++i) {
        // Overwrites the state without marking a change; bits above 2 are ignored, so 0x0D gives
        // the states 1, 0, 1.
        static_cast<BoardStateItem*>(items[i])->state->value = (bits >> i) & 1;
    }
}

uint16_t BoardStateList::GetBits() const {
    uint16_t bits = 0;
    for (int i = 0; i < kItemCount && i < static_cast<int>(items.size()); ++i) {
        if (static_cast<BoardStateItem*>(items[i])->state->value == 1) {
            bits |= static_cast<uint16_t>(1u << i);
        }
    }
    return bits;
}

InputsStateList::InputsStateList() : BoardStateList(kInputNames) {}

// The board's relays are the first outputs.
RelaysStateList::RelaysStateList() : BoardStateList(kScriptOutputNames) {}

bool RelaysStateList::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    auto* parsed = static_cast<BoardStateItem*>(item);
    const bool taken = parsed != nullptr && parsed->FromJson(element, read);
    if (taken) {
        for (int i = 0; i < kItemCount && i < static_cast<int>(items.size()); ++i) {
            auto* held = static_cast<BoardStateItem*>(items[i]);
            if (strcmp(held->name->value, parsed->name->value) == 0) {
                if (held->state->value != parsed->state->value) {
                    // Marks add up until taken: an item named twice stays marked even if the
                    // second entry restores the old state.
                    changed_ |= static_cast<uint16_t>(1u << i);
                }
                held->state->value = parsed->state->value;
                break;
            }
        }
    }
    // The parsed item is owned here and freed whether it was taken or not.
    delete parsed;
    return taken;
}

uint16_t RelaysStateList::TakeChangedMask() {
    const uint16_t mask = changed_;
    changed_ = 0;
    return mask;
}
