// The rules behind the panel status: the status text pieces, night by the day and night times,
// the free-passage schedule and the door-left-open time inside an output script.
#include "intercom/board/PanelStatusRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outputscript/DoorOpenTime.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace PanelStatusRules;

// Bits 0 and 1 report what is in order, so their pieces appear when the bits are clear: 0x0000
// yields "No keypad!" and "NFC not secured.", while 0x0001 yields just the second. Higher bits
// work the other way and add their piece when set. "Ready" stands in for a text that would have no
// pieces, as with 0x0003 and a zero identity flag.
TEST(PanelStatusRulesTest, StatusTextPiecesInTheirOrder) {
    struct Case {
        uint16_t flags;
        uint8_t identityFlag;
        bool certificates;
        const char* text;
    };
    // Pieces are joined as they stand and each brings its own trailing space, so the expected
    // texts end in a space unless they are "Ready".
    const Case cases[] = {
        {0x0003, 0, true, "Ready"},
        {0x0003, 1, true, "System Fault. "},
        {0x0003, 1, false, "System Fault. No 'IoT Cloud' certificates! "},
        {0x0000, 1, false,
         "No keypad! NFC not secured. System Fault. No 'IoT Cloud' certificates! "},
        {0x0001, 0, true, "NFC not secured. "},
        // Every mode piece, in the table's order rather than by bit value.
        {0x07FF, 0, true,
         "Scripts has error. In EMERGENCY mode. In CUSTOM mode. In auto key collection mode. "
         "In door opening mode with any key. In free passage mode. Notify tenants. KB-77 alive. "},
        // The face-detection pause bit has no piece.
        {0x0013, 0, true, "Ready"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusText(c.flags, c.identityFlag, c.certificates), c.text)
            << std::hex << c.flags;
    }
}

// 27000 is 07:30 and 77400 is 21:30. Night begins at nightStart itself and stops at dayStart
// itself, so 77400 is night and 27000 is day. With the two swapped, night falls within one date,
// and 50000 (13:53) belongs to it. Equal times mean there is no night.
TEST(PanelStatusRulesTest, NightByDayAndNightTimes) {
    struct Case {
        uint32_t dayStart;
        uint32_t nightStart;
        // Second of the day, from midnight. It is compared by minute: 26999 / 60 is minute 449,
        // one short of the 450 that 27000 gives.
        long second;
        bool night;
    };
    const Case cases[] = {
        {27000, 77400, 27000, false},  // day begins
        {27000, 77400, 26999, true},   // seconds count by the whole minute: 07:29
        {27000, 77400, 77399, false},
        {27000, 77400, 77400, true},
        {27000, 77400, 0, true},
        // The day across midnight.
        {77400, 27000, 27000, true},
        {77400, 27000, 26999, false},
        {77400, 27000, 77400, false},
        {77400, 27000, 50000, true},
        {30000, 30000, 10, false},
        {30000, 30000, 30000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNightByTime(c.dayStart, c.nightStart, c.second), c.night)
            << c.dayStart << " " << c.nightStart << " " << c.second;
    }
}

constexpr long kDay = 86400;
// 2024-01-01 was a Monday.
constexpr long kMonday = 1704067200;

// A run from 22:00 to 06:00 with Monday and Tuesday set. The end is smaller than the start, which
// is what makes the run cross midnight.
FreePassageBlock NightShift() {
    FreePassageBlock block = {};
    block.active = 1;
    block.outputsSet = 0x02;
    block.selectTime = 1;
    block.startTime = 22 * 3600;
    block.endTime = 6 * 3600;
    block.mon = 1;
    block.tue = 1;
    return block;
}

// Both dates touched by a run must be set. Monday 23:00 needs Monday and Tuesday, and Tuesday
// 05:00 needs the same pair, so both are Active; Tuesday 23:00 would need Wednesday too.
TEST(PanelStatusRulesTest, FreePassageAcrossMidnightNeedsTheNeighbouringDay) {
    const FreePassageBlock block = NightShift();
    struct Case {
        long when;
        FreePassageState state;
    };
    const Case cases[] = {
        {kMonday + 23 * 3600, FreePassageState::Active},
        {kMonday + kDay + 5 * 3600, FreePassageState::Active},
        // Sunday is not set: Monday's early hours belong to no run.
        {kMonday + 5 * 3600, FreePassageState::Inactive},
        // Tuesday evening runs into Wednesday, which is not set.
        {kMonday + kDay + 23 * 3600, FreePassageState::Inactive},
        {kMonday + 12 * 3600, FreePassageState::Inactive},
        {kMonday + 2 * kDay + 5 * 3600, FreePassageState::Inactive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FreePassageAt(block, c.when), c.state) << (c.when - kMonday) / 3600;
    }
    // The hour checked here is Active in the first case above, so the cleared flag alone turns the
    // result.
    FreePassageBlock off = block;
    off.active = 0;
    EXPECT_EQ(FreePassageAt(off, kMonday + 23 * 3600), FreePassageState::Inactive);
}

// The end time is inclusive to the second: 18:00:00 still counts and 18:00:01 does not.
TEST(PanelStatusRulesTest, FreePassageDatesAndSameDayTimes) {
    FreePassageBlock block = {};
    block.active = 1;
    block.mon = block.tue = block.wed = block.thu = block.fri = block.sat = block.sun = 1;
    block.selectTime = 1;
    block.startTime = 8 * 3600;
    block.endTime = 18 * 3600;
    EXPECT_EQ(FreePassageAt(block, kMonday + 8 * 3600), FreePassageState::Active);
    EXPECT_EQ(FreePassageAt(block, kMonday + 18 * 3600), FreePassageState::Active);
    EXPECT_EQ(FreePassageAt(block, kMonday + 18 * 3600 + 1), FreePassageState::Inactive);

    // The dates narrow the daily hours to Tuesday and Wednesday. Before the start date the answer
    // is Inactive rather than Expired, since the section is still to come.
    block.selectDate = 1;
    block.startDate = kMonday + kDay;
    block.endDate = kMonday + 2 * kDay;
    EXPECT_EQ(FreePassageAt(block, kMonday + 9 * 3600), FreePassageState::Inactive);
    EXPECT_EQ(FreePassageAt(block, kMonday + kDay + 9 * 3600), FreePassageState::Active);
    // endDate is Wednesday's midnight, yet 09:00 that day is Active: the end date counts as a
    // whole day.
    EXPECT_EQ(FreePassageAt(block, kMonday + 2 * kDay + 9 * 3600), FreePassageState::Active);
    // Past the end date the section is to be switched off, whatever the time.
    EXPECT_EQ(FreePassageAt(block, kMonday + 3 * kDay + 2 * 3600), FreePassageState::Expired);
}

TEST(PanelStatusRulesTest, DoorOpenTimeReplacesTheWaitBeforeTheSignal) {
    const std::string good = "void unlock_command(){out(1);wait(5000);signal(9);out(0);}";
    struct Case {
        std::string script;
        ScriptTimeResult result;
    };
    // Each refused script breaks one step of the search: the marker signal(9), a wait( before it,
    // digits between the brackets, nothing but digits there, the length of the result, and last
    // the parsing of the script.
    const Case cases[] = {
        {good, ScriptTimeResult::Replaced},
        {"void unlock_command(){out(1);}", ScriptTimeResult::NoMarker},
        {"void unlock_command(){out(1);x);signal(9);}", ScriptTimeResult::NoPrefix},
        {"void unlock_command(){wait();signal(9);}", ScriptTimeResult::NoNumber},
        {"void unlock_command(){wait(5s);signal(9);}", ScriptTimeResult::BadTime},
        {"void unlock_command(){out(1);wait(5000);signal(9);out(0);" + std::string(1500, ' ') + "}",
         ScriptTimeResult::TooLong},
        {"void unlock_command(){wait(5000);signal(9);relay(1)}", ScriptTimeResult::NoParse},
    };
    LogCapture log;
    for (const Case& c : cases) {
        std::string out = "untouched";
        // The size passed includes the terminating zero here; the last call of this test leaves it
        // out.
        EXPECT_EQ(ReplaceDoorOpenTime(c.script.c_str(), c.script.size() + 1, 30, out), c.result)
            << c.script;
        if (c.result != ScriptTimeResult::Replaced) {
            // A refusal must leave the caller's text alone, so a caller can keep using what it
            // had.
            EXPECT_EQ(out, "untouched");
        }
    }
    std::string out;
    ASSERT_EQ(ReplaceDoorOpenTime(good.c_str(), good.size() + 1, 30, out),
              ScriptTimeResult::Replaced);
    // The time is given in seconds and the script waits in milliseconds: 30 becomes 30000.
    EXPECT_EQ(out, "void unlock_command(){out(1);wait(30000);signal(9);out(0);}");
    // The last wait before the marker is the one replaced; a field without its terminator ends
    // at its size.
    char field[64];
    const char* twoWaits = "void unlock_command(){wait(1);out(1);wait(2);signal(9);}";
    memcpy(field, twoWaits, strlen(twoWaits));
    // The text fills 56 of the 64 bytes and no zero follows it, so reading past the given size
    // would pick up undefined bytes. One second becomes wait(1000), and the earlier wait(1) stays.
    ASSERT_EQ(ReplaceDoorOpenTime(field, strlen(twoWaits), 1, out), ScriptTimeResult::Replaced);
    EXPECT_EQ(out, "void unlock_command(){wait(1);out(1);wait(1000);signal(9);}");
}

}  // namespace
