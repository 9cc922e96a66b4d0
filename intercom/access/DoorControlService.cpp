/*
 * Takes door requests by two paths and brings them together under mutex_, which also guards link_
 * and echoes_. A service of the program calls OpenOutputs or OpenOutput, which publishes the
 * command and then runs it at once; a message from the broker enters at OnMessage, which drops
 * late commands and the service's own echoes and runs the rest. RunLocked decides whether the
 * free-passage schedule lets a script command pass, announces it and hands it to the board link,
 * while relay levels take their own shorter way through SetRelayLevelsLocked. Until SetBoardLink
 * has been called nothing reaches the board.
 */
#include "intercom/access/DoorControlService.h"

#include <cstring>
#include <vector>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/DoorBoardLink.h"
#include "intercom/periph/BoardOutputs.h"
#include "intercom/periph/BoardStateLists.h"
#include "intercom/periph/PeriphBoardListener.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "platform/saffrel/Saffrel.h"

namespace {

constexpr int kAccessEventTextSize = 1024;
// The outputs a source may open: the external reader the extension's, every other the board's.
constexpr unsigned kBoardOutputs = 0x07u;
constexpr unsigned kExternalOutputs = 0x38u;

bool IsSituationCommand(unsigned cmd) {
    return cmd == static_cast<unsigned>(SCRIPT_CMD_CUSTOM_ON) ||
           cmd == static_cast<unsigned>(SCRIPT_CMD_EMERGENCY_ON) ||
           cmd == static_cast<unsigned>(SCRIPT_CMD_MODES_OFF);
}

}  // namespace

DoorControlService::DoorControlService(GeneralSettingsService& settings, MqttConnection& connection,
                                       uint32_t echoMs, int64_t commandMaxAgeMs)
    : settings_(settings),
      connection_(connection),
      echoWindow_(echoMs),
      commandMaxAgeMs_(commandMaxAgeMs) {
    topics_.insert(Topic(TOPIC_CONTROLS_SCRIPT_CMD));
    topics_.insert(Topic(TOPIC_DEVICE_DO_SET));
    // Registered last, so that no message is delivered before the topics are filled in.
    connection_.AddHandler(this);
}

DoorControlService::~DoorControlService() {
    connection_.RemoveHandler(this);
}

void DoorControlService::SetBoardLink(DoorBoardLink* link) {
    // Waits for a command in progress to finish with the old link. The mutex is not recursive, so
    // a link must not call back into this service from a method that is run under it.
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = link;
}

int DoorControlService::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || payload == nullptr) {
        return 0;
    }
    if (std::strcmp(topic, Topic(TOPIC_DEVICE_DO_SET)) == 0) {
        // A late message still returns 1, because the topic is this service's and only its action
        // is dropped.
        if (!ArrivedLate(topic)) {
            std::lock_guard<std::mutex> lock(mutex_);
            SetRelayLevelsLocked(payload, length);
        }
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_SCRIPT_CMD)) != 0) {
        return 0;
    }
    if (ArrivedLate(topic)) {
        return 1;
    }
    // The echo check compares the payload byte for byte, so it is copied by its length before
    // anything is parsed; a length of zero or less gives an empty text.
    const std::string text(payload, length > 0 ? static_cast<size_t>(length) : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // What this service published itself has been run already.
    if (TakeEchoLocked(text)) {
        return 1;
    }
    ScriptCommandModel command;
    if (command.FromJsonString(payload, length) && RunLocked(command) && link_ != nullptr &&
        IsSituationCommand(command.cmd->value)) {
        // The requester's answer: the modes as they stand, published while its request is handled
        // so that it carries the request's tag.
        link_->AnnounceModes();
    }
    return 1;
}

bool DoorControlService::ArrivedLate(const char* topic) const {
    // Commands without a send time (the panel's own, older peers') are carried out as they come.
    const int64_t sent = MqttCurrentSentMs();
    if (sent == 0) {
        return false;
    }
    // With the default limit a command sent at 12000 and handled at 17000 has an age of 5000 and
    // is carried out; at 17001 it is dropped.
    const int64_t age = MqttMonotonicMs() - sent;
    if (age <= commandMaxAgeMs_) {
        return false;
    }
    Log("[W] DoorControl: %s sent %lld ms ago dropped", topic, static_cast<long long>(age));
    return true;
}

// For the mask 0x09 (bits 0 and 3) the external reader gets 0x08 and every other source 0x01.
unsigned DoorControlService::RestrictOutputs(unsigned outputs, int src) {
    return src == SCRIPT_SRC_EXTERNAL_CARD ? (outputs & kExternalOutputs)
                                           : (outputs & kBoardOutputs);
}

void DoorControlService::OpenOutputs(unsigned outputs, int src, const char* key,
                                     const char* message) {
    const unsigned allowed = RestrictOutputs(outputs, src);
    // The lock is taken anew for each output, so a command from a peer may run between two outputs
    // of one mask, but not within one.
    for (int bit = 0; bit < kScriptOutputCount; ++bit) {
        if ((allowed & (1u << bit)) != 0) {
            OpenOutput(bit, src, key, message);
        }
    }
}

void DoorControlService::OpenOutput(int index, int src, const char* key, const char* message) {
    if (index < 0 || index >= kScriptOutputCount) {
        return;
    }
    ScriptCommandModel command(kScriptOutputNames[index], SCRIPT_CMD_OPEN,
                               static_cast<unsigned>(src), key != nullptr ? key : "",
                               message != nullptr ? message : "");
    const std::string text = JsonText(command);
    // Held from the publication until the command has run, so that an echo arriving on another
    // thread cannot be looked up before it is remembered.
    std::lock_guard<std::mutex> lock(mutex_);
    // Peers still read the command; the door does not wait for the broker.
    if (connection_.Publish(Topic(TOPIC_CONTROLS_SCRIPT_CMD), text.c_str(), 0) == 0) {
        // Only a successful publication is remembered: one that failed brings no echo, and its
        // entry would swallow an equal command from a peer.
        RememberEchoLocked(text);
    }
    RunLocked(command);
}

void DoorControlService::PublishAccessEvent(int state, const char* id, const char* message,
                                            int outs) {
    AccessEventModel event(state, message != nullptr ? message : "", id != nullptr ? id : "", outs);
    std::vector<char> text;
    if (!WriteBoundedJson(event, {event.message, event.id}, kAccessEventTextSize, text))
        return;
    connection_.Publish(Topic(TOPIC_EVENTS_ACCESS), text.data(), 0);
}

void DoorControlService::PublishFacePause() {
    FaceDetectionPauseModel model(true);
    connection_.Publish(Topic(TOPIC_CONTROLS_FACEDETECTION), JsonText(model).c_str(), 1);
}

bool DoorControlService::FreePassageHoldsLocked(unsigned relayBit, bool askScheduleFirst) {
    bool freePassageEnabled;
    uint8_t freePassageOutputs;
    {
        // The two values are copied and the settings lock is released before the link is asked, so
        // the link is never called with the settings locked from here.
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        freePassageEnabled = settings_.Record().free_passage_mode.active != 0;
        freePassageOutputs = settings_.Record().free_passage_mode.outputsSet;
    }
    const bool held = (relayBit & freePassageOutputs) != 0;
    if (!freePassageEnabled || link_ == nullptr || (!askScheduleFirst && !held)) {
        return false;
    }
    // The link is asked before held is looked at. With 0x02 as the schedule's outputs, a script
    // command for relay 0x01 still asks and gets false, while a relay level for 0x01 has returned
    // above without asking.
    return link_->IsFreePassageActive() && held;
}

void DoorControlService::SetRelayLevelsLocked(const char* payload, int length) {
    if (link_ == nullptr) {
        return;
    }
    RelaysStateList list;
    // The reported levels go in before the payload is read over them; the other order would
    // overwrite the levels asked for.
    list.SetBits(link_->GetRelayLevels());
    const uint16_t flags = link_->GetModeFlags();
    if (!list.FromJsonString(payload, length)) {
        return;
    }
    const uint16_t levels = list.GetBits();
    const uint16_t changed = list.TakeChangedMask();
    // The schedule holds a relay against a request for that relay alone.
    const bool oneRelay = changed == 0x01 || changed == 0x02 || changed == 0x04;
    // A request that changes 0x03 passes 0 here and is not held; one that changes only 0x02 is
    // dropped while an active schedule holds that relay.
    if (FreePassageHoldsLocked(oneRelay ? changed : 0, false)) {
        return;
    }
    // In an emergency the board's scripts drive the relays they use.
    if ((flags & PeriphBoardListener::kModeEmergency) != 0 && settings_.ScriptUsesRelay(changed)) {
        return;
    }
    link_->SendRelayLevels(levels, changed);
}

bool DoorControlService::RunLocked(const ScriptCommandModel& command) {
    if (link_ != nullptr) {
        link_->EndScriptRepeats();
    }
    // An unknown name gives a negative index, which is refused only after the schedule has been
    // asked. Extension indexes 3 to 5 are checked as relays 0 to 2, so index 4 is held along with
    // index 1.
    const int index = BoardOutputs::GetOutputIndexByName(command.dest->value);
    const unsigned cmd = command.cmd->value;
    const int src = static_cast<int>(command.src->value);
    // The schedule holds a relay of the board and the extension's relay of the same number; an
    // emergency goes through.
    if (cmd != static_cast<unsigned>(SCRIPT_CMD_EMERGENCY_ON) &&
        FreePassageHoldsLocked(
            static_cast<unsigned>(BoardOutputs::GetOutputBit(index >= 3 ? index - 3 : index)),
            true)) {
        return false;
    }
    if (index < 0) {
        Log("[E] PeriphBoard tx ScriptCommand error, addr:%d", index);
        return false;
    }
    const char* message = command.message->value;
    switch (cmd) {
        case SCRIPT_CMD_OPEN: {
            PublishFacePause();
            const AccessState state = AccessStateOfSource(src);
            // A source that has no access state opens the output without an access event.
            if (state != ACCESS_STATE_NONE) {
                PublishAccessEvent(state, command.key->value, message,
                                   BoardOutputs::GetOutputBit(index));
            }
            break;
        }
        case SCRIPT_CMD_CUSTOM_ON:
            Log("[N] On custom mode. Username:%s, From:%s", message, ScriptSourceName(src));
            break;
        case SCRIPT_CMD_EMERGENCY_ON:
            Log("[N] On emergency mode. Username:%s, From:%s", message, ScriptSourceName(src));
            break;
        case SCRIPT_CMD_MODES_OFF: {
            // Read before the command is sent, so that the log names the modes being ended; both
            // lines are written when both flags are set.
            const uint16_t flags = link_ != nullptr ? link_->GetModeFlags() : 0;
            if ((flags & PeriphBoardListener::kModeEmergency) != 0) {
                Log("[N] Off emergency mode. Username:%s, From:%s", message, ScriptSourceName(src));
            }
            if ((flags & PeriphBoardListener::kModeCustom) != 0) {
                Log("[N] Off custom mode. Username:%s, From:%s", message, ScriptSourceName(src));
            }
            break;
        }
        default:
            break;
    }
    if (link_ == nullptr) {
        return false;
    }
    link_->SendScriptCommand(static_cast<uint8_t>(cmd), index, src);
    // True means handed to the link, not confirmed by the board.
    return true;
}

void DoorControlService::RememberEchoLocked(const std::string& text) {
    // Expired entries are removed only when a message is looked up, so this limit keeps the queue
    // bounded while the broker returns nothing.
    if (echoes_.size() >= kEchoesKept) {
        echoes_.pop_front();
    }
    echoes_.push_back({text, std::chrono::steady_clock::now() + echoWindow_});
}

bool DoorControlService::TakeEchoLocked(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    // Every entry gets the same window, so the deadlines rise from front to back and the loop can
    // stop at the first one still valid.
    while (!echoes_.empty() && echoes_.front().until <= now) {
        echoes_.pop_front();
    }
    for (auto it = echoes_.begin(); it != echoes_.end(); ++it) {
        if (it->text == text) {
            // One entry answers for one echo: two equal openings leave two entries, and each
            // returning message uses up one.
            echoes_.erase(it);
            return true;
        }
    }
    return false;
}
