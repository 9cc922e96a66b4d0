// The older layouts' tables against the record's layout table that the migration steps use, and
// the models against the steps: a current record taken down layout by layout reads the same in
// each older model as in the current one, on the keys both carry and the steps keep.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsLayouts.h"
#include "storage/MainSettingsMigrations.h"
#include "tests/shared_versions/CurrentLayout.h"
#include "tests/shared_versions/OlderLayouts.h"

using namespace older_layouts;

namespace {

// The block of the record's layout table that holds a section.
const std::map<std::string, MainBlock::Id> kBlockOfSection = {
    {"sip", MainBlock::Sip},
    {"system_audio", MainBlock::SystemAudio},
    {"sip_audio", MainBlock::SipAudio},
    {"video", MainBlock::Video},
    {"device_io", MainBlock::DeviceIo},
    {"common", MainBlock::Common},
    {"iot_cloud", MainBlock::IotCloud},
    {"wiegand_reader", MainBlock::WiegandReader},
    {"nfc_reader", MainBlock::NfcReader},
    {"ftp", MainBlock::Ftp},
    {"photo_events", MainBlock::PhotoEvents},
    {"syslog", MainBlock::Syslog},
    {"ftp_updates", MainBlock::FtpUpdates},
    {"ftp_backup", MainBlock::FtpBackup},
    {"face_detection", MainBlock::FaceDetection},
    {"display", MainBlock::Display},
    {"security", MainBlock::Security},
    {"app_audio", MainBlock::AppAudio},
    {"ukd_audio", MainBlock::UkdAudio},
    {"audio_notify", MainBlock::AudioNotify},
    {"osd", MainBlock::Osd},
    {"audio_rtsp", MainBlock::AudioRtsp},
    {"ukd_device", MainBlock::UkdDevice},
    {"ukd_notify_mode", MainBlock::UkdNotifyMode},
    {"auto_key_collection_mode", MainBlock::AutoKeyCollection},
    {"door_open_any_key_mode", MainBlock::DoorOpenAnyKey},
    {"free_passage_mode", MainBlock::FreePassage},
    {"incoming_call", MainBlock::IncomingCall},
    {"web_rtc", MainBlock::WebRtc},
    {"ports", MainBlock::Ports},
    {"motion_detection", MainBlock::MotionDetection},
    {"ble_settings", MainBlock::Ble},
};

TEST(OlderLayoutTables, BlockStartsAgreeWithTheRecordsLayoutTable) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        const MainLayout* record = FindMainLayout(layout.version);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->size, layout.size);

        std::set<int> blocks;
        for (const Row& row : layout) {
            if (row.kind != kSection) {
                continue;
            }
            auto block = kBlockOfSection.find(row.pointer + 1);
            ASSERT_NE(block, kBlockOfSection.end()) << row.pointer;
            EXPECT_EQ(static_cast<int>(record->Offset(block->second)), row.offset) << row.pointer;
            EXPECT_EQ(record->blocks[block->second], row.width) << row.pointer;
            blocks.insert(block->second);
        }
        // Every other block of the layout belongs to no section: the broker rights entries.
        for (int b = 0; b < MainBlock::Count; ++b) {
            if (record->blocks[b] != 0 && blocks.count(b) == 0) {
                EXPECT_EQ(b, MainBlock::Users) << "block " << b;
            }
        }
    }
}

TEST(OlderLayoutTables, MigrationTableHoldsEachLayoutsSizeAndFactory) {
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        const MigrationEntry* entry = nullptr;
        for (uint32_t i = 1; i < MainSettingsMigrations.count; ++i) {
            if (entries[i].version == layout.version) {
                entry = &entries[i];
            }
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->size(), layout.size);
        EXPECT_EQ(entry->model, layout.create);
    }
}

// Keys whose values the steps down to a layout change on purpose, by the layout they first differ
// in (they differ in every older one too).
const std::map<uint32_t, std::vector<std::string>> kChangedBySteps = {
    // The system audio block becomes the SIP line's, with the line's own volume and microphone
    // level.
    {0x10240503, {"/sip_audio/volume", "/sip_audio/mic"}},
};

// The current document's pointer for an older one: "sip_audio" was the system audio block.
std::string CurrentPointer(const std::string& pointer) {
    const std::string old = "/sip_audio/";
    if (pointer.compare(0, old.size(), old) == 0) {
        return "/system_audio/" + pointer.substr(old.size());
    }
    return pointer;
}

TEST(OlderLayoutTables, RecordTakenDownReadsAsTheCurrentOneOnTheKeysTheStepsKeep) {
    const current_layout::Record current = current_layout::DistinctRecord();
    SettingsModelV10250214 currentModel(current.data());
    rapidjson::Document currentDoc = Document(currentModel);

    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    uint32_t index = MainSettingsMigrations.count - 1;
    ASSERT_EQ(entries[index].version, SettingsModelV10250214::kLayout);
    Record record(current.begin(), current.end());
    std::set<std::string> changed;

    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        ASSERT_EQ(entries[index - 1].version, layout.version);
        Record lower(layout.size, 0);
        ASSERT_EQ(entries[index].downgrade(record.data(), lower.data()), 1);
        record.swap(lower);
        --index;

        auto found = kChangedBySteps.find(layout.version);
        if (found != kChangedBySteps.end()) {
            changed.insert(found->second.begin(), found->second.end());
        }

        rapidjson::Document doc = Document(*Built(layout, record));
        std::vector<std::string> leaves;
        Leaves(doc, "", leaves);
        int compared = 0;
        for (const std::string& pointer : leaves) {
            const rapidjson::Value* mine = rapidjson::Pointer(pointer.c_str()).Get(doc);
            const rapidjson::Value* theirs =
                rapidjson::Pointer(CurrentPointer(pointer).c_str()).Get(currentDoc);
            if (theirs == nullptr || changed.count(pointer) != 0) {
                continue;
            }
            ASSERT_NE(mine, nullptr);
            EXPECT_EQ(Text(*mine), Text(*theirs)) << pointer;
            ++compared;
        }
        // Most keys of every layout are in the current one.
        EXPECT_GT(compared, 150);
    }
}

// The restore's path short of the program: a backup document of a layout parsed into that
// layout's model, written into a buffer of the current size and migrated in memory, reads as the
// backup's texts in the current document.
TEST(OlderLayoutTables, BackupOfEachLayoutReachesTheCurrentLayout) {
    const char* const pointers[] = {"/common/sosNumber", "/incoming_call/ownNumber", "/osd/name",
                                    "/web_rtc/stunAddress"};
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(Hex(layout.version));
        rapidjson::Document doc = Document(*Created(layout));
        for (const char* pointer : pointers) {
            const std::string text = Hex(layout.version) + pointer;
            rapidjson::Pointer(pointer).Set(doc, text.c_str());
        }
        auto model = Created(layout);
        ASSERT_TRUE(model->FromJsonString(Text(doc).c_str(), -1));

        std::vector<uint8_t> backup(SettingsModelV10250214::kRecordSize, 0);
        ASSERT_TRUE(model->CloneTo(backup.data()));
        std::vector<uint8_t> current(SettingsModelV10250214::kRecordSize, 0);
        ASSERT_EQ(MigrateInMemory(layout.version, static_cast<uint32_t>(layout.size), backup.data(),
                                  SettingsModelV10250214::kLayout, current.data(),
                                  static_cast<uint32_t>(current.size()), MainSettingsMigrations),
                  kMigrationConverted);

        SettingsModelV10250214 restored(current.data());
        rapidjson::Document after = Document(restored);
        for (const char* pointer : pointers) {
            const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(after);
            ASSERT_NE(value, nullptr) << pointer;
            EXPECT_EQ(std::string(value->GetString()), Hex(layout.version) + pointer);
        }
    }
}

}  // namespace
