/*
 * Up to three sounds play at once, each as an item in a linked list tied to one publisher. A
 * publisher's suspended state marks it as free: PlaySound resumes it and FinishPlay suspends it
 * again. StartSound obtains an item and hands it to a detached PlayingThread, which gives it back
 * through FinishPlay. One mutex guards the list and the choice of publisher, while the flags in
 * the items are atomic for the threads that read them without it.
 */
#include "services/sound/NotifyPlayer.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "log/Log.h"
#include "platform/lumaret/Lumaret.h"

NotifyPlayer::NotifyPlayer(int32_t volume) : volume_(volume) {}

// No lock is taken: each playing thread holds a shared pointer to the player, so none of them is
// left when this runs.
NotifyPlayer::~NotifyPlayer() {
    for (AudioOutPublisher*& publisher : publishers_) {
        if (publisher != nullptr) {
            RemoveAudioOutPublisher(publisher);
            publisher = nullptr;
        }
    }
    while (list_ != nullptr) {
        PlayItem* next = list_->next;
        delete list_;
        list_ = next;
    }
}

bool NotifyPlayer::Init() {
    std::lock_guard<std::mutex> guard(mutex_);
    uint32_t rate = kSampleRate;
    for (int i = 0; i < kPublishers; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Chimora_%d", i);
        publishers_[i] = AddAudioOutPublisher(name, &rate, 1);
        if (publishers_[i] == nullptr) {
            Log("[E] audioOutPublisher[%d] == NULL", i);
            for (int j = 0; j < i; ++j) {
                RemoveAudioOutPublisher(publishers_[j]);
                // Cleared so that neither the destructor nor PlaySound uses a removed publisher.
                publishers_[j] = nullptr;
            }
            return false;
        }
        SuspendAudioOut(publishers_[i]);
    }
    return true;
}

PlayItem* NotifyPlayer::PlaySound(uint8_t id, bool loop) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An item whose playing flag was cleared stays listed until its thread finishes it, so the
    // same sound is refused until then.
    for (PlayItem* item = list_; item != nullptr; item = item->next) {
        if (item->id == id) {
            Log("[W] PlaySound. message (%d) already played", id);
            return nullptr;
        }
    }
    AudioOutPublisher* publisher = nullptr;
    for (AudioOutPublisher* candidate : publishers_) {
        if (candidate != nullptr && IsAudioOutPublisherSuspended(candidate) != 0) {
            publisher = candidate;
            break;
        }
    }
    if (publisher == nullptr) {
        Log("[W] PlaySound. audio out is busy, message (%d)", id);
        return nullptr;
    }
    // Runs before the new item is linked, so only the older sounds are lowered.
    for (PlayItem* item = list_; item != nullptr; item = item->next) {
        item->ducked.store(1);
    }
    PlayItem* item = new PlayItem;
    item->id = id;
    item->loop = loop ? 1 : 0;
    item->owner = this;
    item->publisher = publisher;
    item->next = list_;
    list_ = item;
    ResumeAudioOut(publisher);
    return item;
}

void NotifyPlayer::FinishPlay(PlayItem* item) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Walks the links instead of the items, so the head is unlinked like any other item.
    for (PlayItem** link = &list_; *link != nullptr; link = &(*link)->next) {
        if (*link == item) {
            *link = item->next;
            break;
        }
    }
    SuspendAudioOut(item->publisher);
    delete item;
    for (PlayItem* other = list_; other != nullptr; other = other->next) {
        other->ducked.store(0);
    }
}

void NotifyPlayer::StopAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (PlayItem* item = list_; item != nullptr; item = item->next) {
        item->playing.store(0);
    }
}

void NotifyPlayer::StopSound(uint8_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (PlayItem* item = list_; item != nullptr; item = item->next) {
        if (item->id == id) {
            item->playing.store(0);
        }
    }
}

bool NotifyPlayer::IsIdle() {
    std::lock_guard<std::mutex> guard(mutex_);
    return list_ == nullptr;
}

bool StartSound(const std::shared_ptr<NotifyPlayer>& player, uint8_t id, bool loop) {
    PlayItem* item = player->PlaySound(id, loop);
    if (item == nullptr) {
        return false;
    }
    try {
        // Once the thread runs it owns the item and may already have deleted it, so the item must
        // not be touched after a successful start.
        std::thread(PlayingThread, player, item).detach();
    } catch (const std::system_error&) {
        // No thread will finish this item; left alone, it would keep its sound refused and its
        // publisher taken.
        player->FinishPlay(item);
        return false;
    }
    return true;
}
