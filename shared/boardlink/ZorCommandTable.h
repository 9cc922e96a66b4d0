// The commands of the board's serial line in both directions: codes, the minimum payload and the
// acknowledgement length of each board command, the payload length of each command sent to it.
#pragma once

#include <cstddef>
#include <cstdint>

enum ZorCommand : uint8_t {
    kZorModeFlags = 0x10,  // board: mode flags; program: panel status flags and UNIX time
    kZorSettings = 0x21,
    kZorReadSettings = 0x22,
    kZorFirmwareUpdateRequest = 0x23,
    kZorFirmwareBlock = 0x24,
    kZorClearDeviceData = 0x27,
    kZorCommand29 = 0x29,
    kZorUkd = 0x2A,  // board: handset-line events; program: handset-line request
    kZorSoundMessage = 0x2B,
    kZorNfcData = 0x2C,
    kZorNfcSecureData = 0x2D,
    kZorDisplayState = 0x2F,
    kZorRelayOutputs = 0x30,
    kZorPanelEvents = 0x31,
    kZorHardReset = 0x32,
    kZorScriptCommand = 0x33,
    kZorScriptSignal = 0x34,
    kZorAdminSettingsRequest = 0x35,
    kZorAdminSettings = 0x36,
    kZorAdminMenuCommand = 0x37,
    kZorAdminMenuResult = 0x38,
    kZorDisplayImageChunk = 0x39,
    kZorDisplayImageRequest = 0x3A,
    kZorAudioFrame = 0x3B,
    kZorDeviceIdData = 0x3C,
    kZorLineStatus = 0x3D,  // board: line voltage and status; program: line voltage check
    kZorBoardLog = 0x3E,
    kZorRecordVersions = 0x3F,
    kZorAudioAppSetting = 0x40,
    kZorBoardLogV2 = 0x41,
};

// A command the board sends: frames with a shorter payload are consumed and ignored; ackLength 0
// means the frame is not acknowledged.
struct ZorBoardCommand {
    uint8_t code;
    uint16_t minPayload;
    uint16_t ackLength;
    const char* name;
};

// A command the program sends; payloadLength includes the 4-byte stamp.
struct ZorPanelCommand {
    uint8_t code;
    uint16_t payloadLength;
    const char* name;
};

extern const ZorBoardCommand kZorBoardCommands[];
extern const size_t kZorBoardCommandCount;
extern const ZorPanelCommand kZorPanelCommands[];
extern const size_t kZorPanelCommandCount;

// The table entry of a board command, nullptr for a code the program does not handle.
const ZorBoardCommand* ZorFindBoardCommand(uint8_t code);
const ZorPanelCommand* ZorFindPanelCommand(uint8_t code);

// The entry when a received long frame is to be dispatched (a known command whose payload reaches
// its minimum), nullptr when the frame is dropped without dispatch or acknowledgement.
const ZorBoardCommand* ZorProtocolAcceptFrame(uint8_t command, uint16_t payloadLength);
