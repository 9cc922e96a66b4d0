/*
 * Accepts audio packets from named publishers and records them in "<name>.out" under PANEL_FRAMES
 * when that is set. A publisher is added, resumed, published to and removed; one publish form
 * keeps the pace of a real consumer, the other writes at once. The registry lock guards the map,
 * the fault settings and the hold counters, and each publisher's own lock guards its state and
 * sink. The two locks are taken one after the other, not nested. Shared ownership keeps a
 * publisher alive for a call that found it before its removal.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/lumaret/Lumaret.h"
#include "platform/lumaret/LumaretAudio.h"

using Clock = std::chrono::steady_clock;

struct AudioOutPublisher {
    std::string name;
    uint32_t rate = 0;
    int channels = 1;
    int sink = -1;  // the recording sink, -1 without PANEL_FRAMES
    bool suspended = true;
    // Tells a publish that still holds the object that it left the registry and its sink is
    // closed.
    bool removed = false;
    // Together with lastLength this gives the start of the next free slot. The initial values lie
    // in the past, so the first packet is taken at once.
    Clock::time_point lastTaken{};
    std::chrono::microseconds lastLength{0};
    std::mutex lock;  // serialises publishes of one publisher against its removal
};

namespace {

struct Faults {
    bool refuse = false;
    bool hold = false;
    std::string fail;
};

// Never destroyed: a publish held at process exit must not meet a destroyed mutex.
struct Registry {
    std::mutex lock;
    std::condition_variable released;
    std::map<AudioOutPublisher*, std::shared_ptr<AudioOutPublisher>> publishers;
    // Once true, the stored faults replace those of the environment variable.
    bool faultsSet = false;
    Faults faults;
    // Waiters compare this count with the one they started with, so a release frees them even if a
    // new hold is set before they wake.
    uint64_t releases = 0;
    int held = 0;
};

Registry& State() {
    static Registry* registry = new Registry;
    return *registry;
}

Faults ParseFaults(const char* text) {
    Faults faults;
    std::stringstream in(text != nullptr ? text : "");
    std::string item;
    // Unknown items are passed over, and a later "fail=" replaces an earlier one. "fail=out1"
    // leaves "out1".
    while (std::getline(in, item, ',')) {
        if (item == "refuse") {
            faults.refuse = true;
        } else if (item == "hold") {
            faults.hold = true;
        } else if (item.rfind("fail=", 0) == 0) {
            faults.fail = item.substr(5);
        }
    }
    return faults;
}

// Under the registry lock.
Faults CurrentFaults(Registry& r) {
    return r.faultsSet ? r.faults : ParseFaults(getenv("PANEL_FRAMES_FAULTS"));
}

std::shared_ptr<AudioOutPublisher> Find(AudioOutPublisher* publisher) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    // The pointer serves only as a key, so a handle already removed gives null without being read.
    // The shared pointer returned keeps the object alive after the registry lock is dropped.
    auto it = r.publishers.find(publisher);
    return it == r.publishers.end() ? nullptr : it->second;
}

void WriteWhole(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// Waits while publishes are held, until a release or the publisher's removal.
void WaitWhileHeld(Registry& r, AudioOutPublisher* publisher) {
    std::unique_lock<std::mutex> guard(r.lock);
    uint64_t releases = r.releases;
    ++r.held;
    while (CurrentFaults(r).hold && r.releases == releases && r.publishers.count(publisher) != 0) {
        // The wait is cut into 20 ms pieces because a change of the environment variable notifies
        // nobody; the hold is looked up again after each.
        r.released.wait_for(guard, std::chrono::milliseconds(20));
    }
    --r.held;
}

}  // namespace

AudioOutPublisher* AddAudioOutPublisher(const char* name, const uint32_t* sampleRate,
                                        int channels) {
    if (name == nullptr || name[0] == '\0' || sampleRate == nullptr || *sampleRate == 0 ||
        channels < 1) {
        return nullptr;
    }
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    // An unset fail is empty and matches no publisher, since empty names were refused above.
    if (CurrentFaults(r).fail == name) {
        return nullptr;
    }
    for (const auto& entry : r.publishers) {
        if (entry.second->name == name) {
            return nullptr;
        }
    }
    auto publisher = std::make_shared<AudioOutPublisher>();
    publisher->name = name;
    publisher->rate = *sampleRate;
    publisher->channels = channels;
    const char* frames = getenv("PANEL_FRAMES");
    if (frames != nullptr && frames[0] != '\0') {
        std::string path = std::string(frames) + "/" + name + ".out";
        // Each added publisher starts with an empty file. If it cannot be opened, the call fails
        // before anything is registered.
        publisher->sink =
            open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (publisher->sink < 0) {
            return nullptr;
        }
    }
    // The raw address is both the key and the handle the caller gets; the map's shared pointer
    // owns the object.
    r.publishers[publisher.get()] = publisher;
    return publisher.get();
}

int SuspendAudioOut(AudioOutPublisher* publisher) {
    auto found = Find(publisher);
    if (!found) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(found->lock);
    found->suspended = true;
    return 1;
}

int ResumeAudioOut(AudioOutPublisher* publisher) {
    auto found = Find(publisher);
    if (!found) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(found->lock);
    found->suspended = false;
    return 1;
}

int IsAudioOutPublisherSuspended(AudioOutPublisher* publisher) {
    auto found = Find(publisher);
    if (!found) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(found->lock);
    return found->suspended ? 1 : 0;
}

int PublishNewlyAudioOutPacket(AudioOutPublisher* publisher, const AudioOutPacket* packet) {
    auto found = Find(publisher);
    // The length bound limits what counts as valid output and also goes into the slot length
    // below.
    if (!found || packet == nullptr || packet->length > sizeof packet->output) {
        return 0;
    }
    Registry& r = State();
    Faults faults;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Copied under the lock, so the rest works with one consistent set even if the faults
        // change meanwhile.
        faults = CurrentFaults(r);
    }
    if (faults.hold) {
        // A held packet is not delivered after the release: the call reports failure.
        WaitWhileHeld(r, publisher);
        return 0;
    }
    Clock::time_point takeAt;
    {
        std::lock_guard<std::mutex> guard(found->lock);
        if (faults.refuse || found->suspended || found->removed) {
            return 0;
        }
        // The consumer takes one packet per packet length of stream time; a packet that comes
        // late is taken at once. The slot is booked now, the wait runs without the lock.
        takeAt = std::max(Clock::now(), found->lastTaken + found->lastLength);
        found->lastTaken = takeAt;
        // The play time at two bytes a sample: 640 bytes at 16000 on one channel give 640 *
        // 1000000 / 32000 = 20000 microseconds. Two such packets published together are taken 20
        // ms apart.
        found->lastLength = std::chrono::microseconds(
            uint64_t{packet->length} * 1000000u / (uint64_t{found->rate} * 2u * found->channels));
    }
    std::this_thread::sleep_until(takeAt);
    std::lock_guard<std::mutex> guard(found->lock);
    // Tested again because the publisher may have been removed during the sleep. A suspension in
    // that time does not stop a packet whose slot is already booked.
    if (found->removed) {
        return 0;
    }
    if (found->sink >= 0) {
        // Writes the whole structure, unused output bytes included, so all records have the same
        // length.
        WriteWhole(found->sink, packet, sizeof *packet);
    }
    return 1;
}

int PublishNewlyAudioOutPacket(AudioOutPublisher* publisher, const LumaretAudioHeader* header,
                               const uint8_t* samples, int /*flags*/) {
    auto found = Find(publisher);
    if (!found || header == nullptr || samples == nullptr ||
        header->size > sizeof(AudioOutPacket::output)) {
        return 0;
    }
    // Zeroed first, so the bytes after the samples are defined and the record has the same layout
    // as in the other form. This form neither books a slot nor waits on a hold; only the refuse
    // fault applies.
    AudioOutPacket packet{};
    packet.length = header->size;
    packet.timestamp = header->timestamp;
    packet.volume = header->volume;
    std::memcpy(packet.output, samples, header->size);
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (CurrentFaults(r).refuse) {
            return 0;
        }
    }
    std::lock_guard<std::mutex> guard(found->lock);
    if (found->suspended || found->removed) {
        return 0;
    }
    if (found->sink >= 0) {
        WriteWhole(found->sink, &packet, sizeof packet);
    }
    return 1;
}

int RemoveAudioOutPublisher(AudioOutPublisher* publisher) {
    std::shared_ptr<AudioOutPublisher> found;
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.publishers.find(publisher);
        if (it == r.publishers.end()) {
            return 0;
        }
        found = it->second;
        // Erased first, so new calls no longer find the publisher and a held publish sees it gone.
        // Taking its own lock afterwards waits for a write in progress; only then is the sink
        // closed, since a descriptor closed earlier could be reused for another file while the
        // write runs.
        r.publishers.erase(it);
    }
    r.released.notify_all();
    std::lock_guard<std::mutex> guard(found->lock);
    found->removed = true;
    if (found->sink >= 0) {
        close(found->sink);
        found->sink = -1;
    }
    return 1;
}

void SetAudioOutFaults(const char* faults) {
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Null hands control back to the environment variable. Either way the release count grows,
        // so publishes held until now return even if the new faults hold again.
        r.faultsSet = faults != nullptr;
        r.faults = ParseFaults(faults);
        ++r.releases;
    }
    r.released.notify_all();
}

void ReleaseHeldAudioOut() {
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Makes the stored faults count from here on; otherwise a hold from the environment
        // variable would catch the next publish again.
        r.faultsSet = true;
        r.faults.hold = false;
        ++r.releases;
    }
    r.released.notify_all();
}

int CountAudioOutPublishers() {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.publishers.size());
}

int CountHeldAudioOutPublishes() {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    // A released publish still counts until its thread has woken and left WaitWhileHeld.
    return r.held;
}
