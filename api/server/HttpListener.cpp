// The listener's public face and its service loop's life: opening the port, each step's wait for
// events and what they bring, and the close that answers what is still in hand.
#include "api/server/HttpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "api/server/HttpListenerLoop.h"
#include "api/server/LoopThread.h"

namespace {

constexpr int kEvents = 64;

}  // namespace

bool HttpListener::Loop::Open(uint16_t port, const std::string& interfaceName) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return false;
    }
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An address listens on that address alone; a name binds to that interface.
    in_addr address{};
    const bool isAddress = inet_pton(AF_INET, interfaceName.c_str(), &address) == 1;
    if (!interfaceName.empty() && !isAddress) {
        setsockopt(listenFd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size()));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = isAddress ? address.s_addr : htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, SOMAXCONN) != 0) {
        return false;
    }
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd < 0 || wakeFd < 0) {
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event) != 0) {
        return false;
    }
    event.data.u64 = UINT64_MAX;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) == 0;
}

void HttpListener::Loop::Close() {
    stopping = true;
    // An answer still to come is answered busy, and what its route left waiting (a section's
    // turn a worker may wait for) is let go before the workers are waited for.
    std::vector<Finished> done;
    const auto releaseWaiting = [this, &done] {
        TakeFinished(done);
        for (auto& entry : waiting) {
            entry.second->Complete(StatusOnly(kStatusBusy));
            entry.second->Expire();
        }
        waiting.clear();
    };
    releaseWaiting();
    // The program's stop has ended their waits: the requests in hand come back at once.
    workers.Stop();
    uploadLane.Stop();
    // What they left to come later meanwhile.
    releaseWaiting();
    TakeFinished(done);
    for (Finished& item : done) {
        OnFinished(item);
    }
    // A request no worker took any more is answered busy, not left without an answer.
    std::vector<uint64_t> ids;
    for (const auto& entry : connections) {
        ids.push_back(entry.first);
    }
    for (uint64_t id : ids) {
        auto found = connections.find(id);
        if (found != connections.end() && found->second->fd >= 0 && !found->second->gone &&
            found->second->state == Connection::State::kBusy) {
            Connection& c = *found->second;
            QueueAnswer(c, StatusOnly(kStatusBusy), true);
            c.state = Connection::State::kReading;
            Flush(c);
        }
    }
    for (auto& entry : connections) {
        if (entry.second->fd >= 0) {
            close(entry.second->fd);
        }
    }
    connections.clear();
    for (int* fd : {&listenFd, &epollFd, &wakeFd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void HttpListener::Loop::Wake() {
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        const ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;
    }
}

int HttpListener::Loop::Step() {
    if (epollFd < 0) {
        return -1;
    }
    const LoopThread::Scope onLoop;
    epoll_event events[kEvents];
    const int count = epoll_wait(epollFd, events, kEvents, NextWaitMs());
    if (count < 0) {
        return errno == EINTR ? 0 : -1;
    }
    // Those parked before this step go on after its events; those parked by them, next step.
    std::vector<uint64_t> turns;
    turns.swap(ready);
    for (int i = 0; i < count; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == 0) {
            Accept();
        } else if (id == UINT64_MAX) {
            uint64_t value = 0;
            const ssize_t taken = read(wakeFd, &value, sizeof value);
            (void)taken;
        } else {
            auto found = connections.find(id);
            if (found != connections.end()) {
                OnEvent(*found->second, events[i].events);
            }
        }
    }
    std::vector<Finished> done;
    TakeFinished(done);
    for (Finished& item : done) {
        OnFinished(item);
    }
    TakeTurns(turns);
    CheckTimers();
    return 0;
}

HttpListener::HttpListener(uint16_t port, const std::string& rootPath,
                           const std::string& interfaceName, uint32_t uploadIdleMs,
                           uint32_t uploadTotalMs)
    : port_(port),
      rootPath_(rootPath.empty() || rootPath.back() != '/' ? rootPath + "/" : rootPath),
      interfaceName_(interfaceName),
      uploadIdleMs_(uploadIdleMs),
      uploadTotalMs_(uploadTotalMs) {}

HttpListener::~HttpListener() {
    Stop();
}

bool HttpListener::Start() {
    if (loop_) {
        return false;
    }
    auto loop = std::make_unique<Loop>(*this);
    if (!loop->Open(port_, interfaceName_)) {
        return false;
    }
    loop_ = std::move(loop);
    return true;
}

int HttpListener::Service() {
    return loop_ ? loop_->Step() : -1;
}

void HttpListener::Cancel() {
    if (loop_) {
        loop_->Wake();
    }
}

void HttpListener::Stop() {
    if (loop_) {
        loop_->Close();
    }
}
