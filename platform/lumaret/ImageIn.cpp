#include <dirent.h>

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
    bool suspended = true;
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

std::vector<std::string> FrameFiles(const std::string& name) {
    std::vector<std::string> files;
    const char* root = getenv("PANEL_FRAMES");
    if (root == nullptr || *root == '\0') {
        return files;
    }
    std::string folder = std::string(root) + "/" + name;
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
    return 1;
}

int HasImageEvent(ImageSubscriber* subscriber, uint32_t timeoutUs) {
    if (!Known(subscriber)) {
        return 0;
    }
    Clock::time_point end = Clock::now() + std::chrono::microseconds(timeoutUs);
    for (;;) {
        if (subscriber->pending) {
            return 1;
        }
        Clock::time_point now = Clock::now();
        if (!subscriber->suspended && now >= subscriber->due && Deliver(subscriber)) {
            return 1;
        }
        if (now >= end) {
            return 0;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(5), end - now));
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
    delete subscriber;
    return 1;
}

int CountImageSubscribers() {
    Registry& r = State();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.byQueue.size());
}
