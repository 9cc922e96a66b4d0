#include "shared/settings/PortsSettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ports";

}  // namespace

PortsSettingsModel::PortsSettingsModel() {
    rtspPort = InsertValue("rtspPort", 554u, false);
    httpPort = InsertValue("httpPort", 80u, false);
    httpsPort = InsertValue("httpsPort", 443u, false);
}

PortsSettingsModel::PortsSettingsModel(const PortsBlock* block) : PortsSettingsModel() {
    if (block == nullptr) {
        return;
    }
    rtspPort->value = block->rtspPort;
    httpPort->value = block->httpPort;
    httpsPort->value = block->httpsPort;
}

PortsSettingsModel::~PortsSettingsModel() = default;

bool PortsSettingsModel::CloneTo(PortsBlock* block) const {
    if (!STORE_FIELD_NUMBER(block->rtspPort, rtspPort) ||
        !STORE_FIELD_NUMBER(block->httpPort, httpPort) ||
        !STORE_FIELD_NUMBER(block->httpsPort, httpsPort)) {
        return false;
    }
    return true;
}

bool PortsSettingsModel::Validate() const {
    return FieldInRange(rtspPort, 1, 65535) && FieldInRange(httpPort, 1, 65535) &&
           FieldInRange(httpsPort, 1, 65535);
}

void PortsSettingsModel::LogChanges(const PortsSettingsModel& old) const {
    LogNumberChange(kTitle, "httpPort", static_cast<int>(old.httpPort->value),
                    static_cast<int>(httpPort->value));
    LogNumberChange(kTitle, "httpsPort", static_cast<int>(old.httpsPort->value),
                    static_cast<int>(httpsPort->value));
    LogNumberChange(kTitle, "rtspPort", static_cast<int>(old.rtspPort->value),
                    static_cast<int>(rtspPort->value));
}
