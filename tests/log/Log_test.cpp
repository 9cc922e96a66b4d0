/*
 * Checks logging at its two ends: the LogTest cases read the lines a hook receives, and the
 * SystemLogTest cases read the records that arrive on a local socket and the copy on standard
 * error. Log() takes no handle, so the hook, the identity and the connection are state shared by
 * the whole process, and a test has to set up what it needs and undo it. The socket tests pair a
 * LogDaemonProbe with OpenSystemLog() on the same path, write lines, then compare the received
 * records with the identity and text expected.
 */
#include "log/Log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/SystemLogProbe.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// The lines the hook saw for one Log() call with one text argument.
std::vector<std::string> LinesOf(const char* format, const std::string& argument) {
    // The capture must exist before Log() runs, and its lines are taken out before it is destroyed
    // on return.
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
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Their neighbours ending in A7 and AA,
    // and a sequence cut after two bytes, must pass unchanged, so a match needs all three bytes.
    // Tabs and escape codes are kept when they come from the format and escaped when they come
    // from an argument, while line feeds and separators are escaped from both, apart from one
    // final line feed.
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
        {"line and paragraph separators", "[I] user=%s", "a\xE2\x80\xA8[E] b\xE2\x80\xA9[E] c",
         "[I] user=a\\u2028[E] b\\u2029[E] c"},
        {"next line and page breaks", "[I] %s",
         "a\xC2\x85"
         "b\x0B"
         "c\x0C"
         "d",
         "[I] a\\u0085b\\x0Bc\\x0Cd"},
        {"other separators unchanged", "[I] %s",
         "a\xE2\x80\xA7"
         "b\xE2\x80\xAA",
         "[I] a\xE2\x80\xA7"
         "b\xE2\x80\xAA"},
        {"cut sequence unchanged", "[I] %s", "a\xE2\x80", "[I] a\xE2\x80"},
        {"the format's colour codes stay", "[W] \x1B[0;31m%s\x1B[0;39m", "stop\x1B[2J",
         "[W] \x1B[0;31mstop\\x1B[2J\x1B[0;39m"},
        {"the format's tab stays, its separator does not", "[I] a\tb\xE2\x80\xA8%s", "c",
         "[I] a\tb\\u2028c"},
        {"empty", "%s", "", ""},
        {"lone line feed", "%s", "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinesOf(c.format, c.argument), std::vector<std::string>{c.expected});
    }
}

// Each argument is formatted by itself so that only arguments are escaped: every kind of
// conversion must still read as printf writes it.
template <typename... Args>
void ExpectAsPrintf(const char* format, Args... args) {
    // snprintf cuts its result to 511 characters here, so a longer case would fail against the
    // full line from Log(). Cases must also avoid control characters in arguments and a final line
    // feed, which Log() changes and printf does not.
    char expected[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(expected, sizeof expected, format, args...);
    LogCapture capture;
    Log(format, args...);
#pragma GCC diagnostic pop
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{expected}) << format;
}

TEST(LogTest, ConversionsFormatAsPrintfDoes) {
    // The short forms must narrow the int they are passed: 70000 prints as 4464 with %hd (70000 -
    // 65536), and 300 as 44 with %hhd (300 - 256).
    ExpectAsPrintf("[I] %d %i %5d %-5d| %+d %05d %hd %hhd", -7, 8, 42, 42, 3, -12, 70000, 300);
    ExpectAsPrintf("[I] %ld %lld %zu %zd %ju %td", -1L, 1LL << 40, static_cast<size_t>(9),
                   static_cast<ssize_t>(-9), static_cast<uintmax_t>(5), static_cast<ptrdiff_t>(-2));
    ExpectAsPrintf("[I] %u %x %X %#x %o %08X %lu %llx", 4000000000u, 255u, 255u, 255u, 8u, 0xABCu,
                   7UL, 0xFFFFFFFFFFULL);
    ExpectAsPrintf("[I] %f %.2f %e %g %10.3f %Lf", 1.5, 2.345, 12345.678, 0.0001, 3.14159,
                   static_cast<long double>(2.5));
    ExpectAsPrintf("[I] %c%c %s|%10s|%-6s|%.3s|%%|100%%", 'o', 'k', "s", "right", "left",
                   "cutting");
    // A star takes an int argument of its own ahead of the value, so %*.*f uses up three: 8, 2 and
    // 1.005. Miscounting them would shift the arguments of later conversions. The first three give
    // 42 padded to width 6, "ab" padded to 5 on the right, and "xy".
    ExpectAsPrintf("[I] %*d|%-*s|%.*s|%*.*f", 6, 42, 5, "ab", 2, "xyz", 8, 2, 1.005);
    ExpectAsPrintf("[I] %d|%ld|%u|%lu|%zu|%d", INT_MIN, LONG_MIN, UINT_MAX, ULONG_MAX, SIZE_MAX, 0);
    ExpectAsPrintf("[I] no conversions");
    // %m takes no argument and prints the message for errno. It is read once by snprintf and once
    // by Log(), so nothing between the two may change it.
    errno = ENOENT;
    ExpectAsPrintf("[E] clock: %m");
    // With no text between the conversions, the pieces must join directly, as "a1b".
    ExpectAsPrintf("%s%d%s", "a", 1, "b");
}

TEST(LogTest, LongLinesReachTheHookWhole) {
    for (size_t length : {1000u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text(length, 'v');
        EXPECT_EQ(LinesOf("[E] %s", text), std::vector<std::string>{"[E] " + text});

        // The added tail is 12 characters raw and 16 once escaped, so the escaped line is longer
        // than the text printf would produce.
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
        // The edit near the end goes first, since the one at index 5 makes the string longer and
        // would move this position. For length 1000 the line grows to 1003, then to 1004.
        escaped.replace(length - 10, 1, "\\x02");
        std::string raw = text;
        raw[length - 10] = '\x02';
        ASSERT_EQ(LinesOf("%s", raw), std::vector<std::string>{escaped});
        escaped.replace(5, 1, "\\r");
        raw[5] = '\r';
        ASSERT_EQ(LinesOf("%s", raw), std::vector<std::string>{escaped});
    }
}

// The system log on a socket of the test's own, never the machine's.
class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemLogEnabled(true); }
    // TearDown() also runs when an ASSERT ends a test early, so the connection does not carry over
    // to the next test. The scratch directory still exists at this point, because root_ is
    // destroyed with the fixture.
    void TearDown() override { CloseSystemLog(); }

    std::string SocketPath() const { return root_.Path() + "/log"; }
    std::string ErrorPath() const { return root_.Path() + "/stderr"; }

    ScratchRoot root_;
};

TEST_F(SystemLogTest, LinesHaveTheCLibraryFormsOnTheSocketAndOnStandardError) {
    struct Case {
        std::string line;
        int pri;  // user facility (8) plus the level's priority
    };
    // For example, [E] is 8 + 3 = 11 and [I] is 8 + 6 = 14. The [H] tag, untagged text and an
    // empty line all count as informational.
    const Case cases[] = {
        {"[C] DeviceId: abc", 10},
        {"[E] DataMigrations. args error", 11},
        {"[W] Recreate default account", 12},
        {"[N] notice", 13},
        {"[I] Settings changed. Username:admin, From:Web", 14},
        {"[H] EVENT:302: The panel booted up", 14},
        {"no tag", 14},
        {"", 14},
        {std::string(5000, 'x'), 14},
    };
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copied to standard error" : "without the copy");
        const char* ident = copy ? "Intercom" : "Quenta";
        LogDaemonProbe daemon(SocketPath());
        ASSERT_TRUE(daemon.Bound());
        OpenSystemLog(ident, copy, SocketPath().c_str());
        StandardErrorFile error(ErrorPath());
        std::string expectedError;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line.substr(0, 40));
            // The record's header carries a time, and the clock may pass to the next second during
            // the call, so both bounds are handed to the check.
            time_t before = time(nullptr);
            // The format holds no tag, so the priority has to come from the finished line. Passing
            // the text as an argument also keeps a percent sign in it from being read as a
            // conversion.
            Log("%s", c.line.c_str());
            time_t after = time(nullptr);
            std::string record;
            ASSERT_TRUE(daemon.Receive(&record));
            EXPECT_EQ(AfterSystemLogHeader(record, c.pri, before, after),
                      std::string(ident) + ": " + c.line);
            if (copy) {
                expectedError += std::string(ident) + ": " + c.line + "\n";
            }
        }
        // Without the copy expectedError stays empty, so this also proves that nothing was written
        // to standard error.
        EXPECT_EQ(error.Take(), expectedError);
        // The second pass opens again without closing and still expects 1, so opening must start
        // the count afresh.
        EXPECT_EQ(SystemLogConnectAttempts(), 1u);
    }
}

TEST_F(SystemLogTest, ConnectionIsKeptAndMadeAgainWhenTheDaemonRestarts) {
    // Nothing is bound to the path yet. The count of 1 after fifty lines therefore means that
    // opening makes no attempt and the first line connects.
    OpenSystemLog("Intercom", false, SocketPath().c_str());
    std::string record;
    {
        LogDaemonProbe daemon(SocketPath());
        ASSERT_TRUE(daemon.Bound());
        for (int i = 0; i < 50; ++i) {
            Log("[I] line %d", i);
            // Reading each record before the next line is written keeps the socket's queue from
            // filling up.
            ASSERT_TRUE(daemon.Receive(&record));
        }
        EXPECT_EQ(SystemLogConnectAttempts(), 1u);
        // The old probe must stop before the new one binds the same path. The logger still holds a
        // connection to the old socket, so its next send fails and leads to the second attempt.
        daemon.Stop();
        LogDaemonProbe restarted(SocketPath());
        ASSERT_TRUE(restarted.Bound());
        // The first line after the restart is not lost: the failed send connects again at once.
        Log("[E] after the restart");
        ASSERT_TRUE(restarted.Receive(&record));
        EXPECT_NE(record.find("Intercom: [E] after the restart"), std::string::npos) << record;
        EXPECT_EQ(SystemLogConnectAttempts(), 2u);
    }

    // A daemon listening on a stream socket gets records ended by a NUL.
    LogDaemonProbe stream(SocketPath(), SOCK_STREAM);
    ASSERT_TRUE(stream.Bound());
    OpenSystemLog("Intercom", false, SocketPath().c_str());
    time_t before = time(nullptr);
    Log("[W] over a stream");
    // Both lines are written before either is read. A stream keeps no record boundaries, so only
    // the NUL lets the probe tell them apart.
    Log("[I] and another");
    time_t after = time(nullptr);
    ASSERT_TRUE(stream.Receive(&record));
    EXPECT_EQ(AfterSystemLogHeader(record, 12, before, after), "Intercom: [W] over a stream");
    ASSERT_TRUE(stream.Receive(&record));
    EXPECT_EQ(AfterSystemLogHeader(record, 14, before, after), "Intercom: [I] and another");
}

TEST_F(SystemLogTest, WithNothingListeningItTriesAtMostOnceASecond) {
    OpenSystemLog("Intercom", true, SocketPath().c_str());
    StandardErrorFile error(ErrorPath());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i) {
        Log("[I] nobody listens %d", i);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(SystemLogConnectAttempts(), 1u);
    // The division drops the fraction: a loop of 0.3 s allows 1 attempt, one of 2.5 s allows 3.
    EXPECT_LE(SystemLogConnectAttempts(),
              1u + static_cast<unsigned>(elapsed / std::chrono::seconds(1)));
    // Standard error still gets every line.
    std::string copied = error.Take();
    EXPECT_NE(copied.find("Intercom: [I] nobody listens 0\n"), std::string::npos);
    EXPECT_NE(copied.find("Intercom: [I] nobody listens 499\n"), std::string::npos);

    // A daemon that comes up later gets the lines from the next attempt on.
    LogDaemonProbe daemon(SocketPath());
    ASSERT_TRUE(daemon.Bound());
    // Waits out the one-second pause between attempts with 100 ms to spare. Without it the next
    // line could fall inside the pause and never reach the daemon.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Log("[I] now someone does");
    std::string record;
    ASSERT_TRUE(daemon.Receive(&record));
    EXPECT_NE(record.find("Intercom: [I] now someone does"), std::string::npos) << record;
}

// What a hook of the test's own saw.
std::vector<std::string>& HookedLines() {
    // Static storage lets a hook that captures nothing reach the vector. It outlives a test pass,
    // so it has to be cleared before use.
    static std::vector<std::string> lines;
    return lines;
}

TEST_F(SystemLogTest, LinesWrittenTogetherArriveAsLogWritesEach) {
    // Each line its own record with its own priority, in order, over a datagram or a stream
    // socket; a line too long for one datagram is dropped alone.
    const std::string tooLong(300000, 'z');
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagrams" : "stream");
        LogDaemonProbe daemon(SocketPath(), type);
        ASSERT_TRUE(daemon.Bound());
        OpenSystemLog("Quenta", true, SocketPath().c_str());
        StandardErrorFile error(ErrorPath());
        HookedLines().clear();
        SetLogHook([](int, const char* line) { HookedLines().push_back(line); });
        // FormatLogLine() does the escaping and drops the final line feed, so LogLines() is given
        // finished text. The oversized line is used only for datagrams; the stream pass puts a
        // short third line in its place.
        const std::string lines[] = {
            FormatLogLine("[N] Authentication, username: %s, status: %d", "a\nb", 200),
            FormatLogLine("[E] second %s", "x"),
            FormatLogLine("%s", type == SOCK_DGRAM ? tooLong.c_str() : "[I] third"),
            FormatLogLine("[W] fourth"),
            FormatLogLine("[I] fifth\n"),
        };
        EXPECT_EQ("[N] Authentication, username: a\\nb, status: 200", lines[0]);
        EXPECT_EQ("[I] fifth", lines[4]);
        // One call writes the whole batch, so a single pair of times bounds all five records.
        time_t before = time(nullptr);
        LogLines(lines, 5);
        time_t after = time(nullptr);
        const int priorities[] = {13, 11, 14, 12, 14};
        std::string expectedError;
        for (size_t i = 0; i < 5; ++i) {
            // Added before the skip below, because the oversized line is still expected on
            // standard error and in the hook. Only its socket record is missing, and the fourth
            // line must be the next one received.
            expectedError += "Quenta: " + lines[i] + "\n";
            if (lines[i] == tooLong) {
                continue;
            }
            std::string record;
            ASSERT_TRUE(daemon.Receive(&record)) << i;
            EXPECT_EQ(AfterSystemLogHeader(record, priorities[i], before, after),
                      "Quenta: " + lines[i]);
        }
        EXPECT_EQ(error.Take(), expectedError);
        // Removed so that lines logged by later tests do not end up in HookedLines().
        SetLogHook(nullptr);
        EXPECT_EQ(std::vector<std::string>(std::begin(lines), std::end(lines)), HookedLines());
        // The next pass binds a socket of the other type at the same path, so this connection is
        // closed first.
        CloseSystemLog();
    }
}

TEST_F(SystemLogTest, LinesFromManyThreadsArriveWhole) {
    LogDaemonProbe daemon(SocketPath());
    ASSERT_TRUE(daemon.Bound());
    OpenSystemLog("Intercom", true, SocketPath().c_str());
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::string> records;
    // Reads while the writers run, so that the socket's queue is drained. The loop also ends when
    // Receive() fails, so a lost line shows up as a mismatch. Only this thread touches records
    // until it is joined.
    std::thread reader([&] {
        std::string record;
        while (records.size() < kThreads * kLines && daemon.Receive(&record)) {
            records.push_back(record);
        }
    });
    {
        StandardErrorFile error(ErrorPath());
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value, because the loop changes t while the thread
            // runs.
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    Log("[I] thread %d line %d %s", t, i, std::string(100 + i, 'a' + t).c_str());
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        reader.join();
        std::string copied = error.Take();
        // Sets are compared because the order of lines from different threads is not fixed.
        std::set<std::string> copiedLines;
        size_t at = 0;
        for (size_t end; (end = copied.find('\n', at)) != std::string::npos; at = end + 1) {
            copiedLines.insert(copied.substr(at, end - at));
        }
        // The loop leaves this just past the last line feed, so equality means no unfinished line
        // follows it.
        EXPECT_EQ(at, copied.size());
        std::set<std::string> expected;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kLines; ++i) {
                expected.insert("Intercom: [I] thread " + std::to_string(t) + " line " +
                                std::to_string(i) + " " + std::string(100 + i, 'a' + t));
            }
        }
        EXPECT_EQ(copiedLines, expected);
        std::set<std::string> received;
        for (const std::string& record : records) {
            // Cuts off the header, whose time varies from run to run.
            size_t ident = record.find("Intercom: ");
            ASSERT_NE(ident, std::string::npos) << record;
            received.insert(record.substr(ident));
        }
        // The reader stops at 400 records and 400 different lines are expected, so equality means
        // each arrived exactly once.
        EXPECT_EQ(received, expected);
    }
    // All the threads must share one connection, including when their first lines race to open it.
    EXPECT_EQ(SystemLogConnectAttempts(), 1u);
}

}  // namespace
