/*
 * Carries a factory reset request and decides in Validate, from the device id and the ordering
 * interface, whether it is acceptable.
 */
#include "common/payloads/HardResetRequestModel.h"

#include "common/payloads/RebootSources.h"

HardResetRequestModel::HardResetRequestModel(unsigned int deviceId, unsigned int whichIsInterface,
                                             const char* whoIsUser) {
    this->deviceId = InsertValue("deviceId", deviceId, false);
    this->whichIsInterface = InsertValue("whichIsInterface", whichIsInterface, false);
    this->whoIsUser = InsertValue("whoIsUser", whoIsUser, 256, false);
}

bool HardResetRequestModel::Validate() {
    // Keeps bits 8 to 17, so the low byte is free within a family: 0x7012 gives 0x7000 and passes,
    // 0x7112 gives 0x7100 and fails.
    const unsigned int family = deviceId->value & 0x3FF00u;
    if (family != 0x7000u && family != 0x8000u && family != 0x9000u) {
        return false;
    }
    // The interfaces that may order a reset.
    switch (whichIsInterface->value) {
        case REBOOT_SOURCE_WEB:
        case REBOOT_SOURCE_API:
        case REBOOT_SOURCE_DOWNGRADE:
        case REBOOT_SOURCE_IOT:
        case REBOOT_SOURCE_ONVIF:
        case REBOOT_SOURCE_API_BACKUP:
        case REBOOT_SOURCE_WEB_BACKUP:
            return true;
        // A source not listed above, such as the board or the admin menu, is refused.
        default:
            return false;
    }
}
