// Sound upload and deletion in process: the size limits per topic, replacing a stored sound, the
// temporary file that keeps the earlier upload when a write falls short, and deletion.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "log/Log.h"
#include "services/sound/SoundUploadHandler.h"
#include "tests/services_sound/SoundTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace sound_test;

// Drives the sound upload handler directly, with its files kept under a scratch root. Send hands a
// topic and payload to OnMessage as a received message would be, and the cases then judge the
// outcome by the folder listing, the stored bytes and the captured log. One case calls
// SaveSoundFile in a forked child, because the file size limit it sets would otherwise hold for
// the whole test process. Names sorts its listing, since directory iteration has no fixed order.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The upper limits are exclusive: 262143 bytes pass and 262144 (256 x 1024) do not, with the same
// edge at 102400 and 51200 for the smaller limits. Zero and negative lengths are refused even on a
// known topic, and a topic that is not an upload of the table is refused at any ordinary size,
// here 10.
TEST(SoundUploadSizeTest, EachTopicHasItsLimitAndAnEmptySoundIsRefused) {
    struct Case {
        const char* topic;
        int length;
        bool allowed;
    };
    const Case cases[] = {
        {"sound/upload/dopen", 262143, true},
        {"sound/upload/dopen", 262144, false},
        {"sound/upload/dopen", 1, true},
        {"sound/upload/dopen", 0, false},
        {"sound/upload/dopen", -1, false},
        {"sound/upload/error", 102399, true},
        {"sound/upload/error", 102400, false},
        {"sound/upload/keypressed", 102400, false},
        {"sound/upload/ringing", 262143, true},
        {"sound/upload/customsituat", 262144, false},
        {"sound/upload/extremesituat", 262143, true},
        {"sound/upload/notifytenants", 262144, false},
        {"sound/upload/endconversation", 51199, true},
        {"sound/upload/endconversation", 51200, false},
        {"sound/delete", 10, false},
        {"sound/upload/other", 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoundUploadHandler::IsSizeAllowed(c.topic, c.length), c.allowed)
            << c.topic << " " << c.length;
    }
}

class SoundUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        std::filesystem::create_directories(storage_);
    }
    // The payload travels as pointer and length, so sound data may hold zero bytes.
    void Send(const char* topic, const std::string& payload) {
        handler_.OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }

    ScratchRoot root_;
    // Members are initialised in declaration order, so root_ has to stay above this path, and
    // connection_ above the handler built from it.
    std::string storage_ = root_.Path() + "/storage1";
    LogCapture log_;
    MqttConnection connection_;
    SoundUploadHandler handler_{connection_};
};

// The second upload is far shorter than the first: writing over the old file without cutting it
// would leave 4995 of the 5000 old bytes behind "short".
TEST_F(SoundUploadTest, AStoredSoundIsReplacedWholeAndKeptPrivate) {
    Send("sound/upload/error", std::string(5000, 'a'));
    Send("sound/upload/error", "short");
    EXPECT_EQ(ReadBytes(storage_ + "/VError.pcm"), "short");
    struct stat st {};
    ASSERT_EQ(stat((storage_ + "/VError.pcm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the sound, no temporary file left behind.
    EXPECT_EQ(Names(storage_), std::vector<std::string>{"VError.pcm"});
    EXPECT_TRUE(log_.WaitFor("[I] Saving sound file with size = 5"));
    EXPECT_TRUE(log_.WaitFor("[C] File successfully uploaded"));
}

TEST_F(SoundUploadTest, AFolderThatCannotTakeTheFileLogsPathAndReason) {
    // This remove takes only an empty folder, which holds here because nothing has been uploaded
    // yet. The logged path is the device's own, without the scratch root in front.
    std::filesystem::remove(storage_);
    Send("sound/upload/ringing", "pcm");
    EXPECT_TRUE(
        log_.WaitFor("[E] Couldn't open file [/storage1/Ringing.pcm] for writing! Reason: No "
                     "such file or directory"))
        << ::testing::PrintToString(log_.Lines());
    EXPECT_FALSE(log_.Contains("[C] File successfully uploaded"));
}

TEST_F(SoundUploadTest, AShortWriteKeepsTheEarlierUploadAndLeavesNoPart) {
    Send("sound/upload/error", "earlier");
    // The file size limit of a child cuts its write short, as a full file system would.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogCapture log;
        // Without this the write past the limit would kill the child by signal; ignored, it fails
        // with an error that the save has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // The limit of 1000 bytes lies below the 5000 of the sound, so the write cannot complete.
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string sound(5000, 'b');
        bool saved = SoundUploadHandler::SaveSoundFile("/storage1/VError.pcm", sound.data(),
                                                       static_cast<int>(sound.size()));
        bool logged = log.Contains(
            "[E] File [/storage1/VError.pcm] cannot be loaded, there is not enough memory");
        // Leaves at once, so that the child never returns into the test runner. Status 0 needs
        // both the refused save and its log line.
        _exit(!saved && logged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that crashed from one that ended with a failed check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(storage_ + "/VError.pcm"), "earlier");
    EXPECT_EQ(Names(storage_), std::vector<std::string>{"VError.pcm"});
}

TEST_F(SoundUploadTest, DeletionRemovesOnlyAnUploadedSoundOfTheTable) {
    Send("sound/upload/ringing", "ring");
    Send("sound/upload/dopen", "door");
    log_.Clear();
    struct Case {
        std::string payload;
        bool deleted;
    };
    // The rows run in order on the same two uploads: the first 6 deletes a file, so the second
    // finds none. 258 does not fit a byte, its low eight bits being 2, and still deletes the other
    // upload. A number given as text deletes nothing.
    const Case cases[] = {
        {R"({"msg":3})", false},
        {R"({"msg":7})", false},
        {R"({"msg":12})", false},
        {R"({"msg":"6"})", false},
        {"{", false},
        {R"({"msg":6})", true},
        {R"({"msg":6})", false},
        {R"({"msg":258})", true},
    };
    for (const Case& c : cases) {
        Send("sound/delete", c.payload);
        EXPECT_EQ(log_.Contains("[C] File successfully deleted"), c.deleted) << c.payload;
        // Cleared after each row, or an earlier deletion's line would count for the next one.
        log_.Clear();
    }
    EXPECT_TRUE(Names(storage_).empty());
    // The folder itself is never taken for a sound.
    EXPECT_TRUE(std::filesystem::is_directory(storage_));
}

}  // namespace
