// The one owner of the doors in the intercom program: opens an output for a source and a key when
// a service of the program asks, runs the script commands other programs send on
// "controls/script/cmd" and sets the relay levels they send on "device/do/set". For each output in
// turn it announces the command to peers, pauses face detection, publishes the access event and has
// the board link send the frame; no broker lies on the way to the relay, so a door opens also while
// the broker is away. The free-passage hold and the emergency rule for relay levels are kept here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "common/runtime/MqttHandler.h"

class DoorBoardLink;
class GeneralSettingsService;
class MqttConnection;
class ScriptCommandModel;

class DoorControlService : public MqttHandler {
public:
    // The commands of its own that may still come back from the broker, and for how long.
    static constexpr size_t kEchoesKept = 64;
    static constexpr uint32_t kEchoMs = 10000;

    // A door command that carries its send time and arrives later than this after it is dropped:
    // its sender has answered by then that it was not confirmed, and a door must not open minutes
    // after it was asked for (behind an intercom that was stopped or busy).
    static constexpr int64_t kCommandMaxAgeMs = 5000;

    DoorControlService(GeneralSettingsService& settings, MqttConnection& connection,
                       uint32_t echoMs = kEchoMs, int64_t commandMaxAgeMs = kCommandMaxAgeMs);
    ~DoorControlService() override;
    DoorControlService(const DoorControlService&) = delete;
    DoorControlService& operator=(const DoorControlService&) = delete;

    // The board link is made after the services that open doors; null detaches it, and no call
    // uses the old link once this returns.
    void SetBoardLink(DoorBoardLink* link);

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

    // Opens each output of the mask that the source may open, lowest bit first.
    void OpenOutputs(unsigned outputs, int src, const char* key, const char* message);
    // Opens the output at that index (a script output, 0 to 5).
    void OpenOutput(int index, int src, const char* key, const char* message);
    // An "events/access" of that state; a refusal names no output.
    void PublishAccessEvent(int state, const char* id, const char* message, int outs);

    // The outputs of a mask that a request of this source may open: the external reader the
    // extension's (bits 3..5), every other source the board's (bits 0..2).
    static unsigned RestrictOutputs(unsigned outputs, int src);

private:
    struct Echo {
        std::string text;
        std::chrono::steady_clock::time_point until;
    };

    // The caller holds mutex_.
    // True when the command went to the board.
    bool RunLocked(const ScriptCommandModel& command);
    void SetRelayLevelsLocked(const char* payload, int length);
    // The free-passage schedule holds that relay of the board (bit 0 Relay 1 ... bit 2 Relay 3)
    // open now. A script command asks the schedule first, so that an expired schedule is switched
    // off even when the command is for a relay it does not hold; a relay level asks it only for a
    // relay it holds.
    bool FreePassageHoldsLocked(unsigned relayBit, bool askScheduleFirst);
    void RememberEchoLocked(const std::string& text);
    // The message being handled is a door command that was sent too long ago (logged).
    bool ArrivedLate(const char* topic) const;
    bool TakeEchoLocked(const std::string& text);
    void PublishFacePause();

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    const std::chrono::milliseconds echoWindow_;
    const int64_t commandMaxAgeMs_;
    // One command at a time, so each output's announcements and frame stay together.
    std::mutex mutex_;
    DoorBoardLink* link_ = nullptr;
    std::deque<Echo> echoes_;
};
