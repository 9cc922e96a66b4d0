// libLumaret, audio exchange of the handset line: audio-in subscribers that take the panel's
// input frames, and the lists a relay uses to reach every audio-in subscriber and to read the
// audio-out publishers of other processes. Our stand-in, with PANEL_FRAMES=<dir>:
// - a resumed subscriber "<name>" is fed from "<dir>/<name>.in" (raw 16-bit samples) from its
//   start, one frame per frame time of its rate, until the file ends;
// - every frame published to the audio-in subscribers is also appended to "<dir>/AudioIn.rec" as
//   a record {identifier (4 bytes), header (20 bytes), samples};
// - each file "<dir>/AudioOut.<identifier>.pcm" (raw samples) is an audio-out publisher of
//   another process with that identifier, played once from the time the list was obtained,
//   header volume 15.
#pragma once

#include <cstddef>
#include <cstdint>

// The header that goes with every audio frame; 32-bit fields.
struct LumaretAudioHeader {
    uint32_t size;  // bytes of samples
    uint32_t unused;
    uint32_t timestamp;  // microseconds
    uint32_t zero;
    uint32_t volume;
};
static_assert(sizeof(LumaretAudioHeader) == 20, "audio header");

struct AudioInSubscriber;
struct AudioFrameQueue;

// A new subscriber, suspended; null when the name is empty or taken, or the rate is missing.
AudioInSubscriber* AddAudioInSubscriber(const char* name, const uint32_t* params, int count,
                                        int flags);
int SuspendAudioIn(AudioInSubscriber* subscriber);
// Resumes delivery; the file source starts again from its beginning.
int ResumeAudioIn(AudioInSubscriber* subscriber);
// Non-zero when a frame is ready, waiting for one at most timeoutUs.
int HasAudioInEvent(AudioInSubscriber* subscriber, uint32_t timeoutUs = 0);
// Takes the oldest ready frame; both pointers stay valid until ReleaseAudioInEvent.
int PopAudioInFrame(AudioInSubscriber* subscriber, LumaretAudioHeader** header, uint8_t** data);
int ReleaseAudioInEvent(AudioInSubscriber* subscriber);
int RemoveAudioInSubscriber(AudioInSubscriber* subscriber);

// Publishes one frame of a publisher made by AddAudioOutPublisher (Lumaret.h) at once, without
// the consumer's pacing. Non-zero when accepted (resumed publisher, size within 640 bytes).
struct AudioOutPublisher;
int PublishNewlyAudioOutPacket(AudioOutPublisher* publisher, const LumaretAudioHeader* header,
                               const uint8_t* samples, int flags);

constexpr int kLumaretListSize = 16;

struct AudioListEntry {
    uint32_t id;
    AudioFrameQueue* queue;
};

// What Obtain fills: a count and per entry an identifier and a frame queue.
struct AudioInSubscribersList {
    int count;
    AudioListEntry entries[kLumaretListSize];
    uint64_t generation;
    bool locked;
};
struct AudioOutPublishersList {
    int count;
    AudioListEntry entries[kLumaretListSize];
    uint64_t generation;
    bool locked;
};

int ObtainListOfAudioInSubscribers(AudioInSubscribersList* list);
int CloseAudioInSubscribers(AudioInSubscribersList* list);
// Non-zero while the list still names every subscriber there is.
int AudioInSubscribersListIsActual(const AudioInSubscribersList* list);
int TryLockAllAudioInSubscribers(AudioInSubscribersList* list, uint32_t id);
// Hands the frame to every subscriber of the list under the identifier.
int PublishNewlyAudioInPacketEvent(AudioInSubscribersList* list, uint32_t id,
                                   const LumaretAudioHeader* header, const uint8_t* samples);

int ObtainListOfAudioOutPublishers(AudioOutPublishersList* list);
int CloseAudioOutPublishers(AudioOutPublishersList* list);
int AudioOutPublishersListIsActual(const AudioOutPublishersList* list);
int TryLockAllAudioOutPublishers(AudioOutPublishersList* list, uint32_t id);
int HasAudioOutEvent(AudioFrameQueue* queue);
int PopAudioOutFrame(AudioFrameQueue* queue, LumaretAudioHeader** header, uint8_t** data);
int ReleaseAudioOutEvent(AudioFrameQueue* queue);

// Test seam: subscribers that exist now; "fail=<name>" of PANEL_FRAMES_FAULTS refuses that name,
// "failin" and "failout" make the list operations fail, "nolock" makes the try-locks fail.
int CountAudioInSubscribers();
