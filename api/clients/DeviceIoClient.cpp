/*
 * Drives the three door relays and keeps a copy of the output scripts that run them. Requests go
 * out over MQTT, and OnMessage brings back relay levels, command answers and the scripts, each to
 * its own slot or store. relayTurn_ covers exchanges about relay levels, scriptsTurn_ changes of
 * the scripts and commandTurn_ tagged commands, while scriptsLock_ guards just the stored copy.
 * Methods that hold a turn call others that take it again, so the code relies on a thread being
 * able to retake a RequestTurn it holds. Whether a level means open depends on the door's script.
 */
#include "api/clients/DeviceIoClient.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/BoardStateModel.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/payloads/ScriptValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/SentTimeScope.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "outputscript/DoorOpenTime.h"

namespace {

// Doors count from 1, while scripts and output names are indexed by door - 1. Code that uses that
// index needs this check made first.
bool IsDoor(int32_t door) {
    return door >= 1 && door <= 3;
}

// Every occurrence, searching on after each inserted replacement.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

DeviceIoClient::DeviceIoClient(std::shared_ptr<MqttConnection> connection, int32_t commandWaitMs)
    : connection_(std::move(connection)), commandWaitMs_(commandWaitMs) {
    topics_.insert(Topic(TOPIC_DEVICE_DO_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_DEVICEIO_GET));
    topics_.insert(Topic(TOPIC_EVENTS_DEVICE));
    connection_->AddHandler(this);
}

DeviceIoClient::~DeviceIoClient() {
    connection_->RemoveHandler(this);
}

int DeviceIoClient::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_DEVICE_DO_GET)) == 0) {
        // The text ends at the first zero byte, or at length when there is none.
        relayStates_.Put(std::string(payload, strnlen(payload, static_cast<size_t>(length))));
        return 1;
    }
    if (strcmp(topic, Topic(TOPIC_EVENTS_DEVICE)) == 0) {
        // Taken only while a command waits, and only with its tag.
        commandAnswer_.Put(std::string(payload, static_cast<size_t>(length)));
        return 0;
    }
    if (strcmp(topic, Topic(TOPIC_SETTINGS_DEVICEIO_GET)) == 0) {
        bool loaded = false;
        {
            // Loading and the question whether it worked share one lock, so the flag belongs to
            // this message. The log line is written after the lock is let go.
            std::lock_guard<std::mutex> lock(scriptsLock_);
            scripts_.FromDeviceJson(std::string(payload, static_cast<size_t>(length)));
            loaded = scripts_.IsLoaded();
        }
        if (!loaded) {
            Log("[W] error while parsing device IO settings");
        }
    }
    return 0;
}

// Returns a copy, so that the caller can search it without the lock. The door must already be
// known to be 1 to 3.
std::string DeviceIoClient::Script(int32_t door) {
    std::lock_guard<std::mutex> lock(scriptsLock_);
    return scripts_.Script(door - 1);
}

// Finds the number in the first "relay(0);wait(" or, when there is none at all, in the first
// "relay(1);wait(". For example "relay(0);wait(3000);relay(1)" gives 3000. -1 means that no time
// was found, that it does not start as a number or that it does not fit 32 bits.
int32_t DeviceIoClient::ParseUnlockTime(const std::string& script) {
    static const char kReleased[] = "relay(0);wait(";
    static const char kEnergised[] = "relay(1);wait(";
    size_t at = script.find(kReleased);
    if (at == std::string::npos) {
        at = script.find(kEnergised);
    }
    if (at == std::string::npos) {
        return -1;
    }
    // Both patterns have the same length, 14 characters, so the one length serves whichever was
    // found.
    const size_t start = at + strlen(kReleased);
    const size_t close = script.find(')', start);
    if (close == std::string::npos) {
        return -1;
    }
    const std::string number = script.substr(start, close - start);
    const char* text = number.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

// Puts the script's own unlock time into the pattern before searching for it, so the answer
// depends on the relay steps and not on the time. The pattern may be just a part of the script.
bool DeviceIoClient::HasDefaultUnlockScript(const std::string& script) {
    if (script.empty()) {
        return false;
    }
    std::string filled = kDefaultUnlockScript;
    ReplaceAll(filled, "%timeout%", std::to_string(ParseUnlockTime(script)));
    return script.find(filled) != std::string::npos;
}

void DeviceIoClient::ReplaceNumber(std::string& text, const std::string& from,
                                   const std::string& to) {
    // An empty text is found at every position, so the search below would never come to an end.
    if (from.empty()) {
        return;
    }
    auto isDigit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const size_t after = at + from.size();
        // Part of a longer number (13000 holds 3000): leave it.
        if ((at > 0 && isDigit(text[at - 1])) || (after < text.size() && isDigit(text[after]))) {
            at += 1;
            continue;
        }
        text.replace(at, from.size(), to);
        // Steps over the inserted number, so that a replacement holding the old number is not
        // replaced again.
        at += to.size();
    }
}

bool DeviceIoClient::IsDefaultUnlockScript(int32_t door) {
    return IsDoor(door) && HasDefaultUnlockScript(Script(door));
}

// Takes the next relay answer and reads the level of each output by name. On false the arguments
// are untouched. On true an output that the answer does not name reads as false, and so does any
// state other than 1.
bool DeviceIoClient::WaitRelayStates(bool& level1, bool& level2, bool& level3) {
    const RequestTurn::Hold turn = relayTurn_.Take();
    const std::string answer = relayStates_.Wait(kRelayStateWaitMs);
    if (answer.empty()) {
        return false;
    }
    RequestParams params;
    if (!params.Parse(answer)) {
        return false;
    }
    bool* levels[] = {&level1, &level2, &level3};
    for (bool* level : levels) {
        *level = false;
    }
    for (const RequestParams& item : params.GetObjectVector("")) {
        std::string name;
        int32_t state = 0;
        if (!item.GetString("name", name) || !item.GetInt("state", state)) {
            continue;
        }
        for (int relay = 0; relay < 3; ++relay) {
            if (name == kScriptOutputNames[relay]) {
                *levels[relay] = state == 1;
            }
        }
    }
    return true;
}

// A door is open when its relay level equals whether its script is the default one. With the
// default script level 1 is open and 0 closed; with another script level 0 is open and 1 closed.
// The turn is held from the refresh to the answer, so that no other request takes that answer.
bool DeviceIoClient::GetDoorsState(bool& open1, bool& open2, bool& open3) {
    const RequestTurn::Hold turn = relayTurn_.Take();
    // The slot is not emptied first: a relay answer not taken yet serves at once.
    connection_->Publish(Topic(TOPIC_DEVICE_DO_REFRESH), UnixTimeText().c_str(), 0);
    bool levels[3] = {};
    if (!WaitRelayStates(levels[0], levels[1], levels[2])) {
        return false;
    }
    bool* open[] = {&open1, &open2, &open3};
    for (int door = 1; door <= 3; ++door) {
        *open[door - 1] = levels[door - 1] == IsDefaultUnlockScript(door);
    }
    return true;
}

bool DeviceIoClient::GetDoorState(int32_t door, bool& open) {
    const RequestTurn::Hold turn = relayTurn_.Take();
    bool all[3] = {};
    // The answer covers all three relays, so one door is read by asking for all of them. open is
    // written only on success.
    if (!GetDoorsState(all[0], all[1], all[2]) || !IsDoor(door)) {
        return false;
    }
    open = all[door - 1];
    return true;
}

// Indexes the output names without a check of its own: both callers test the door first.
std::string DeviceIoClient::ScriptCommandText(int32_t door, int command,
                                              const std::string& userName) {
    ScriptCommandModel model(kScriptOutputNames[door - 1], static_cast<unsigned int>(command),
                             SCRIPT_SRC_API, "", userName.c_str());
    return JsonText(model);
}

bool DeviceIoClient::PublishScriptCommand(int32_t door, int command, const std::string& userName,
                                          bool log) {
    if (!IsDoor(door)) {
        return false;
    }
    const std::string payload = ScriptCommandText(door, command, userName);
    const char* topic = Topic(TOPIC_CONTROLS_SCRIPT_CMD);
    if (log) {
        Log("[I] send to %s data: %s", topic, payload.c_str());
    }
    // The intercom drops a door command that reaches it late rather than open the door then.
    const SentTimeScope stamped;
    return connection_->Publish(topic, payload.c_str(), 0) == 0;
}

// Any relay answer within the wait counts as taken; the levels themselves are not looked at. A
// door outside 1 to 3 is reported as kNotSent, because PublishScriptCommand turns it down before
// publishing.
SettingsVerdict DeviceIoClient::OpenDoor(int32_t door, const std::string& userName) {
    const RequestTurn::Hold turn = relayTurn_.Take();
    // Emptied before the publish: a relay answer from before the command would otherwise pass for
    // its effect.
    relayStates_.Clear();
    SettingsVerdict verdict;
    if (!PublishScriptCommand(door, SCRIPT_CMD_OPEN, userName, true)) {
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    // The relay moving is the only sign that the board took the command.
    bool levels[3] = {};
    verdict.kind = WaitRelayStates(levels[0], levels[1], levels[2]) ? SettingsVerdict::kTaken
                                                                    : SettingsVerdict::kNoVerdict;
    return verdict;
}

// Sets the raw level and knows nothing of open or closed; callers work the level out from the
// script. True means published, not that the relay moved.
bool DeviceIoClient::PublishRelayLevel(int32_t door, int level, bool log) {
    if (!IsDoor(door)) {
        return false;
    }
    BoardStateItems levels;
    levels.Add(new BoardStateItem(kScriptOutputNames[door - 1], level));
    const std::string payload = JsonText(levels);
    const char* topic = Topic(TOPIC_DEVICE_DO_SET);
    const SentTimeScope stamped;
    const bool sent = connection_->Publish(topic, payload.c_str(), 0) == 0;
    if (log) {
        Log("[I] send to %s data: %s", topic, payload.c_str());
    }
    return sent;
}

SettingsVerdict DeviceIoClient::SetDoorState(int32_t door, bool open) {
    const RequestTurn::Hold turn = relayTurn_.Take();
    SettingsVerdict verdict;
    verdict.kind = SettingsVerdict::kNoVerdict;
    if (!IsDoor(door)) {
        verdict.kind = SettingsVerdict::kRefused;
        return verdict;
    }
    // The inverse of the reading in GetDoorsState. To open a door with the default script the
    // level is 1, and with another script it is 0; closing gives the opposite.
    const bool level = open == IsDefaultUnlockScript(door);
    // Must come before the publish, or an older answer would be compared with the new level.
    relayStates_.Clear();
    if (!PublishRelayLevel(door, level ? 1 : 0, true)) {
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    bool levels[3] = {};
    // A relay already at its level does not move and says nothing: then the levels are asked for.
    if (!WaitRelayStates(levels[0], levels[1], levels[2])) {
        connection_->Publish(Topic(TOPIC_DEVICE_DO_REFRESH), UnixTimeText().c_str(), 0);
        if (!WaitRelayStates(levels[0], levels[1], levels[2])) {
            // Still the kNoVerdict set at the start: two waits passed and no levels came.
            return verdict;
        }
    }
    // Levels came back, and show the relay elsewhere: the command was not carried out.
    verdict.kind = levels[door - 1] == level ? SettingsVerdict::kTaken : SettingsVerdict::kRefused;
    return verdict;
}

// Both values come from one copy of the script, so they belong together. When the script has no
// readable time the result is false, although both arguments have been written by then.
bool DeviceIoClient::GetDoorParam(int32_t door, bool& defaultPolarity, int32_t& unlockTimeMs) {
    if (!IsDoor(door)) {
        return false;
    }
    const std::string script = Script(door);
    defaultPolarity = HasDefaultUnlockScript(script);
    unlockTimeMs = ParseUnlockTime(script);
    return unlockTimeMs != -1;
}

SettingsVerdict DeviceIoClient::SetDoorParam(int32_t door, bool inverted, int32_t unlockTimeMs,
                                             const std::string& userName) {
    // Held from reading the scripts to storing them, or two changes at once would start from the
    // same copy and the later would undo the earlier. SetOutputScripts takes the same turn again
    // inside.
    const RequestTurn::Hold turn = scriptsTurn_.Take();
    SettingsVerdict verdict;
    if (!IsDoor(door)) {
        verdict.kind = SettingsVerdict::kRefused;
        verdict.field = "doorId";  // the path key the door came by
        return verdict;
    }
    // Polarity and unlock time go out as one scripts change, so that one verdict covers both.
    OutputScriptTranslator edited = GetOutputScripts();
    std::string script = edited.Script(door - 1);
    // The caller's inverted stands for having the default script, so the levels are swapped only
    // when the script is not yet as asked.
    if (HasDefaultUnlockScript(script) != inverted) {
        // relay(2) is a stand-by name for the swap; without it the second step would merge both
        // levels into one. "relay(0);wait(3000);relay(1)" becomes "relay(1);wait(3000);relay(0)".
        ReplaceAll(script, "relay(0)", "relay(2)");
        ReplaceAll(script, "relay(1)", "relay(0)");
        ReplaceAll(script, "relay(2)", "relay(1)");
    }
    // The old time is read from the script after the swap, which ParseUnlockTime allows since it
    // knows both orders.
    ReplaceNumber(script, std::to_string(ParseUnlockTime(script)), std::to_string(unlockTimeMs));
    edited.SetScript(door - 1, script);
    verdict = SetOutputScripts(edited, userName);
    // On a refusal or silence the stored scripts and the relay stay as they were.
    if (!verdict.Ok()) {
        return verdict;
    }
    {
        // The intercom holds them now; its copy may reach this client after the answer.
        std::lock_guard<std::mutex> lock(scriptsLock_);
        scripts_.SetScript(door - 1, script);
    }
    // The relay rests at the level of the polarity the intercom took.
    PublishRelayLevel(door, inverted ? 0 : 1, false);
    return verdict;
}

// The door is tested before the index is made from it, so a door outside 1 to 3 gives false.
bool DeviceIoClient::DoorScriptUsesRelay(int32_t door) {
    std::lock_guard<std::mutex> lock(scriptsLock_);
    return IsDoor(door) && scripts_.UsesRelay(door - 1);
}

// Unlike PublishScriptCommand, this waits for the intercom's answer to the command. A bad door
// gives kNotSent, as nothing was published.
SettingsVerdict DeviceIoClient::SendSituationCommand(int32_t door, int command,
                                                     const std::string& userName) {
    if (!IsDoor(door)) {
        SettingsVerdict verdict;
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    return SendCommand(TOPIC_CONTROLS_SCRIPT_CMD, ScriptCommandText(door, command, userName));
}

SettingsVerdict DeviceIoClient::SendCommand(TopicId topic, const std::string& payload) {
    // A plain mutex, held through the wait: the one answer slot serves one command at a time, and
    // further commands queue here for up to commandWaitMs_ each.
    std::lock_guard<std::mutex> one(commandTurn_);
    SettingsVerdict verdict;
    {
        const TagScope tag(commandAnswer_.Open());
        if (connection_->Publish(Topic(topic), payload.c_str(), 0) != 0) {
            verdict.kind = SettingsVerdict::kNotSent;
            return verdict;
        }
    }
    // Silence: sent, and not known to be taken (an intercom that is busy may still run it).
    verdict.kind = commandAnswer_.Wait(commandWaitMs_).empty() ? SettingsVerdict::kNoVerdict
                                                               : SettingsVerdict::kTaken;
    return verdict;
}

SettingsVerdict DeviceIoClient::StartSituation(int32_t door, bool extreme,
                                               const std::string& userName) {
    return SendSituationCommand(door, extreme ? SCRIPT_CMD_EMERGENCY_ON : SCRIPT_CMD_CUSTOM_ON,
                                userName);
}

// One command ends either kind of situation, so the caller need not know which was started.
SettingsVerdict DeviceIoClient::StopSituation(int32_t door, const std::string& userName) {
    return SendSituationCommand(door, SCRIPT_CMD_MODES_OFF, userName);
}

void DeviceIoClient::SetSectionSender(SectionSender sender) {
    std::lock_guard<std::mutex> lock(senderLock_);
    sender_ = std::move(sender);
}

SettingsVerdict DeviceIoClient::SendSection(TopicId topic, const std::string& settingsJson,
                                            const std::string& userName) {
    SectionSender sender;
    {
        // The sender is copied under the lock and called without it, so a slow send does not hold
        // up SetSectionSender.
        std::lock_guard<std::mutex> lock(senderLock_);
        sender = sender_;
    }
    if (sender) {
        return sender(topic, settingsJson, userName);
    }
    // Without a sender the change is published directly, and kTaken then means just that it went
    // out, not that the intercom agreed.
    SettingsVerdict verdict;
    verdict.kind =
        connection_->Publish(Topic(topic), ChangeEnvelope(userName, settingsJson).c_str(), 0) == 0
            ? SettingsVerdict::kTaken
            : SettingsVerdict::kNotSent;
    return verdict;
}

// The common form of the two modes that act on a set of outputs: the topic tells the modes apart,
// and active tells start from stop.
SettingsVerdict DeviceIoClient::PublishMode(TopicId topic, bool active, uint32_t outputs,
                                            const std::string& userName) {
    JsonStringBuilder settings;
    settings.AddBool("active", active).AddUInt("outputsSet", outputs);
    return SendSection(topic, settings.Finish(), userName);
}

SettingsVerdict DeviceIoClient::StartAutoKeyCollection(const std::vector<int32_t>& outputs,
                                                       const std::string& userName) {
    return PublishMode(TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_SET, true, NumberListToMask(outputs),
                       userName);
}

SettingsVerdict DeviceIoClient::StopAutoKeyCollection(const std::string& userName) {
    return PublishMode(TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_SET, false, 1, userName);
}

SettingsVerdict DeviceIoClient::StartDoorOpenAnyKey(const std::vector<int32_t>& outputs,
                                                    const std::string& userName) {
    return PublishMode(TOPIC_SETTINGS_MODE_DOOROPENANYKEY_SET, true, NumberListToMask(outputs),
                       userName);
}

SettingsVerdict DeviceIoClient::StopDoorOpenAnyKey(const std::string& userName) {
    return PublishMode(TOPIC_SETTINGS_MODE_DOOROPENANYKEY_SET, false, 1, userName);
}

SettingsVerdict DeviceIoClient::StartUkdNotifyMode(uint32_t repeats, uint32_t cycles, bool withDial,
                                                   const std::string& userName) {
    {
        // Kept before the send and whatever its verdict, because StopUkdNotifyMode has to send the
        // same three values again.
        std::lock_guard<std::mutex> lock(notifyLock_);
        notifyRepeats_ = repeats;
        notifyCycles_ = cycles;
        notifyWithDial_ = withDial;
    }
    JsonStringBuilder settings;
    settings.AddBool("active", true)
        .AddUInt("repeats", repeats)
        .AddUInt("cycles", cycles)
        .AddBool("withDial", withDial);
    return SendSection(TOPIC_SETTINGS_MODE_UKDNOTIFY_SET, settings.Finish(), userName);
}

SettingsVerdict DeviceIoClient::StopUkdNotifyMode(const std::string& userName) {
    JsonStringBuilder settings;
    {
        // The three values are read under one lock, so they come from the same start. The lock is
        // released before the send, which may wait.
        std::lock_guard<std::mutex> lock(notifyLock_);
        settings.AddBool("active", false)
            .AddUInt("repeats", notifyRepeats_)
            .AddUInt("cycles", notifyCycles_)
            .AddBool("withDial", notifyWithDial_);
    }
    return SendSection(TOPIC_SETTINGS_MODE_UKDNOTIFY_SET, settings.Finish(), userName);
}

// Hands out a copy: edits to it reach the stored scripts only through SetOutputScripts, once the
// change is taken.
OutputScriptTranslator DeviceIoClient::GetOutputScripts() {
    std::lock_guard<std::mutex> lock(scriptsLock_);
    return scripts_;
}

SettingsVerdict DeviceIoClient::SetOutputScripts(const OutputScriptTranslator& scripts,
                                                 const std::string& userName) {
    const RequestTurn::Hold turn = scriptsTurn_.Take();
    SettingsVerdict verdict =
        SendSection(TOPIC_SETTINGS_DEVICEIO_SET, scripts.ToDeviceJson(), userName);
    // The stored copy follows the intercom: after a refusal, a failed send or silence it keeps the
    // old scripts.
    if (verdict.kind == SettingsVerdict::kTaken) {
        KeepScripts(scripts);
    }
    return verdict;
}

// Works out the scripts with a new door-open time without sending or storing them. False means
// that no scripts are loaded yet. True with an empty expected means that no script had a time to
// replace; otherwise expected holds just the changed scripts, such as one under "out0", and edited
// holds the whole set.
bool DeviceIoClient::DoorLeftOpenScripts(int32_t seconds, std::string& expected,
                                         OutputScriptTranslator& edited) {
    edited = GetOutputScripts();
    expected.clear();
    if (!edited.IsLoaded()) {
        return false;
    }
    JsonStringBuilder json;
    bool any = false;
    for (int output = OutputScriptTranslator::kOut0; output <= OutputScriptTranslator::kOut2;
         ++output) {
        const std::string& script = edited.Script(output);
        std::string replaced;
        // The size passed includes the closing zero byte of the C string.
        if (ReplaceDoorOpenTime(script.c_str(), script.size() + 1, seconds, replaced) ==
            ScriptTimeResult::Replaced) {
            const std::string name = "out" + std::to_string(output);
            // Has to come before the move below, which leaves the text in an unspecified state.
            json.AddString(name.c_str(), replaced);
            edited.SetScript(output, std::move(replaced));
            any = true;
        }
    }
    if (any) {
        expected = json.Finish();
    }
    return true;
}

// Copies the outputs one by one under a single lock, so that a reader never sees a mix of old and
// new scripts.
void DeviceIoClient::KeepScripts(const OutputScriptTranslator& scripts) {
    std::lock_guard<std::mutex> lock(scriptsLock_);
    for (int output = 0; output < OutputScriptTranslator::kOutputCount; ++output) {
        scripts_.SetScript(output, scripts.Script(output));
    }
}
