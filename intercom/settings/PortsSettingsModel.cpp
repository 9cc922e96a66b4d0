/*
 * Moves the three ports between the stored block and named model fields. A model starts from
 * defaults or a block, Validate judges the range, and CloneTo writes the fields back without
 * checking them again.
 */
#include "intercom/settings/PortsSettingsModel.h"

#include "intercom/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ports";

bool IsPort(unsigned int value) {
    return value >= 1 && value <= 65535;
}
}  // namespace

PortsSettingsModel::PortsSettingsModel() {
    // The standard RTSP, HTTP and HTTPS ports; they stay in place when the block constructor is
    // given null.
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
    // The block has 16 bits per port, so the casts rely on the range Validate accepts: 65536 would
    // be stored as 0.
    block->rtspPort = static_cast<uint16_t>(rtspPort->value);
    block->httpPort = static_cast<uint16_t>(httpPort->value);
    block->httpsPort = static_cast<uint16_t>(httpsPort->value);
    return true;
}

bool PortsSettingsModel::Validate() const {
    return IsPort(rtspPort->value) && IsPort(httpPort->value) && IsPort(httpsPort->value);
}

void PortsSettingsModel::LogChanges(const PortsSettingsModel& old) const {
    LogNumberChange(kTitle, "httpPort", static_cast<int>(old.httpPort->value),
                    static_cast<int>(httpPort->value));
    LogNumberChange(kTitle, "httpsPort", static_cast<int>(old.httpsPort->value),
                    static_cast<int>(httpsPort->value));
    LogNumberChange(kTitle, "rtspPort", static_cast<int>(old.rtspPort->value),
                    static_cast<int>(rtspPort->value));
}
