// libLumaret, image side: named subscribers that take frames of one image stream. Our stand-in,
// with PANEL_FRAMES=<dir>, delivers the files of "<dir>/<subscriber name>/" to a resumed
// subscriber, one file one frame, in name order and repeating; each file is read when its frame is
// delivered.
#pragma once

#include <cstdint>

// The frame information the library hands out; the first word is the frame's length in bytes.
struct ImageFrameInfo {
    uint32_t length;
    uint32_t sequence;
    uint64_t timestamp;  // monotonic microseconds
};

struct ImageSubscriber;

// A new subscriber, suspended; null when the name is empty or taken or the type is missing.
ImageSubscriber* AddImageSubscriber(const char* name, const uint32_t* type, int flags);
// Non-zero on success.
int SuspendImage(ImageSubscriber* subscriber);
int ResumeImage(ImageSubscriber* subscriber);
// Non-zero when a frame is ready within the time-out.
int HasImageEvent(ImageSubscriber* subscriber, uint32_t timeoutUs);
// The frame-queue handle: the 32-bit word at byte offset 40 of the subscriber record.
uint32_t ImageFrameQueue(const ImageSubscriber* subscriber);
// Takes the ready frame: non-zero on success; data stays valid until ReleaseImageEvent.
int PopImageFrame(uint32_t queue, ImageFrameInfo** info, uint8_t** data,
                  ImageSubscriber* subscriber);
// Gives the frame back. Non-zero on success.
int ReleaseImageEvent(ImageSubscriber* subscriber);
// Non-zero on success.
int RemoveImageSubscriber(ImageSubscriber* subscriber);

// Test seam: subscribers that exist now. PANEL_FRAMES_FAULTS "fail=<name>" refuses that name here
// too.
int CountImageSubscribers();
