// The plain file class: opening modes, positions, reads, writes and cutting.
#include "platform/ostrel/FileStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ostrel/FileStorageRecords.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

std::string ReadText(const std::string& path) {
    return test_support::ReadBytes(path);
}

class FileStorageTest : public ::testing::Test {
protected:
    // Each test gets its own root; the paths given to FileStorage, such as /storage0/image.bin,
    // are resolved below it.
    ScratchRoot root_;
};

TEST_F(FileStorageTest, RewriteShorterThenCutKeepsNothingOfTheOldText) {
    std::string real = root_.Make("/storage0/mqtt/passwd");
    {
        // A missing file is created on opening for writing, with size 0. The block closes it
        // before its mode is checked and it is opened again.
        FileStorage file("/storage0/mqtt/passwd", false);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.GetTotalSize(), 0);
        ASSERT_TRUE(file.Write("a long first text", 17));
    }
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    FileStorage file("/storage0/mqtt/passwd", false);
    ASSERT_TRUE(file.IsOpen());
    // Opening for writing keeps the contents.
    EXPECT_EQ(file.GetTotalSize(), 17);
    ASSERT_TRUE(file.SetCurrentPosition(0));
    ASSERT_TRUE(file.Write("short", 5));
    EXPECT_EQ(file.GetCurrentPosition(), 5);
    // The write covers the first 5 of 17 bytes and leaves the other 12 in place. Reading the file
    // while it is still open also shows that the write is not held back in the object.
    EXPECT_EQ(ReadText(real), "shortg first text");
    // Writing does not shorten the file, so a shorter rewrite needs this cut at the position where
    // it ended, here 5.
    ASSERT_TRUE(file.SetLength(file.GetCurrentPosition()));
    EXPECT_EQ(file.GetTotalSize(), 5);
    EXPECT_EQ(ReadText(real), "short");
}

TEST_F(FileStorageTest, ReadsFromPositionsAndStopsAtTheEnd) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is opened.
    std::ofstream(root_.Make("/storage0/image.bin"), std::ios::binary) << "0123456789";
    FileStorage file("/storage0/image.bin", true);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetTotalSize(), 10);

    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.GetCurrentPosition(), 4);
    ASSERT_TRUE(file.SetCurrentPosition(7));
    // From position 7 of 10 there are 3 bytes left, so the read is short. The next one gives 0 for
    // the end, while a file that is not open gives -1.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(file.SetCurrentPosition(-1));

    // A read-only file is not changed through it.
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.SetLength(0));
    EXPECT_EQ(ReadText(root_.Path() + "/storage0/image.bin"), "0123456789");
}

TEST_F(FileStorageTest, MissingFileForReadingOrFolderForWritingIsNotOpen) {
    // Opening for writing creates a missing file but not its missing folders, so both modes end up
    // not open here.
    for (bool readOnly : {true, false}) {
        FileStorage file("/no/such/folder/file", readOnly);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetTotalSize(), -1);
        EXPECT_EQ(file.GetCurrentPosition(), -1);
        char buffer[4];
        EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.SetCurrentPosition(0));
    }
    FileStorage missing("/storage0/absent.dat", true);
    EXPECT_FALSE(missing.IsOpen());
    // A read-only open must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/storage0/absent.dat"));
}

TEST_F(FileStorageTest, RecordFileCopiedByteForByteRestoresTheRecord) {
    const std::string body = "alias list body, long enough";
    ASSERT_EQ(StoreToFileStorage(0x20241028, "CallersAliasesV1.dat", body.data(), body.size(), 0),
              1);

    std::string copy;
    {
        FileStorage file("/storage0/CallersAliasesV1.dat", true);
        ASSERT_TRUE(file.IsOpen());
        // Header included, so a stored record is always above 16 bytes.
        ASSERT_EQ(file.GetTotalSize(), static_cast<int64_t>(kFileStorageHeaderSize + body.size()));
        // 28 bytes of body and the 16 of the header make a copy of 44.
        copy.resize(static_cast<size_t>(file.GetTotalSize()));
        ASSERT_EQ(file.Read(copy.data(), copy.size()), file.GetTotalSize());
    }
    // The record is removed first, so what is found afterwards can come from the copy alone.
    ASSERT_EQ(ClearFileStorage("CallersAliasesV1.dat", 0), 1);
    {
        FileStorage file("/storage0/CallersAliasesV1.dat", false);
        ASSERT_TRUE(file.Write(copy.data(), copy.size()));
    }
    // Zeroed at the start, so a present of 1 must have been set by the call.
    FileStorageInfo info{};
    GetFileStorageInfo("CallersAliasesV1.dat", &info, 0);
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.version, 0x20241028u);
    std::string read(body.size(), '\0');
    ASSERT_EQ(ReadFromFileStorage(0x20241028, "CallersAliasesV1.dat", read.data(), read.size(), 0),
              1);
    EXPECT_EQ(read, body);
}

}  // namespace
