/*
 * Builds the infrared control payload from a brightness and a mode.
 */
#include "common/payloads/InfraredControlModel.h"

InfraredControlModel::InfraredControlModel(int brightness, int mode) {
    this->brightness = InsertValue("brightness", brightness, false);
    this->mode = InsertValue("mode", mode, false);
}
