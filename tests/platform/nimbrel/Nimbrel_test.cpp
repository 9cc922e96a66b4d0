// Shared-memory segments: sharing between handles and processes, sizes, removal, name prefixes.
#include "platform/nimbrel/Nimbrel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives each test its own segment names and removes what it left behind.
class NimbrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side apart, and the counter keeps
        // the tests of one process apart: process 4242 gets panel-test-4242-0-, then
        // panel-test-4242-1-.
        static std::atomic<int> counter{0};
        prefix_ = "panel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
        setenv("PANEL_SHM_PREFIX", prefix_.c_str(), 1);
    }
    void TearDown() override {
        // These are the names the tests open with success, so a test that uses a new one must add
        // it here. Unlinking a name that is not there just fails, and the result is ignored.
        for (const char* name : {"DeviceDataAvailability", "SystemAvailability", "Other"}) {
            shm_unlink(("/" + prefix_ + name).c_str());
        }
        unsetenv("PANEL_SHM_PREFIX");
    }

    // EXPECT is used because ASSERT cannot leave a function that returns a value, so after a
    // failed lookup the caller still gets an address, null if the call did not set it.
    static uint8_t* Map(IpcSharedMemHandle handle, size_t* size) {
        void* address = nullptr;
        EXPECT_NE(RetreiveIpcSharedMemAddress(handle, &address, size), 0);
        return static_cast<uint8_t*>(address);
    }

    // Looks past the library: does the segment exist at all, even with size 0?
    bool Exists(const char* name) const {
        // Without O_CREAT the check cannot make the segment it looks for. The size query cannot
        // settle this, since the tests accept 0 from it for a missing segment.
        int fd = shm_open(("/" + prefix_ + name).c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }

    std::string prefix_;
};

TEST_F(NimbrelTest, CreatesZeroFilledAndSharesBytesBetweenHandles) {
    EXPECT_LE(GetSharedMemAllocSize("DeviceDataAvailability"), 0);
    IpcSharedMemHandle writer = OpenIpcSharedMem("DeviceDataAvailability", 130);
    ASSERT_NE(writer, 0);
    EXPECT_EQ(GetSharedMemAllocSize("DeviceDataAvailability"), 130);

    size_t size = 0;
    uint8_t* w = Map(writer, &size);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(size, 130u);
    for (size_t i = 0; i < size; ++i) {
        ASSERT_EQ(w[i], 0) << i;
    }
    // Seven bytes are the six letters and the terminator, which lets EXPECT_STREQ read the text
    // back; they fill offsets 97 to 103 of 130.
    memcpy(w + 97, "MARKER", 7);

    // An existing segment keeps its size whatever size the opener asks for.
    IpcSharedMemHandle reader = OpenIpcSharedMem("DeviceDataAvailability", 33);
    ASSERT_NE(reader, 0);
    ASSERT_NE(reader, writer);
    uint8_t* r = Map(reader, &size);
    ASSERT_EQ(size, 130u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 97), "MARKER");

    EXPECT_NE(CloseIpcSharedMem(&writer), 0);
    EXPECT_EQ(writer, 0);
    // Closing leaves the segment and its bytes.
    EXPECT_EQ(GetSharedMemAllocSize("DeviceDataAvailability"), 130);
    // The reader's mapping must outlive the writer's close, so the address taken earlier is read
    // again.
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 97), "MARKER");
    EXPECT_NE(CloseIpcSharedMem(&reader), 0);
}

TEST_F(NimbrelTest, ForkedProcessSeesTheSameBytes) {
    IpcSharedMemHandle handle = OpenIpcSharedMem("SystemAvailability", 33);
    ASSERT_NE(handle, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, because a failed gtest check here would stay in
    // the child's memory. _exit also keeps it from running exit handlers and flushing output
    // buffers copied from the parent.
    if (child == 0) {
        // A fresh open in the child, as another program would do it.
        IpcSharedMemHandle own = OpenIpcSharedMem("SystemAvailability", 33);
        void* address = nullptr;
        size_t size = 0;
        if (own == 0 || RetreiveIpcSharedMemAddress(own, &address, &size) == 0 || size != 33) {
            _exit(1);
        }
        memcpy(address, "0123456789ABCDEF0123456789ABCDEF", 33);
        CloseIpcSharedMem(&own);
        _exit(0);
    }
    int status = 0;
    // Waiting first puts the child's write before the parent's read and collects its status; exit
    // 1 from a failed open or lookup fails the check below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    size_t size = 0;
    EXPECT_STREQ(reinterpret_cast<const char*>(Map(handle, &size)),
                 "0123456789ABCDEF0123456789ABCDEF");
    CloseIpcSharedMem(&handle);
}

TEST_F(NimbrelTest, DestroyRemovesTheSegmentAndAReopenStartsAtZero) {
    IpcSharedMemHandle handle = OpenIpcSharedMem("SystemAvailability", 33);
    ASSERT_NE(handle, 0);
    size_t size = 0;
    // A nonzero byte, so that the 0 read after the reopen proves a fresh segment and not the old
    // one.
    Map(handle, &size)[0] = 'X';
    // Destroy sets the caller's handle to 0, so a copy is kept to try the released value.
    IpcSharedMemHandle stale = handle;
    EXPECT_NE(DestroyIpcSharedMem(&handle), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_LE(GetSharedMemAllocSize("SystemAvailability"), 0);
    EXPECT_FALSE(Exists("SystemAvailability"));

    // A released handle fails everywhere instead of reaching memory.
    void* address = nullptr;
    EXPECT_EQ(RetreiveIpcSharedMemAddress(stale, &address, &size), 0);
    EXPECT_EQ(CloseIpcSharedMem(&stale), 0);
    EXPECT_EQ(DestroyIpcSharedMem(&stale), 0);
    IpcSharedMemHandle zero = 0;
    EXPECT_EQ(CloseIpcSharedMem(&zero), 0);
    EXPECT_EQ(CloseIpcSharedMem(nullptr), 0);

    handle = OpenIpcSharedMem("SystemAvailability", 33);
    ASSERT_NE(handle, 0);
    EXPECT_NE(handle, stale);
    EXPECT_EQ(Map(handle, &size)[0], 0);
    DestroyIpcSharedMem(&handle);
}

TEST_F(NimbrelTest, SizeQueryAndBadOpensNeverCreate) {
    EXPECT_LE(GetSharedMemAllocSize("Other"), 0);
    EXPECT_FALSE(Exists("Other"));
    EXPECT_EQ(OpenIpcSharedMem("Other", 0), 0);
    EXPECT_FALSE(Exists("Other"));

    for (const char* name : {"", "a/b", "/Other"}) {
        EXPECT_EQ(OpenIpcSharedMem(name, 16), 0) << name;
        EXPECT_LE(GetSharedMemAllocSize(name), 0) << name;
    }
    EXPECT_EQ(OpenIpcSharedMem(nullptr, 16), 0);
    EXPECT_LE(GetSharedMemAllocSize(nullptr), 0);
    // 300 characters is more than the 255 that Linux allows in a name.
    EXPECT_EQ(OpenIpcSharedMem(std::string(300, 'n').c_str(), 16), 0);
}

TEST_F(NimbrelTest, PrefixKeepsSegmentsApart) {
    IpcSharedMemHandle mine = OpenIpcSharedMem("Other", 64);
    ASSERT_NE(mine, 0);
    EXPECT_EQ(GetSharedMemAllocSize("Other"), 64);

    // The library must follow a change of the variable between calls, as the same name now has to
    // lead to another segment.
    const std::string otherPrefix = prefix_ + "x-";
    setenv("PANEL_SHM_PREFIX", otherPrefix.c_str(), 1);
    EXPECT_LE(GetSharedMemAllocSize("Other"), 0);
    IpcSharedMemHandle theirs = OpenIpcSharedMem("Other", 16);
    ASSERT_NE(theirs, 0);
    size_t size = 0;
    Map(theirs, &size);
    EXPECT_EQ(size, 16u);
    // TearDown does not know the longer prefix, so this segment has to be removed here.
    DestroyIpcSharedMem(&theirs);

    setenv("PANEL_SHM_PREFIX", prefix_.c_str(), 1);
    EXPECT_EQ(GetSharedMemAllocSize("Other"), 64);
    DestroyIpcSharedMem(&mine);
}

}  // namespace
