// Payload of "events/access": an access attempt (card, code or key) with its state, the event's
// message text and the outputs it opened.
#pragma once

#include "json/JsonObject.h"

class AccessEventModel : public JsonObject {
public:
    explicit AccessEventModel(int state = 0, const char* message = "", const char* id = "",
                              int outs = 0);

    // The word after "code: " in the message (up to the next whitespace), or "??" when there is
    // none. The text is the model's own and stays valid until the next call or the model's end.
    const char* GetCode();

    JsonIntField* state;
    JsonStringField* message;
    JsonStringField* id;
    JsonIntField* outs;

private:
    char code_[256] = {};
};
