/*
 * Registers both JSON fields under their wire names and keeps the returned pointers.
 */
#include "intercom/calls/UkdStatusModel.h"

UkdStatusModel::UkdStatusModel(unsigned int status, const char* message) {
    this->status = InsertValue("status", status, false);
    this->message = InsertValue("message", message, 256, false);
}
