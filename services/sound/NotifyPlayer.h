// What the notification sound handler shares with its playing threads: the three audio-out
// publishers, the playing list and the notification volume. Each playing thread holds it, so it
// outlives a handler destroyed while a sound still plays and then removes the publishers itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "services/sound/PlayItem.h"

struct AudioOutPublisher;

class NotifyPlayer {
public:
    static constexpr int kPublishers = 3;
    static constexpr uint32_t kSampleRate = 16000;

    explicit NotifyPlayer(int32_t volume);
    // Removes the publishers and frees what is left of the list.
    ~NotifyPlayer();
    NotifyPlayer(const NotifyPlayer&) = delete;
    NotifyPlayer& operator=(const NotifyPlayer&) = delete;

    // Creates the publishers "Chimora_0".."Chimora_2", suspended; on a failure removes those
    // made before it and returns false.
    bool Init();
    // A new item on a free publisher, or null when the sound plays already or none is free.
    PlayItem* PlaySound(uint8_t id, bool loop);
    // Takes the item off the list, frees its publisher and deletes it; the others play at full
    // volume again.
    void FinishPlay(PlayItem* item);
    // Clears the playing flag of every item, or of those of one sound.
    void StopAll();
    void StopSound(uint8_t id);
    bool IsIdle();

    void SetVolume(int32_t volume) { volume_.store(volume); }
    int32_t Volume() const { return volume_.load(); }

private:
    std::mutex mutex_;
    PlayItem* list_ = nullptr;
    AudioOutPublisher* publishers_[kPublishers] = {};
    std::atomic<int32_t> volume_;
};

// Body of the thread of one sound: reads its file in blocks and publishes the packets until the
// end, a failure or its playing flag is cleared; then finishes the item.
void PlayingThread(std::shared_ptr<NotifyPlayer> player, PlayItem* item);

// Plays the sound in a detached thread; false when it was refused or no thread could be made.
bool StartSound(const std::shared_ptr<NotifyPlayer>& player, uint8_t id, bool loop);
