// What the peripheral board reports, as seen by a service: one operation per board command, each
// with an empty default, called by UartModule on its receive thread. A service registers itself
// with UartModule::AddListener in its constructor and removes itself first thing in its destructor.
#pragma once

#include <cstdint>

class PeriphBoardListener {
public:
    virtual ~PeriphBoardListener();

    // The bits of the board's mode flags.
    static constexpr uint16_t kModeEmergency = 0x20;
    static constexpr uint16_t kModeCustom = 0x40;
    static constexpr uint16_t kModeTenantNotify = 0x100;

    // Payloads reach at least the command's minimum length; their length is not passed.
    virtual void OnPanelEvents(const uint8_t* /*payload*/) {}       // 0x31
    virtual void OnModeFlags(uint16_t /*flags*/) {}                 // 0x10, u16 at payload offset 4
    virtual void OnSettingsReceived(const uint8_t* /*payload*/) {}  // 0x21
    virtual void OnDeviceIdDataReceived(const uint8_t* /*payload*/) {}   // 0x3C, 97 bytes
    virtual void OnReadSettingsRequested(const uint8_t* /*payload*/) {}  // 0x22
    virtual void OnNfcData(const uint8_t* /*payload*/) {}                // 0x2C
    virtual void OnFirmwareUpdateRequest(const uint8_t* /*payload*/) {}  // 0x23
    // The 4-byte 0xA3 frame: true when it acknowledges the block this listener waits for.
    virtual bool OnFirmwareBlockAck(const uint8_t* /*frame*/) { return false; }
    // The 5-byte 0xA4 frame: true when it matched one of this listener's pending confirmations.
    virtual bool OnShortFrame(const uint8_t* /*frame*/) { return false; }
    virtual void OnSoundMessage(const uint8_t* /*payload*/) {}      // 0x2B
    virtual void OnUkdEvents(const uint8_t* /*payload*/) {}         // 0x2A
    virtual void OnCommand29(const uint8_t* /*payload*/) {}         // 0x29
    virtual void OnAudioFrame(const uint8_t* /*payload*/) {}        // 0x3B
    virtual void OnScriptSignal(const uint8_t* /*payload*/) {}      // 0x34
    virtual void OnAdminSettingsRequest() {}                        // 0x35
    virtual void OnAdminMenuCommand(const uint8_t* /*payload*/) {}  // 0x37
    // The serial link was given up after too long a silence; nothing restarts it.
    virtual void OnBoardLost() {}
    virtual void OnDisplayImageChunk(const uint8_t* /*payload*/) {}  // 0x39
    virtual void OnLineStatus(const uint8_t* /*payload*/) {}         // 0x3D
    virtual void OnBoardLog(const uint8_t* /*payload*/) {}           // 0x3E
    virtual void OnBoardLogV2(const uint8_t* /*payload*/) {}         // 0x41
};
