// One playing notification sound: its number, its flags and the publisher it plays on.
#pragma once

#include <atomic>
#include <cstdint>

struct AudioOutPublisher;
class NotifyPlayer;

struct PlayItem {
    uint8_t id = 0;
    uint8_t loop = 0;
    // Set and cleared under the player's mutex, read by the playing thread without it.
    std::atomic<uint8_t> playing{1};
    std::atomic<uint8_t> ducked{0};
    NotifyPlayer* owner = nullptr;
    AudioOutPublisher* publisher = nullptr;
    PlayItem* next = nullptr;
};
