// One parsed statement of an output script; the compiler makes one per statement it checks or
// steps over and deletes it at once.
#pragma once

#include <cstdint>

class ScriptRunner;

class ScriptAction {
public:
    virtual ~ScriptAction() = default;
    // Hands the statement to the runner's handler of its kind; silent kinds do nothing.
    virtual void Report(ScriptRunner& runner) = 0;
};

// wait(ms): 20 to 60000.
class WaitAction : public ScriptAction {
public:
    explicit WaitAction(uint32_t ms) : ms(ms) {}
    void Report(ScriptRunner& runner) override;
    uint32_t ms;
};

// relay(0 | 1 | true | false).
class RelayAction : public ScriptAction {
public:
    explicit RelayAction(uint8_t on) : on(on) {}
    void Report(ScriptRunner& runner) override;
    uint8_t on;
};

// wait_input(mask, value): bit 0 input A, bit 1 input B, bit 2 input C; set = opened.
class WaitInputAction : public ScriptAction {
public:
    WaitInputAction(uint16_t mask, uint16_t value) : mask(mask), value(value) {}
    void Report(ScriptRunner& runner) override;
    uint16_t mask;
    uint16_t value;
};

// loop(n): 2 to 1000 repetitions, applied by the board.
class LoopAction : public ScriptAction {
public:
    explicit LoopAction(uint16_t count) : count(count) {}
    void Report(ScriptRunner& runner) override;
    uint16_t count;
};

// sound(n): beeper sound 0 to 255; not reported.
class SoundAction : public ScriptAction {
public:
    explicit SoundAction(uint8_t sound) : sound(sound) {}
    void Report(ScriptRunner&) override {}
    uint8_t sound;
};

// signal(n): 1, 2, 4, 8, 9 or 10, reported by the board back to this program.
class SignalAction : public ScriptAction {
public:
    explicit SignalAction(uint8_t signal) : signal(signal) {}
    void Report(ScriptRunner& runner) override;
    uint8_t signal;
};

// print("text"): at most kMaxText bytes on the display; not reported.
class PrintAction : public ScriptAction {
public:
    static constexpr int kMaxText = 80;
    // length must not exceed kMaxText.
    PrintAction(const char* text, int length);
    void Report(ScriptRunner&) override {}
    char text[kMaxText + 1];
};

// Any other statement of statement shape: compiles and does nothing.
class IgnoredAction : public ScriptAction {
public:
    void Report(ScriptRunner&) override {}
};
