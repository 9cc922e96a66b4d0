// The stored layouts of "VLanStorage.dat" (1 to 6) and the steps between them: JSON texts of at
// most 262143 characters, converted item by item; the six interface fields pass every step.
#pragma once

#include "storage/MigrationTable.h"

extern const MigrationTable VLanListMigrations;
