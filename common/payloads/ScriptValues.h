// The values of the output script controls ("controls/script/cmd", "controls/script/signal"): the
// outputs a command names, the commands, who sent them, and the signals the scripts raise.
#pragma once

// Outputs by index: bit i of an outputs mask is the output at index i. The board's relays 1 to 3
// come first, then the extension's relays 1 to 3.
constexpr int kScriptOutputCount = 6;
inline constexpr const char* kScriptOutputNames[kScriptOutputCount] = {
    "Relay 1", "Relay 2", "Relay 3", "Relay 1(Ext)", "Relay 2(Ext)", "Relay 3(Ext)"};

// The relay number (1 to 3) of the output at that index.
constexpr int ScriptOutputRelay(int index) {
    return index % 3 + 1;
}

// "cmd": what the output's script is asked to do; the board takes the low byte.
enum ScriptCommand : int {
    SCRIPT_CMD_OPEN = 42,  // the output's unlock_command
    SCRIPT_CMD_CUSTOM_ON = 100,
    SCRIPT_CMD_EMERGENCY_ON = 101,
    SCRIPT_CMD_MODES_OFF = 102,  // ends the emergency and the custom mode
};

// "src": who sent a command. The board hands it back as the argument of the door-unlocked signal,
// and the passing log keeps it as the kind of a passage.
enum ScriptSource : int {
    SCRIPT_SRC_NONE = 0,
    SCRIPT_SRC_CARD = 1,         // the board's own card reader
    SCRIPT_SRC_UNLOCK_CODE = 2,  // a code on the keypad
    SCRIPT_SRC_SIP_UNLOCK = 3,   // an unlock request during a SIP call
    SCRIPT_SRC_HANDSET = 4,      // the unlock key of a handset on the handset line
    SCRIPT_SRC_WEB = 5,
    SCRIPT_SRC_API = 6,
    SCRIPT_SRC_EXTERNAL_CARD = 7,  // the external (Wiegand) reader
    SCRIPT_SRC_IOT = 8,            // the cloud's unlock request
};

// The source in the mode-change "From:%s" lines: only the web and the API have a name.
constexpr const char* ScriptSourceName(int src) {
    return src == SCRIPT_SRC_WEB ? "Web" : (src == SCRIPT_SRC_API ? "Api" : "??");
}

// "signal": what a script raised at an output ("address", its bit). The door signals from 0x80 on
// stay on the board link; the others are published.
enum ScriptSignal : int {
    SCRIPT_SIGNAL_EXIT_BUTTON_OPEN = 1,
    SCRIPT_SIGNAL_PASS_COMPLETED = 2,
    SCRIPT_SIGNAL_EXIT_BUTTON_PRESSED = 4,
    SCRIPT_SIGNAL_EXIT_BUTTON_RELEASED = 8,
    SCRIPT_SIGNAL_DOOR_LEFT_OPEN = 9,
    SCRIPT_SIGNAL_DOOR_UNLOCKED = 0x80,
    SCRIPT_SIGNAL_DOOR_CLOSED = 0x81,
    SCRIPT_SIGNAL_DOOR_CLOSED_TOO = 0x82,  // closes the door as 0x81 does
};

// "origin": what made the script raise the signal; the inputs come in pairs, A, B then C.
enum ScriptSignalOrigin : int {
    SCRIPT_ORIGIN_INPUT_FIRST = 1,
    SCRIPT_ORIGIN_INPUT_LAST = 6,
    SCRIPT_ORIGIN_SCRIPT = 7,
};
