// Connections in and out of the listener: accepting them within the limits, in all and per
// address, making room for a newcomer when full, and letting one go.
#include "api/server/HttpListenerLoop.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

ConnectionRoom::Candidate HttpListener::Loop::Describe(const Connection& c,
                                                       const std::string& address,
                                                       Clock::time_point now) const {
    using Standing = ConnectionRoom::Standing;
    Standing standing = Standing::kWhole;
    if (c.state == Connection::State::kLingering || c.state == Connection::State::kHolding) {
        standing = c.state == Connection::State::kHolding ? Standing::kHeld : Standing::kGoing;
    } else if (c.state == Connection::State::kReading && c.out.size() == c.outAt) {
        standing = ConnectionRoom::Reading(c.parser.Started() || c.inAt < c.in.size(), c.heard,
                                           c.since, now);
    } else if (c.state == Connection::State::kReading && (c.stalled || Stalled(c))) {
        // Answers pile up unread: it is read no more, and holds nothing a client waits for.
        return {c.id, Standing::kIdle, c.lastProgress, c.peer == address, limits.From(c.peer)};
    }
    return {c.id, standing, c.since, c.peer == address, limits.From(c.peer)};
}

uint64_t HttpListener::Loop::Delivered(const Connection& c) {
    // What the kernel still holds has not reached the client either.
    int held = 0;
    if (c.fd < 0 || ioctl(c.fd, SIOCOUTQ, &held) != 0 || held < 0) {
        return c.sentBytes;
    }
    return c.sentBytes - std::min<uint64_t>(c.sentBytes, static_cast<uint64_t>(held));
}

bool HttpListener::Loop::Stalled(const Connection& c) {
    return c.answerEnds.size() > kUnsentAnswers && c.answerEnds.front() > Delivered(c);
}

// A full server takes the place of a connection that holds no whole request (ConnectionRoom),
// once what that connection has sent is read: a request that came whole is answered instead.
bool HttpListener::Loop::MakeRoom(const std::string& address) {
    // Over its own cap an address makes room among its own connections only.
    const bool addressFull = limits.From(address) >= limits.perAddress();
    std::vector<ConnectionRoom::Candidate> candidates;
    candidates.reserve(connections.size());
    const Clock::time_point now = Clock::now();
    for (auto& entry : connections) {
        if (!entry.second->gone) {
            candidates.push_back(Describe(*entry.second, address, now));
        }
    }
    for (uint64_t id : ConnectionRoom::Order(std::move(candidates), addressFull)) {
        auto found = connections.find(id);
        for (int reads = 0; reads < 8 && found != connections.end(); ++reads) {
            Connection& c = *found->second;
            if (c.state != Connection::State::kReading || c.outAt != c.out.size() || c.peerClosed ||
                c.stalled || !ConnectionRoom::HasInput(c.fd)) {
                break;
            }
            ReadFrom(c);
            found = connections.find(id);
        }
        if (found == connections.end() || found->second->gone) {
            if (limits.Admits(address)) {
                return true;
            }
            continue;
        }
        Connection& c = *found->second;
        if (!ConnectionRoom::MayGiveWay(Describe(c, address, Clock::now()), addressFull)) {
            continue;
        }
        if (c.state == Connection::State::kHolding) {
            // A whole request goes with an answer: the one held, or busy for a head held back.
            HttpResponse answer = c.resumeAfterHold ? StatusOnly(kStatusBusy) : std::move(c.held);
            c.state = Connection::State::kReading;
            QueueAnswer(c, answer, true);
            send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        AbandonUpload(c);
        Destroy(c);
        return limits.Admits(address);
    }
    return limits.Admits(address);
}

void HttpListener::Loop::Accept() {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::string address = ConnectionLimits::AddressOf(fd);
        if (stopping || (!limits.Admits(address) && !MakeRoom(address))) {
            ConnectionRoom::Refuse(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = ++nextId;
        c->fd = fd;
        c->peer = address;
        c->since = c->lastProgress = Clock::now();
        char text[INET6_ADDRSTRLEN] = {};
        if (address.size() == 4) {
            inet_ntop(AF_INET, address.data(), text, sizeof text);
        } else if (address.size() == 16) {
            inet_ntop(AF_INET6, address.data(), text, sizeof text);
        }
        c->request.peer = text;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = c->id;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            continue;
        }
        c->events = EPOLLIN;
        limits.Opened(c.get(), address);
        connections.emplace(c->id, std::move(c));
    }
}

void HttpListener::Loop::Destroy(Connection& c) {
    if (c.state == Connection::State::kBusy && !c.isUpload && workers.Withdraw(c.id)) {
        // No worker took it yet: the request and its body go with the client.
        c.state = Connection::State::kReading;
        c.leave.reset();
    }
    if (c.state == Connection::State::kBusy) {
        // A worker still has it: what the client held goes now, the request is let go where its
        // route allows, and the rest goes once the worker is done.
        if (!c.gone) {
            c.gone = true;
            epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
            limits.Closed(&c);
            if (c.leave) {
                c.leave->Raise();
            }
            auto later = waiting.find(c.id);
            if (later != waiting.end()) {
                later->second->Cancel();
            }
        }
        return;
    }
    ReleaseUploadSlot(c);
    if (c.fd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    }
    const bool trim = limits.Closed(&c);
    connections.erase(c.id);
    if (trim) {
        malloc_trim(0);
    }
}
