/*
 * Runs Log() with one text argument at a time and compares what its hook received with the exact
 * line expected. LinesOf() gives each call its own LogCapture and returns the whole list, so a
 * line that was split, repeated or lost fails the comparison too.
 */
#include "json/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

// The lines the hook saw for one Log() call with one text argument.
std::vector<std::string> LinesOf(const char* format, const std::string& argument) {
    LogCapture capture;
    Log(format, argument.c_str());
    return capture.Lines();
}

TEST(LogTest, ControlCharactersAreEscapedSoALineStaysOneLine) {
    struct Case {
        const char* name;
        const char* format;
        std::string argument;
        std::string expected;
    };
    // The literals with hex codes are split because a hex escape takes in all hex digits after it:
    // "\x01b" would be the single character 0x1B. A backslash already in the text is not doubled,
    // so a typed \n and an escaped line feed read the same in the log.
    const Case cases[] = {
        {"forged line", "[I] Settings changed. Username:%s, From:web", "bob\n[E] forged",
         "[I] Settings changed. Username:bob\\n[E] forged, From:web"},
        {"forged event", "[I] user=%s", "x\r\n[H] EVENT:302: The panel booted up",
         "[I] user=x\\r\\n[H] EVENT:302: The panel booted up"},
        {"tab", "[N] %s", "a\tb", "[N] a\\tb"},
        {"other codes", "[W] %s",
         "a\x01"
         "b\x1B[2Jc\x7F"
         "d\x1F",
         "[W] a\\x01b\\x1B[2Jc\\x7Fd\\x1F"},
        {"trailing line feed of the format", "[E] can't start %s\n", "HTTP server",
         "[E] can't start HTTP server"},
        {"only one trailing line feed goes", "[I] user=%s\n", "x\n", "[I] user=x\\n"},
        {"line feeds inside the format", "[C] \n\n/* %s start */\n", "Marlisk",
         "[C] \\n\\n/* Marlisk start */"},
        {"backslash and UTF-8 unchanged", "[I] %s", "C:\\n \xD0\x96", "[I] C:\\n \xD0\x96"},
        {"empty", "%s", "", ""},
        {"lone line feed", "%s", "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinesOf(c.format, c.argument), std::vector<std::string>{c.expected});
    }
}

TEST(LogTest, LongLinesReachTheHookWhole) {
    for (size_t length : {1000u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'v');
        EXPECT_EQ(LinesOf("[E] %s", text), std::vector<std::string>{"[E] " + text});

        std::string forged = text + "\n[E] forged\x01";
        EXPECT_EQ(LinesOf("[E] %s\n", forged),
                  std::vector<std::string>{"[E] " + text + "\\n[E] forged\\x01"});
    }
}

// Every length around the short-line buffer, with and without escapes that push the line over it.
TEST(LogTest, LinesAroundTheShortBufferSizeStayWhole) {
    for (size_t length = 1000; length < 1100; ++length) {
        SCOPED_TRACE(length);
        std::string text(length, 'w');
        ASSERT_EQ(LinesOf("%s", text), std::vector<std::string>{text});
        ASSERT_EQ(LinesOf("%s\n", text), std::vector<std::string>{text});
        std::string escaped = text;
        // One raw character becomes four, so length 1000 gives a line of 1003. This edit comes
        // before the one at index 5, which lengthens the string by one more and would shift the
        // later position.
        escaped.replace(length - 10, 1, "\\x02");
        std::string raw = text;
        raw[length - 10] = '\x02';
        ASSERT_EQ(LinesOf("%s", raw), std::vector<std::string>{escaped});
        escaped.replace(5, 1, "\\r");
        raw[5] = '\r';
        ASSERT_EQ(LinesOf("%s", raw), std::vector<std::string>{escaped});
    }
}

}  // namespace
