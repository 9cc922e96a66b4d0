#include "common/payloads/HardResetRequestModel.h"

HardResetRequestModel::HardResetRequestModel(unsigned int deviceId, unsigned int whichIsInterface,
                                             const char* whoIsUser) {
    this->deviceId = InsertValue("deviceId", deviceId, false);
    this->whichIsInterface = InsertValue("whichIsInterface", whichIsInterface, false);
    this->whoIsUser = InsertValue("whoIsUser", whoIsUser, 256, false);
}

bool HardResetRequestModel::Validate() {
    const unsigned int family = deviceId->value & 0x3FF00u;
    if (family != 0x7000u && family != 0x8000u && family != 0x9000u) {
        return false;
    }
    // The interfaces that may order a reset.
    switch (whichIsInterface->value) {
        case 1:
        case 2:
        case 4:
        case 6:
        case 7:
        case 9:
        case 10:
            return true;
        default:
            return false;
    }
}
