/*
 * Builds the check request by inserting its two fields under their JSON names.
 */
#include "intercom/calls/LineNumberModel.h"

LineNumberModel::LineNumberModel(const char* number, unsigned char type) {
    this->number = InsertValue("number", number, 16, false);
    this->type = InsertValue("type", type, false);
}
