// Texts the board sends in its settings block, through the running program: a text that fills
// its field is cut before the character the field's end falls into, so that the display section
// is published as UTF-8, now and after a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/intercom/BoardProgramFixture.h"

namespace {

using namespace settings_test;

constexpr size_t kBlockSize = 7980;
constexpr size_t kMessageOffset = 7694;   // 201 bytes
constexpr size_t kPasswordOffset = 7896;  // 17 bytes

// 'a' and then two-byte characters up to size bytes: the last one straddles the field's end.
std::string Straddling(size_t size) {
    std::string text = "a";
    while (text.size() < size)
        text += "\xC3\xA9";
    return text;
}

class BoardTextsProgramTest : public BoardProgramTest {
protected:
    BoardTextsProgramTest() : BoardProgramTest("btp") {}

    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                 std::vector<std::string>{"settings/display/get"});
        ASSERT_TRUE(gets_->Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
        ASSERT_TRUE(WaitUntil([&] { return !Latest("settings/display/get").empty(); }, 60000));
    }
    void TearDown() override {
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
    }
    // The display section's texts as published, after checking the payload parses.
    static void ExpectCut(const std::string& payload) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(payload.c_str());
        ASSERT_FALSE(doc.HasParseError()) << payload;
        ASSERT_TRUE(doc.IsObject());
        EXPECT_EQ(std::string(doc["displayMessage"].GetString()), Straddling(201).substr(0, 199));
        const std::string password = doc["adminPassword"].GetString();
        if (password != "****") {
            EXPECT_EQ(password, Straddling(17).substr(0, 15));
        }
    }
};

TEST_F(BoardTextsProgramTest, TextsFillingTheirFieldsAreCutAtACharacter) {
    std::vector<uint8_t> block(kBlockSize - 4, 0);
    const std::string message = Straddling(201);
    const std::string password = Straddling(17);
    std::copy(message.begin(), message.end(), block.begin() + (kMessageOffset - 4));
    std::copy(password.begin(), password.end(), block.begin() + (kPasswordOffset - 4));
    const size_t seen = gets_->Messages().size();
    const int stores = CountOf(program_.Output(), "[I] SettingsStorage::Store with delay");
    board_.Send("event 21 " + HexBytes(block));
    ASSERT_TRUE(gets_->WaitFor(seen + 1, 60000)) << program_.Output();
    ASSERT_NO_FATAL_FAILURE(ExpectCut(Latest("settings/display/get")));

    // What was stored is what was published.
    ASSERT_TRUE(program_.WaitLog("[I] SettingsStorage::Store with delay", stores + 1, 60000))
        << program_.Output();
    program_.Stop();
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    board_.Send("hold 22");
    program_.Start();
    TestSubscriber again(broker_.Port(), {"settings/display/get"});
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(again.WaitFor(1, 60000)) << program_.Output();
    ExpectCut(again.Messages()[0].payload);
}

}  // namespace
