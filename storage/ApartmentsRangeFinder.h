// The range search of gate-mode calls and unlocks on a thread of its own.
#pragma once

#include "storage/ApartmentsRangesList.h"

// Called with the user data, a copy of the range found (null when none; valid during the call)
// and the apartment searched for.
using ApartmentsRangeFound = void (*)(void* userData, ApartmentsRange* found, int apartment);

// Runs ApartmentsRangesList::Find on a detached thread, which the list waits for when it is
// deleted, and calls back from it. False when no thread could be started.
bool StartApartmentsRangeFinder(const char* house, int apartment, ApartmentsRangesList* list,
                                ApartmentsRangeFound callback, void* userData);
