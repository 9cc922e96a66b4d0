// Payload of "sound/message": the number of the message the sound notifier is to play.
#pragma once

#include "json/JsonObject.h"

class SoundMessageModel : public JsonObject {
public:
    SoundMessageModel();

    JsonIntField* msg;
};
