// The call-type groups every process decides by: which leg goes first, which types carry a line
// number or a later leg, and which an alias may carry at all. The table walks each range's ends.
#include <gtest/gtest.h>

#include "common/payloads/CallValues.h"

namespace {

struct CallTypeCase {
    int type;
    bool voipFirst;
    bool lineFirst;
    bool lineLeg;
    bool lineNumber;
    bool laterLeg;
    bool known;
};

TEST(CallTypesTest, EveryTypeFallsInItsGroups) {
    const CallTypeCase cases[] = {
        {CALL_TYPE_VOIP, true, false, false, false, false, true},
        {CALL_TYPE_LINE, false, true, true, true, false, true},
        {CALL_TYPE_VOIP_AND_LINE, true, false, true, true, false, true},
        {CALL_TYPE_VOIP_THEN_LINE_10S, true, false, false, true, true, true},
        {CALL_TYPE_VOIP_THEN_LINE_120S, true, false, false, true, true, true},
        {CALL_TYPE_LINE_THEN_VOIP_10S, false, true, true, true, true, true},
        {CALL_TYPE_LINE_THEN_VOIP_120S, false, true, true, true, true, true},
        {CALL_TYPE_LINE_THEN_VOIP_120S + 1, false, false, false, false, false, false},
        {CALL_TYPE_VOIP_SECOND_ACCOUNT, true, false, false, false, false, true},
        {CALL_TYPE_LOCAL_VOIP, true, false, false, false, false, true},
        {CALL_TYPE_BLOCKED, false, false, false, false, false, true},
        {CALL_TYPE_DUAL, true, false, false, false, false, true},
        {CALL_TYPE_DUAL + 1, false, false, false, false, false, false},
        {-1, false, false, false, false, false, false},
    };
    for (const CallTypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(IsVoipFirstCallType(c.type), c.voipFirst);
        EXPECT_EQ(IsLineFirstCallType(c.type), c.lineFirst);
        EXPECT_EQ(HasLineLegCallType(c.type), c.lineLeg);
        EXPECT_EQ(HasLineNumberCallType(c.type), c.lineNumber);
        EXPECT_EQ(HasLaterLegCallType(c.type), c.laterLeg);
        EXPECT_EQ(IsKnownCallType(static_cast<unsigned>(c.type)), c.known);
    }
}

}  // namespace
