// The "Security" settings section: password rules and auto-logout of the web and API users.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class SecuritySettingsModel : public JsonObject {
public:
    SecuritySettingsModel();
    // Reads the block; null gives all zero (a minimum length the check refuses).
    explicit SecuritySettingsModel(const SecurityBlock* block);
    ~SecuritySettingsModel() override;

    bool CloneTo(SecurityBlock* block) const;
    // Writes the error line of the first rule that fails.
    bool Validate(FieldRead& read) const;
    void LogChanges(const SecuritySettingsModel& old) const;

    JsonBoolField* pwdComplexity;
    JsonIntField* pwdMinLength;
    JsonUIntField* autoLogout;
};
