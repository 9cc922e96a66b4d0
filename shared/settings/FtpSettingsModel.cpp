/*
 * Moves the FTP server's address, login and folder between the settings block and JSON string
 * fields, and logs changes between two models. The constructor creates the fields empty and then
 * fills them from a block, if there is one; CloneTo takes the opposite way.
 */
#include "shared/settings/FtpSettingsModel.h"

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ftp settings";
}  // namespace

FtpSettingsModel::FtpSettingsModel() : FtpSettingsModel(nullptr) {}

FtpSettingsModel::FtpSettingsModel(const FtpBlock* block) {
    // These sizes must stay equal to those of the block's arrays, as CloneTo counts on each text
    // fitting its field.
    address = InsertValue("address", "", 256, false);
    user = InsertValue("user", "", 32, false);
    password = InsertValue("password", "", 32, false);
    dir = InsertValue("dir", "", 256, false);
    if (block == nullptr) {
        return;
    }
    address->SetValue(BlockText(block->address, sizeof(block->address)).c_str());
    user->SetValue(BlockText(block->user, sizeof(block->user)).c_str());
    password->SetValue(BlockText(block->password, sizeof(block->password)).c_str());
    dir->SetValue(BlockText(block->dir, sizeof(block->dir)).c_str());
}

FtpSettingsModel::~FtpSettingsModel() = default;

// The && chain ends at the first store that fails, with the earlier fields already handled, so a
// block is complete only after true.
bool FtpSettingsModel::CloneTo(FtpBlock* block, FieldRead& read) const {
    return StoreFieldText(read, address, block->address, sizeof(block->address)) &&
           StoreFieldText(read, user, block->user, sizeof(block->user)) &&
           StoreFieldText(read, password, block->password, sizeof(block->password)) &&
           StoreFieldText(read, dir, block->dir, sizeof(block->dir));
}

bool FtpSettingsModel::Validate() const {
    return true;
}

void FtpSettingsModel::LogChanges(const FtpSettingsModel& old) const {
    LogTextChange(kTitle, "address", old.address->value, address->value);
    LogTextChange(kTitle, "dir", old.dir->value, dir->value);
    LogTextChange(kTitle, "user", old.user->value, user->value);
    // The password goes through LogSecretChange rather than LogTextChange; any further secret
    // field belongs there too.
    LogSecretChange(kTitle, "password", old.password->value, password->value);
}
