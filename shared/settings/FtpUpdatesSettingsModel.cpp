/*
 * Carries the five texts that locate and open the firmware file on an FTP server between the
 * settings block and JSON string fields. The default constructor creates the fields, and the block
 * constructor delegates to it before copying. CloneTo stores the texts back, and LogChanges
 * compares the model with an older one.
 */
#include "shared/settings/FtpUpdatesSettingsModel.h"

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ftp updates";

// The size has to come from the caller: inside this function blockField is only a pointer, so
// sizeof would give the pointer's size and not the array's.
void SetText(JsonStringField* field, const char* blockField, size_t size) {
    field->SetValue(BlockText(blockField, size).c_str());
}

bool StoreText(FieldRead& read, const JsonStringField* field, char* blockField, size_t size) {
    return StoreFieldText(read, field, blockField, size);
}
}  // namespace

FtpUpdatesSettingsModel::FtpUpdatesSettingsModel() {
    // sizeof on a member named through its type needs no block object, and it ties each field's
    // limit to the block's layout: resizing an array there changes the limit here.
    address = InsertValue("address", "", sizeof(FtpUpdatesBlock::address), false);
    user = InsertValue("user", "", sizeof(FtpUpdatesBlock::user), false);
    password = InsertValue("password", "", sizeof(FtpUpdatesBlock::password), false);
    dir = InsertValue("dir", "", sizeof(FtpUpdatesBlock::dir), false);
    file = InsertValue("file", "", sizeof(FtpUpdatesBlock::file), false);
}

// The delegated constructor has finished before this body starts, so the field pointers are set
// when SetText uses them, and a null block leaves empty texts.
FtpUpdatesSettingsModel::FtpUpdatesSettingsModel(const FtpUpdatesBlock* block)
    : FtpUpdatesSettingsModel() {
    if (block == nullptr) {
        return;
    }
    SetText(address, block->address, sizeof(block->address));
    SetText(user, block->user, sizeof(block->user));
    SetText(password, block->password, sizeof(block->password));
    SetText(dir, block->dir, sizeof(block->dir));
    SetText(file, block->file, sizeof(block->file));
}

FtpUpdatesSettingsModel::~FtpUpdatesSettingsModel() = default;

bool FtpUpdatesSettingsModel::CloneTo(FtpUpdatesBlock* block, FieldRead& read) const {
    // Evaluated left to right and ended by the first false, so the texts after a failed one are
    // not stored.
    return StoreText(read, address, block->address, sizeof(block->address)) &&
           StoreText(read, user, block->user, sizeof(block->user)) &&
           StoreText(read, password, block->password, sizeof(block->password)) &&
           StoreText(read, dir, block->dir, sizeof(block->dir)) &&
           StoreText(read, file, block->file, sizeof(block->file));
}

bool FtpUpdatesSettingsModel::Validate() const {
    return true;
}

void FtpUpdatesSettingsModel::LogChanges(const FtpUpdatesSettingsModel& old) const {
    LogTextChange(kTitle, "address", old.address->value, address->value);
    LogTextChange(kTitle, "dir", old.dir->value, dir->value);
    LogTextChange(kTitle, "file", old.file->value, file->value);
    LogSecretChange(kTitle, "password", old.password->value, password->value);
    LogTextChange(kTitle, "user", old.user->value, user->value);
}
