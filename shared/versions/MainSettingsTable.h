// The migration table of the main settings record "ZorIntercomeV1.cfg": its 72 layouts, oldest
// first, each with its steps, its size and (for the layouts a backup may carry) its JSON model.
#pragma once

#include "storage/MigrationTable.h"

extern const MigrationTable MainSettingsMigrations;
