// The largest incoming broker message each topic takes. One limit holds for every subscription;
// the topics that carry pictures, logs, lists, chunks and backup documents have their own.
#pragma once

class MessageSizeLimits {
public:
    // Far above the largest settings section or request; a bigger message would cost many times
    // its size in memory once parsed.
    static constexpr int kDefault = 128 * 1024;
    // A list text (the list store keeps less than this), a log block of 264 KiB, a sound file of
    // 256 KiB, the display picture as numbers (65078 values), a 64 KiB alias file chunk, a batch
    // of imported aliases.
    static constexpr int kTransfer = 1024 * 1024;
    // A configuration document: the settings and the stored lists together.
    static constexpr int kDocument = 4 * 1024 * 1024;

    // The limit of the topic (compared as text).
    static int ForTopic(const char* topic);
    // The smallest limit of any topic.
    static int Smallest();
};
