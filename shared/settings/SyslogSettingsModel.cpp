/*
 * Carries the syslog server, protocol and level between their stored block and JSON fields, checks
 * the level and logs changes. The default constructor supplies "udp" and level 6, and the block
 * constructor then overwrites them with what is stored. Validate is to run before CloneTo, which
 * copies the level without checking it.
 */
#include "shared/settings/SyslogSettingsModel.h"

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Syslog";
constexpr unsigned char kDefaultLevel = 6;

const ValueName kLevels[] = {{0, "Emergency"}, {1, "Alert"},  {2, "Critical"},      {3, "Error"},
                             {4, "Warning"},   {5, "Notice"}, {6, "Informational"}, {7, "Debug"}};

void SetText(JsonStringField* field, const char* blockField, size_t size) {
    field->SetValue(BlockText(blockField, size).c_str());
}
}  // namespace

SyslogSettingsModel::SyslogSettingsModel() {
    server = InsertValue("server", "", sizeof(SyslogBlock::server), false);
    protocol = InsertValue("protocol", "udp", sizeof(SyslogBlock::protocol), false);
    level = InsertValue("level", kDefaultLevel, false);
}

SyslogSettingsModel::SyslogSettingsModel(const SyslogBlock* block) : SyslogSettingsModel() {
    if (block == nullptr) {
        return;
    }
    SetText(server, block->server, sizeof(block->server));
    // An empty protocol in the block replaces the "udp" default with empty text.
    SetText(protocol, block->protocol, sizeof(block->protocol));
    level->value = block->level;
}

SyslogSettingsModel::~SyslogSettingsModel() = default;

bool SyslogSettingsModel::CloneTo(SyslogBlock* block, FieldRead& read) const {
    // If protocol fails, server has already been written to the block.
    if (!StoreFieldText(read, server, block->server, sizeof(block->server)) ||
        !StoreFieldText(read, protocol, block->protocol, sizeof(block->protocol))) {
        return false;
    }
    block->level = level->value;
    return true;
}

bool SyslogSettingsModel::Validate(FieldRead& read) const {
    return FieldInRange(read, level, 0, 7);
}

void SyslogSettingsModel::LogChanges(const SyslogSettingsModel& old) const {
    LogTextChange(kTitle, "server", old.server->value, server->value);
    LogTextChange(kTitle, "protocol", old.protocol->value, protocol->value);
    // The row count comes from the array itself, so it follows when kLevels grows.
    LogNamedChange(kTitle, "level", kLevels, sizeof(kLevels) / sizeof(kLevels[0]), old.level->value,
                   level->value);
}
