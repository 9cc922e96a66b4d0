// What the door controller asks of the board link: the script command frame for one output, and
// the board's state that decides whether a command reaches its output at all.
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
};
