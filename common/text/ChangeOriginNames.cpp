/*
 * Maps the numeric origin of a settings change to fixed text for log lines, through a single
 * switch.
 */
#include "common/text/ChangeOriginNames.h"

const char* ChangeOriginNames::Get(int code) {
    switch (code) {
        case CHANGE_ORIGIN_WEB:
            return "Web";
        case CHANGE_ORIGIN_API:
            return "Api";
        case CHANGE_ORIGIN_BOARD:
            return "Peripheral board";
        case CHANGE_ORIGIN_IOT:
            return "Iot";
        case CHANGE_ORIGIN_ONVIF:
            return "Onvif";
        case CHANGE_ORIGIN_API_BACKUP:
            return "Api backup";
        case CHANGE_ORIGIN_WEB_BACKUP:
            return "Web backup";
        case CHANGE_ORIGIN_ADMIN_MENU_BOARD:
            return "Admin menu board";
        case CHANGE_ORIGIN_AUTO_KEY_COLLECTION:
            return "Auto key collection";
        default:
            return "??";  // board events (3) have no name of their own either
    }
}
