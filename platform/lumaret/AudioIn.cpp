/*
 * Feeds audio frames to in-process subscribers and reads the frames of audio-out publishers from
 * files, both under the directory named by PANEL_FRAMES. A subscriber's queue fills in two ways:
 * PublishNewlyAudioInPacketEvent pushes to the subscribers in a list, and HasAudioInEvent reads
 * the subscriber's own file at its frame rate. The consumer then calls has, pop and release in
 * that order. Subscribers live in one registry under one lock. The publisher side takes no lock:
 * its queues belong to the list that obtained them and end when that list is closed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lumaret/LumaretAudio.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kFrameBytes = 640;
// Push drops the oldest frame at this limit; with 20 ms frames the queue holds one second.
constexpr size_t kQueueLimit = 50;

struct Frame {
    LumaretAudioHeader header{};
    uint8_t data[kFrameBytes] = {};
};

// The cast keeps the low 32 bits, so the value wraps about every 71.6 minutes; differences have to
// be taken in unsigned 32-bit arithmetic.
uint32_t NowUs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

bool HasFault(const std::string& fault) {
    // The variable is read at each call, so a change takes effect at the next one. Items are
    // compared whole, blanks included: "fail=mic" concerns only the subscriber named mic.
    const char* text = getenv("PANEL_FRAMES_FAULTS");
    std::stringstream in(text != nullptr ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == fault)
            return true;
    }
    return false;
}

std::string FramesRoot() {
    const char* root = getenv("PANEL_FRAMES");
    // An unset variable and an empty one both give an empty text, which callers take as having no
    // directory.
    return root != nullptr ? root : "";
}

// Raw samples read a frame at a time, each frame due one frame time after the one before.
struct FileSource {
    std::ifstream in;
    Clock::time_point next{};
    std::chrono::microseconds period{20000};
    // Starts true so that TakeDue gives nothing before Open; a file that cannot be opened leaves
    // it true as well.
    bool done = true;

    void Open(const std::string& path, std::chrono::microseconds framePeriod) {
        in = std::ifstream(path, std::ios::binary);
        done = !in;
        period = framePeriod;
        // Makes the first frame due at once.
        next = Clock::now();
    }
    // Reads the next frame when it is due; pads a short last one.
    bool TakeDue(Frame& frame, uint32_t volume) {
        if (done || Clock::now() < next)
            return false;
        in.read(reinterpret_cast<char*>(frame.data), kFrameBytes);
        // A file of 1000 bytes gives a full frame, then one with 360 bytes read and 280 zeros; the
        // third read gets nothing and ends the source.
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            done = true;
            return false;
        }
        std::memset(frame.data + got, 0, kFrameBytes - static_cast<size_t>(got));
        // The size entered is the full frame size even for a padded last frame.
        frame.header = {static_cast<uint32_t>(kFrameBytes), 0, NowUs(), 0, volume};
        // Counted from the due time and not from now, so a late reader catches up: with a 20 ms
        // period and a first poll 50 ms late, three calls in a row each get a frame.
        next += period;
        return true;
    }
};

}  // namespace

// All fields are used under the registry lock. The pointer is the caller's handle, while the
// registry decides whether it still exists.
struct AudioInSubscriber {
    std::string name;
    std::chrono::microseconds period{20000};
    // A new subscriber gets no frames until ResumeAudioIn.
    bool suspended = true;
    std::deque<Frame> queue;
    // Holds the popped frame, because the pointers given out by PopAudioInFrame must outlast its
    // place in the queue.
    Frame current;
    bool taken = false;
    FileSource source;
};

// An audio-out publisher of another process, read from its file.
struct AudioFrameQueue {
    uint32_t id = 0;
    FileSource source;
    Frame current;
    // True while current holds a frame that has not been released; it blocks the next read.
    bool ready = false;
};

namespace {

// Never destroyed: a worker may still poll while the process exits.
struct Registry {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<AudioInSubscriber*> subscribers;
    // Grows with each subscriber added or removed. It starts at 1 so that a list zeroed by closing
    // does not pass for a current one.
    uint64_t generation = 1;
};

Registry& State() {
    static Registry* registry = new Registry;
    return *registry;
}

// The caller holds the lock. Only the pointer value is compared, so a handle whose subscriber was
// already deleted can be tested without touching its memory.
bool KnownLocked(Registry& r, AudioInSubscriber* subscriber) {
    return subscriber != nullptr &&
           std::find(r.subscribers.begin(), r.subscribers.end(), subscriber) != r.subscribers.end();
}

void Push(AudioInSubscriber* s, const Frame& frame) {
    if (s->queue.size() >= kQueueLimit)
        s->queue.pop_front();
    s->queue.push_back(frame);
}

// Files "AudioOut.<id>.pcm" in name order.
std::vector<std::pair<uint32_t, std::string>> PublisherFiles() {
    std::vector<std::pair<uint32_t, std::string>> files;
    const std::string root = FramesRoot();
    if (root.empty())
        return files;
    DIR* dir = opendir(root.c_str());
    if (dir == nullptr)
        return files;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
    closedir(dir);
    // readdir gives no fixed order; unsorted names could change the hash in PublishersGeneration
    // although the files stayed the same.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string prefix = "AudioOut.";
        const std::string suffix = ".pcm";
        // The length test demands at least one character between prefix and suffix and keeps the
        // positions below in range. "AudioOut.12.pcm" leaves "12", the id.
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string id =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        files.emplace_back(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10)),
                           root + "/" + name);
    }
    return files;
}

uint64_t PublishersGeneration() {
    // The set of files is the set of publishers: its hash tells a change.
    uint64_t hash = 1469598103934665603ull;
    for (const auto& file : PublisherFiles()) {
        for (char c : file.second)
            hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        // Marks the end of each path, so that the same characters split differently between two
        // paths do not feed the same bytes. Only paths count: new content in an existing file is
        // no change.
        hash = (hash ^ 0xFF) * 1099511628211ull;
    }
    return hash;
}

void WriteWhole(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // write may take only part of the data, so the rest is offered again. An interrupted call
        // is repeated; any other failure ends the record early without telling the caller.
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

AudioInSubscriber* AddAudioInSubscriber(const char* name, const uint32_t* params, int count,
                                        int /*flags*/) {
    // The tests run left to right: the name is known to be non-null before a string is built from
    // it, and the rate is known to be non-zero before the division below.
    if (name == nullptr || name[0] == '\0' || params == nullptr || count < 1 || params[0] == 0 ||
        HasFault(std::string("fail=") + name))
        return nullptr;
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    for (AudioInSubscriber* s : r.subscribers) {
        if (s->name == name)
            return nullptr;
    }
    auto* s = new AudioInSubscriber;
    s->name = name;
    // The time one frame lasts at two bytes a sample: with a rate of 16000, 640 * 1000000 / 32000
    // = 20000 microseconds.
    s->period = std::chrono::microseconds(uint64_t{kFrameBytes} * 1000000u / (2u * params[0]));
    r.subscribers.push_back(s);
    ++r.generation;
    return s;
}

int SuspendAudioIn(AudioInSubscriber* subscriber) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!KnownLocked(r, subscriber))
        return 0;
    subscriber->suspended = true;
    // Stops the file, but frames already queued stay and can still be popped.
    subscriber->source.done = true;
    return 1;
}

int ResumeAudioIn(AudioInSubscriber* subscriber) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!KnownLocked(r, subscriber))
        return 0;
    subscriber->suspended = false;
    const std::string root = FramesRoot();
    // Opens the file from its beginning at each resume. If there is none, the source stays done
    // and the subscriber gets published frames only.
    if (!root.empty())
        subscriber->source.Open(root + "/" + subscriber->name + ".in", subscriber->period);
    return 1;
}

int HasAudioInEvent(AudioInSubscriber* subscriber, uint32_t timeoutUs) {
    Registry& r = State();
    std::unique_lock<std::mutex> guard(r.lock);
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        // Tested again on each pass, because the wait gives up the lock and the subscriber may be
        // removed and deleted meanwhile.
        if (!KnownLocked(r, subscriber))
            return 0;
        if (!subscriber->queue.empty())
            return 1;
        Frame frame;
        if (!subscriber->suspended && subscriber->source.TakeDue(frame, 0)) {
            Push(subscriber, frame);
            return 1;
        }
        // The deadline is tested after the queue and the file, so a timeout of 0 still polls both
        // once.
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return 0;
        // Nothing signals a frame falling due in the file, so the wait ends at that moment if it
        // comes before the timeout.
        Clock::time_point until = end;
        if (!subscriber->suspended && !subscriber->source.done)
            until = std::min(until, subscriber->source.next);
        r.arrived.wait_until(guard, until);
    }
}

int PopAudioInFrame(AudioInSubscriber* subscriber, LumaretAudioHeader** header, uint8_t** data) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!KnownLocked(r, subscriber) || subscriber->queue.empty() || header == nullptr ||
        data == nullptr)
        return 0;
    // Copied out so that the pointers stay good after pop_front and later pushes. They hold until
    // the next pop or the subscriber's removal.
    subscriber->current = subscriber->queue.front();
    subscriber->queue.pop_front();
    subscriber->taken = true;
    *header = &subscriber->current.header;
    *data = subscriber->current.data;
    return 1;
}

int ReleaseAudioInEvent(AudioInSubscriber* subscriber) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!KnownLocked(r, subscriber))
        return 0;
    subscriber->taken = false;
    return 1;
}

int RemoveAudioInSubscriber(AudioInSubscriber* subscriber) {
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = std::find(r.subscribers.begin(), r.subscribers.end(), subscriber);
        if (it == r.subscribers.end())
            return 0;
        // The order matters: once erased under the lock, the subscriber fails KnownLocked for
        // everyone, and the woken waiters see that without touching it, so the delete can follow
        // outside the lock.
        r.subscribers.erase(it);
        ++r.generation;
    }
    r.arrived.notify_all();
    delete subscriber;
    return 1;
}

int CountAudioInSubscribers() {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.subscribers.size());
}

int ObtainListOfAudioInSubscribers(AudioInSubscribersList* list) {
    if (list == nullptr || HasFault("failin"))
        return 0;
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    std::memset(list, 0, sizeof *list);
    // Subscribers beyond kLumaretListSize are left out. The entries only borrow the subscribers,
    // and their queue pointers must not go to the audio-out functions, which expect a real
    // AudioFrameQueue.
    for (AudioInSubscriber* s : r.subscribers) {
        if (list->count == kLumaretListSize)
            break;
        // A subscriber's queue is the subscriber itself here.
        list->entries[list->count++] = {0, reinterpret_cast<AudioFrameQueue*>(s)};
    }
    list->generation = r.generation;
    return 1;
}

int CloseAudioInSubscribers(AudioInSubscribersList* list) {
    if (list == nullptr)
        return 0;
    // Nothing is deleted here, unlike in CloseAudioOutPublishers, since the registry keeps the
    // subscribers.
    std::memset(list, 0, sizeof *list);
    return 1;
}

int AudioInSubscribersListIsActual(const AudioInSubscribersList* list) {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    return list != nullptr && list->generation == r.generation ? 1 : 0;
}

int TryLockAllAudioInSubscribers(AudioInSubscribersList* list, uint32_t /*id*/) {
    if (list == nullptr || HasFault("nolock"))
        return 0;
    // Only a mark in the list; no mutex is taken.
    list->locked = true;
    return 1;
}

int PublishNewlyAudioInPacketEvent(AudioInSubscribersList* list, uint32_t id,
                                   const LumaretAudioHeader* header, const uint8_t* samples) {
    // The size bound keeps both copies below within their arrays.
    if (list == nullptr || header == nullptr || samples == nullptr || header->size > kFrameBytes)
        return 0;
    Frame frame;
    frame.header = *header;
    std::memcpy(frame.data, samples, header->size);
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (int i = 0; i < list->count; ++i) {
            auto* s = reinterpret_cast<AudioInSubscriber*>(list->entries[i].queue);
            // Only subscribers that still exist: the list may be out of date.
            if (KnownLocked(r, s) && !s->suspended)
                Push(s, frame);
        }
        // Recorded even when no subscriber took the frame, and still under the lock, so that
        // records of two threads do not mix.
        const std::string root = FramesRoot();
        if (!root.empty()) {
            const std::string path = root + "/AudioIn.rec";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                // Every record has the same length: the id, the header and a full frame with zeros
                // after the samples, so a reader can step through the file by a constant.
                uint8_t record[4 + sizeof(LumaretAudioHeader) + kFrameBytes] = {};
                std::memcpy(record, &id, 4);
                std::memcpy(record + 4, header, sizeof *header);
                std::memcpy(record + 4 + sizeof *header, samples, header->size);
                WriteWhole(fd, record, sizeof record);
                close(fd);
            }
        }
    }
    r.arrived.notify_all();
    return 1;
}

int ObtainListOfAudioOutPublishers(AudioOutPublishersList* list) {
    if (list == nullptr || HasFault("failout"))
        return 0;
    // Old queue pointers are overwritten unseen, so a list in use has to be closed before it is
    // filled again.
    std::memset(list, 0, sizeof *list);
    for (const auto& file : PublisherFiles()) {
        if (list->count == kLumaretListSize)
            break;
        auto* queue = new AudioFrameQueue;
        queue->id = file.first;
        queue->source.Open(file.second, std::chrono::microseconds(20000));
        list->entries[list->count++] = {file.first, queue};
    }
    // Scans the directory again; AudioOutPublishersListIsActual later compares a fresh hash with
    // this one.
    list->generation = PublishersGeneration();
    return 1;
}

int CloseAudioOutPublishers(AudioOutPublishersList* list) {
    if (list == nullptr)
        return 0;
    // The list owns its queues, so the frame pointers from PopAudioOutFrame end here too.
    for (int i = 0; i < list->count; ++i)
        delete list->entries[i].queue;
    std::memset(list, 0, sizeof *list);
    return 1;
}

int AudioOutPublishersListIsActual(const AudioOutPublishersList* list) {
    return list != nullptr && list->generation == PublishersGeneration() ? 1 : 0;
}

int TryLockAllAudioOutPublishers(AudioOutPublishersList* list, uint32_t /*id*/) {
    if (list == nullptr || HasFault("nolock"))
        return 0;
    list->locked = true;
    return 1;
}

int HasAudioOutEvent(AudioFrameQueue* queue) {
    if (queue == nullptr)
        return 0;
    // Does not wait. While a frame is unreleased no further one is read, so repeated calls keep
    // the same frame.
    if (!queue->ready)
        queue->ready = queue->source.TakeDue(queue->current, 15);
    return queue->ready ? 1 : 0;
}

int PopAudioOutFrame(AudioFrameQueue* queue, LumaretAudioHeader** header, uint8_t** data) {
    // Needs a HasAudioOutEvent that returned 1. Popping consumes nothing: until the release it
    // gives the same frame again.
    if (queue == nullptr || !queue->ready || header == nullptr || data == nullptr)
        return 0;
    *header = &queue->current.header;
    *data = queue->current.data;
    return 1;
}

int ReleaseAudioOutEvent(AudioFrameQueue* queue) {
    if (queue == nullptr)
        return 0;
    queue->ready = false;
    return 1;
}
