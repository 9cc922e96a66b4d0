// Reading a backup's "settings" of the current layout into its model: every key, the channel list
// merged by id, the optional keys, and the errors that stop the parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/shared_versions/CurrentLayout.h"
#include "tests/support/LogCapture.h"

using namespace current_layout;

namespace {

// The document of the distinct record, changed.
std::string DocumentText(const std::function<void(rapidjson::Document&)>& change) {
    // The changed document starts from a model of the distinct record, so a test case only has to
    // state what differs from a document that parses in full.
    const Record record = DistinctRecord();
    SettingsModelV10250214 source(record.data());
    rapidjson::Document doc = Document(source);
    change(doc);
    return Text(doc);
}

// The numbers derive from size, so a value tells which element and key it came from: size 300
// gives fps 301, bitrate 302 and profile 303. Members use the allocator of doc, so the result has
// to go into that same document.
rapidjson::Value Channel(rapidjson::Document& doc, int id, int size) {
    rapidjson::Value channel(rapidjson::kObjectType);
    auto& a = doc.GetAllocator();
    channel.AddMember("id", id, a).AddMember("size", size, a).AddMember("fps", size + 1, a);
    channel.AddMember("bitrate", size + 2, a).AddMember("sip", true, a);
    channel.AddMember("webrtc", false, a).AddMember("profile", size + 3, a);
    return channel;
}

// PushBack moves an element out and leaves null behind, which is why the vector is taken by value.
// The assignment at the end moves the list in the same way and replaces the whole old array.
void SetChannels(rapidjson::Document& doc, std::vector<rapidjson::Value> channels) {
    rapidjson::Value list(rapidjson::kArrayType);
    for (auto& c : channels) {
        list.PushBack(c, doc.GetAllocator());
    }
    doc["video"]["channels"] = list;
}

// Every key of a backup reaches its record place: a created model that parses the document of a
// record writes that record again.
TEST(CurrentSettingsParse, WholeDocumentRestoresEveryRecordByte) {
    const Record record = DistinctRecord();
    const std::string text = DocumentText([](rapidjson::Document&) {});
    // The model starts without the record's values, so the bytes compared below can only have come
    // through the document.
    auto model = Created();
    ASSERT_TRUE(model->FromJsonString(text.c_str(), -1));
    bool ok = false;
    const Record out = Written(*model, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, record);
    EXPECT_EQ(JsonText(*model), text);
}

TEST(CurrentSettingsParse, ChannelsAreMergedByIdAndWrittenInTheirOwnPlaces) {
    const Record record = DistinctRecord();
    SettingsModelV10250214 model(record.data());
    const std::string text = DocumentText([](rapidjson::Document& d) {
        std::vector<rapidjson::Value> channels;
        // Id 3 stands before id 1, and id 7 belongs to none of the model's channels, so matching
        // by position or appending unknown ids would fail the checks below.
        channels.push_back(Channel(d, 3, 300));
        channels.push_back(Channel(d, 7, 700));
        channels.push_back(Channel(d, 1, 100));
        SetChannels(d, std::move(channels));
    });
    ASSERT_TRUE(model.FromJsonString(text.c_str(), -1));

    rapidjson::Document doc = Document(model);
    const auto& channels = doc["video"]["channels"];
    // Still three: the element with id 7 adds no channel and does not fail the parse.
    ASSERT_EQ(channels.Size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(channels[i]["id"].GetInt(), i + 1);
    }
    EXPECT_EQ(channels[0]["size"].GetInt(), 100);
    // 300 + 3 from the element with id 3, which was first in the document but is written last.
    EXPECT_EQ(channels[2]["profile"].GetInt(), 303);

    const Record out = Written(model);
    // A channel takes 20 bytes of the record: id 1 starts at 2192, id 2 at 2212 and id 3 at 2232.
    // Byte 2244, 12 bytes into the block of id 3, is its sip flag, the one Channel() sets to true.
    EXPECT_EQ(LoadLe(out, 2192, 4), 100u);
    EXPECT_EQ(LoadLe(out, 2232, 4), 300u);
    EXPECT_EQ(out[2244], 1);
    // Channel 2 was named by no element: its bytes are those of the record.
    EXPECT_EQ(Record(&out[2212], &out[2232]), Record(&record[2212], &record[2232]));
}

TEST(CurrentSettingsParse, OptionalKeysMayBeMissingAndKeepTheirValues) {
    const Record record = DistinctRecord();
    const char* const optional[] = {
        "/face_detection/reservedAddress",  "/face_detection/request",
        "/face_detection/threshold",        "/face_detection/outMargin",
        "/ble_settings/translate_only_uid", "/ble_settings/reverse_data_order_uid"};
    const std::string text = DocumentText([&](rapidjson::Document& d) {
        for (const char* pointer : optional) {
            // Erase returns false when the pointer finds nothing, so a misspelt key fails here
            // instead of leaving the document unchanged.
            ASSERT_TRUE(rapidjson::Pointer(pointer).Erase(d));
        }
    });
    // The model already holds the record's values, so a key that fell back to a default when
    // absent would show as changed bytes.
    SettingsModelV10250214 model(record.data());
    ASSERT_TRUE(model.FromJsonString(text.c_str(), -1));
    EXPECT_EQ(Written(model), record);
    // Exactly those are optional.
    int marked = 0;
    // Ties the table to the list above: marking a seventh row as optional fails here until its key
    // is added to the list.
    for (const Row& row : kRows) {
        marked += row.optional ? 1 : 0;
    }
    EXPECT_EQ(marked, 6);
}

TEST(CurrentSettingsParse, NullValuesAreAcceptedAndKeepTheValue) {
    const Record record = DistinctRecord();
    const std::string text = DocumentText([](rapidjson::Document& d) {
        // An empty Value is JSON null, so the key stays present, unlike the erased keys of the
        // test before. Neither key is one of the six optional ones, so null is accepted for
        // required keys too.
        rapidjson::Pointer("/common/conciergeNumber").Set(d, rapidjson::Value());
        rapidjson::Pointer("/ports/httpPort").Set(d, rapidjson::Value());
    });
    SettingsModelV10250214 model(record.data());
    ASSERT_TRUE(model.FromJsonString(text.c_str(), -1));
    EXPECT_EQ(Written(model), record);
}

TEST(CurrentSettingsParse, ErrorsStopTheParseWithTheirLines) {
    struct Case {
        const char* what;
        std::function<void(rapidjson::Document&)> change;
        const char* line;
    };
    const Case cases[] = {
        {"channel without fps",
         [](rapidjson::Document& d) {
             // Id 2 is one of the model's own channels, so the element finds its match and it is
             // the absent fps that fails. The logged line comes from the list and does not name
             // the key.
             std::vector<rapidjson::Value> channels;
             channels.push_back(Channel(d, 2, 20));
             channels.back().RemoveMember("fps");
             SetChannels(d, std::move(channels));
         },
         "[E] VideoChannelsList. ProcessParsedItem error"},
        {"channel with a text id",
         [](rapidjson::Document& d) {
             std::vector<rapidjson::Value> channels;
             channels.push_back(Channel(d, 2, 20));
             // A text is refused as an id even when it spells the number of an existing channel.
             channels.back()["id"].SetString("2");
             SetChannels(d, std::move(channels));
         },
         "[E] VideoChannelsList. ProcessParsedItem error"},
        {"section missing", [](rapidjson::Document& d) { d.RemoveMember("ports"); },
         "[E] JsonObject::TryParse. error in field 'ports'"},
        {"required key missing",
         [](rapidjson::Document& d) { d["face_detection"].RemoveMember("token"); },
         "[E] JsonObject::TryParse. error in field 'token'"},
        {"section of the wrong kind", [](rapidjson::Document& d) { d["ble_settings"].SetArray(); },
         "[E] JsonObject::TryParse. error in field 'ble_settings'"},
        {"table element that is no integer",
         [](rapidjson::Document& d) {
             // The text is appended behind valid integers: one wrong element fails the parse, and
             // the line names the table's key, not the element.
             d["ukd_device"]["hundred3"].PushBack("x", d.GetAllocator());
         },
         "[E] JsonObject::TryParse. error in field 'hundred3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = DocumentText(c.change);
        auto model = Created();
        // Capturing starts after the document and the model are built, so a line found below was
        // logged by the parse.
        LogCapture capture;
        EXPECT_FALSE(model->FromJsonString(text.c_str(), -1));
        EXPECT_TRUE(capture.Contains(c.line));
    }
}

// A failed parse is not rolled back. "sip" is read before "ports", so account0 already has the
// record's text, while rtspPort keeps the created model's 0. After a false result the model can
// hold a mix of new and old values.
TEST(CurrentSettingsParse, KeysBeforeAFailureKeepTheirNewValues) {
    const std::string text = DocumentText([](rapidjson::Document& d) { d.RemoveMember("ports"); });
    auto model = Created();
    EXPECT_FALSE(model->FromJsonString(text.c_str(), -1));
    rapidjson::Document doc = Document(*model);
    EXPECT_STREQ(doc["sip"]["account0"].GetString(), "k0");
    EXPECT_EQ(doc["ports"]["rtspPort"].GetUint(), 0u);
}

}  // namespace

namespace {

// Copying one model into another keeps the list's own three channels, the ones it writes.
TEST(CurrentSettingsParse, CloneFromCopiesEveryValueIntoTheSameChannels) {
    const Record record = DistinctRecord();
    SettingsModelV10250214 source(record.data());
    auto model = Created();
    model->CloneFrom(&source);
    EXPECT_TRUE(model->Equals(&source));
    // Equals only compares the two models; writing the record also shows that the copied values
    // sit in the channels the write takes them from.
    EXPECT_EQ(Written(*model), record);
}

}  // namespace
