// The sources of a reboot or a factory reset: the change-origin codes of the requests that carry
// one ("interface", "whichIsInterface"), unchanged, and the program's own reasons.
#pragma once

#include "common/text/ChangeOriginNames.h"

enum RebootSource : int {
    REBOOT_SOURCE_WEB = CHANGE_ORIGIN_WEB,
    REBOOT_SOURCE_API = CHANGE_ORIGIN_API,
    REBOOT_SOURCE_FACTORY_ID = 3,  // the board reported a new factory identity
    REBOOT_SOURCE_DOWNGRADE = 4,
    REBOOT_SOURCE_BOARD = CHANGE_ORIGIN_BOARD,
    REBOOT_SOURCE_IOT = CHANGE_ORIGIN_IOT,
    REBOOT_SOURCE_ONVIF = CHANGE_ORIGIN_ONVIF,
    REBOOT_SOURCE_RESTORE = 8,  // the end of a restore from a backup
    REBOOT_SOURCE_API_BACKUP = CHANGE_ORIGIN_API_BACKUP,
    REBOOT_SOURCE_WEB_BACKUP = CHANGE_ORIGIN_WEB_BACKUP,
    REBOOT_SOURCE_NO_BOARD = 11,
    REBOOT_SOURCE_BOARD_UPDATE = 12,
    REBOOT_SOURCE_ADMIN_MENU = CHANGE_ORIGIN_ADMIN_MENU_BOARD,  // factory reset only
};
