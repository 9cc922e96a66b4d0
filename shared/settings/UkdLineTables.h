// Line tables of the handset-line section: how many hundreds each model of analog line switch
// serves, the check of a list of apartment numbers, and the apartment range the board is told.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/MainSettingsRecord.h"

// Hundred tables in use for a model of analog line switch (`kkmtype`); 8 for unknown models.
int UkdHundredsInUse(unsigned int kkmtype);

// True when every number is 1..50000 and none occurs twice; true for an empty list.
bool CheckLineNumbers(const std::vector<uint16_t>& numbers);

// First and last apartment number of the handset line, as the peripheral board takes them.
struct UkdLineRange {
    uint16_t first;
    uint16_t last;
};
UkdLineRange UkdLineRangeOf(const UkdDeviceBlock& block);
