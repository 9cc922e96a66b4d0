/*
 * Checks the photo event list model from JSON text to log line. Text enters through FromJsonString
 * and leaves through JsonText, and a second model filled from that output must equal the first.
 * LogChanges takes the previous settings as text, so the last test feeds it unreadable text and
 * null and expects no change line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/PhotoEventsSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(PhotoEventsSettingsModel, DefaultIsTheEmptyListAndTextRoundTrips) {
    PhotoEventsSettingsModel model;
    EXPECT_EQ("{\"photoEvents\":[]}", JsonText(model));

    ASSERT_TRUE(model.FromJsonString("{\"photoEvents\":[3,1,-2]}", -1));
    EXPECT_EQ((std::vector<int>{3, 1, -2}), model.photoEvents->value->items);
    const std::string stored = JsonText(model);
    EXPECT_EQ("{\"photoEvents\":[3,1,-2]}", stored);

    PhotoEventsSettingsModel reread;
    ASSERT_TRUE(reread.FromJsonString(stored.c_str(), -1));
    EXPECT_TRUE(reread.Equals(&model));

    // One element of the wrong type fails the whole parse, even though the 1 before it is a valid
    // number.
    PhotoEventsSettingsModel bad;
    EXPECT_FALSE(bad.FromJsonString("{\"photoEvents\":[1,\"x\"]}", -1));
}

TEST(PhotoEventsSettingsModel, ChangeLineShowsBothLists) {
    PhotoEventsSettingsModel now;
    ASSERT_TRUE(now.FromJsonString("{\"photoEvents\":[1,2]}", -1));
    LogCapture capture;
    now.LogChanges("{\"photoEvents\":[1]}");
    EXPECT_EQ(
        std::vector<std::string>{
            "[I] Photo events, field: photoEvents, old value:[1], new value:[1,2]"},
        capture.Lines());
}

TEST(PhotoEventsSettingsModel, UnreadablePreviousTextWritesNoChangeLine) {
    PhotoEventsSettingsModel now;
    // A record field filled to the brim without a terminator is read only within its size.
    std::vector<char> unterminated(PhotoEventsSettingsModel::kTextSize + 16, '[');
    const char* const cases[] = {"", "not json", "{\"photoEvents\":7}", "{}", unterminated.data()};
    for (const char* text : cases) {
        // The last case has no terminator, so strnlen keeps the trace label from running past the
        // buffer.
        SCOPED_TRACE(std::string(text, strnlen(text, 40)));
        LogCapture capture;
        now.LogChanges(text);
        // Other log lines are tolerated here; only the change line is ruled out. The null case
        // below is stricter and allows no line at all.
        for (const std::string& line : capture.Lines()) {
            EXPECT_EQ(std::string::npos, line.find("Photo events")) << line;
        }
    }
    LogCapture capture;
    now.LogChanges(nullptr);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
