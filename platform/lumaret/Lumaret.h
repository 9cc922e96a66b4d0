// libLumaret, audio-out side: named publishers that hand packets of a PCM stream to the audio
// consumer. Our stand-in paces every publisher at its stream's rate and, with PANEL_FRAMES=<dir>,
// appends each accepted packet record whole to "<dir>/<publisher name>.out".
#pragma once

#include <cstddef>
#include <cstdint>

// The packet record exchanged with the library; bytes 4 to 7 and 20 to 23 are not used.
struct AudioOutPacket {
    uint32_t length;  // bytes of output samples
    uint8_t unused0[4];
    uint64_t timestamp;  // monotonic microseconds
    uint32_t volume;     // applied by the consumer
    uint8_t unused1[4];
    uint8_t input[320];   // the block as read
    int16_t output[320];  // the samples to play
};
static_assert(sizeof(AudioOutPacket) == 984, "packet record");
static_assert(offsetof(AudioOutPacket, timestamp) == 8, "packet record");
static_assert(offsetof(AudioOutPacket, volume) == 16, "packet record");
static_assert(offsetof(AudioOutPacket, input) == 24, "packet record");
static_assert(offsetof(AudioOutPacket, output) == 344, "packet record");

struct AudioOutPublisher;

// A new publisher, suspended; null when the name is empty or taken, the rate is missing or zero.
AudioOutPublisher* AddAudioOutPublisher(const char* name, const uint32_t* sampleRate, int channels);
// Idle (free for a new stream) and in use; non-zero on success.
int SuspendAudioOut(AudioOutPublisher* publisher);
int ResumeAudioOut(AudioOutPublisher* publisher);
// Non-zero while suspended (and for a null handle, which is never free for use).
int IsAudioOutPublisherSuspended(AudioOutPublisher* publisher);
// Returns once the consumer has taken the packet: non-zero when accepted, 0 when refused (null
// handle or packet, suspended or removed publisher, length above the record's output).
int PublishNewlyAudioOutPacket(AudioOutPublisher* publisher, const AudioOutPacket* packet);
// Removes the publisher; a publish waiting on it returns refused. Non-zero on success.
int RemoveAudioOutPublisher(AudioOutPublisher* publisher);

// Test seam. Faults of the stand-in, from SetAudioOutFaults or else from PANEL_FRAMES_FAULTS
// (comma-separated): "refuse" (every packet refused), "hold" (publishes wait until
// ReleaseHeldAudioOut or the publisher's removal), "fail=<name>" (that publisher is not created).
void SetAudioOutFaults(const char* faults);
// Lets the held publishes go on as refused and ends holding.
void ReleaseHeldAudioOut();
// Publishers that exist now, and publishes held now.
int CountAudioOutPublishers();
int CountHeldAudioOutPublishes();
