/*
 * Turns the base64 main settings record of a packed backup into one in the current layout, or
 * refuses it with a field and a reason. Read decodes the member, then checks header, length,
 * checksum, layout and body size in that order, so each step can rely on the bytes tested before
 * it. A record of an older layout is converted in memory, and the result is brought into today's
 * ranges. Loaded() holds something only after Read returned true.
 */
#include "intercom/backup/PackedMainRecord.h"

#include <string>

#include "intercom/backup/PackedRecordCheck.h"
#include "json/FieldRead.h"
#include "json/JsonDataField.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/SettingsSection.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsRecord.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr uint8_t kMagic0 = 'O';
constexpr uint8_t kMagic1 = 'R';
constexpr uint8_t kFormat = 1;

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

bool PackedMainRecord::Read(const JsonDataField* member, FieldRead& read) {
    // Cleared first, so that a refusal cannot leave the record of an earlier Read behind.
    loaded_.clear();
    const std::vector<uint8_t> file = DecodePackedMember(member);
    if (file.size() < kFileStorageHeaderSize) {
        return read.Refuse("settings", "record of %zu bytes has no whole header", file.size());
    }
    const uint32_t version = GetLe32(file.data() + 4);
    const uint32_t size = GetLe32(file.data() + 8);
    if (file[0] != kMagic0 || file[1] != kMagic1 || file[2] != kFormat) {
        return read.Refuse("settings", "record header is not a stored record's");
    }
    if (file.size() - kFileStorageHeaderSize != size) {
        return read.Refuse("settings", "record of %zu bytes, its header says %u",
                           file.size() - kFileStorageHeaderSize, size);
    }
    // The first 12 header bytes and the body go into one running checksum; the stored value at
    // offset 12 is left out of it.
    const uint32_t crc =
        crc32(crc32(0, file.data(), 12), file.data() + kFileStorageHeaderSize, size);
    if (crc != GetLe32(file.data() + 12)) {
        return read.Refuse("settings", "record checksum does not match");
    }
    if (!KnownLayout(version)) {
        return read.Refuse("settingsVersion", "layout %08X is not known to %08X", version,
                           SettingsStorage::kVersion);
    }
    const uint32_t wanted = GetMigrationSize(version, MainSettingsMigrations);
    if (size != wanted) {
        return read.Refuse("settings", "record of %u bytes, layout %08X has %u", size, version,
                           wanted);
    }
    const uint8_t* body = file.data() + kFileStorageHeaderSize;
    // Sized for the current layout, because a conversion writes its result here; a record already
    // in that layout simply replaces the zeros.
    loaded_.assign(SettingsStorage::kRecordSize, 0);
    if (version == SettingsStorage::kVersion) {
        loaded_.assign(body, body + size);
    } else if (MigrateInMemory(version, size, body, SettingsStorage::kVersion, loaded_.data(),
                               SettingsStorage::kRecordSize,
                               MainSettingsMigrations) != kMigrationConverted) {
        loaded_.clear();
        return read.Refuse("settingsVersion", "layout %08X cannot be converted", version);
    }
    // As the load brings them.
    auto& record = *reinterpret_cast<MainSettingsRecord*>(loaded_.data());
    // Only now do the bytes have the current layout, so the range corrections must come after the
    // conversion.
    FaceDetectionSettingsModel::KeepInNarrowedRanges(record.face_detection, "Restore::");
    KeepSectionsInRanges(record, "Restore::");
    return true;
}
