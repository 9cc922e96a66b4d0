/*
 * Incoming messages become sounds: OnMessage picks a method by topic, and that method starts a
 * sound, clears the playing flag of running ones or updates the settings record. StartSound leaves
 * the playing to a detached thread, so a method that starts a sound does not wait for its end. The
 * player is shared with those threads and has its own mutex, apart from the lock of the settings
 * record. Init has to succeed before a sound can play, because the player has no publishers until
 * then.
 */
#include "services/sound/NotifyHandler.h"
#include "shared/settings/FieldRules.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/SoundValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "shared/settings/AudioNotifySettingsModel.h"
#include "shared/settings/WiegandReaderSettingsModel.h"
#include "startup/RemoteSyslogSettings.h"
#include "storage/SettingsStorage.h"
#include "storage/SoundMessageModel.h"

namespace {
constexpr uint8_t kErrorSound = SOUND_ERROR;
constexpr uint8_t kRingingSound = SOUND_RINGING;

int32_t StoredVolume(SettingsStorage& settings) {
    std::lock_guard<std::recursive_mutex> guard(settings.Lock());
    return settings.Record().audio_notify.volume;
}
}  // namespace

// The volume is read from the record once, here, so the settings have to be loaded before the
// handler is made. Later changes reach the player through OnAudioNotify.
NotifyHandler::NotifyHandler(SettingsStorage& settings, MqttConnection& connection,
                             uint32_t stopTimeoutMs)
    : settings_(settings),
      connection_(connection),
      stopTimeoutMs_(stopTimeoutMs),
      player_(std::make_shared<NotifyPlayer>(StoredVolume(settings))) {
    topics_.insert(Topic(TOPIC_SOUND_MESSAGE));
    topics_.insert(Topic(TOPIC_EVENTS_CALL));
    topics_.insert(Topic(TOPIC_EVENTS_ACCESS));
    topics_.insert(Topic(TOPIC_SETTINGS_AUDIONOTIFY_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_WIEGANDREADER_GET));
    topics_.insert(Topic(TOPIC_SETTINGS_SYSLOG_GET));
    connection_.AddHandler(this);
}

NotifyHandler::~NotifyHandler() {
    // The handler leaves the connection before Stop, as a message handled after it could start a
    // new sound.
    connection_.RemoveHandler(this);
    Stop();
    // The publishers go with the last playing thread when one is still running.
    player_.reset();
}

bool NotifyHandler::Init() {
    return player_->Init();
}

// StopAll only clears flags; the list empties as each playing thread notices its flag and calls
// FinishPlay. The list is looked at every 100 ms, about 50 times with the default 5000 ms, and the
// wait runs in the caller's thread, so a stop message keeps OnMessage from returning meanwhile.
// After a time-out the remaining items stay listed until their threads finish them.
void NotifyHandler::Stop() {
    player_->StopAll();
    uint32_t start = DateTimeHelper::GetMiliseconds();
    while (!player_->IsIdle() && DateTimeHelper::GetDuration(start) < stopTimeoutMs_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!player_->IsIdle()) {
        Log("[E] NotifyHandler::Stop. not all publishers are stopped");
    }
}

int NotifyHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_SOUND_MESSAGE)) == 0) {
        OnSoundMessage(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_EVENTS_ACCESS)) == 0) {
        OnAccessEvent(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_EVENTS_CALL)) == 0) {
        OnCallEvent(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_SETTINGS_AUDIONOTIFY_GET)) == 0) {
        OnAudioNotify(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_SETTINGS_WIEGANDREADER_GET)) == 0) {
        OnWiegandReader(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_SETTINGS_SYSLOG_GET)) == 0) {
        HandleSyslogSettings(settings_, payload, length);
    }
    return 1;
}

void NotifyHandler::OnSoundMessage(const char* payload, int length) {
    SoundMessageModel message;
    if (!message.FromJsonString(payload, length)) {
        return;
    }
    // Number 0 is no sound but the request to stop everything. It is tested before the cast to 8
    // bits, which would turn 258 into 2.
    if (message.msg->value == 0) {
        Stop();
        return;
    }
    StartSound(player_, static_cast<uint8_t>(message.msg->value), false);
}

void NotifyHandler::OnAccessEvent(const char* payload, int length) {
    AccessEventModel event;
    // An event with an empty message text is ignored, even when its state is a refusal.
    if (!event.FromJsonString(payload, length) || event.message->value[0] == '\0') {
        return;
    }
    int state = event.state->value;
    if (state == ACCESS_STATE_CARD_REFUSED || state == ACCESS_STATE_CODE_REFUSED ||
        state == ACCESS_STATE_SIP_REFUSED) {
        StartSound(player_, kErrorSound, false);
    } else if (state == ACCESS_STATE_EXTERNAL_CARD_REFUSED) {
        bool muted;
        {
            // The flag is copied out so that the settings lock is released before StartSound takes
            // the player's mutex and creates a thread.
            std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
            muted = settings_.Record().wiegand_reader.muteNotifications != 0;
        }
        if (!muted) {
            StartSound(player_, kErrorSound, false);
        }
    }
}

void NotifyHandler::OnCallEvent(const char* payload, int length) {
    CallEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    switch (event.state->value) {
        case CALL_EVENT_ENDED:
        case CALL_EVENT_ANSWERED:
        case CALL_EVENT_SETTING_UP:
            // A sound that is not playing has no item in the list, so stopping it changes nothing.
            player_->StopSound(kRingingSound);
            player_->StopSound(kErrorSound);
            break;
        case CALL_EVENT_RINGING:
            // Repeats until its flag is cleared or a pass publishes nothing. A second ringing
            // event is refused by PlaySound while the first sound is still listed.
            StartSound(player_, kRingingSound, true);
            break;
        case CALL_EVENT_FAILED:
        case CALL_EVENT_NOT_FOUND:
            // The ringing may still be listed at this point, so the error sound needs a second
            // free publisher, and the ringing is lowered until its thread ends.
            StartSound(player_, kErrorSound, false);
            player_->StopSound(kRingingSound);
            break;
        default:
            break;
    }
}

void NotifyHandler::OnAudioNotify(const char* payload, int length) {
    AudioNotifySettingsModel received;
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        received.CloneTo(&settings_.Record().audio_notify);
    }
    // The player keeps its own atomic copy, which the playing threads read for each packet. A
    // running sound thus follows the change from its next packet on, without taking the settings
    // lock.
    player_->SetVolume(received.volume->value);
    Log("[I] NotifyHandler. sound volume updated to %d", received.volume->value);
}

// The stored mute flag takes effect at the next refused external card, when OnAccessEvent reads
// it.
void NotifyHandler::OnWiegandReader(const char* payload, int length) {
    WiegandReaderSettingsModel received;
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
    received.CloneTo(&settings_.Record().wiegand_reader);
}
