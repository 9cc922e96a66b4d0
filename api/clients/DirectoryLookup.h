// What a lookup in the intercom's directory found, and whether the directory answered it at all: a
// lookup that got no answer (the intercom silent, the broker restarting) found nothing, yet says
// nothing about what the directory holds, so it must never be read as "not found".
#pragma once

#include <utility>

template <typename Found>
struct DirectoryLookup : Found {
    DirectoryLookup() = default;
    DirectoryLookup(Found found, bool wasAnswered)
        : Found(std::move(found)), answered(wasAnswered) {}

    bool answered = false;
};
