// The change-origin codes of the settings-change envelope's "interface" member (also the interface
// codes of device, backup, clear and hard-reset requests) and the names log lines print for them.
#pragma once

enum ChangeOrigin : int {
    CHANGE_ORIGIN_NONE = 0,
    CHANGE_ORIGIN_WEB = 1,
    CHANGE_ORIGIN_API = 2,
    CHANGE_ORIGIN_BOARD_EVENTS = 3,  // mode changes caused by a peripheral board event
    CHANGE_ORIGIN_BOARD = 5,
    CHANGE_ORIGIN_IOT = 6,
    CHANGE_ORIGIN_ONVIF = 7,
    CHANGE_ORIGIN_API_BACKUP = 9,
    CHANGE_ORIGIN_WEB_BACKUP = 10,
    CHANGE_ORIGIN_ADMIN_MENU_BOARD = 13,
    CHANGE_ORIGIN_AUTO_KEY_COLLECTION = 14,
};

class ChangeOriginNames {
public:
    // The name of the code in "From:%s" log lines; "??" for a code without a name.
    static const char* Get(int code);
};
