/*
 * Holds one table per direction of the board's serial line and the lookups over them.
 * ZorProtocolAcceptFrame judges a received frame by finding its code in the board table and
 * comparing the payload length with the row's minimum. The tables are constant, so returned
 * pointers stay valid for the life of the program.
 */
#include "shared/boardlink/ZorCommandTable.h"

// The two lengths of a row are independent: NfcData needs at least 4 bytes but is acknowledged
// with 29.
const ZorBoardCommand kZorBoardCommands[] = {
    {kZorModeFlags, 6, 0, "ModeFlags"},
    {kZorSettings, 7980, 7980, "Settings"},
    {kZorReadSettings, 4, 0, "ReadSettings"},
    {kZorFirmwareUpdateRequest, 14, 0, "FirmwareUpdateRequest"},
    {kZorCommand29, 87, 0, "Command29"},
    {kZorUkd, 6, 6, "UkdEvents"},
    {kZorSoundMessage, 5, 5, "SoundMessage"},
    {kZorNfcData, 4, 29, "NfcData"},
    {kZorPanelEvents, 27, 27, "PanelEvents"},
    {kZorScriptSignal, 12, 12, "ScriptSignal"},
    {kZorAdminSettingsRequest, 4, 0, "AdminSettingsRequest"},
    {kZorAdminMenuCommand, 1436, 1436, "AdminMenuCommand"},
    {kZorDisplayImageChunk, 4102, 4102, "DisplayImageChunk"},
    {kZorAudioFrame, 644, 0, "AudioFrame"},
    {kZorDeviceIdData, 97, 97, "DeviceIdData"},
    {kZorLineStatus, 21, 0, "LineStatus"},
    {kZorBoardLog, 1368, 1368, "BoardLog"},
    {kZorBoardLogV2, 64, 0, "BoardLogV2"},
};
// Computed here because the header declares the array without its size.
const size_t kZorBoardCommandCount = sizeof(kZorBoardCommands) / sizeof(kZorBoardCommands[0]);

// A code may stand in both tables with different lengths: kZorModeFlags arrives with at least 6
// bytes and is sent with 9, so each direction needs its own lookup.
const ZorPanelCommand kZorPanelCommands[] = {
    {kZorModeFlags, 9, "StatusFlags"},
    {kZorSettings, 7980, "Settings"},
    {kZorReadSettings, 4, "ReadSettings"},
    {kZorFirmwareBlock, 518, "FirmwareBlock"},
    {kZorClearDeviceData, 5, "ClearDeviceData"},
    {kZorUkd, 33, "UkdRequest"},
    {kZorNfcSecureData, 23, "NfcSecureData"},
    {kZorDisplayState, 35, "DisplayState"},
    {kZorRelayOutputs, 8, "RelayOutputs"},
    {kZorHardReset, 8, "HardReset"},
    {kZorScriptCommand, 11, "ScriptCommand"},
    {kZorAdminSettings, 1436, "AdminSettings"},
    {kZorAdminMenuResult, 5, "AdminMenuResult"},
    {kZorDisplayImageChunk, 4102, "DisplayImageChunk"},
    {kZorDisplayImageRequest, 4, "DisplayImageRequest"},
    {kZorAudioFrame, 644, "AudioFrame"},
    {kZorDeviceIdData, 97, "DeviceIdData"},
    {kZorLineStatus, 33, "LineVoltageCheck"},
    {kZorRecordVersions, 28, "RecordVersions"},
    {kZorAudioAppSetting, 5, "AudioAppSetting"},
};
const size_t kZorPanelCommandCount = sizeof(kZorPanelCommands) / sizeof(kZorPanelCommands[0]);

const ZorBoardCommand* ZorFindBoardCommand(uint8_t code) {
    for (size_t i = 0; i < kZorBoardCommandCount; ++i) {
        // Codes are unique within the table; a second row with the same code would never be
        // reached.
        if (kZorBoardCommands[i].code == code) {
            return &kZorBoardCommands[i];
        }
    }
    return nullptr;
}

const ZorPanelCommand* ZorFindPanelCommand(uint8_t code) {
    for (size_t i = 0; i < kZorPanelCommandCount; ++i) {
        if (kZorPanelCommands[i].code == code) {
            return &kZorPanelCommands[i];
        }
    }
    return nullptr;
}

const ZorBoardCommand* ZorProtocolAcceptFrame(uint8_t command, uint16_t payloadLength) {
    const ZorBoardCommand* entry = ZorFindBoardCommand(command);
    // The null test must come first, since entry is read next. A longer payload is accepted:
    // PanelEvents is refused with 26 bytes and passes with 27 or 30.
    if (entry == nullptr || payloadLength < entry->minPayload) {
        return nullptr;
    }
    return entry;
}
