// The REST API's client of the panel's discrete outputs: keeps the five output scripts of the
// device IO settings, reads and drives the three door relays, opens doors, starts and stops the
// situations and switches the key collection, any-key and handset-line notification modes.
// Doors 1 to 3 are "Relay 1" to "Relay 3" with the scripts "out0" to "out2".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/clients/OutputScriptTranslator.h"
#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/clients/SettingsVerdict.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"

class MqttConnection;

class DeviceIoClient : public MqttHandler {
public:
    static constexpr int32_t kRelayStateWaitMs = 1000;
    static constexpr int32_t kCommandWaitMs = 5000;
    static constexpr const char* kDefaultUnlockScript =
        "void unlock_command(){relay(1);wait(%timeout%);relay(0);}";

    // commandWaitMs: how long a situation command waits for the intercom's answer.
    explicit DeviceIoClient(std::shared_ptr<MqttConnection> connection,
                            int32_t commandWaitMs = kCommandWaitMs);
    ~DeviceIoClient() override;
    DeviceIoClient(const DeviceIoClient&) = delete;
    DeviceIoClient& operator=(const DeviceIoClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // Sends a section change in the REST user's name and answers the keeper's verdict (the
    // settings cache's wait for the section to come back with it).
    using SectionSender = std::function<SettingsVerdict(
        TopicId setTopic, const std::string& settingsJson, const std::string& userName)>;
    // Without one, a mode or script change counts as made once it was sent.
    void SetSectionSender(SectionSender sender);

    // The relay requests share one slot and take turns; so do the changes of the output scripts,
    // each made on a copy of the cached ones. A caller that edits the scripts itself
    // (DoorLeftOpenScripts, then KeepScripts) holds the scripts turn from its copy to its keep.
    [[nodiscard]] RequestTurn::Hold TakeScriptsTurn() const { return scriptsTurn_.Take(); }

    // Asks for the relay levels and waits up to kRelayStateWaitMs; false on silence.
    bool GetDoorsState(bool& open1, bool& open2, bool& open3);
    bool GetDoorState(int32_t door, bool& open);
    // Sends the open command: kTaken once the relay levels came back, kNotSent when the publish
    // failed, kNoVerdict when no levels came. Door commands carry their send time: the intercom
    // drops one that reaches it late.
    SettingsVerdict OpenDoor(int32_t door, const std::string& userName);
    // Drives the door's relay: kTaken once the relay levels show it at the level asked for,
    // kNotSent when the publish failed, kNoVerdict when no levels came, kRefused when they show
    // another level.
    SettingsVerdict SetDoorState(int32_t door, bool open);
    // False when the door's script holds no unlock time.
    bool GetDoorParam(int32_t door, bool& defaultPolarity, int32_t& unlockTimeMs);
    // Sends the door's script with the polarity and unlock time and answers the keeper's verdict;
    // the relay is set to its resting level once the scripts are taken.
    SettingsVerdict SetDoorParam(int32_t door, bool inverted, int32_t unlockTimeMs,
                                 const std::string& userName);
    bool DoorScriptUsesRelay(int32_t door);

    // The situation commands: taken once the intercom answers the command with the device state
    // (its own answer, carrying the command's tag); kNotSent when the publish failed, kNoVerdict
    // when no answer came in time.
    SettingsVerdict StartSituation(int32_t door, bool extreme, const std::string& userName);
    SettingsVerdict StopSituation(int32_t door, const std::string& userName);
    // Publishes a command the intercom answers with the device state once it took it (its own
    // answer, carrying the command's tag): kTaken then, kNotSent when the publish failed,
    // kNoVerdict when no answer came in time. Commands take turns on the answer.
    SettingsVerdict SendCommand(TopicId topic, const std::string& payload);
    // The mode sections: answered by the verdict of the section sender.
    SettingsVerdict StartAutoKeyCollection(const std::vector<int32_t>& outputs,
                                           const std::string& userName);
    SettingsVerdict StopAutoKeyCollection(const std::string& userName);
    SettingsVerdict StartDoorOpenAnyKey(const std::vector<int32_t>& outputs,
                                        const std::string& userName);
    SettingsVerdict StopDoorOpenAnyKey(const std::string& userName);
    SettingsVerdict StartUkdNotifyMode(uint32_t repeats, uint32_t cycles, bool withDial,
                                       const std::string& userName);
    // Sends the values of the last start (3, 3 and false before any).
    SettingsVerdict StopUkdNotifyMode(const std::string& userName);

    OutputScriptTranslator GetOutputScripts();
    // The relay scripts the intercom makes of the cached ones for a door-left-open time (the shared
    // rule), as a device IO object of the scripts it rewrites: "" when none holds the wait. False
    // before the scripts came.
    bool DoorLeftOpenScripts(int32_t seconds, std::string& expected,
                             OutputScriptTranslator& edited);
    // Keeps scripts the intercom has taken until its own copy arrives.
    void KeepScripts(const OutputScriptTranslator& scripts);
    SettingsVerdict SetOutputScripts(const OutputScriptTranslator& scripts,
                                     const std::string& userName);

    // The wait value of the script's unlock statement, or -1.
    static int32_t ParseUnlockTime(const std::string& script);
    // The script holds the default unlock script with its own unlock time.
    static bool HasDefaultUnlockScript(const std::string& script);
    // Every whole-number occurrence of `from` (no digit right before or after) becomes `to`.
    static void ReplaceNumber(std::string& text, const std::string& from, const std::string& to);
    bool IsDefaultUnlockScript(int32_t door);
    // Relay levels (true: energised); a relay the answer does not list reads as released.
    bool WaitRelayStates(bool& level1, bool& level2, bool& level3);

private:
    // False when the publish failed.
    bool PublishRelayLevel(int32_t door, int level, bool log);
    // False when the publish failed.
    bool PublishScriptCommand(int32_t door, int command, const std::string& userName, bool log);
    static std::string ScriptCommandText(int32_t door, int command, const std::string& userName);
    SettingsVerdict SendSituationCommand(int32_t door, int command, const std::string& userName);
    SettingsVerdict PublishMode(TopicId topic, bool active, uint32_t outputs,
                                const std::string& userName);
    SettingsVerdict SendSection(TopicId topic, const std::string& settingsJson,
                                const std::string& userName);
    std::string Script(int32_t door);

    std::shared_ptr<MqttConnection> connection_;
    std::mutex senderLock_;
    SectionSender sender_;
    RequestTurn relayTurn_;
    ReplySlot relayStates_;
    // The commands take turns on the intercom's answer.
    std::mutex commandTurn_;
    ReplySlot commandAnswer_;
    int32_t commandWaitMs_;
    RequestTurn scriptsTurn_;
    // The cached scripts are replaced and copied whole under this lock; edits work on a copy.
    std::mutex scriptsLock_;
    OutputScriptTranslator scripts_;
    std::mutex notifyLock_;
    uint32_t notifyRepeats_ = 3;
    uint32_t notifyCycles_ = 3;
    bool notifyWithDial_ = false;
};
