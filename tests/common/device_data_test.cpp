// The shared device data record and the system-ready marker: writers, readers in other
// processes, waits, cancellation and segments that are absent or incomplete.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/system/DeviceData.h"
#include "common/system/ReadyWait.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "platform/nimbrel/Nimbrel.h"
#include "tests/support/LogCapture.h"

namespace {

using Record = std::array<uint8_t, kDeviceDataSize>;
// Short pause between polls, so a wait in these tests notices a write or a cancel within a few
// milliseconds.
constexpr std::chrono::milliseconds kFastPoll{1};

// Byte i holds i * 7 + 3 modulo 256, so the record runs 3, 10, 17 and wraps from 255 at index 36
// to 6 at index 37. Neighbouring bytes differ, which makes a shifted or partly copied record
// compare unequal.
Record SampleRecord() {
    Record record{};
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return record;
}

// Runs body in a child process; body calls its argument once it has reached the point the parent
// waits for (Started), and its result is the child's exit status (Finish).
class Child {
public:
    using Body = std::function<int(const std::function<void()>& reportStarted)>;

    // The pipe must exist before the fork so that both processes share it. If pipe or fork fails,
    // pid_ and readFd_ stay -1, Started returns false and Finish returns -1.
    explicit Child(const Body& body) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ < 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        if (pid_ == 0) {
            alarm(10);  // a hanging wait must not hang the suite
            int writeFd = fds[1];
            // _exit ends the child here, without returning into the test runner or running the
            // destructors and exit handlers inherited from the parent.
            _exit(body([writeFd] {
                char started = 1;
                if (write(writeFd, &started, 1) != 1) {
                    _exit(100);
                }
            }));
        }
        // The parent drops its write end so that a child dying before its report leaves no writer.
        // The read in Started then sees end of file instead of blocking forever.
        close(fds[1]);
        readFd_ = fds[0];
    }
    // Reaps the child and closes the pipe even when a failed ASSERT leaves the test early.
    ~Child() { Finish(); }

    // Returns once the child reported that it started.
    bool Started() {
        char started = 0;
        return readFd_ >= 0 && read(readFd_, &started, 1) == 1;
    }
    // Blocks until the child ends. Clearing pid_ and readFd_ makes a second call, such as the one
    // from the destructor, return the stored status without waiting again.
    int Finish() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            // A child killed by a signal, for instance by its alarm, has no exit status and gives
            // -1, which no normal exit status of 0 to 255 can equal.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        if (readFd_ >= 0) {
            close(readFd_);
            readFd_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    int status_ = -1;
};

// Calls cancel until the returned stopper is destroyed, so a wait started at any moment ends.
class Canceller {
public:
    explicit Canceller(void (*cancel)())
        : thread_([this, cancel] {
              while (!done_.load()) {
                  cancel();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    // The flag has to be set before the join, or the loop in the thread would never end.
    ~Canceller() {
        done_.store(true);
        thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in declaration order and the thread
    // reads this flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Gives each test its own segment names through the environment. Forked children inherit the
// variable and therefore open the same names as the parent.
class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running at the same time, and the counter
        // separates tests within one process, as in sysdata-4711-0- and sysdata-4711-1-.
        static int counter = 0;
        prefix_ = "sysdata-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
        setenv("PANEL_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // Unlinks both names whatever the test did. For a segment that does not exist shm_unlink
        // merely fails, and the result is ignored.
        for (const char* name : {"DeviceDataAvailability", "SystemAvailability"}) {
            shm_unlink(("/" + prefix_ + name).c_str());
        }
        unsetenv("PANEL_SHM_PREFIX");
    }

    std::string prefix_;
};

TEST_F(SegmentTest, ReaderWithoutWriterGetsNothingAndCreatesNoSegment) {
    Record buffer;
    // The fill pattern shows up any byte that a failed read writes into the buffer.
    buffer.fill(0xAA);
    EXPECT_FALSE(SystemHelper::ReadDeviceData(buffer.data()));
    for (uint8_t byte : buffer) {
        ASSERT_EQ(byte, 0xAA);
    }
    EXPECT_LE(GetSharedMemAllocSize("DeviceDataAvailability"), 0);
    EXPECT_LE(GetSharedMemAllocSize("SystemAvailability"), 0);
}

TEST_F(SegmentTest, OtherProcessReadsExactlyTheWrittenRecord) {
    const Record written = SampleRecord();
    for (bool readerFirst : {true, false}) {
        SCOPED_TRACE(readerFirst ? "reader waits before the write" : "reader starts after it");
        // Clears the record left by the previous round, so the reader-first round really starts
        // without data.
        SystemHelper::WriteDeviceData(nullptr);
        if (!readerFirst) {
            SystemHelper::WriteDeviceData(written.data());
        }
        // Expectations failing in the child would not reach the parent's test result, so each
        // failure has its own exit code: 1 for the wrong first state, 2 for a failed wait, 3 for
        // different bytes.
        Child reader([&](const std::function<void()>& reportStarted) {
            Record seen{};
            // This read comes before the report, and the parent writes only after the report, so
            // in the reader-first round it cannot see the new record.
            bool readyBefore = SystemHelper::ReadDeviceData(seen.data());
            reportStarted();
            if (readyBefore != !readerFirst) {
                return 1;
            }
            // Wipes what the first read may have delivered, so the comparison below depends on the
            // wait alone.
            seen.fill(0);
            if (!SystemHelper::WaitDeviceData(seen.data(), kFastPoll)) {
                return 2;
            }
            return seen == written ? 0 : 3;
        });
        ASSERT_TRUE(reader.Started());
        if (readerFirst) {
            SystemHelper::WriteDeviceData(written.data());
        }
        EXPECT_EQ(reader.Finish(), 0);
    }
}

TEST_F(SegmentTest, IncompleteSegmentsAreNotReady) {
    const Record written = SampleRecord();
    struct Case {
        const char* name;
        size_t segmentSize;
        bool recordCopied;
    } cases[] = {
        {"segment shorter than record and marker", 100, false},
        {"full-size segment without marker", 130, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemHelper::WriteDeviceData(nullptr);
        IpcSharedMemHandle handle = OpenIpcSharedMem("DeviceDataAvailability", c.segmentSize);
        ASSERT_NE(handle, 0);
        void* address = nullptr;
        size_t size = 0;
        ASSERT_NE(RetreiveIpcSharedMemAddress(handle, &address, &size), 0);
        // Copies no more than the mapping holds, because the segment may be smaller than a record.
        memcpy(address, written.data(), kDeviceDataSize < size ? kDeviceDataSize : size);

        Record buffer;
        buffer.fill(0x5C);
        EXPECT_FALSE(SystemHelper::ReadDeviceData(buffer.data()));
        if (c.recordCopied) {
            // A false result does not promise an untouched buffer: with a full-size segment the
            // bytes are copied although the marker is missing. Callers must go by the return
            // value.
            EXPECT_EQ(buffer, written);
        } else {
            for (uint8_t byte : buffer) {
                ASSERT_EQ(byte, 0x5C);
            }
            // The writer leaves a segment too small for the marker alone as well.
            Record other{};
            other.fill(0x11);
            SystemHelper::WriteDeviceData(other.data());
            EXPECT_EQ(memcmp(address, written.data(), kDeviceDataSize), 0);
            EXPECT_EQ(GetSharedMemAllocSize("DeviceDataAvailability"), 100);
        }
        CloseIpcSharedMem(&handle);
    }
}

TEST_F(SegmentTest, RemovedRecordIsAbsentAndLeavesBufferAlone) {
    const Record written = SampleRecord();
    SystemHelper::WriteDeviceData(written.data());
    Record buffer{};
    ASSERT_TRUE(SystemHelper::ReadDeviceData(buffer.data()));
    ASSERT_EQ(buffer, written);

    // Writing null removes the segment, after which a read behaves as if there had never been a
    // record.
    SystemHelper::WriteDeviceData(nullptr);
    EXPECT_LE(GetSharedMemAllocSize("DeviceDataAvailability"), 0);
    buffer.fill(0x5C);
    EXPECT_FALSE(SystemHelper::ReadDeviceData(buffer.data()));
    for (uint8_t byte : buffer) {
        ASSERT_EQ(byte, 0x5C);
    }
}

TEST(ReadyWaitTest, LogsAfterEvery21UnsuccessfulPolls) {
    struct Case {
        int readyAtPoll;
        // The expected count is (readyAtPoll - 1) / 21, since the successful poll is not counted:
        // 21 gives 20 / 21 = 0, 22 gives 1, and 64 gives 63 / 21 = 3.
        size_t lines;
    } cases[] = {{1, 0}, {21, 0}, {22, 1}, {42, 1}, {43, 2}, {64, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readyAtPoll);
        LogCapture capture;
        std::atomic<bool> waiting{true};
        int polls = 0;
        EXPECT_TRUE(PollUntilReady([&] { return ++polls == c.readyAtPoll; }, waiting,
                                   std::chrono::milliseconds(0), "[I] waiting for x"));
        EXPECT_EQ(polls, c.readyAtPoll);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>(c.lines, "[I] waiting for x"));
    }
}

TEST_F(SegmentTest, DeviceDataWaitLogsUntilTheRecordArrives) {
    LogCapture capture;
    const Record written = SampleRecord();
    std::thread writer([&] {
        // Holds the record back until two lines were logged, which forces the wait through its
        // logging path.
        while (capture.Lines().size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        SystemHelper::WriteDeviceData(written.data());
    });
    Record seen{};
    // An EXPECT, not an ASSERT: returning before the join would destroy a joinable thread and
    // terminate the program.
    EXPECT_TRUE(SystemHelper::WaitDeviceData(seen.data(), kFastPoll));
    writer.join();
    EXPECT_EQ(seen, written);
    std::vector<std::string> lines = capture.Lines();
    // More than two lines are possible, as the wait can log again before the writer notices the
    // second one.
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "[I] waiting for device data ready");
    }
}

TEST_F(SegmentTest, CancelledWaitsEndWithoutDataOrSegment) {
    {
        Canceller canceller(&SystemHelper::CancelWaitDeviceData);
        Record buffer{};
        EXPECT_FALSE(SystemHelper::WaitDeviceData(buffer.data(), kFastPoll));
    }
    {
        Canceller canceller(&CancelWaitForSystemReady);
        EXPECT_EQ(WaitForSystemReady(kFastPoll), 0);
    }
    EXPECT_LE(GetSharedMemAllocSize("DeviceDataAvailability"), 0);
    EXPECT_LE(GetSharedMemAllocSize("SystemAvailability"), 0);
}

TEST_F(SegmentTest, SystemReadyMarkerReachesWaitingProcessAndCanBeWithdrawn) {
    Child waiter([](const std::function<void()>& reportStarted) {
        // Reported before the wait because the wait blocks, so the parent learns only that the
        // child is about to wait.
        reportStarted();
        return WaitForSystemReady(kFastPoll) == 1 ? 0 : 1;
    });
    ASSERT_TRUE(waiter.Started());
    // Gives the child time to enter the wait. The outcome is the same if it is late, since a
    // marker already set also ends a wait, as checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(SetSystemReady(true), 0);
    EXPECT_EQ(waiter.Finish(), 0);
    EXPECT_EQ(GetSharedMemAllocSize("SystemAvailability"), 33);
    EXPECT_EQ(WaitForSystemReady(kFastPoll), 1);

    SetSystemReady(false);
    EXPECT_LE(GetSharedMemAllocSize("SystemAvailability"), 0);
    // A segment of the right size without the marker is not ready.
    IpcSharedMemHandle handle = OpenIpcSharedMem("SystemAvailability", 33);
    ASSERT_NE(handle, 0);
    CloseIpcSharedMem(&handle);
    // With no marker present only a cancel can end this wait.
    Canceller canceller(&CancelWaitForSystemReady);
    EXPECT_EQ(WaitForSystemReady(kFastPoll), 0);
}

// A stop that comes before the wait began is not lost (a signal taken during start-up).
TEST_F(SegmentTest, CancelBeforeTheWaitEndsItAtOnce) {
    CancelWaitForSystemReady();
    // No Canceller runs here, so this returns only if the earlier cancel was remembered.
    EXPECT_EQ(WaitForSystemReady(kFastPoll), 0);
    SystemHelper::CancelWaitDeviceData();
    Record buffer{};
    EXPECT_FALSE(SystemHelper::WaitDeviceData(buffer.data(), kFastPoll));
}

}  // namespace
