#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lumaret/LumaretImage.h"

using Clock = std::chrono::steady_clock;

namespace {

// The record the handle points to; callers read the frame-queue word at offset 40.
struct SubscriberRecord {
    char name[32];
    uint32_t type;
    uint32_t flags;
    uint32_t queue;
};
static_assert(offsetof(SubscriberRecord, queue) == 40, "frame-queue word");

// Frames are paced like a camera stream, so a drain loop does not spin.
constexpr std::chrono::milliseconds kFramePeriod{40};

}  // namespace

struct ImageSubscriber {
    SubscriberRecord record{};
    std::string name;
    std::atomic<bool> suspended{true};
    // Wakes a wait when the subscriber is resumed from another thread.
    int resumeFd = -1;
    // Watches the frame folder, or the frames root while the folder does not exist.
    int notifyFd = -1;
    int watch = -1;
    bool watchingFolder = false;
    // A look found no frame and the watch has reported nothing since: the folder is not read (nor
    // its watch retried) until it does.
    bool nothingNew = false;
    bool pending = false;
    size_t next = 0;
    uint32_t sequence = 0;
    Clock::time_point due{};
    std::vector<uint8_t> data;
    ImageFrameInfo info{};
};

namespace {

// Never destroyed: a drain loop may still run while the process exits.
struct Registry {
    std::mutex lock;
    std::map<uint32_t, ImageSubscriber*> byQueue;
    uint32_t lastQueue = 0;
};

Registry& State() {
    static Registry* registry = new Registry;
    return *registry;
}

bool Failing(const std::string& name) {
    std::stringstream in(getenv("PANEL_FRAMES_FAULTS") != nullptr ? getenv("PANEL_FRAMES_FAULTS")
                                                                  : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "fail=" + name) {
            return true;
        }
    }
    return false;
}

bool Known(ImageSubscriber* subscriber) {
    if (subscriber == nullptr) {
        return false;
    }
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    // By the pointer alone: a removed handle must not be read.
    for (const auto& entry : r.byQueue) {
        if (entry.second == subscriber) {
            return true;
        }
    }
    return false;
}

std::string FramesRoot() {
    const char* root = getenv("PANEL_FRAMES");
    return root != nullptr ? root : "";
}

std::vector<std::string> FrameFiles(const std::string& name) {
    std::vector<std::string> files;
    const std::string root = FramesRoot();
    if (root.empty()) {
        return files;
    }
    std::string folder = root + "/" + name;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return files;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            files.push_back(folder + "/" + entry->d_name);
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Under the subscriber's use by its one consumer thread.
bool Deliver(ImageSubscriber* s) {
    std::vector<std::string> files = FrameFiles(s->name);
    if (files.empty()) {
        s->nothingNew = true;
        return false;
    }
    std::ifstream in(files[s->next % files.size()], std::ios::binary);
    if (!in) {
        return false;
    }
    s->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s->next = (s->next + 1) % files.size();
    s->info.length = static_cast<uint32_t>(s->data.size());
    s->info.sequence = ++s->sequence;
    s->info.timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
    s->pending = true;
    s->due = Clock::now() + kFramePeriod;
    return true;
}

// Watches the frame folder for complete files, or the root for the folder's arrival; true when a
// watch is set (changes from then on wake the wait).
bool Watch(ImageSubscriber* s) {
    if (s->notifyFd < 0) {
        s->notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (s->notifyFd < 0) {
            return false;
        }
    }
    const std::string root = FramesRoot();
    if (root.empty()) {
        return false;
    }
    if (s->watch >= 0 && (s->watchingFolder || s->nothingNew)) {
        return true;
    }
    const std::string folder = root + "/" + s->name;
    auto watchFolder = [&] {
        int folderWatch = inotify_add_watch(
            s->notifyFd, folder.c_str(),
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (folderWatch < 0) {
            return false;
        }
        if (s->watch >= 0 && s->watch != folderWatch) {
            inotify_rm_watch(s->notifyFd, s->watch);
        }
        s->watch = folderWatch;
        s->watchingFolder = true;
        s->nothingNew = false;
        return true;
    };
    if (watchFolder()) {
        return true;
    }
    if (s->watch < 0) {
        s->watch =
            inotify_add_watch(s->notifyFd, root.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        s->watchingFolder = false;
        s->nothingNew = false;
        // Once more: a folder made before the root was watched reports no arrival.
        watchFolder();
    }
    return s->watch >= 0;
}

// Reads the queued changes; a folder that went away is watched through the root again.
void TakeChanges(ImageSubscriber* s) {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t got = read(s->notifyFd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        s->nothingNew = false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->wd == s->watch &&
                (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                inotify_rm_watch(s->notifyFd, s->watch);
                s->watch = -1;
                s->watchingFolder = false;
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// A resume looks at the folder again, whatever the watch said while the subscriber slept.
void TakeResume(ImageSubscriber* s) {
    uint64_t value;
    while (s->resumeFd >= 0 && read(s->resumeFd, &value, sizeof value) > 0) {
        s->nothingNew = false;
    }
}

}  // namespace

ImageSubscriber* AddImageSubscriber(const char* name, const uint32_t* type, int flags) {
    if (name == nullptr || *name == '\0' || strlen(name) >= sizeof(SubscriberRecord::name) ||
        type == nullptr || Failing(name)) {
        return nullptr;
    }
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& entry : r.byQueue) {
        if (entry.second->name == name) {
            return nullptr;
        }
    }
    auto* s = new ImageSubscriber;
    s->name = name;
    strncpy(s->record.name, name, sizeof s->record.name - 1);
    s->record.type = *type;
    s->record.flags = static_cast<uint32_t>(flags);
    s->record.queue = ++r.lastQueue;
    s->resumeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    r.byQueue[s->record.queue] = s;
    return s;
}

int SuspendImage(ImageSubscriber* subscriber) {
    if (!Known(subscriber)) {
        return 0;
    }
    subscriber->suspended = true;
    return 1;
}

int ResumeImage(ImageSubscriber* subscriber) {
    if (!Known(subscriber)) {
        return 0;
    }
    subscriber->suspended = false;
    if (subscriber->resumeFd >= 0) {
        uint64_t one = 1;
        ssize_t written = write(subscriber->resumeFd, &one, sizeof one);
        (void)written;
    }
    return 1;
}

int HasImageEvent(ImageSubscriber* subscriber, uint32_t timeoutUs) {
    if (!Known(subscriber)) {
        return 0;
    }
    // A frame is read when it is due; between frames the wait sleeps until the next one is due,
    // a frame file is written, the folder appears or the subscriber is resumed: never in a spin.
    constexpr std::chrono::seconds kBackOff{1};
    Clock::time_point end = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        if (subscriber->pending) {
            return 1;
        }
        TakeResume(subscriber);
        const bool suspended = subscriber->suspended.load();
        // Set before looking, so that a file written after the look still wakes the wait.
        const bool watched = !suspended && Watch(subscriber);
        Clock::time_point now = Clock::now();
        Clock::time_point wake = end;
        if (!suspended) {
            if (watched && subscriber->nothingNew) {
                // Nothing to read until the watch reports a change.
            } else if (now >= subscriber->due) {
                if (Deliver(subscriber)) {
                    return 1;
                }
                if (!watched) {
                    wake = std::min(end, now + kBackOff);
                }
            } else {
                wake = std::min(end, subscriber->due);
            }
        }
        if (now >= end) {
            return 0;
        }
        struct pollfd fds[2] = {{subscriber->resumeFd, POLLIN, 0},
                                {watched ? subscriber->notifyFd : -1, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int ready = poll(fds, 2, static_cast<int>(left));
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            TakeChanges(subscriber);
        }
        // Whatever could end the wait wakes the poll, so a time-out at the end is the answer.
        if (ready == 0 && wake == end && (watched || suspended)) {
            return 0;
        }
    }
}

uint32_t ImageFrameQueue(const ImageSubscriber* subscriber) {
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(subscriber) +
                                              offsetof(SubscriberRecord, queue));
}

int PopImageFrame(uint32_t queue, ImageFrameInfo** info, uint8_t** data,
                  ImageSubscriber* subscriber) {
    if (!Known(subscriber) || subscriber->record.queue != queue || !subscriber->pending ||
        info == nullptr || data == nullptr) {
        return 0;
    }
    *info = &subscriber->info;
    *data = subscriber->data.data();
    return 1;
}

int ReleaseImageEvent(ImageSubscriber* subscriber) {
    if (!Known(subscriber)) {
        return 0;
    }
    subscriber->pending = false;
    return 1;
}

int RemoveImageSubscriber(ImageSubscriber* subscriber) {
    if (subscriber == nullptr) {
        return 0;
    }
    Registry& r = State();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.byQueue.begin();
        while (it != r.byQueue.end() && it->second != subscriber) {
            ++it;
        }
        if (it == r.byQueue.end()) {
            return 0;
        }
        r.byQueue.erase(it);
    }
    if (subscriber->resumeFd >= 0) {
        close(subscriber->resumeFd);
    }
    if (subscriber->notifyFd >= 0) {
        close(subscriber->notifyFd);
    }
    delete subscriber;
    return 1;
}

int CountImageSubscribers() {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.byQueue.size());
}
