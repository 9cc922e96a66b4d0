// The stored layouts of "RouteStorage.dat" (1 to 7) and the steps between them: JSON texts of at
// most 262143 characters, converted item by item; the five route fields pass every step.
#pragma once

#include "json/JsonObject.h"
#include "storage/MigrationTable.h"

extern const MigrationTable RouteListMigrations;

// Gives a current route item the member layout 6 adds, valued as the step down to 6 does.
void AddRouteLayout6Members(JsonObject& item);
