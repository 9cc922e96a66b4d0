/*
 * Carries three port numbers between the stored block and JSON fields. The defaults are in place
 * before a block is read, so a null block still leaves a valid model. CloneTo does not apply the
 * range rule, so Validate should be called before storing.
 */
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

bool PortsSettingsModel::CloneTo(PortsBlock* block, FieldRead& read) const {
    // The stores run in this order and stop at the first refusal. If the HTTP port is refused, the
    // RTSP port is already in the block and the HTTPS port is untouched.
    if (!STORE_FIELD_NUMBER(read, block->rtspPort, rtspPort) ||
        !STORE_FIELD_NUMBER(read, block->httpPort, httpPort) ||
        !STORE_FIELD_NUMBER(read, block->httpsPort, httpsPort)) {
        return false;
    }
    return true;
}

bool PortsSettingsModel::Validate(FieldRead& read) const {
    // Port 0 is refused. Each port is judged on its own, so two equal numbers pass.
    return FieldInRange(read, rtspPort, 1, 65535) && FieldInRange(read, httpPort, 1, 65535) &&
           FieldInRange(read, httpsPort, 1, 65535);
}

void PortsSettingsModel::LogChanges(const PortsSettingsModel& old) const {
    // The casts lose nothing for validated ports, as 65535 fits an int.
    LogNumberChange(kTitle, "httpPort", static_cast<int>(old.httpPort->value),
                    static_cast<int>(httpPort->value));
    LogNumberChange(kTitle, "httpsPort", static_cast<int>(old.httpsPort->value),
                    static_cast<int>(httpsPort->value));
    LogNumberChange(kTitle, "rtspPort", static_cast<int>(old.rtspPort->value),
                    static_cast<int>(rtspPort->value));
}
