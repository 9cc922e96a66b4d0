// The numbers of "sound/message" ("msg"): the sound the panel asks the sound service to play.
#pragma once

enum SoundNumber : int {
    SOUND_STOP = 0,  // stops what plays
    SOUND_DOOR_OPEN = 2,
    SOUND_ERROR = 4,
    SOUND_BEEP = 5,
    SOUND_RINGING = 6,
    SOUND_CUSTOM_MODE = 8,
    SOUND_EMERGENCY_MODE = 9,
    SOUND_NOTIFY_TENANTS = 10,
    SOUND_END_CONVERSATION = 11,
};
