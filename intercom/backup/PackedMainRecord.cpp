#include "intercom/backup/PackedMainRecord.h"

#include <string>

#include "common/text/Base64.h"
#include "json/FieldRefusal.h"
#include "json/JsonDataField.h"
#include "platform/ostrel/Crc32.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/SettingsSection.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsRecord.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr size_t kDecodeChunk = 65536;
constexpr uint8_t kMagic0 = 'O';
constexpr uint8_t kMagic1 = 'R';
constexpr uint8_t kFormat = 1;

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> Decoded(const JsonDataField* member) {
    std::vector<uint8_t> bytes;
    if (member == nullptr || member->value == nullptr || member->length <= 0) {
        return bytes;
    }
    const char* cursor = reinterpret_cast<const char*>(member->value);
    size_t remaining = static_cast<size_t>(member->length);
    std::vector<uint8_t> chunk(kDecodeChunk);
    for (size_t got;
         (got = DecodeStreamB64(&cursor, &remaining, chunk.data(), kDecodeChunk)) > 0;) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return bytes;
}

bool KnownLayout(uint32_t version) {
    // Entry 0 holds the defaults, no stored layout.
    for (uint32_t i = 1; i < MainSettingsMigrations.count; ++i) {
        if (MainSettingsMigrations.Fixed()[i].version == version) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool PackedMainRecord::Read(const JsonDataField* member) {
    loaded_.clear();
    const std::vector<uint8_t> file = Decoded(member);
    if (file.size() < kFileStorageHeaderSize) {
        return FieldRefusal::Refuse("settings", "record of %zu bytes has no whole header",
                                    file.size());
    }
    const uint32_t version = U32(file.data() + 4);
    const uint32_t size = U32(file.data() + 8);
    if (file[0] != kMagic0 || file[1] != kMagic1 || file[2] != kFormat) {
        return FieldRefusal::Refuse("settings", "record header is not a stored record's");
    }
    if (file.size() - kFileStorageHeaderSize != size) {
        return FieldRefusal::Refuse("settings", "record of %zu bytes, its header says %u",
                                    file.size() - kFileStorageHeaderSize, size);
    }
    const uint32_t crc = ostrel::Crc32(ostrel::Crc32(0, file.data(), 12),
                                       file.data() + kFileStorageHeaderSize, size);
    if (crc != U32(file.data() + 12)) {
        return FieldRefusal::Refuse("settings", "record checksum does not match");
    }
    if (!KnownLayout(version)) {
        return FieldRefusal::Refuse("settingsVersion", "layout %08X is not known to %08X", version,
                                    SettingsStorage::kVersion);
    }
    const uint32_t wanted = GetMigrationSize(version, MainSettingsMigrations);
    if (size != wanted) {
        return FieldRefusal::Refuse("settings", "record of %u bytes, layout %08X has %u", size,
                                    version, wanted);
    }
    const uint8_t* body = file.data() + kFileStorageHeaderSize;
    loaded_.assign(SettingsStorage::kRecordSize, 0);
    if (version == SettingsStorage::kVersion) {
        loaded_.assign(body, body + size);
    } else if (MigrateInMemory(version, size, body, SettingsStorage::kVersion, loaded_.data(),
                               SettingsStorage::kRecordSize,
                               MainSettingsMigrations) != kMigrationConverted) {
        loaded_.clear();
        return FieldRefusal::Refuse("settingsVersion", "layout %08X cannot be converted", version);
    }
    // As the load brings them.
    auto& record = *reinterpret_cast<MainSettingsRecord*>(loaded_.data());
    FaceDetectionSettingsModel::KeepInNarrowedRanges(record.face_detection, "Restore::");
    KeepSectionsInRanges(record, "Restore::");
    return true;
}
