/*
 * Derives the panel's status text, its night state and its free-passage state from values the
 * caller passes in. The functions keep no state and read no clock, so they can be called in any
 * order and from any thread. Times of day are seconds since midnight, and dates are compared with
 * the midnight of the current day. Expired is just an answer: the section passed in is constant,
 * and switching it off is left to the caller.
 */
#include "intercom/board/PanelStatusRules.h"

#include <cstdlib>
#include <cstring>

#include "common/text/DateTimeHelper.h"

namespace PanelStatusRules {

namespace {

constexpr long kDay = 86400;
constexpr int kDaysPerWeek = 7;

// Day 0 is Sunday. The double modulo lets callers pass a neighbouring day unchecked: -1 becomes 6,
// Saturday, and 7 becomes 0, Sunday.
bool DayFlag(const FreePassageBlock& block, int day) {
    const uint8_t flags[kDaysPerWeek] = {block.sun, block.mon, block.tue, block.wed,
                                         block.thu, block.fri, block.sat};
    return flags[((day % kDaysPerWeek) + kDaysPerWeek) % kDaysPerWeek] != 0;
}

}  // namespace

std::string StatusText(uint16_t modeFlags, uint8_t identityFlag, bool cloudCertificates) {
    struct Piece {
        uint16_t flag;
        bool whenSet;
        const char* text;
    };
    // The table's order is the order in the text. The keypad and NFC pieces appear when their flag
    // is clear, so flags of 0 give both and flags of 0x03 give neither.
    static const Piece kPieces[] = {
        {kKeypadPresent, false, "No keypad! "},
        {kNfcSecured, false, "NFC not secured. "},
        {kScriptError, true, "Scripts has error. "},
        {kEmergency, true, "In EMERGENCY mode. "},
        {kCustom, true, "In CUSTOM mode. "},
        {kAutoKeyCollection, true, "In auto key collection mode. "},
        {kAnyKey, true, "In door opening mode with any key. "},
        {kFreePassage, true, "In free passage mode. "},
        {kAnalogNotify, true, "Notify tenants. "},
        {kKb77Alive, true, "KB-77 alive. "},
    };
    std::string text;
    for (const Piece& piece : kPieces) {
        if (((modeFlags & piece.flag) != 0) == piece.whenSet) {
            text += piece.text;
        }
    }
    if (identityFlag != 0) {
        text += "System Fault. ";
    }
    if (!cloudCertificates) {
        text += "No 'IoT Cloud' certificates! ";
    }
    return text.empty() ? "Ready" : text;
}

bool IsNightByTime(uint32_t dayStart, uint32_t nightStart, long secondOfDay) {
    // Seconds are cut off, so 22:00:59 (79259) counts as 22:00 (79200). Equal day and night times
    // mean no night at all.
    const long t = secondOfDay - secondOfDay % 60;
    if (dayStart < nightStart) {
        return t < static_cast<long>(dayStart) || t >= static_cast<long>(nightStart);
    }
    if (dayStart > nightStart) {
        return t >= static_cast<long>(nightStart) && t < static_cast<long>(dayStart);
    }
    return false;
}

FreePassageState FreePassageAt(const FreePassageBlock& block, long now) {
    if (block.active == 0) {
        return FreePassageState::Inactive;
    }
    const long today = now - DateTimeHelper::GetTimeSec(now);
    const long t = DateTimeHelper::GetTimeSec(now);
    const int day = DateTimeHelper::GetDayOfWeek(now);
    // The end day itself still counts. This test precedes the weekday test, so an elapsed range is
    // reported as Expired on a day that is switched off too.
    if (block.selectDate != 0 && static_cast<long>(block.endDate) < today) {
        return FreePassageState::Expired;
    }
    if (!DayFlag(block, day)) {
        return FreePassageState::Inactive;
    }
    if (block.selectTime != 0) {
        const long start = block.startTime;
        const long end = block.endTime;
        bool inside;
        // For 22:00 to 06:00, Monday at 23:00 needs Monday and Tuesday set, and Tuesday at 01:00
        // needs the same two.
        if (start <= end) {
            inside = start <= t && t <= end;
        } else {
            // Across midnight: the evening belongs to a run that goes on tomorrow, the early
            // morning to one begun yesterday.
            inside = (t > start && DayFlag(block, day + 1)) || (t < end && DayFlag(block, day - 1));
        }
        if (!inside) {
            return FreePassageState::Inactive;
        }
    }
    if (block.selectDate != 0 && static_cast<long>(block.startDate) > today) {
        return FreePassageState::Inactive;
    }
    return FreePassageState::Active;
}

}  // namespace PanelStatusRules
