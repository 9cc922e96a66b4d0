// The video section through the running program: its published form on a fresh root, channel
// updates by id, refused sets, change lines, and the section kept across a restart.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using rapidjson::Document;
using rapidjson::Value;

constexpr const char* kGet = "settings/video/get";
constexpr const char* kSet = "settings/video/set";

// Members come out in document order without whitespace, so two sections can be compared as plain
// strings, byte for byte.
std::string Write(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function that yields
// a value. After a parse error the caller still gets the document, with the text in the failure
// message.
Document Parsed(const std::string& text) {
    Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Keeps the order of the text, so comparing the result with a list also pins the order in which
// members are published.
std::vector<std::string> MemberNames(const Value& object) {
    std::vector<std::string> names;
    for (const auto& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

// The set message carrying the published section text changed by edit.
std::string SetFrom(const std::string& published, const std::function<void(Document&)>& edit) {
    // Parsing anew gives every edit its own copy, so no change leaks from one set message into the
    // next.
    Document settings = Parsed(published);
    edit(settings);
    return "{\"username\":\"installer\",\"interface\":1,\"settings\":" + Write(settings) + "}";
}

class VideoSettingsProgramTest : public ::testing::Test {
protected:
    // The subscriber starts once the program has connected, and its first message becomes the
    // baseline. The tests count from there: message 0 is the section before any set, and
    // WaitFor(2) means one accepted change.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        gets_ = std::make_unique<TestSubscriber>(broker_.Port(), std::vector<std::string>{kGet});
        ASSERT_TRUE(gets_->Start());
        ASSERT_TRUE(gets_->WaitFor(1));
    }

    // Calling back() needs at least one message, which SetUp has already waited for.
    std::string Latest() const { return gets_->Messages().back().payload; }

    // The order of these members matters: program_ is built from root_ and broker_, so both must
    // be declared before it. Destruction runs backwards, ending the subscriber and the program
    // before the broker and the root.
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
};

TEST_F(VideoSettingsProgramTest, FreshSectionChannelsByIdAndRefusedSets) {
    const std::string fresh = Latest();
    Document section = Parsed(fresh);
    EXPECT_EQ((std::vector<std::string>{"brc", "channels", "snapshotChannel", "dayTime",
                                        "nightTime", "use5m", "allMediaRotate"}),
              MemberNames(section));
    ASSERT_TRUE(section["channels"].IsArray());
    ASSERT_EQ(3u, section["channels"].Size());
    for (int i = 0; i < 3; ++i) {
        const Value& channel = section["channels"][i];
        EXPECT_EQ(
            (std::vector<std::string>{"id", "size", "fps", "bitrate", "sip", "webrtc", "profile"}),
            MemberNames(channel));
        EXPECT_EQ(i + 1, channel["id"].GetInt());
    }
    // The expected log line below starts from 1280x720, which is code 6, so the test stops here if
    // the default differs.
    ASSERT_EQ(6, section["channels"][1]["size"].GetInt());

    // Refused: nothing published, nothing logged as changed.
    const std::vector<std::function<void(Document&)>> refused = {
        [](Document& d) { d["brc"].SetInt(7); },
        [](Document& d) {
            // Erasing the first two leaves channel 3 at index 0. It keeps its id, and size 6 is
            // not allowed for that channel.
            Value& channels = d["channels"];
            channels.Erase(channels.Begin(), channels.Begin() + 2);
            channels[0]["size"].SetInt(6);
        },
        [](Document& d) { d["dayTime"]["irExposureWindow"].SetUint(4); },
        [](Document& d) { d["nightTime"]["irExposureWindow"].SetUint(181); },
    };
    // Each edit starts from the fresh section, so one bad value alone must cause the refusal.
    // Exposure windows 4 and 181 lie one step outside the range 5 to 180.
    for (const auto& edit : refused) {
        ASSERT_TRUE(broker_.Publish(kSet, SetFrom(fresh, edit)));
    }

    // Only channel 2, and a channel 4 that does not exist.
    ASSERT_TRUE(broker_.Publish(kSet, SetFrom(fresh, [](Document& d) {
                                    // The array goes from 1, 2, 3 to 2, 3, then to 2, and ends as
                                    // 2, 4. Channels 1 and 3 are absent from the message and must
                                    // keep their values.
                                    Value& channels = d["channels"];
                                    Value unknown;
                                    // A deep copy is needed because rapidjson assignment moves
                                    // values, and it must be taken before the erases shift the
                                    // elements.
                                    unknown.CopyFrom(channels[2], d.GetAllocator());
                                    unknown["id"].SetInt(4);
                                    unknown["size"].SetInt(1);
                                    channels.Erase(channels.Begin());
                                    channels.Erase(channels.Begin() + 1);
                                    channels[0]["size"].SetInt(5);
                                    channels.PushBack(unknown, d.GetAllocator());
                                })));
    ASSERT_TRUE(gets_->WaitFor(2)) << program_.Log();
    // A later change is published after anything the ones before it brought.
    const std::string changed = gets_->Messages()[1].payload;
    ASSERT_TRUE(broker_.Publish(
        kSet, SetFrom(changed, [](Document& d) { d["nightTime"]["irMode"].SetInt(2); })));
    ASSERT_TRUE(gets_->WaitFor(3)) << program_.Log();
    // One baseline and two accepted sets make three messages. Had any of the four refused sets
    // been published, the count would be higher.
    ASSERT_EQ(3u, gets_->Messages().size());
    // Applying the same two edits to the fresh text shows that nothing else moved: no channel 4
    // appears, and channels 1 and 3 are intact.
    Document expected = Parsed(fresh);
    expected["channels"][1]["size"].SetInt(5);
    EXPECT_EQ(Write(expected), changed);
    expected["nightTime"]["irMode"].SetInt(2);
    EXPECT_EQ(Write(expected), Latest());

    const std::string log = program_.Log();
    EXPECT_EQ(2, CountOf(log, "[I] Settings changed. Username:installer, From:Web")) << log;
    EXPECT_EQ(1, CountOf(log,
                         "[I] Video, Channel 2, field: size, old value:1280x720, "
                         "new value:720x576"))
        << log;
    EXPECT_EQ(1, CountOf(log, "[I] Video, Night time, field: irMode")) << log;
    // Together with the two lines matched above, this total leaves no room for a change line about
    // another field.
    EXPECT_EQ(2, CountOf(log, "[I] Video")) << log;
    EXPECT_EQ(0, CountOf(log, "[E] Video")) << log;
}

TEST_F(VideoSettingsProgramTest, NightChangeIsLoggedAndKeptAcrossRestart) {
    ASSERT_TRUE(broker_.Publish(
        kSet, SetFrom(Latest(), [](Document& d) { d["nightTime"]["irMode"].SetInt(2); })));
    ASSERT_TRUE(gets_->WaitFor(2)) << program_.Log();
    const std::string changed = Latest();
    EXPECT_EQ(2, Parsed(changed)["nightTime"]["irMode"].GetInt());
    // Waiting, instead of reading the log once, allows the line to appear later than the published
    // message.
    ASSERT_TRUE(
        program_.WaitLog("[I] Video, Night time, field: irMode, old value:Auto, "
                         "new value:Off"))
        << program_.Log();

    MainSettingsRecord stored;
    // The record is stored with a delay, so reading it before this line appears could still find
    // the previous contents.
    ASSERT_TRUE(program_.WaitLog("[I] SettingsStorage::Store with delay", 1, 60000));
    ASSERT_TRUE(ReadStoredRecord(stored));
    // Copied to a local because EXPECT_EQ takes its arguments by reference, which a field of a
    // packed record does not allow.
    const int32_t storedMode = stored.video.nightTime.irMode;
    EXPECT_EQ(2, storedMode);
    EXPECT_EQ(255, program_.Stop());

    // A fresh broker holds nothing: what arrives comes from the restarted program's record.
    gets_.reset();
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
    // Built after the broker's restart so that it takes the port the broker has now.
    TestSubscriber again(broker_.Port(), {kGet});
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(again.WaitFor(1));
    EXPECT_EQ(changed, again.Messages()[0].payload);
}

}  // namespace
