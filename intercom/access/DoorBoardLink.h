// What the door controller asks of the board link: the script command frame for one output, the
// relay levels frame, and the board's state that decides whether either reaches its relays at all.
#pragma once

#include <cstdint>

class DoorBoardLink {
public:
    virtual ~DoorBoardLink() = default;

    // A new command ends the repeats of the one before, whether or not it is sent itself.
    virtual void EndScriptRepeats() = 0;
    // Sends the command for the output at that index, repeated until the board confirms it.
    virtual void SendScriptCommand(uint8_t cmd, int index, int src) = 0;
    // The free-passage schedule holds its outputs open now.
    virtual bool IsFreePassageActive() = 0;
    // The board's last mode flags (emergency, custom and the rest).
    virtual uint16_t GetModeFlags() = 0;
    // Publishes the device state with those flags, on the calling thread.
    virtual void AnnounceModes() = 0;
    // The relay levels the board last reported (bit 0 Relay 1 ... bit 2 Relay 3), every bit set
    // before its first report.
    virtual uint16_t GetRelayLevels() = 0;
    // Sends the levels of the relays and the mask of those asked to change, once (the board does
    // not confirm it).
    virtual void SendRelayLevels(uint16_t levels, uint16_t changed) = 0;
};
