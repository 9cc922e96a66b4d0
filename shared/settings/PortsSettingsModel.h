// The "Ports" settings section: the network ports of the RTSP, HTTP and HTTPS services.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class PortsSettingsModel : public JsonObject {
public:
    // The standard ports 554, 80 and 443.
    PortsSettingsModel();
    // Reads the block; null gives the standard ports.
    explicit PortsSettingsModel(const PortsBlock* block);
    ~PortsSettingsModel() override;

    // Stores the low 16 bits of each port.
    bool CloneTo(PortsBlock* block, FieldRead& read) const;
    // Every port 1..65535.
    bool Validate(FieldRead& read) const;
    void LogChanges(const PortsSettingsModel& old) const;

    JsonUIntField* rtspPort;
    JsonUIntField* httpPort;
    JsonUIntField* httpsPort;
};
