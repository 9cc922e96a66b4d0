// The settings documents of the 14 layouts before the current one: their sections and keys in
// order, built from a record of their layout and written back into one, key by key at the places
// of each layout's table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shared_versions/OlderLayouts.h"
#include "tests/support/LogCapture.h"

using namespace older_layouts;

namespace {

// Compares a document with a record, row by row of the layout's table. Both sides are compared as
// JSON text, so a number stored as a text differs too. A wrong value does not stop the loop, so
// one run reports all of them, but an absent key does, because there is nothing to read.
void ExpectValuesOf(const Layout& layout, const Record& record, const rapidjson::Document& doc) {
    // Only lends its allocator to the expected values, and is declared outside the loop so that it
    // outlives them.
    rapidjson::Document scratch;
    for (const Row& row : layout) {
        if (row.kind == kSection) {
            continue;
        }
        const rapidjson::Value* value = rapidjson::Pointer(row.pointer).Get(doc);
        ASSERT_NE(value, nullptr) << row.pointer;
        rapidjson::Value expected = Expected(layout, row, record, scratch.GetAllocator());
        EXPECT_EQ(Text(*value), Text(expected)) << row.pointer;
    }
}

std::vector<std::string> SectionsOf(const Layout& layout) {
    std::vector<std::string> sections;
    for (const Row& row : layout) {
        if (row.kind == kSection) {
            // Skips the leading slash of the pointer: "/ports" becomes "ports", the form of a
            // member name.
            sections.push_back(row.pointer + 1);
        }
    }
    return sections;
}

TEST(OlderSettingsDocuments, CreateGivesEachLayoutsKeysInOrderWithTheValuesOfAZeroRecord) {
    // Matched to kLayouts by index, so a layout added there needs its count at the same place
    // here.
    const int sectionCounts[] = {30, 29, 29, 28, 28, 27, 26, 26, 25, 25, 25, 25, 25, 25};
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
        const Layout& layout = kLayouts[i];
        SCOPED_TRACE(Hex(layout.version));
        auto model = Created(layout);
        ASSERT_NE(model, nullptr);
        rapidjson::Document doc = Document(*model);
        ASSERT_TRUE(doc.IsObject());

        std::vector<std::string> sections;
        for (auto& member : doc.GetObject()) {
            sections.push_back(member.name.GetString());
        }
        // The document and the table's own count are both held against the literal number, so a
        // section dropped from the model and the table alike is still noticed.
        EXPECT_EQ(sections.size(), static_cast<size_t>(sectionCounts[i]));
        EXPECT_EQ(layout.sections, sectionCounts[i]);
        // Comparing the vectors checks the order of the sections as well as their names.
        EXPECT_EQ(sections, SectionsOf(layout));

        // Leaves gathers the pointers of the document's values in document order. They must equal
        // the table's rows without the sections, so a key that is extra, absent or out of place
        // fails.
        std::vector<std::string> leaves;
        Leaves(doc, "", leaves);
        std::vector<std::string> keys;
        for (const Row& row : layout) {
            if (row.kind != kSection) {
                keys.push_back(row.pointer);
            }
        }
        EXPECT_EQ(leaves, keys);

        // Numbers 0 ("typeWiegand", "logBufSize", "sampleRate", "osdPosition" among them),
        // texts empty, flags false, channel ids 1-3.
        ExpectValuesOf(layout, Record(layout.size, 0), doc);
        // A zero record holds an empty events text, which gives an empty list and not an error.
        EXPECT_EQ(Text(*rapidjson::Pointer("/photo_events/photoEvents").Get(doc)), "[]");

        bool ok = false;
        const Record out = Written(layout, *model, &ok);
        ASSERT_TRUE(ok);
        // Differences returns the offsets that differ, so comparing with an empty list prints them
        // when the check fails.
        EXPECT_EQ(Differences(out, ZeroWritten(layout)), std::vector<int>{});
    }
}

// What each layout's document shows of its differences, told apart from the table.
TEST(OlderSettingsDocuments, SectionsHoldTheirLayoutsKeys) {
    struct Case {
        uint32_t version;
        const char* section;
        std::vector<std::string> keys;  // whole, or the last ones with a leading "..."
    };
    const Case cases[] = {
        {0x10241204,
         "/wiegand_reader",
         {"typeWiegand", "muteNotifications", "reverseDataOrder", "enableSupply"}},
        {0x10241122, "/wiegand_reader", {"typeWiegand", "muteNotifications", "reverseDataOrder"}},
        {0x10241122, "/common", {"...", "callCancelType", "conferenceType", "outputsSet"}},
        {0x10241007, "/syslog", {"server", "protocol"}},
        {0x10241004, "/video/dayTime", {"...", "gammaMode", "minRectSize"}},
        {0x10241004, "/video/nightTime", {"...", "gammaMode", "minRectSize"}},
        {0x10241004, "/ports", {"rtspPort"}},
        {0x10240906, "/free_passage_mode", {"...", "sat", "sun"}},
        {0x10240723, "/common", {"...", "callCancelType", "conferenceType"}},
        {0x10240606, "/app_audio", {"...", "sipProxyVolume", "ignoreCustomUkdAudioSettings"}},
        {0x10240514,
         "/app_audio",
         {"sipMic", "sipVolume", "ukdMic", "ukdVolume", "webrtcMic", "sipIncomingVolume",
          "sipProxyVolume"}},
        {0x10240503,
         "/ukd_audio",
         {"volume", "mic", "VQEMode", "EchoMode", "AutoMicGain", "EchoParamLine", "SampleRate",
          "anr"}},
        {0x10240503, "/audio_rtsp", {"codec", "sampleRate"}},
        {0x10240226, "/video", {"brc", "channels", "snapshotChannel", "dayTime", "nightTime"}},
        {0x10240130,
         "/nfc_reader",
         {"periodReadingMs", "disablesl3", "codeLength", "reverseDataOrder", "findReverseCode"}},
        {0x10240130,
         "/osd",
         {"showDateTime", "showName", "name", "osdPosition", "dateFormat", "use24hClock",
          "weekdays"}},
        {0x10231221, "/audio_notify", {"volume"}},
        {0x10231221, "/ukd_device", {"...", "kkmtype", "ringVolume"}},
        {0x10231123, "/display", {"welcomeDisplay", "displayMessage", "language", "adminPassword"}},
        {0x10231123,
         "/common",
         {"...", "ignoreEarlyMedia", "dtmfOutMode", "callCancelType", "conferenceType"}},
    };
    for (const Case& c : cases) {
        const Layout& layout = LayoutByVersion(c.version);
        SCOPED_TRACE(Hex(c.version) + " " + c.section);
        // A created model is enough here, because only the names and order of the keys are
        // compared, not their values.
        rapidjson::Document doc = Document(*Created(layout));
        const rapidjson::Value* section = rapidjson::Pointer(c.section).Get(doc);
        ASSERT_NE(section, nullptr);
        std::vector<std::string> keys;
        for (auto& member : section->GetObject()) {
            keys.push_back(member.name.GetString());
        }
        std::vector<std::string> expected = c.keys;
        // With a leading "..." only the last keys count. For "...", "sat", "sun" the marker is
        // dropped, two names remain, and all but the last two keys of the section are erased.
        if (expected.front() == "...") {
            expected.erase(expected.begin());
            // Has to come before the erase: with fewer keys than expected, end() minus the size
            // would point before begin().
            ASSERT_GE(keys.size(), expected.size());
            keys.erase(keys.begin(), keys.end() - expected.size());
        }
        EXPECT_EQ(keys, expected);
    }

    // "sosBacklightFlashPeriodSecs" right after "sosButtonEnable".
    for (uint32_t version : {0x10231221u, 0x10231123u}) {
        rapidjson::Document doc = Document(*Created(LayoutByVersion(version)));
        std::vector<std::string> keys;
        for (auto& member : doc["common"].GetObject()) {
            keys.push_back(member.name.GetString());
        }
        auto at = std::find(keys.begin(), keys.end(), "sosButtonEnable");
        // Both checks guard the read below: the first that the key was found, the second that
        // another key follows it.
        ASSERT_NE(at, keys.end());
        ASSERT_NE(at + 1, keys.end());
        EXPECT_EQ(*(at + 1), "sosBacklightFlashPeriodSecs") << Hex(version);
    }
}

TEST(OlderSettingsDocuments, ModelFromARecordReadsEveryKeyAndWritesTheSameBytes) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        const Record record = DistinctRecord(layout);
        auto model = Built(layout, record);
        // Checks the reading alone, against the table; the write below is then compared with the
        // record. An offset wrong in the same way in both directions would pass the round trip but
        // fail here.
        ExpectValuesOf(layout, record, Document(*model));

        bool ok = false;
        const Record out = Written(layout, *model, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Differences(out, record), std::vector<int>{});
        // Writing a second time gives the same bytes, so the write does not change the model.
        EXPECT_EQ(Written(layout, *model), out);
    }
}

// The restore's path: a created model parses the document of a record and writes that record.
TEST(OlderSettingsDocuments, WholeDocumentRestoresEveryRecordByte) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        const Record record = DistinctRecord(layout);
        // The model that gives the text is a temporary of this line; only the text carries the
        // record's values on to the created model.
        const std::string text = JsonText(*Built(layout, record));
        auto model = Created(layout);
        ASSERT_TRUE(model->FromJsonString(text.c_str(), -1));
        bool ok = false;
        const Record out = Written(layout, *model, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Differences(out, record), std::vector<int>{});
        // The text has to match as well, which covers the order of the keys and the form of the
        // values that the record bytes alone do not show.
        EXPECT_EQ(JsonText(*model), text);
    }
}

// Bytes that no key of the layout covers keep what the buffer held.
TEST(OlderSettingsDocuments, SpareBytesAreLeftAlone) {
    struct Case {
        uint32_t version;
        std::vector<int> spare;
        int sparedFrom;  // nothing written from here to the record's end; -1: none
    };
    const Case cases[] = {
        {0x10241204, {10435}, 18416},
        {0x10241122, {10434, 10831}, 18416},
        {0x10241007, {}, 17898},
        {0x10241004, {2142, 2143, 2198, 2199, 15127, 17734, 17735}, -1},
        {0x10240906, {17341}, -1},
        {0x10240723, {10441}, 17702},
        {0x10231221, {16185}, -1},
    };
    for (const Case& c : cases) {
        const Layout& layout = LayoutByVersion(c.version);
        SCOPED_TRACE(Hex(c.version));
        const Record record = DistinctRecord(layout);
        std::vector<int> spare = c.spare;
        // Adds the whole tail to the single offsets. For 0x10240723 that is 10441 and then 17702
        // up to the record's end; with -1 only the listed offsets are checked.
        if (c.sparedFrom >= 0) {
            for (int at = c.sparedFrom; at < static_cast<int>(layout.size); ++at) {
                // "ble_settings" lies after the entries of 0x10241204.
                if (c.version == 0x10241204 && at >= 19096) {
                    // Keeps the tail of this layout to 18416 through 19095, because from 19096 on
                    // the bytes are written again.
                    break;
                }
                spare.push_back(at);
            }
        }
        auto model = Built(layout, record);
        const Record out = Written(layout, *model);
        for (int at : spare) {
            // The distinct record has the fill value where the table has no row, so this first
            // checks the offset itself: if a row covered it, the next check would say nothing
            // about spare bytes.
            EXPECT_EQ(record[at], kFill) << "the table covers " << at;
            // The record is written into a buffer of its own, so the fill value here means that
            // the write passed over the byte.
            EXPECT_EQ(out[at], kFill) << at;
        }
    }
}

// A cut text would be stored as invalid JSON and every event lost on the next read: as in the
// current layout, the write fails instead.
TEST(OlderSettingsDocuments, PhotoEventsTextTooLongFailsTheWriteInEveryLayout) {
    // 200 codes of four digits with their commas make 1000 characters. With the 16 of the opening,
    // the last code's 6 and the closing 2, the text is 1024 long, one more than fits beside its
    // terminator.
    std::string codes;
    for (int i = 0; i < 200; ++i) {
        codes += "1234,";
    }
    const std::string events = "{\"photoEvents\":[" + codes + "123456]}";
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        auto model = Created(layout);
        rapidjson::Document doc = Document(*model);
        rapidjson::Document list;
        list.Parse(events.c_str());
        // The list was parsed into a document with its own allocator, so it is copied with that of
        // doc and not moved. The whole section is replaced by an object with its single key.
        doc["photo_events"].CopyFrom(list, doc.GetAllocator());
        // The parse accepts the long list; the limit of the record counts only when it is written.
        ASSERT_TRUE(model->FromJsonString(Text(doc).c_str(), -1));
        LogCapture capture;
        bool ok = true;
        const Record out = Written(layout, *model, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(capture.Contains("[E] Photo events do not fit the record"));
        // The field's place differs between layouts, so it is looked up in the table instead of
        // being a fixed offset. Its size of 1024 bytes is the same in all of them.
        const Row* row = RowOf(layout, "/photo_events/photoEvents");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::count(&out[row->offset], &out[row->offset + 1024], kFill), 1024);
    }
}

// Each layout's own section names: an older document under a newer name is refused.
TEST(OlderSettingsDocuments, DocumentNeedsItsLayoutsSectionNames) {
    const Layout& layout = LayoutByVersion(0x10240514);
    rapidjson::Document doc = Document(*Created(layout));
    doc["sip_audio"].SetNull();
    doc.RemoveMember("sip_audio");
    rapidjson::Value audio(rapidjson::kObjectType);
    // The new section is empty, but that is not what fails: the logged line names "sip_audio", the
    // required section that the document no longer has.
    doc.AddMember("system_audio", audio, doc.GetAllocator());
    LogCapture capture;
    EXPECT_FALSE(Created(layout)->FromJsonString(Text(doc).c_str(), -1));
    EXPECT_TRUE(capture.Contains("[E] JsonObject::TryParse. error in field 'sip_audio'"));

    // A section the layout does not have is not read.
    const Layout& older = LayoutByVersion(0x10240717);
    // A distinct record, not a zero one, so that a value disturbed by the extra section would show
    // in the bytes.
    const Record record = DistinctRecord(older);
    rapidjson::Document full = Document(*Built(older, record));
    rapidjson::Value door(rapidjson::kObjectType);
    door.AddMember("active", true, full.GetAllocator());
    // The section is added to an otherwise whole document, so the parse must succeed and the
    // written record must equal the one the document came from.
    full.AddMember("door_open_any_key_mode", door, full.GetAllocator());
    auto model = Created(older);
    ASSERT_TRUE(model->FromJsonString(Text(full).c_str(), -1));
    EXPECT_EQ(Differences(Written(older, *model), record), std::vector<int>{});
}

}  // namespace
