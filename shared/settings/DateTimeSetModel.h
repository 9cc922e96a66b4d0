// The date and time set by hand ("settings" of "datetime/current/set"): Unix seconds, which the
// system program applies and the REST API checks before it sends the time section with it.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonIntField.h"
#include "json/JsonObject.h"

class DateTimeSetModel : public JsonObject {
public:
    DateTimeSetModel();

    // A time from 2015 to 2036 (the range the clock is set within); a refusal names the field.
    bool Validate(FieldRead& read) const;

    JsonIntField* customDateTime;
};
