// The "Webrtc" settings section: the STUN server of the WebRTC sessions and its login.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class WebrtcSettingsModel : public JsonObject {
public:
    WebrtcSettingsModel();
    // Reads the block; null gives the defaults.
    explicit WebrtcSettingsModel(const WebRtcBlock* block);
    ~WebrtcSettingsModel() override;

    // Every text fits its block field, so this never fails.
    bool CloneTo(WebRtcBlock* block, FieldRead& read) const;
    // A STUN server must be given.
    bool Validate(FieldRead& read) const;
    void LogChanges(const WebrtcSettingsModel& old) const;

    JsonStringField* stunAddress;
    JsonStringField* stunUsername;
    JsonStringField* stunPassword;
};
