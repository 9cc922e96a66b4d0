/*
 * Opens an audio publisher once and then plays one sound at a time through it. StartPlayback hands
 * the sound to a new thread, which resumes the output, publishes the sound piece by piece and
 * suspends the output again. The thread reads the sound buffer without a lock, so the buffer may
 * change only while no thread runs; the stop flag is how other threads end it early.
 */
#include "api/clients/EmergencyHelper.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "platform/lumaret/Lumaret.h"

EmergencyHelper::EmergencyHelper(int32_t reopenDelayMs) : reopenDelayMs_(reopenDelayMs) {}

EmergencyHelper::~EmergencyHelper() {
    // The playing thread uses the publisher up to its last statement, so it must be joined before
    // the publisher is removed.
    StopPlayback();
    if (publisher_ != nullptr) {
        RemoveAudioOutPublisher(publisher_);
        publisher_ = nullptr;
    }
}

bool EmergencyHelper::Init() {
    const uint32_t rate = kSampleRate;
    AudioOutPublisher* publisher = AddAudioOutPublisher(kPublisherName, &rate, 1);
    if (publisher == nullptr) {
        Log("[W] %s: can't init audio publisher", kPublisherName);
        return false;
    }
    RemoveAudioOutPublisher(publisher);
    std::this_thread::sleep_for(std::chrono::milliseconds(reopenDelayMs_));
    publisher = AddAudioOutPublisher(kPublisherName, &rate, 1);
    if (publisher == nullptr) {
        return false;
    }
    SuspendAudioOut(publisher);
    publisher_ = publisher;
    return true;
}

bool EmergencyHelper::StartPlayback(bool loop, int32_t volume, std::vector<uint8_t> sound) {
    std::lock_guard<std::mutex> lock(playbackLock_);
    if (publisher_ == nullptr) {
        return false;
    }
    stop_ = true;
    // The flag is cleared only after this join; cleared earlier, a looping old thread could miss
    // the stop and the join would never return.
    JoinPlayingThread();
    sound_ = std::move(sound);
    stop_ = false;
    try {
        playingThread_ =
            std::make_shared<std::thread>(&EmergencyHelper::PlayingThread, this, loop, volume);
    } catch (const std::exception&) {
        playingThread_.reset();
        return false;
    }
    return true;
}

void EmergencyHelper::StopPlayback() {
    std::lock_guard<std::mutex> lock(playbackLock_);
    stop_ = true;
    JoinPlayingThread();
}

void EmergencyHelper::JoinPlayingThread() {
    if (playingThread_ && playingThread_->joinable()) {
        playingThread_->join();
    }
}

void EmergencyHelper::BuildPacket(const uint8_t* piece, size_t bytes, int16_t* output) {
    int16_t input[kInputBytes / 2] = {};
    memcpy(input, piece, bytes < kInputBytes ? bytes : kInputBytes);
    const size_t samples = kInputBytes / 2;
    for (size_t i = 0; i + 1 < samples; ++i) {
        const int32_t s = input[i];
        const int32_t next = input[i + 1];
        output[2 * i] = static_cast<int16_t>(s);
        // The midpoint is computed in 32 bits because the difference of two 16-bit samples can
        // exceed 16 bits. Samples 100 and 200 give 100, 150, then 200.
        output[2 * i + 1] = static_cast<int16_t>(s + (next - s) / 2);
    }
    // The last sample has no successor within the piece, so it is doubled instead of interpolated.
    output[2 * samples - 2] = input[samples - 1];
    output[2 * samples - 1] = input[samples - 1];
}

void EmergencyHelper::PlayingThread(bool loop, int32_t volume) {
    try {
        ResumeAudioOut(publisher_);
        bool playing = !sound_.empty();
        while (playing) {
            // A sound of 700 bytes goes out as pieces of 320, 320 and 60 bytes.
            for (size_t at = 0; at < sound_.size(); at += kInputBytes) {
                AudioOutPacket packet{};
                packet.length = kOutputBytes;
                packet.timestamp = DateTimeHelper::GetMicroseconds();
                packet.volume = static_cast<uint32_t>(volume);
                const size_t bytes = std::min(kInputBytes, sound_.size() - at);
                memcpy(packet.input, sound_.data() + at, bytes);
                BuildPacket(sound_.data() + at, bytes, packet.output);
                if (PublishNewlyAudioOutPacket(publisher_, &packet) == 0) {
                    Log("[W] %s: can't publish packet", kPublisherName);
                    // Also ends a looping playback, which would otherwise start over after the
                    // failure.
                    stop_ = true;
                    break;
                }
                if (stop_) {
                    break;
                }
            }
            playing = loop && !stop_;
        }
    } catch (const std::exception& e) {
        Log("[W] %s: playing thread exception, %s", kPublisherName, e.what());
    }
    // Placed after the catch so that the output is suspended after an exception too.
    SuspendAudioOut(publisher_);
}
