/*
 * Moves the cloud broker settings between their storage block and JSON fields. The constructor
 * registers the fields with defaults and then overwrites them from the block, Validate checks the
 * port, CloneTo writes everything back, and LogChanges compares the model with an older one.
 * CloneTo does not check the port's range itself, so Validate belongs before it.
 */
#include "shared/settings/IotCloudSettingsModel.h"

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "IoT Cloud";
}  // namespace

IotCloudSettingsModel::IotCloudSettingsModel() : IotCloudSettingsModel(nullptr) {}

IotCloudSettingsModel::IotCloudSettingsModel(const IotCloudBlock* block) {
    use_tls = InsertValue("use_tls", false, false);
    // The capacities of the three texts have to follow the sizes of the block's fields; CloneTo
    // depends on that match.
    host = InsertValue("host", "", 256, false);
    port = InsertValue("port", 0, false);
    username = InsertValue("username", "", 64, false);
    password = InsertValue("password", "", 64, false);
    ignore_plan = InsertValue("ignore_plan", false, false);
    if (block == nullptr) {
        return;
    }
    use_tls->value = block->use_tls != 0;
    host->SetValue(BlockText(block->host, sizeof(block->host)).c_str());
    port->value = block->port;
    username->SetValue(BlockText(block->username, sizeof(block->username)).c_str());
    password->SetValue(BlockText(block->password, sizeof(block->password)).c_str());
    ignore_plan->value = block->ignore_plan != 0;
}

IotCloudSettingsModel::~IotCloudSettingsModel() = default;

bool IotCloudSettingsModel::CloneTo(IotCloudBlock* block, FieldRead& read) const {
    // Stores in place, so a failure further down leaves port, use_tls and the texts already stored
    // in the block, with ignore_plan unchanged.
    block->port = port->value;
    block->use_tls = use_tls->value ? 1 : 0;
    if (!StoreFieldText(read, host, block->host, sizeof(block->host)) ||
        !StoreFieldText(read, username, block->username, sizeof(block->username)) ||
        !StoreFieldText(read, password, block->password, sizeof(block->password))) {
        return false;
    }
    block->ignore_plan = ignore_plan->value ? 1 : 0;
    return true;
}

bool IotCloudSettingsModel::Validate(FieldRead& read) const {
    // 0 leaves the port unset; anything past a TCP port would never connect.
    return FieldInRange(read, port, 0, 65535);
}

void IotCloudSettingsModel::LogChanges(const IotCloudSettingsModel& old) const {
    LogNumberChange(kTitle, "port", old.port->value, port->value);
    LogTextChange(kTitle, "host", old.host->value, host->value);
    // Goes through the call for secrets, unlike host and username.
    LogSecretChange(kTitle, "password", old.password->value, password->value);
    LogTextChange(kTitle, "username", old.username->value, username->value);
    LogFlagChange(kTitle, "ignore_plan", old.ignore_plan->value, ignore_plan->value);
    LogFlagChange(kTitle, "use_tls", old.use_tls->value, use_tls->value);
}
