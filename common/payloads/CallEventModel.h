// Payloads of call progress: the intercom's own call events ("events/call") and the SIP user
// agents' events ("events/sip", "events/sip/incoming", "events/sip/registration").
#pragma once

#include "json/JsonObject.h"

class CallEventModel : public JsonObject {
public:
    explicit CallEventModel(int state = 0, const char* secondNumber = "", const char* number = "",
                            const char* id = "", int type = 0, int reason = 0);

    JsonIntField* state;
    JsonStringField* secondNumber;
    JsonStringField* number;
    JsonStringField* id;
    JsonIntField* type;
    JsonIntField* reason;
};

class SipEventModel : public JsonObject {
public:
    // The reason comes before the volume here although the volume is written first: the call
    // sites pass them in this order.
    explicit SipEventModel(int state = 0, const char* number = "", const char* id = "",
                           int type = 0, int reason = 0, unsigned char sipProxyVolume = 0);

    JsonIntField* state;
    JsonStringField* number;
    JsonStringField* id;
    JsonIntField* type;
    JsonUCharField* sipProxyVolume;
    JsonIntField* reason;
};
