/*
 * Builds the device event payload by registering state, event and message under their JSON names.
 */
#include "common/payloads/DeviceEventModel.h"

DeviceEventModel::DeviceEventModel(int state, int event, const char* message) {
    this->state = InsertValue("state", state, false);
    this->event = InsertValue("event", event, false);
    this->message = InsertValue("message", message, 256, false);
}
