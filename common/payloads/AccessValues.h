// The states of an access event ("events/access"): an opening by each script source, and the
// refusals.
#pragma once

#include "common/payloads/ScriptValues.h"

enum AccessState : int {
    ACCESS_STATE_NONE = 0,
    ACCESS_STATE_CARD_OPENED = 1,
    ACCESS_STATE_CARD_REFUSED = 2,
    ACCESS_STATE_CODE_OPENED = 3,
    ACCESS_STATE_CODE_REFUSED = 4,  // refused, expired or unknown
    ACCESS_STATE_SIP_OPENED = 5,
    ACCESS_STATE_SIP_REFUSED = 6,
    ACCESS_STATE_HANDSET_OPENED = 7,
    ACCESS_STATE_WEB_OPENED = 8,
    ACCESS_STATE_API_OPENED = 9,
    ACCESS_STATE_EXTERNAL_CARD_OPENED = 10,
    ACCESS_STATE_EXTERNAL_CARD_REFUSED = 11,
    ACCESS_STATE_IOT_OPENED = 12,
};

// The state that announces an opening by a command of that source; none for an unknown source.
constexpr AccessState AccessStateOfSource(int src) {
    switch (src) {
        case SCRIPT_SRC_CARD:
            return ACCESS_STATE_CARD_OPENED;
        case SCRIPT_SRC_UNLOCK_CODE:
            return ACCESS_STATE_CODE_OPENED;
        case SCRIPT_SRC_SIP_UNLOCK:
            return ACCESS_STATE_SIP_OPENED;
        case SCRIPT_SRC_HANDSET:
            return ACCESS_STATE_HANDSET_OPENED;
        case SCRIPT_SRC_WEB:
            return ACCESS_STATE_WEB_OPENED;
        case SCRIPT_SRC_API:
            return ACCESS_STATE_API_OPENED;
        case SCRIPT_SRC_EXTERNAL_CARD:
            return ACCESS_STATE_EXTERNAL_CARD_OPENED;
        case SCRIPT_SRC_IOT:
            return ACCESS_STATE_IOT_OPENED;
        default:
            return ACCESS_STATE_NONE;
    }
}
