// Plays the notification sounds: requests on "sound/message", the error sound on refused access,
// the ringing loop and the error sound on call events; follows the notification volume, the
// Wiegand reader's mute setting and the syslog settings of the settings copy.
#pragma once

#include <cstdint>
#include <memory>

#include "common/runtime/MqttHandler.h"
#include "services/sound/NotifyPlayer.h"

class MqttConnection;
class SettingsStorage;

class NotifyHandler : public MqttHandler {
public:
    static constexpr uint32_t kStopTimeoutMs = 5000;

    NotifyHandler(SettingsStorage& settings, MqttConnection& connection,
                  uint32_t stopTimeoutMs = kStopTimeoutMs);
    // Sounds still playing keep the publishers until they end.
    ~NotifyHandler() override;
    NotifyHandler(const NotifyHandler&) = delete;
    NotifyHandler& operator=(const NotifyHandler&) = delete;

    // Creates the three audio-out publishers; false (line logged) when one cannot be made.
    bool Init();
    PlayItem* PlaySound(uint8_t id, bool loop) { return player_->PlaySound(id, loop); }
    void FinishPlay(PlayItem* item) { player_->FinishPlay(item); }
    // Stops every sound and waits up to the stop time-out for them to end.
    void Stop();

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override {}

private:
    void OnSoundMessage(const char* payload, int length);
    void OnAccessEvent(const char* payload, int length);
    void OnCallEvent(const char* payload, int length);
    void OnAudioNotify(const char* payload, int length);
    void OnWiegandReader(const char* payload, int length);

    SettingsStorage& settings_;
    MqttConnection& connection_;
    const uint32_t stopTimeoutMs_;
    std::shared_ptr<NotifyPlayer> player_;
};
