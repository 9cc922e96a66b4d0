/*
 * Registers the single search value with a text size of 256.
 */
#include "common/payloads/AliasFilterModel.h"

AliasFilterModel::AliasFilterModel(const char* filterValue) {
    this->filterValue = InsertValue("filterValue", filterValue, 256, false);
}
