/*
 * Holds the STUN server address and login as three text fields, loaded from a fixed-size block and
 * written back to it, with a required address and a change log.
 */
#include "shared/settings/WebrtcSettingsModel.h"

#include "common/text/TextFormat.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Webrtc";

void SetText(JsonStringField* field, const char* blockField, size_t size) {
    field->SetValue(BlockText(blockField, size).c_str());
}
}  // namespace

// Each field takes its size from the block member, so the two stay equal if the record changes.
WebrtcSettingsModel::WebrtcSettingsModel() {
    stunAddress = InsertValue("stunAddress", "", sizeof(WebRtcBlock::stunAddress), false);
    stunUsername = InsertValue("stunUsername", "", sizeof(WebRtcBlock::stunUsername), false);
    stunPassword = InsertValue("stunPassword", "", sizeof(WebRtcBlock::stunPassword), false);
}

// The delegated constructor creates the fields first, so a null block leaves three empty texts.
WebrtcSettingsModel::WebrtcSettingsModel(const WebRtcBlock* block) : WebrtcSettingsModel() {
    if (block == nullptr) {
        return;
    }
    SetText(stunAddress, block->stunAddress, sizeof(block->stunAddress));
    SetText(stunUsername, block->stunUsername, sizeof(block->stunUsername));
    SetText(stunPassword, block->stunPassword, sizeof(block->stunPassword));
}

WebrtcSettingsModel::~WebrtcSettingsModel() = default;

// Stops at the first text that cannot be stored; those before it are already in the block.
bool WebrtcSettingsModel::CloneTo(WebRtcBlock* block, FieldRead& read) const {
    return StoreFieldText(read, stunAddress, block->stunAddress, sizeof(block->stunAddress)) &&
           StoreFieldText(read, stunUsername, block->stunUsername, sizeof(block->stunUsername)) &&
           StoreFieldText(read, stunPassword, block->stunPassword, sizeof(block->stunPassword));
}

// Only the address is required; user name and password may be empty.
bool WebrtcSettingsModel::Validate(FieldRead& read) const {
    return FieldRule(read, stunAddress->value[0] != '\0', stunAddress, "is empty");
}

void WebrtcSettingsModel::LogChanges(const WebrtcSettingsModel& old) const {
    LogTextChange(kTitle, "stunAddress", old.stunAddress->value, stunAddress->value);
    // Use the secret variant here, not LogTextChange, which serves the two texts that are not
    // secret.
    LogSecretChange(kTitle, "stunPassword", old.stunPassword->value, stunPassword->value);
    LogTextChange(kTitle, "stunUsername", old.stunUsername->value, stunUsername->value);
}
